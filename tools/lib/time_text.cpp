// SPDX-License-Identifier: MIT
#include "time_text.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace varno_tool {

std::string time_text(std::int64_t seconds, std::int64_t micros) {
    constexpr std::int64_t million = 1000000;
    seconds += micros / million;
    micros %= million;
    if (micros < 0) {
        micros += million;
        --seconds;
    }
    constexpr std::int64_t first_second = -62135596800;  // 0001-01-01T00:00:00Z
    constexpr std::int64_t last_second = 253402300799;   // 9999-12-31T23:59:59Z
    char text[64] = {};
    if (seconds < first_second || seconds > last_second) {
        (void)std::snprintf(text, sizeof text, "%lld.%06lld s", static_cast<long long>(seconds),
                            static_cast<long long>(micros));
        return text;
    }
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
#ifdef _WIN32
    if (gmtime_s(&utc, &whole) != 0) return "(no time)";
#else
    if (gmtime_r(&whole, &utc) == nullptr) return "(no time)";
#endif
    (void)std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros));
    return text;
}

std::string time_now_text() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    return time_text(micros / 1000000, micros % 1000000);
}

}  // namespace varno_tool
