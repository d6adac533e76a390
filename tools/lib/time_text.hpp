// SPDX-License-Identifier: MIT
// Times as the varno tool shows them: UTC, RFC 3339, to the microsecond.
#pragma once

#include <cstdint>
#include <string>

namespace varno_tool {

// "2025-12-24T00:00:00.000000Z" for seconds since 1970 and microseconds as
// they came: microseconds of a million or more, or below zero, carry into
// the seconds; a time outside the years 0001 to 9999 is given as seconds
// since 1970 instead ("-62135596801.000000 s"), as no RFC 3339 date says it.
std::string time_text(std::int64_t seconds, std::int64_t micros);

// Now, as time_text gives it.
std::string time_now_text();

}  // namespace varno_tool
