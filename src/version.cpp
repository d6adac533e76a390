// SPDX-License-Identifier: MIT
// The library's version as an ELF note, so that a program can tell which
// release it has loaded (`varno --version` reads it) without a function:
// the exports are fixed within 6.x. Name "Varno", type 1, the version
// string with its NUL.

#include "varno_version.h"

#if defined(__ELF__)
#include <cstdint>

namespace varno {
namespace {

constexpr std::uint32_t padded(std::uint32_t size) { return (size + 3U) & ~3U; }

struct VersionNote {
    std::uint32_t name_size;
    std::uint32_t description_size;
    std::uint32_t type;
    // Read by whoever reads the note, never here.
    // cppcheck-suppress unusedStructMember
    char name[padded(sizeof "Varno")];
    // cppcheck-suppress unusedStructMember
    char description[padded(sizeof VARNO_VERSION_STRING)];
};

[[gnu::used, gnu::section(".note.varno.version")]] alignas(4) const VersionNote version_note{
    sizeof "Varno", sizeof VARNO_VERSION_STRING, 1, "Varno", VARNO_VERSION_STRING};

}  // namespace
}  // namespace varno
#endif
