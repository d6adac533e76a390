# SPDX-License-Identifier: MIT
# Debian packages, built with `cpack -G DEB` in a build configured with the
# package preset (prefix /usr, so the library goes to the multiarch libdir):
#   libvarno-6     the shared library (Multi-Arch: same)
#   libvarno-dev   headers, static library, pkg-config file, CMake package,
#                  section-3 pages, the HTML reference (registered with
#                  doc-base); depends on libvarno-6 of the same version
#                  (Multi-Arch: same: every file is either under the
#                  architecture's libdir or the same for every architecture)
#   varno-tools    the varno tool and varno(1) (Multi-Arch: foreign);
#                  suggests libvarno-dev, which the code it generates needs
# and the -dbgsym packages (.ddeb) of the first and the last, with the debug
# information that the packaged binaries are stripped of. Each carries its
# copyright file, changelogs, README and security policy in
# /usr/share/doc/<package>.

set(VARNO_DEB_REVISION 1 CACHE STRING "Debian revision of the packages")
# The project has no address and no web site of its own yet: whoever builds
# packages to hand out names themselves, here or as Debian's tools take it
# (DEBFULLNAME and DEBEMAIL), and the Homepage if there is one. Without
# either the field says the placeholder it is.
set(VARNO_DEB_MAINTAINER_DEFAULT "Varno-6 developers <varno-6@example.org>")
if(DEFINED ENV{DEBEMAIL} AND "$ENV{DEBEMAIL}" MATCHES "<.*>")
    set(VARNO_DEB_MAINTAINER_DEFAULT "$ENV{DEBEMAIL}")
