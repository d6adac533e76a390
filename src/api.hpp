// SPDX-License-Identifier: MIT
// The public declarations, seen by the library's own sources with default
// visibility: everything else in the library is hidden, and the version
// script then admits exactly these names.
#pragma once

#pragma GCC visibility push(default)
#include "varno.h"
#pragma GCC visibility pop
