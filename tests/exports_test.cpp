// SPDX-License-Identifier: MIT
// The shared library's dynamic interface, read from the ELF file itself:
// exactly the public names, its SONAME, and no run-time need beyond libc.

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Parses built library files as raw ELF data and compares what they define, import and require
// with fixed expectations. read_elf picks the 32-bit or 64-bit structures from the file's class
// byte, and read_elf_as walks program headers and then sections to fill one DynamicInterface,
// which the tests inspect. A static archive, where one is configured, is first split into its
// object members; each is parsed the same way from its full symbol table, and the union of their
// names must equal this same set.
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

// Filled alike for shared and relocatable objects. A relocatable object normally has no program
// headers or dynamic section, so there the fields after imported keep their defaults and carry no
// information.
struct DynamicInterface {
    std::set<std::string> defined;  // global or weak symbols the file defines
    std::set<std::string> imported;
    std::vector<std::string> needed;
    std::string soname;
    bool relro = false;
    // Set by either of the two dynamic flag words that can request immediate binding.
    bool bind_now = false;
    bool executable_stack = true;  // without a GNU_STACK header the stack is executable
};

// ELF files of either class and either byte order: 32-bit and 64-bit
// targets, little-endian and big-endian, are read by the same code.
struct Elf32 {
    using Ehdr = Elf32_Ehdr;
    using Shdr = Elf32_Shdr;
    using Phdr = Elf32_Phdr;
    using Sym = Elf32_Sym;
    using Dyn = Elf32_Dyn;
};
struct Elf64 {
    using Ehdr = Elf64_Ehdr;
    using Shdr = Elf64_Shdr;
    using Phdr = Elf64_Phdr;
    using Sym = Elf64_Sym;
    using Dyn = Elf64_Dyn;
};

// Keeps a reference to the caller's bytes, not a copy, so the vector must outlive this object.
class ElfFile {
public:
    // The length test comes first so that the magic, class and byte-order bytes of the
    // identification block exist before they are read.
    explicit ElfFile(const std::vector<char>& file) : file_(file) {
        if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
            throw std::runtime_error("not an ELF file");
        }
        const bool big_endian = file[EI_DATA] == ELFDATA2MSB;
        // A big-endian file on a little-endian host gives true != false, so fields are swapped;
        // equal orders give false.
        swapped_ = big_endian != (std::endian::native == std::endian::big);
    }
    bool is_64_bit() const { return file_[EI_CLASS] == ELFCLASS64; }

    template <class T>
    T at(std::size_t offset) const {
        // Copying avoids a misaligned access, since offset may fall anywhere. The fields inside
        // the copy are still in the file's byte order until they pass through host().
        T value;
        if (offset + sizeof(T) > file_.size()) throw std::runtime_error("truncated ELF file");
        std::memcpy(&value, file_.data() + offset, sizeof(T));
        return value;
    }
    // A field in the host's order.
    template <class T>
    T host(T value) const {
        if (swapped_) {
            auto* bytes = reinterpret_cast<unsigned char*>(&value);
            std::reverse(bytes, bytes + sizeof value);
        }
        return value;
    }
    // An offset, size or index field, in the host's order and width.
    template <class T>
    std::size_t place(T value) const {
        return static_cast<std::size_t>(host(value));
    }
    // Builds the name up to its first zero byte, relying on the terminator with which ELF string
    // tables end.
    std::string string_at(std::size_t table_offset, std::size_t index) const {
        const std::size_t offset = table_offset + index;
        if (offset >= file_.size()) throw std::runtime_error("bad string index");
        return std::string(file_.data() + offset);
    }

private:
    const std::vector<char>& file_;
    bool swapped_ = false;
};

