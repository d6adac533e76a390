// SPDX-License-Identifier: MIT
// The DES block cipher (FIPS 46-3), one 8-byte block per call.
//
// The S-boxes are folded together with the permutation P into sbox_tables,
// and the key schedule is stored already split into the eight 6-bit groups
// that meet the S-boxes, so a round is one rotation, two XORs, a rotation
// by 4 and eight lookups. The schedule's bit arrangement is part of the
// interface: callers may keep schedules built by another build.
//
// Its lookups are indexed by key and data bits: des_ct.cpp is the
// implementation without them.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <numeric>

#include "api.hpp"
#include "bytes.hpp"
#include "des.hpp"
#include "des_tables.hpp"

namespace varno {
namespace {

using namespace des_tables;

// ---- Fast key setup -------------------------------------------------------
//
// Each key-select table reads six register bits that lie within one short
// stretch of the register (the stretch also holds the bits PC-2 drops). The
// setup looks up whole stretches instead, so an index is one shift and one
// mask, and each entry carries its part of both schedule words at once, the
// second already turned left by 4: a round is eight lookups ORed together.
// The 28-bit registers are kept twice over in 56 bits, so the register as
// turned by r places is bits r to r+27, and no rotation is ever done.

struct Stretch {
    int first;  // lowest register position
    int width;  // positions in the stretch
};

// clang-format off
constexpr std::array<Stretch, 8> stretches{{
    {0, 6}, {6, 7}, {13, 7}, {20, 8},  // C
    {0, 6}, {6, 8}, {14, 7}, {21, 7},  // D
}};
// clang-format on

// Both schedule words' share of one stretch's bits: first word low, second
// word high. PC-2 per bit, then the steps 7.3 and 7.4 of the schedule.
constexpr Wide stretch_entry(std::size_t t, Word bits) {
    const auto& positions = key_select_positions[t];
    Word index = 0;
    for (std::size_t b = 0; b < 6; ++b) {
        const int offset = positions[b] - stretches[t].first;
        if ((bits >> offset) & 1u) index |= Word{1} << b;
    }
    const Word selection = key_select_tables[t][index];
    const bool d_side = t >= 4;
    const Word first = d_side ? selection << 16 : selection & 0x0000ffff;
    const Word second = std::rotl(d_side ? selection & 0xffff0000 : selection >> 16, 4);
    return Wide{first} | Wide{second} << 32;
}

template <std::size_t t>
constexpr auto make_stretch_table() {
    std::array<Wide, std::size_t{1} << stretches[t].width> table{};
    for (Word i = 0; i < table.size(); ++i) table[i] = stretch_entry(t, i);
    return table;
}

constexpr auto stretch_table_0 = make_stretch_table<0>();
constexpr auto stretch_table_1 = make_stretch_table<1>();
constexpr auto stretch_table_2 = make_stretch_table<2>();
constexpr auto stretch_table_3 = make_stretch_table<3>();
constexpr auto stretch_table_4 = make_stretch_table<4>();
constexpr auto stretch_table_5 = make_stretch_table<5>();
constexpr auto stretch_table_6 = make_stretch_table<6>();
constexpr auto stretch_table_7 = make_stretch_table<7>();

// Every index bit lies inside its stretch, and the stretches of a side
// cover the register without overlap.
constexpr bool stretches_hold_their_positions() {
    for (std::size_t t = 0; t < 8; ++t) {
        const Stretch stretch = stretches[t];
        const auto inside = [stretch](int position) {
            return position >= stretch.first && position < stretch.first + stretch.width;
        };
        if (!std::all_of(key_select_positions[t].begin(), key_select_positions[t].end(), inside)) return false;
    }
    for (std::size_t side = 0; side < 8; side += 4) {
        int next = 0;
        for (std::size_t t = side; t < side + 4; ++t) {
            if (stretches[t].first != next) return false;
            next += stretches[t].width;
        }
        if (next != 28) return false;
    }
    return true;
}
static_assert(stretches_hold_their_positions());
// Table 1 entries 1 and 2 (0x00000010, 0x20000000) land in the first word
// and, turned, in the second.
static_assert(stretch_table_0[1] == 0x00000010 && stretch_table_0[2] == Wide{0x00020000} << 32);

template <std::size_t t, class Table>
constexpr Wide look_up(const Table& table, Wide doubled, int turn) noexcept {
    return table[static_cast<std::size_t>((doubled >> (stretches[t].first + turn)) &
                                          ((Wide{1} << stretches[t].width) - 1))];
}

// The two schedule words of one round, the first in the low half. Each
// round's entry is independent of the others'.
inline Wide schedule_entry(const KeyRegisters& k, std::size_t round) noexcept {
    const int turn = turns[round];
    return look_up<0>(stretch_table_0, k.c2, turn) | look_up<1>(stretch_table_1, k.c2, turn) |
           look_up<2>(stretch_table_2, k.c2, turn) | look_up<3>(stretch_table_3, k.c2, turn) |
           look_up<4>(stretch_table_4, k.d2, turn) | look_up<5>(stretch_table_5, k.d2, turn) |
           look_up<6>(stretch_table_6, k.d2, turn) | look_up<7>(stretch_table_7, k.d2, turn);
}

// Each round's entry worked out from the key and stored. Used as the rounds
// need them, the setup is independent work: beside a block's first rounds it
// runs in the slots their chain leaves idle.
struct EntriesSettingUp {
    KeyRegisters key;
    VarnoAuthSchedule& schedule;
    Entry operator()(std::size_t e) const noexcept {
        const Wide words = schedule_entry(key, e);
        const Entry entry{static_cast<Word>(words), static_cast<Word>(words >> 32)};
        schedule.data[2 * e] = entry.first;
        schedule.data[2 * e + 1] = entry.second;
        return entry;
    }
};

// The same without the stores, for blocks that are all in the first group:
// nothing reads the schedule after them.
struct EntriesWorkedOut {
    KeyRegisters key;
    Entry operator()(std::size_t e) const noexcept {
        const Wide words = schedule_entry(key, e);
        return {static_cast<Word>(words), static_cast<Word>(words >> 32)};
    }
};

// ---- The block transform ---------------------------------------------------
//
// The halves are kept turned left by one bit between the permutations, so
// the expansion E costs nothing in a round; the S-box tables are turned the
// same way to match. A round is then two key XORs, one rotation, eight byte
// extractions and eight lookups.

// Indexed by a whole byte: each entry repeats for the two bits above the six
// that meet the box, so an index is a byte of the word, with no mask.
using ByteTable = std::array<Word, 256>;

constexpr std::array<ByteTable, 8> make_round_tables() {
    std::array<ByteTable, 8> tables{};
    for (std::size_t k = 0; k < 8; ++k) {
        for (std::size_t i = 0; i < 256; ++i) tables[k][i] = std::rotl(sbox_tables[k][i & 0x3f], 1);
    }
    return tables;
}
constexpr std::array<ByteTable, 8> round_tables = make_round_tables();
static_assert(round_tables[0][0] == std::rotl(Word{0x00410100}, 1) && round_tables[0][0x40] == round_tables[0][0] &&
              round_tables[7][0xc1] == std::rotl(Word{0x04104000}, 1));

// f of the turned half y under one schedule entry, XORed into x.
inline void round_step(Word& x, Word y, Word first, Word second) noexcept {
    const Word u = y ^ first;
    const Word v = std::rotr(y ^ second, 4);
    const auto& s = round_tables;
    // Two pairs folded into x first and two after, not one chain of eight:
    // measured 6% faster through the CBC chain.
    const Word a = s[0][u & 0xff] | s[2][(u >> 8) & 0xff];
    const Word b = s[4][(u >> 16) & 0xff] | s[6][u >> 24];
    const Word c = s[1][v & 0xff] | s[3][(v >> 8) & 0xff];
    const Word d = s[5][(v >> 16) & 0xff] | s[7][v >> 24];
    x = (x ^ (a | b)) ^ (c | d);
}

// Entries read from a schedule built before.
struct StoredEntries {
    const VarnoAuthSchedule& schedule;
    Entry operator()(std::size_t e) const noexcept { return {schedule.data[2 * e], schedule.data[2 * e + 1]}; }
};

// Sixteen rounds on N independent blocks at once, so their chains overlap.
// Every loop here is unrolled whole, whatever the optimization level: the
// blocks' chains only overlap when their rounds sit side by side in
// straight-line code, and the entries' indices become constants.
template <bool encrypt, std::size_t N, class Entries>
inline void rounds(std::array<Halves, N>& blocks, const Entries& entries) noexcept {
#pragma GCC unroll 8
    for (std::size_t step = 0; step < 8; ++step) {
        const Entry k1 = entries(encrypt ? 2 * step : 15 - 2 * step);  // the odd round's, from 0
#pragma GCC unroll 4
        for (auto& b : blocks) round_step(b.l, b.r, k1.first, k1.second);
        const Entry k2 = entries(encrypt ? 2 * step + 1 : 14 - 2 * step);  // and the even one's
#pragma GCC unroll 4
        for (auto& b : blocks) round_step(b.r, b.l, k2.first, k2.second);
    }
}

template <bool encrypt>
void one_block(const CARD8* input, CARD8* output, const VarnoAuthSchedule& schedule) noexcept {
    const Halves in = load_block(input);
    std::array<Halves, 1> block{enter_rounds(in.l, in.r)};
    rounds<encrypt>(block, StoredEntries{schedule});
    store_block(leave_rounds(block[0]), output);
}

// The chain is kept in the rounds' domain: the final permutation of one
// block and the initial permutation of the next cancel, so only the XOR and
// the rounds lie on the chain; each block's permutations run beside it. The
// first block's rounds take their entries from `first`.
template <class FirstEntries>
void cbc_encrypt_blocks(const CARD8* input, CARD8* output, std::size_t blocks, CARD8* chain,
                        const VarnoAuthSchedule& schedule, const FirstEntries& first) noexcept {
    if (blocks == 0) return;
    const Halves iv = load_block(chain);
    const Halves plain = load_block(input);
    std::array<Halves, 1> state{enter_rounds(plain.l ^ iv.l, plain.r ^ iv.r)};
    rounds<true>(state, first);
    for (std::size_t i = 1; i < blocks; ++i) {
        const Halves next = load_block(input + 8 * i);
        const Halves entered = enter_rounds(next.l, next.r);
        store_block(leave_rounds(state[0]), output + 8 * (i - 1));
        // The entry exchanges the halves, so the last state's meet crosswise.
        state[0] = {entered.l ^ state[0].r, entered.r ^ state[0].l};
        rounds<true>(state, StoredEntries{schedule});
    }
    store_block(leave_rounds(state[0]), output + 8 * (blocks - 1));
    std::copy(output + 8 * (blocks - 1), output + 8 * blocks, chain);
}

// Sixteen decryption rounds on a group's blocks, for decrypt_group.
template <class Entries>
struct DecryptionRounds {
    const Entries& entries;
    template <std::size_t N>
    [[gnu::always_inline]] void operator()(std::array<Halves, N>& blocks) const noexcept {
        rounds<false>(blocks, entries);
    }
};

template <std::size_t N, class Entries>
void cbc_decrypt_group(const CARD8* input, CARD8* output, Halves& previous, const Entries& entries) noexcept {
    decrypt_group<N>(input, output, previous, DecryptionRounds<Entries>{entries});
}

// Three: the fastest of 2 to 6 in flight, measured on x86-64 (64 KiB in
// 336 us against 360 us with four).
constexpr std::size_t blocks_in_flight = 3;

}  // namespace

// ---- The entry points ------------------------------------------------------

template <>
void Des<TableLookups>::key_setup(const CARD8* key, VarnoAuthSchedule& schedule) noexcept {
    const EntriesSettingUp set_up{key_registers(key), schedule};
#pragma GCC unroll 16
    for (std::size_t round = 0; round < 16; ++round) set_up(round);
}

// Not inlined into _VarnoAuthDoIt: merged, the two directions' schedule
// orders make the compiler spill the schedule to the stack.
template <>
[[gnu::noinline]] void Des<TableLookups>::encrypt_block(const CARD8* input, CARD8* output,
                                                        const VarnoAuthSchedule& schedule) noexcept {
    one_block<true>(input, output, schedule);
}

template <>
[[gnu::noinline]] void Des<TableLookups>::decrypt_block(const CARD8* input, CARD8* output,
                                                        const VarnoAuthSchedule& schedule) noexcept {
    one_block<false>(input, output, schedule);
}

template <>
void Des<TableLookups>::cbc_encrypt(const CARD8* input, CARD8* output, std::size_t blocks, CARD8* chain,
                                    const VarnoAuthSchedule& schedule) noexcept {
    cbc_encrypt_blocks(input, output, blocks, chain, schedule, StoredEntries{schedule});
}

template <>
void Des<TableLookups>::cbc_encrypt_setting_up(const CARD8* key, const CARD8* input, CARD8* output, std::size_t blocks,
                                               CARD8* chain, VarnoAuthSchedule& schedule) noexcept {
    cbc_encrypt_blocks(input, output, blocks, chain, schedule, EntriesSettingUp{key_registers(key), schedule});
}

namespace {

// The first group's rounds take their entries from `first`, the rest from
// the schedule.
template <class FirstEntries>
void cbc_decrypt_blocks(const CARD8* input, CARD8* output, std::size_t blocks, const VarnoAuthSchedule& schedule,
                        const FirstEntries& first) noexcept {
    const StoredEntries stored{schedule};
    Halves previous{0, 0};
    // The first group: as many blocks as are in flight, or the two or one
    // there are (a 16-byte unwrap is just two, still side by side).
    std::size_t i = std::min(blocks, blocks_in_flight);
    if (i == blocks_in_flight) {
        cbc_decrypt_group<blocks_in_flight>(input, output, previous, first);
    } else if (i == 2) {
        cbc_decrypt_group<2>(input, output, previous, first);
    } else if (i == 1) {
        cbc_decrypt_group<1>(input, output, previous, first);
    }
    for (; i + blocks_in_flight <= blocks; i += blocks_in_flight) {
        cbc_decrypt_group<blocks_in_flight>(input + 8 * i, output + 8 * i, previous, stored);
    }
    if (blocks - i == 2) {
        cbc_decrypt_group<2>(input + 8 * i, output + 8 * i, previous, stored);
    } else if (blocks - i == 1) {
        cbc_decrypt_group<1>(input + 8 * i, output + 8 * i, previous, stored);
    }
}

}  // namespace

template <>
void Des<TableLookups>::cbc_decrypt_setting_up(const CARD8* key, const CARD8* input, CARD8* output, std::size_t blocks,
                                               VarnoAuthSchedule& schedule) noexcept {
    if (blocks <= blocks_in_flight) {
        cbc_decrypt_blocks(input, output, blocks, schedule, EntriesWorkedOut{key_registers(key)});
    } else {
        cbc_decrypt_blocks(input, output, blocks, schedule, EntriesSettingUp{key_registers(key), schedule});
    }
}

}  // namespace varno
