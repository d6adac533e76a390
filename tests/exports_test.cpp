// The shared library's dynamic interface, read from the ELF file itself:
// exactly the public names, its SONAME, and no run-time need beyond libc.

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::set<std::string> public_names{
    "VarnoReadCARD8", "VarnoReadCARD16", "VarnoReadCARD32", "VarnoReadARRAY8",
    "VarnoReadARRAY16", "VarnoReadARRAY32", "VarnoReadARRAYofARRAY8", "VarnoReadHeader",
    "VarnoReadRemaining",
    "VarnoWriteCARD8", "VarnoWriteCARD16", "VarnoWriteCARD32", "VarnoWriteARRAY8",
    "VarnoWriteARRAY16", "VarnoWriteARRAY32", "VarnoWriteARRAYofARRAY8", "VarnoWriteHeader",
    "VarnoFill", "VarnoFlush",
    "VarnoAllocARRAY8", "VarnoAllocARRAY16", "VarnoAllocARRAY32", "VarnoAllocARRAYofARRAY8",
    "VarnoReallocARRAY8", "VarnoReallocARRAY16", "VarnoReallocARRAY32",
    "VarnoReallocARRAYofARRAY8", "VarnoDisposeARRAY8", "VarnoDisposeARRAY16",
    "VarnoDisposeARRAY32", "VarnoDisposeARRAYofARRAY8", "VarnoCopyARRAY8", "VarnoARRAY8Equal",
    "VarnoGenerateKey", "VarnoIncrementKey", "VarnoDecrementKey", "VarnoCompareKeys",
    "_VarnoAuthSetup", "_VarnoAuthDoIt",
    "VarnoWrap", "VarnoUnwrap", "_VarnoWrapperToOddParity",
};

struct DynamicInterface {
    std::set<std::string> defined;  // global or weak symbols the file defines
    std::set<std::string> imported;
    std::vector<std::string> needed;
    std::string soname;
};

template <class T>
T at(const std::vector<char>& file, std::size_t offset) {
    T value;
    if (offset + sizeof(T) > file.size()) throw std::runtime_error("truncated ELF file");
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

std::string string_at(const std::vector<char>& file, const Elf64_Shdr& table, std::size_t index) {
    const std::size_t offset = table.sh_offset + index;
    if (offset >= file.size()) throw std::runtime_error("bad string index");
    return std::string(file.data() + offset);
}

DynamicInterface read_interface(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
    const auto header = at<Elf64_Ehdr>(file, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
        throw std::runtime_error("not a 64-bit ELF file");
    }
    std::vector<Elf64_Shdr> sections;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        sections.push_back(at<Elf64_Shdr>(file, header.e_shoff + i * header.e_shentsize));
    }
    DynamicInterface result;
    for (const auto& section : sections) {
        if (section.sh_type == SHT_DYNSYM) {
            const auto& names = sections.at(section.sh_link);
            for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= section.sh_size; off += sizeof(Elf64_Sym)) {
                const auto symbol = at<Elf64_Sym>(file, section.sh_offset + off);
                const std::string name = string_at(file, names, symbol.st_name);
                const auto binding = ELF64_ST_BIND(symbol.st_info);
                if (name.empty() || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
                (symbol.st_shndx == SHN_UNDEF ? result.imported : result.defined).insert(name);
            }
        } else if (section.sh_type == SHT_DYNAMIC) {
            const auto& names = sections.at(section.sh_link);
            for (std::size_t off = 0; off + sizeof(Elf64_Dyn) <= section.sh_size; off += sizeof(Elf64_Dyn)) {
                const auto entry = at<Elf64_Dyn>(file, section.sh_offset + off);
                if (entry.d_tag == DT_NEEDED) result.needed.push_back(string_at(file, names, entry.d_un.d_val));
                if (entry.d_tag == DT_SONAME) result.soname = string_at(file, names, entry.d_un.d_val);
            }
        }
    }
    return result;
}

TEST(Exports, ExactlyThePublicNames) {
    ASSERT_EQ(public_names.size(), 42u);
    const auto interface = read_interface(VARNO_LIBRARY_FILE);
    EXPECT_EQ(interface.defined, public_names);
}

TEST(Exports, SonameAndFileName) {
    const auto interface = read_interface(VARNO_LIBRARY_FILE);
    EXPECT_EQ(interface.soname, "libVarno-6.so");
    const std::string path = VARNO_LIBRARY_FILE;
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "libVarno-6.so");
}

TEST(Exports, NeedsOnlyTheCLibrary) {
#ifdef VARNO_SANITIZED
    GTEST_SKIP() << "sanitizer builds link their run-time libraries";
#else
    const auto interface = read_interface(VARNO_LIBRARY_FILE);
    EXPECT_EQ(interface.needed, std::vector<std::string>{"libc.so.6"});
    // No C++ run time sneaks in through an imported symbol either
    // (__cxa_finalize is the C library's, called by every shared object).
    for (const auto& name : interface.imported) {
        const bool cxx_runtime = name.starts_with("_Z") || name.starts_with("__gxx") ||
                                 (name.starts_with("__cxa") && name != "__cxa_finalize");
        EXPECT_FALSE(cxx_runtime) << name;
    }
#endif
}

}  // namespace
