/* SPDX-License-Identifier: MIT */
/* libstdc++'s headers, configured for glibc, ask for glibc's version; musl
 * is not glibc. */
#define __GLIBC_PREREQ(major, minor) 0
