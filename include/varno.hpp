// SPDX-License-Identifier: MIT
/*
 * varno.hpp - the C++20 interface of the Varno-6 library, header-only.
 *
 * Safe by construction: every type owns what it holds, nothing is copyable
 * that would share or double-free storage, nothing the library hands out
 * points into a temporary, and every call that can fail returns a
 * varno::result holding the value or a varno::error that says why. Nothing
 * throws, nothing needs RTTI, and nothing is allocated except through the
 * C library. c_record() and friends are the one way past these rules, for
 * calling the C functions directly.
 *
 * The parts, by concern, under varno/: result.hpp (errors and results),
 * bytes.hpp (field values and byte strings), arrays.hpp (the owning
 * arrays), message.hpp (messages and readers), keys.hpp (keys, the cipher
 * and wrapping). UDP sockets are in <varno_udp.hpp>, which adds the
 * platform's socket headers.
 */
#ifndef VARNO_HPP
#define VARNO_HPP

#include "varno/arrays.hpp"
#include "varno/base.hpp"
#include "varno/bytes.hpp"
#include "varno/keys.hpp"
#include "varno/message.hpp"
#include "varno/result.hpp"

#endif /* VARNO_HPP */