elseif(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
    set(VARNO_DEB_MAINTAINER_DEFAULT "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
set(VARNO_DEB_MAINTAINER "${VARNO_DEB_MAINTAINER_DEFAULT}" CACHE STRING "Maintainer of the packages")
set(VARNO_DEB_HOMEPAGE "" CACHE STRING "Homepage field of the packages (none when empty)")
# The first version that had every symbol the library exports now: raise it
# when a release adds symbols, so programs that use them get a new enough
# library.
set(VARNO_SHLIBS_MINIMUM 6.0.0)

# The upstream part is the build's version: 6.0.0 for the release,
# 6.0.0+dev.N.gHASH between releases, which dpkg orders after 6.0.0 and
# before 6.0.1.
set(VARNO_DEB_VERSION ${VARNO_VERSION}-${VARNO_DEB_REVISION})
set(VARNO_DEB_COMPONENT_libvarno-6 runtime)
set(VARNO_DEB_COMPONENT_libvarno-dev development)
set(VARNO_DEB_COMPONENT_varno-tools tools)
set(VARNO_DEB_STAGING ${PROJECT_BINARY_DIR}/deb)

# The release date comes from this version's section of the changelog, so a
# package cannot be made for a version the changelog does not describe.
string(REPLACE "." "\\." VARNO_VERSION_PATTERN ${PROJECT_VERSION})
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md VARNO_RELEASE_LINE
     REGEX "^## \\[${VARNO_VERSION_PATTERN}\\] - [0-9]+-[0-9]+-[0-9]+$")
if(NOT VARNO_RELEASE_LINE)
    message(FATAL_ERROR "CHANGELOG.md has no section '## [${PROJECT_VERSION}] - YYYY-MM-DD'")
endif()
string(REGEX REPLACE ".* - " "" VARNO_RELEASE_DATE "${VARNO_RELEASE_LINE}")
execute_process(COMMAND date -u -R -d "${VARNO_RELEASE_DATE} 12:00:00 UTC"
                OUTPUT_VARIABLE VARNO_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

# copyright in the machine-readable format, its licence text from LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE VARNO_LICENSE_LINES)
list(FILTER VARNO_LICENSE_LINES EXCLUDE REGEX "^(MIT License|Copyright .*)$")
set(VARNO_LICENSE_BODY "")
set(VARNO_LICENSE_STARTED OFF)
foreach(line IN LISTS VARNO_LICENSE_LINES)
    if(line STREQUAL "")
        if(VARNO_LICENSE_STARTED)
            string(APPEND VARNO_LICENSE_BODY " .\n")
        endif()
    else()
        set(VARNO_LICENSE_STARTED ON)
        string(APPEND VARNO_LICENSE_BODY " ${line}\n")
    endif()
endforeach()
file(WRITE ${VARNO_DEB_STAGING}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Varno-6

Files: *
Copyright: 2026 The Varno-6 developers
License: Expat
${VARNO_LICENSE_BODY}")

if(VARNO_VERSION STREQUAL PROJECT_VERSION)
    set(VARNO_DEB_SOURCE "the release ${PROJECT_VERSION}")
else()
    set(VARNO_DEB_SOURCE "${VARNO_VERSION}, after ${PROJECT_VERSION}")
endif()
file(WRITE ${VARNO_DEB_STAGING}/changelog.Debian
"varno (${VARNO_DEB_VERSION}) unstable; urgency=medium

  * Packaged from ${VARNO_DEB_SOURCE}; see changelog.gz.

 -- ${VARNO_DEB_MAINTAINER}  ${VARNO_RELEASE_DATE_RFC2822}
")
# Lintian overrides, each with its reason beside it.
foreach(package IN ITEMS libvarno-6 libvarno-dev varno-tools)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/${package}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
            COMPONENT ${VARNO_DEB_COMPONENT_${package}})
endforeach()

find_program(VARNO_GZIP gzip REQUIRED)
# Text over 4 kB is compressed, as Debian's policy has it.
foreach(pair IN ITEMS "changelog.Debian;changelog.Debian.gz" "${PROJECT_SOURCE_DIR}/CHANGELOG.md;changelog.gz"
                      "${PROJECT_SOURCE_DIR}/README.md;README.md.gz" "${PROJECT_SOURCE_DIR}/SECURITY.md;SECURITY.md.gz")
    list(GET pair 0 from)
    list(GET pair 1 to)
    if(NOT IS_ABSOLUTE ${from})
        set(from ${VARNO_DEB_STAGING}/${from})
    endif()
    execute_process(COMMAND ${VARNO_GZIP} -9n -c ${from} OUTPUT_FILE ${VARNO_DEB_STAGING}/${to}
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# dpkg-shlibdeps reads what the library provides from the symbols file (the
# shlibs file serves older tools): each exported name with the first version
# that had it, all of them 6.0.0 so far. A release that adds a name is a
# Varno-7 (see the ABI policy), so a name's version here never moves.
file(WRITE ${VARNO_DEB_STAGING}/shlibs "libVarno ${PROJECT_VERSION_MAJOR} libvarno-6 (>= ${VARNO_SHLIBS_MINIMUM})\n")
set(VARNO_SYMBOLS "libVarno-6.so libvarno-6 #MINVER#\n* Build-Depends-Package: libvarno-dev\n")
foreach(name IN LISTS VARNO_PUBLIC_NAMES)
    string(APPEND VARNO_SYMBOLS " ${name}@Base ${VARNO_SHLIBS_MINIMUM}\n")
endforeach()
file(WRITE ${VARNO_DEB_STAGING}/symbols "${VARNO_SYMBOLS}")
file(WRITE ${VARNO_DEB_STAGING}/triggers "activate-noawait ldconfig\n")

foreach(package IN ITEMS libvarno-6 libvarno-dev varno-tools)
    set(component ${VARNO_DEB_COMPONENT_${package}})
    install(FILES ${VARNO_DEB_STAGING}/copyright ${VARNO_DEB_STAGING}/changelog.Debian.gz
                  ${VARNO_DEB_STAGING}/changelog.gz ${VARNO_DEB_STAGING}/README.md.gz
                  ${VARNO_DEB_STAGING}/SECURITY.md.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varno)
set(CPACK_PACKAGE_VENDOR "The Varno-6 developers")
set(CPACK_PACKAGE_CONTACT "${VARNO_DEB_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${VARNO_VERSION})
# Each package's description below starts with its own summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# CPack's DEB generator strips the binaries itself, keeping what it strips
# in the -dbgsym packages; the static library is stripped below.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET varno)
    list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VARNO_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE varno)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The binaries' debug information goes to libvarno-6-dbgsym and
# varno-tools-dbgsym, as Debian's own packages do.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The target's own objcopy and readelf, also for a foreign architecture.
set(CPACK_OBJCOPY_EXECUTABLE ${CMAKE_OBJCOPY})
set(CPACK_READELF_EXECUTABLE ${CMAKE_READELF})
# The generator has no variables for Multi-Arch and Homepage: a script adds
# them to the packages it wrote.
set(CPACK_VARNO_MULTIARCH "libvarno-6=same;libvarno-dev=same;varno-tools=foreign")
set(CPACK_VARNO_HOMEPAGE "${VARNO_DEB_HOMEPAGE}")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/post_build.cmake)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvarno-6)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    "${VARNO_DEB_STAGING}/shlibs;${VARNO_DEB_STAGING}/symbols;${VARNO_DEB_STAGING}/triggers")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"messages, datagrams and DES key wrapping for a datagram control protocol
Varno-6 gives both peers of a datagram control protocol what they need to
build, parse and send its messages: big-endian wire fields and a 6-byte
header in a caller-owned buffer, one message per UDP datagram, heap-owned
counted arrays, keys from the system's secure random source, the DES block
cipher and DES-CBC key wrapping, which hides bytes but does not
authenticate them.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvarno-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_ARCHITECTURE_INDEPENDENT OFF)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"development files of the Varno-6 library
Varno-6 gives both peers of a datagram control protocol what they need to
build, parse and send its messages, and to wrap keys.
.
This package holds the C and C++ headers, the static library, the
pkg-config file, the CMake package, the section-3 manual pages and the
reference in HTML.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME varno-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS libvarno-dev)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
"command-line tool for the Varno-6 datagram control protocol
The varno tool decodes and encodes the protocol's messages, sends them and
listens for them over UDP, generates keys, and wraps and unwraps bytes
under a key.")

