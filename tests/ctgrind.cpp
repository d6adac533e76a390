// SPDX-License-Identifier: MIT
// Run under valgrind's memcheck with the key and the data marked undefined:
// memcheck then reports every branch and every memory address worked out
// from them (the ctgrind method). `varno_ctgrind constant-time` must report
// nothing; `varno_ctgrind table` runs the same over the table cipher, whose
// lookups it must report, which shows the check can fail.

#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "des.hpp"
#include "varno.h"
#include "wrap.hpp"

namespace {

template <class Cipher>
void run(bool exported) {
    std::vector<CARD8> key(8, 0x5a), data(8 * 1100, 0xc3), out(8 * 1100);
    VarnoAuthSchedule schedule{};
    CARD8 chain[8] = {};
    VALGRIND_MAKE_MEM_UNDEFINED(key.data(), key.size());
    VALGRIND_MAKE_MEM_UNDEFINED(data.data(), data.size());

    Cipher::key_setup(key.data(), schedule);
    Cipher::encrypt_block(data.data(), out.data(), schedule);
    Cipher::decrypt_block(data.data(), out.data(), schedule);
    for (const std::size_t blocks : {1u, 2u, 3u, 40u}) {
        Cipher::cbc_encrypt_setting_up(key.data(), data.data(), out.data(), blocks, chain, schedule);
    }
    // One at a time, a 64-block batch and the CPU's widest, then narrowed
    // to 64 blocks, and in place.
    for (const std::size_t blocks : {1u, 2u, 7u, 9u, 64u, 300u, 1100u}) {
        Cipher::cbc_decrypt_setting_up(key.data(), data.data(), out.data(), blocks, schedule);
    }
    const std::size_t widest = varno::sliced_batch;
    varno::sliced_batch = 64;
    Cipher::cbc_decrypt_setting_up(key.data(), data.data(), data.data(), 300, schedule);
    varno::sliced_batch = widest;

    // Wrapping over this cipher: the key's expansion, the chaining, the
    // completion of a short last block.
    CARD8 expanded[8];
    varno::wrapping::wrapper_to_odd_parity(key.data(), expanded);
    for (const int32_t count : {1, 8, 16, 17, 2000, 8800}) {
        varno::wrapping::wrap<Cipher>(data.data(), key.data(), out.data(), count);
        varno::wrapping::unwrap<Cipher>(data.data(), key.data(), out.data(), count);
    }

    if (exported) {
        // The library's own entry points, which use the build's cipher.
        _VarnoWrapperToOddParity(key.data(), expanded);
        _VarnoAuthSetup(key.data(), &schedule);
        _VarnoAuthDoIt(data.data(), out.data(), &schedule, 1);
        _VarnoAuthDoIt(data.data(), out.data(), &schedule, 0);
        for (const int32_t count : {1, 8, 16, 17, 2000, 8800}) {
            VarnoWrap(data.data(), key.data(), out.data(), count);
            VarnoUnwrap(data.data(), key.data(), out.data(), count);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool table = argc == 2 && std::strcmp(argv[1], "table") == 0;
    const bool constant_time = argc == 2 && std::strcmp(argv[1], "constant-time") == 0;
    if (!table && !constant_time) {
        std::fprintf(stderr, "usage: varno_ctgrind table|constant-time\n");
        return 2;
    }
    if (table) {
        run<varno::Des<varno::TableLookups>>(!VARNO_CONSTANT_TIME_CIPHER);
    } else {
        run<varno::Des<varno::ConstantTime>>(VARNO_CONSTANT_TIME_CIPHER);
    }
    std::printf("ran the %s cipher\n", table ? "table" : "constant-time");
    return 0;
}
