// SPDX-License-Identifier: MIT
// Array release for the other families: reading disposes of a list it could
// not finish. Internal, so the call goes straight to the code rather than
// through the exported symbol.
#pragma once

#include "api.hpp"

namespace varno {

void dispose_list(ARRAYofARRAY8& list) noexcept;

}  // namespace varno
