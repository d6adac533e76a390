// SPDX-License-Identifier: MIT
// Below C++20 the header says what it needs, in one line.
#if VARNO_MISUSE == 1
#include "varno.hpp"
#endif
int main() { return 0; }
// standard 1: c++17
// expect 1: varno\.hpp needs C\+\+20 or later
