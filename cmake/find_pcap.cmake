# SPDX-License-Identifier: MIT
# libpcap for the target being built (the tool's and its fuzz target's,
# never the library's): VARNO_PCAP_FOUND, VARNO_PCAP_INCLUDE and
# VARNO_PCAP_LIBRARY. A library found for another target (the build
# machine's, in a 32-bit or cross build) does not link, and counts as none.
# Cached, so that every directory sees the one answer.
include_guard(GLOBAL)
find_path(VARNO_PCAP_INCLUDE pcap/pcap.h)
find_library(VARNO_PCAP_LIBRARY pcap)
set(VARNO_PCAP_FOUND FALSE CACHE INTERNAL "")
if(VARNO_PCAP_INCLUDE AND VARNO_PCAP_LIBRARY AND NOT WIN32)
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_INCLUDES ${VARNO_PCAP_INCLUDE})
    set(CMAKE_REQUIRED_LIBRARIES ${VARNO_PCAP_LIBRARY})
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles("#include <pcap/pcap.h>\nint main() { return pcap_datalink(nullptr); }" VARNO_PCAP_LINKS)
    unset(CMAKE_REQUIRED_INCLUDES)
    unset(CMAKE_REQUIRED_LIBRARIES)
    set(VARNO_PCAP_FOUND ${VARNO_PCAP_LINKS} CACHE INTERNAL "")
endif()
