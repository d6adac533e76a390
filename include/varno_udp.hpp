// SPDX-License-Identifier: MIT
/*
 * varno_udp.hpp - UDP sockets for <varno.hpp>: one message per datagram,
 * IPv4 and IPv6, POSIX and Winsock (varno/udp.hpp). Adds the platform's
 * socket headers; on Windows link ws2_32 (the CMake target Varno::cxx
 * does).
 */
#ifndef VARNO_UDP_HPP
#define VARNO_UDP_HPP

#include "varno.hpp"
#include "varno/udp.hpp"

#endif /* VARNO_UDP_HPP */