include(CPack)
cpack_add_component(runtime)
cpack_add_component(development DEPENDS runtime)
cpack_add_component(tools DEPENDS runtime)

# The installed files by the prefix of the install (`cmake --install
# --prefix` may give another than /usr), the directories as configured.
foreach(kind LIBDIR BINDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(VARNO_INSTALLED_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(VARNO_INSTALLED_${kind} "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
# No .comment (the compilers' names) in the binaries, as dh_strip leaves them.
foreach(pair IN ITEMS "runtime;${VARNO_INSTALLED_LIBDIR}/libVarno-6.so" "tools;${VARNO_INSTALLED_BINDIR}/varno")
    if(pair MATCHES "^tools;" AND NOT TARGET varno)
        continue()
    endif()
    list(GET pair 0 component)
    list(GET pair 1 file)
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\$ENV{DESTDIR}${file}\"
                                  COMMAND_ERROR_IS_FATAL ANY)" COMPONENT ${component})
endforeach()

# The static library without its debug information, as Debian's dh_strip
# leaves one (the version note stays: only the section named .note goes).
if(TARGET VarnoStatic)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
                        --remove-section=.note --enable-deterministic-archives
                        \"\$ENV{DESTDIR}${VARNO_INSTALLED_LIBDIR}/libVarno-6.a\" COMMAND_ERROR_IS_FATAL ANY)"
            COMPONENT development)
endif()

# varno_debian_doc_base(DIR): registers the HTML reference installed in DIR
# with doc-base, so that documentation browsers list it.
function(varno_debian_doc_base directory)
    file(WRITE ${VARNO_DEB_STAGING}/libvarno-dev.varno-6
"Document: varno-6
Title: Varno-6 reference
Author: The Varno-6 developers
Abstract: The manual pages of the Varno-6 library and its tool, the guide
 through a request and its answer, the security policy, the design and
 performance notes and the changelog.
Section: Programming/C

Format: HTML
Index: ${directory}/index.html
Files: ${directory}/*.html
")
    install(FILES ${VARNO_DEB_STAGING}/libvarno-dev.varno-6 DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc-base
            COMPONENT development)
endfunction()