// Elf supplies the structure types, so a single body serves both classes. Multi-byte fields must
// go through host() or place() before use.
template <class Elf>
DynamicInterface read_elf_as(const ElfFile& elf, bool symbols_of_object) {
    const auto header = elf.at<typename Elf::Ehdr>(0);
    std::vector<typename Elf::Shdr> sections;
    // Sections are collected before any is interpreted because sh_link names another section by
    // index, possibly a later one. The stride is the file's own e_shentsize.
    for (std::size_t i = 0; i < elf.host(header.e_shnum); ++i) {
        sections.push_back(elf.at<typename Elf::Shdr>(elf.place(header.e_shoff) + i * elf.place(header.e_shentsize)));
    }
    DynamicInterface result;
    for (std::size_t i = 0; i < elf.host(header.e_phnum); ++i) {
        const auto segment = elf.at<typename Elf::Phdr>(elf.place(header.e_phoff) + i * elf.place(header.e_phentsize));
        if (elf.host(segment.p_type) == PT_GNU_RELRO) result.relro = true;
        if (elf.host(segment.p_type) == PT_GNU_STACK) result.executable_stack = (elf.host(segment.p_flags) & PF_X) != 0;
    }
    // A shared object is judged by the symbols the dynamic loader sees, a relocatable object by
    // its full symbol table.
    const std::uint32_t symbol_table = symbols_of_object ? SHT_SYMTAB : SHT_DYNSYM;
    for (const auto& section : sections) {
        const std::size_t offset = elf.place(section.sh_offset), size = elf.place(section.sh_size);
        if (elf.host(section.sh_type) == symbol_table) {
            // For a symbol table, sh_link is the index of the section holding its names; at()
            // throws if that index is out of range.
            const std::size_t names = elf.place(sections.at(elf.place(section.sh_link)).sh_offset);
            for (std::size_t off = 0; off + sizeof(typename Elf::Sym) <= size; off += sizeof(typename Elf::Sym)) {
                const auto symbol = elf.at<typename Elf::Sym>(offset + off);
                const std::string name = elf.string_at(names, elf.place(symbol.st_name));
                // The binding is the high four bits: 0x12 gives 1, STB_GLOBAL. st_info is a single
                // byte and needs no swapping.
                const auto binding = symbol.st_info >> 4;  // ELF32_ST_BIND and ELF64_ST_BIND alike
                // Drops local symbols and the unnamed entry that begins a symbol table.
                if (name.empty() || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
                (elf.host(symbol.st_shndx) == SHN_UNDEF ? result.imported : result.defined).insert(name);
            }
        } else if (elf.host(section.sh_type) == SHT_DYNAMIC) {
            const std::size_t names = elf.place(sections.at(elf.place(section.sh_link)).sh_offset);
            // Runs to the section's end instead of stopping at DT_NULL; null entries match none of
            // the tags below.
            for (std::size_t off = 0; off + sizeof(typename Elf::Dyn) <= size; off += sizeof(typename Elf::Dyn)) {
                const auto entry = elf.at<typename Elf::Dyn>(offset + off);
                const auto tag = elf.host(entry.d_tag);
                const auto value = elf.host(entry.d_un.d_val);
                // The value is an offset into the string table linked to this section, not the
                // name itself.
                if (tag == DT_NEEDED) result.needed.push_back(elf.string_at(names, elf.place(entry.d_un.d_val)));
                if (tag == DT_SONAME) result.soname = elf.string_at(names, elf.place(entry.d_un.d_val));
                if (tag == DT_FLAGS && (value & DF_BIND_NOW)) result.bind_now = true;
                if (tag == DT_FLAGS_1 && (value & DF_1_NOW)) result.bind_now = true;
            }
        }
    }
    return result;
}

// A file that cannot be opened yields an empty vector, which the length checks in ElfFile and
// archive_objects turn into an exception.
std::vector<char> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), {});
}

// Reads an ELF image: the dynamic symbols and entries of a shared object,
// or (symbols_of_object) the global symbols of a relocatable object.
DynamicInterface read_elf(const std::vector<char>& file, bool symbols_of_object = false) {
    const ElfFile elf(file);
    return elf.is_64_bit() ? read_elf_as<Elf64>(elf, symbols_of_object) : read_elf_as<Elf32>(elf, symbols_of_object);
}

// The temporary bytes live until read_elf returns, and the result holds its own strings.
DynamicInterface read_interface(const char* path) { return read_elf(read_file(path)); }

TEST(Exports, ExactlyThePublicNames) {
    // A set silently merges duplicates, so the count exposes a name entered twice in place of
    // another.
    ASSERT_EQ(public_names.size(), 42u);
    const auto interface = read_interface(VARNO_LIBRARY_FILE);
    EXPECT_EQ(interface.defined, public_names);
}

TEST(Exports, SonameAndFileName) {
    const auto interface = read_interface(VARNO_LIBRARY_FILE);
    EXPECT_EQ(interface.soname, "libVarno-6.so");
    const std::string path = VARNO_LIBRARY_FILE;
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is compared.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "libVarno-6.so");
}

TEST(Exports, NeedsOnlyTheCLibrary) {
#ifdef VARNO_SANITIZED
    GTEST_SKIP() << "sanitizer builds link their run-time libraries";
#else
    const auto interface = read_interface(VARNO_LIBRARY_FILE);
    // Comparing the whole vector also rejects a second dependency or a repeated one.
    EXPECT_EQ(interface.needed, std::vector<std::string>{VARNO_C_LIBRARY_SONAME});
    // No C++ run time sneaks in through an imported symbol either
    // (__cxa_finalize is the C library's, called by every shared object).
    for (const auto& name : interface.imported) {
        // _Z begins mangled C++ names; the other prefixes belong to run-time support such as
        // __gxx_personality_v0 and __cxa_throw.
        const bool cxx_runtime = name.starts_with("_Z") || name.starts_with("__gxx") ||
                                 (name.starts_with("__cxa") && name != "__cxa_finalize");
        EXPECT_FALSE(cxx_runtime) << name;
    }
#endif
}

TEST(Exports, HardenedImage) {
    const auto interface = read_interface(VARNO_LIBRARY_FILE);
    EXPECT_TRUE(interface.relro);
    // Immediate binding resolves function addresses at load time, so their slots can become
    // read-only together with the rest of the RELRO region.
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
        // The size is decimal text in ten characters, padded with spaces; stoul stops at the first
        // space.
        const std::size_t size = std::stoul(std::string(archive.data() + offset + 48, 10));
        const std::size_t start = offset + 60;
        if (start + size > archive.size()) throw std::runtime_error("truncated archive");
        // Members without the ELF magic, such as the archive's symbol index, are passed over.
        if (size >= SELFMAG && std::memcmp(archive.data() + start, ELFMAG, SELFMAG) == 0) {
            objects.emplace_back(archive.begin() + static_cast<long>(start), archive.begin() + static_cast<long>(start + size));
        }
        // Members start at even offsets: one of 5 bytes at offset 68 is followed by a padding
        // byte, and the next header is at 74.
        offset = start + size + (size % 2);
    }
    return objects;
}

// Visibility is not examined, so a global symbol marked hidden in one object still counts as
// defined and would make the sets differ.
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
