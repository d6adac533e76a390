// SPDX-License-Identifier: MIT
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
    bool relro = false;
    bool bind_now = false;
    bool executable_stack = true;  // without a GNU_STACK header the stack is executable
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

std::vector<char> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), {});
}

// Reads an ELF image: the dynamic symbols and entries of a shared object,
// or (symbols_of_object) the global symbols of a relocatable object.
DynamicInterface read_elf(const std::vector<char>& file, bool symbols_of_object = false) {
    const auto header = at<Elf64_Ehdr>(file, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
        throw std::runtime_error("not a 64-bit ELF file");
    }
    std::vector<Elf64_Shdr> sections;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        sections.push_back(at<Elf64_Shdr>(file, header.e_shoff + i * header.e_shentsize));
    }
    DynamicInterface result;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        const auto segment = at<Elf64_Phdr>(file, header.e_phoff + i * header.e_phentsize);
        if (segment.p_type == PT_GNU_RELRO) result.relro = true;
        if (segment.p_type == PT_GNU_STACK) result.executable_stack = (segment.p_flags & PF_X) != 0;
    }
    const Elf64_Word symbol_table = symbols_of_object ? SHT_SYMTAB : SHT_DYNSYM;
    for (const auto& section : sections) {
        if (section.sh_type == symbol_table) {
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
                if (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_BIND_NOW)) result.bind_now = true;
                if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_NOW)) result.bind_now = true;
            }
        }
    }
    return result;
}

DynamicInterface read_interface(const char* path) { return read_elf(read_file(path)); }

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

TEST(Exports, HardenedImage) {
    const auto interface = read_interface(VARNO_LIBRARY_FILE);
    EXPECT_TRUE(interface.relro);
    EXPECT_TRUE(interface.bind_now);  // full RELRO
    EXPECT_FALSE(interface.executable_stack);
}

#ifdef VARNO_STATIC_FILE
// The archive's members: every ELF object in it, by the ar format's
// 60-byte member headers.
std::vector<std::vector<char>> archive_objects(const std::vector<char>& archive) {
    std::vector<std::vector<char>> objects;
    if (archive.size() < 8 || std::memcmp(archive.data(), "!<arch>\n", 8) != 0) throw std::runtime_error("not an archive");
    for (std::size_t offset = 8; offset + 60 <= archive.size();) {
        const std::size_t size = std::stoul(std::string(archive.data() + offset + 48, 10));
        const std::size_t start = offset + 60;
        if (start + size > archive.size()) throw std::runtime_error("truncated archive");
        if (size >= SELFMAG && std::memcmp(archive.data() + start, ELFMAG, SELFMAG) == 0) {
            objects.emplace_back(archive.begin() + static_cast<long>(start), archive.begin() + static_cast<long>(start + size));
        }
        offset = start + size + (size % 2);
    }
    return objects;
}

TEST(Exports, StaticLibraryExportsTheSameNames) {
    std::set<std::string> defined;
    for (const auto& object : archive_objects(read_file(VARNO_STATIC_FILE))) {
        const auto symbols = read_elf(object, true);
        defined.insert(symbols.defined.begin(), symbols.defined.end());
    }
    EXPECT_EQ(defined, public_names);
}
#endif

}  // namespace
