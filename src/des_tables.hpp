// SPDX-License-Identifier: MIT
// What both DES implementations share: the standard's tables, the tables
// derived from them that fix the schedule's arrangement, the bit-moving
// steps, and the work that depends on no secret index (PC-1, the initial
// and final permutations).
//
// Bits of DES quantities are numbered as in the standard, from 1, bit 1
// leftmost; bit positions in words count from 0 at the least significant.
// Working halves and key registers hold the standard's bit j at position j-1.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <numeric>

#include "api.hpp"
#include "bytes.hpp"

namespace varno::des_tables {

using Word = std::uint32_t;
using Table = std::array<Word, 64>;
using Wide = std::uint64_t;

// ---- The standard's own tables, as FIPS 46-3 prints them ------------------
// clang-format off

// S-box k: 4 rows of 16 columns.
constexpr std::array<std::array<std::array<std::uint8_t, 16>, 4>, 8> s_boxes{{
    {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
      {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
      {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
      {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}}},
    {{{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
      {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
      {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
      {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}}},
    {{{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
      {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
      {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
      {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}}},
    {{{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
      {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
      {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
      {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}}},
    {{{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
      {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
      {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
      {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}}},
    {{{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
      {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
      {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
      {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}}},
    {{{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
      {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
      {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
      {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}}},
    {{{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
      {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
      {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
      {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}},
}};

// P: output bit j takes input bit permutation_p[j-1].
constexpr std::array<int, 32> permutation_p{16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                            26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                            3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

// PC-2: round-key bit m takes bit permuted_choice_2[m-1] of the 56-bit C|D
// register pair (C bits 1-28, then D bits 1-28 as 29-56).
constexpr std::array<int, 48> permuted_choice_2{
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Rounds whose key registers turn by two bits rather than one.
constexpr std::array<std::uint8_t, 16> double_shift{0, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0};
// clang-format on

// ---- sbox_tables: S-box k, then P, for every 6-bit index ------------------

constexpr Word sbox_entry(int box, Word index) {
    const auto bit = [index](int n) { return (index >> n) & 1u; };
    const Word row = 2 * bit(0) + bit(5);
    const Word column = 8 * bit(1) + 4 * bit(2) + 2 * bit(3) + bit(4);
    const Word value = s_boxes[static_cast<std::size_t>(box)][row][column];
    // The box's four output bits are standard bits 4k+1 ... 4k+4 (box k
    // from 0), most significant first; P then moves each to its place.
    Word entry = 0;
    for (int j = 1; j <= 32; ++j) {
        const int source = permutation_p[static_cast<std::size_t>(j - 1)];
        const int offset = source - 1 - 4 * box;  // 0..3 when the bit comes from this box
        if (offset >= 0 && offset < 4 && ((value >> (3 - offset)) & 1u) != 0) entry |= Word{1} << (j - 1);
    }
    return entry;
}

constexpr std::array<Table, 8> make_sbox_tables() {
    std::array<Table, 8> tables{};
    for (int box = 0; box < 8; ++box) {
        for (Word i = 0; i < 64; ++i) tables[static_cast<std::size_t>(box)][i] = sbox_entry(box, i);
    }
    return tables;
}

constexpr std::array<Table, 8> sbox_tables = make_sbox_tables();

// ---- key_select_tables: PC-2 on six register bits at a time ----------------

// Register bit positions that form index bits 0..5 of each table; tables
// 1-4 read C, 5-8 read D. The positions left out hold the bits PC-2 drops.
constexpr std::array<std::array<int, 6>, 8> key_select_positions{{
    {0, 1, 2, 3, 4, 5},
    {6, 7, 9, 10, 11, 12},
    {13, 14, 15, 16, 18, 19},
    {20, 22, 23, 25, 26, 27},
    {0, 1, 2, 3, 4, 5},
    {7, 8, 10, 11, 12, 13},
    {15, 16, 17, 18, 19, 20},
    {21, 22, 23, 24, 26, 27},
}};

// Where round-key group k (S-box k+1) sits in its side's selection word:
// C carries S1, S3, S2, S4 in bits 0, 8, 16, 24; D carries S5, S7, S6, S8.
constexpr std::array<int, 8> selection_group_base{0, 16, 8, 24, 0, 16, 8, 24};

// The selection-word bit that register position `position` of the given
// side reaches through PC-2.
constexpr Word selected_bit(bool d_side, int position) {
    const int register_bit = position + 1 + (d_side ? 28 : 0);
    for (int m = 1; m <= 48; ++m) {
        if (permuted_choice_2[static_cast<std::size_t>(m - 1)] == register_bit) {
            const int group = (m - 1) / 6;
            return Word{1} << (selection_group_base[static_cast<std::size_t>(group)] + (m - 1) % 6);
        }
    }
    return 0;  // dropped by PC-2; no table reads such a position
}

constexpr std::array<Table, 8> make_key_select_tables() {
    std::array<Table, 8> tables{};
    for (std::size_t t = 0; t < 8; ++t) {
        for (Word i = 0; i < 64; ++i) {
            Word entry = 0;  // OR-linear: the OR of the entries of the index's set bits
            for (std::size_t b = 0; b < 6; ++b) {
                if ((i >> b) & 1u) entry |= selected_bit(t >= 4, key_select_positions[t][b]);
            }
            tables[t][i] = entry;
        }
    }
    return tables;
}

constexpr std::array<Table, 8> key_select_tables = make_key_select_tables();

// ---- What the tables must hold --------------------------------------------

static_assert(sbox_tables[0][0] == 0x00410100 && sbox_tables[0][1] == 0x00010000 && sbox_tables[0][2] == 0x40400000 &&
              sbox_tables[0][3] == 0x40410100);
static_assert(sbox_tables[7][0] == 0x04100010 && sbox_tables[7][1] == 0x04104000 && sbox_tables[7][2] == 0x00004010 &&
              sbox_tables[7][3] == 0x00000000);
static_assert(key_select_tables[0][0] == 0 && key_select_tables[0][1] == 0x00000010 &&
              key_select_tables[0][2] == 0x20000000 && key_select_tables[0][3] == 0x20000010);
static_assert(key_select_tables[4][0] == 0 && key_select_tables[4][1] == 0x10000000 &&
              key_select_tables[4][2] == 0x00010000 && key_select_tables[4][3] == 0x10010000);

// Each S-box table writes its own four bits of f, and together they fill it.
constexpr bool sbox_tables_partition_the_word() {
    Word seen = 0;
    for (const auto& table : sbox_tables) {
        const Word bits = std::accumulate(table.begin(), table.end(), Word{0}, std::bit_or<>{});
        if (std::popcount(bits) != 4 || (bits & seen) != 0) return false;
        seen |= bits;
    }
    return seen == 0xffffffff;
}
static_assert(sbox_tables_partition_the_word());

// Each key-select side sets 24 distinct bits: every round-key bit exactly once.
constexpr bool key_select_tables_cover_each_side() {
    for (std::size_t side = 0; side < 8; side += 4) {
        Word seen = 0;
        int count = 0;
        for (std::size_t t = side; t < side + 4; ++t) {
            for (std::size_t b = 0; b < 6; ++b) {
                const Word bit = key_select_tables[t][Word{1} << b];
                if (std::popcount(bit) != 1 || (bit & seen) != 0) return false;
                seen |= bit;
                ++count;
            }
        }
        if (count != 24 || (seen & 0xc0c0c0c0) != 0) return false;
    }
    return true;
}
static_assert(key_select_tables_cover_each_side());

// ---- The two kinds of bit-moving step -------------------------------------

// Exchanges the bits of b selected by mask with the bits of a n places higher.
constexpr void swap_step(Word& a, Word& b, int n, Word mask) noexcept {
    const Word t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
}

// Exchanges the bits of w selected by mask with the bits n places lower.
constexpr void self_swap_step(Word& w, int n, Word mask) noexcept {
    const Word t = ((w << n) ^ w) & mask;
    w = w ^ t ^ (t >> n);
}

// Cumulative turns of the key registers before each round's selection.
constexpr std::array<int, 16> make_turns() {
    std::array<int, 16> made{};
    int total = 0;
    for (std::size_t r = 0; r < 16; ++r) made[r] = total += double_shift[r] != 0 ? 2 : 1;
    return made;
}
constexpr std::array<int, 16> turns = make_turns();
static_assert(turns[15] == 28);

// The key registers C0 and D0, each kept twice over in 56 bits so that a
// round's selection is a shift, with no rotation.
struct KeyRegisters {
    Wide c2;
    Wide d2;
};

inline KeyRegisters key_registers(const CARD8* key) noexcept {
    Word c = load_le32(key);
    Word d = load_le32(key + 4);
    // PC-1 by swap steps: C and D end up holding C0 and D0 with the parity
    // bits left out.
    swap_step(d, c, 4, 0x0f0f0f0f);
    self_swap_step(c, 18, 0xcccc0000);
    self_swap_step(c, 17, 0xaaaa0000);
    self_swap_step(c, 8, 0x00ff0000);
    self_swap_step(c, 17, 0xaaaa0000);
    self_swap_step(d, 24, 0xff000000);
    self_swap_step(d, 8, 0x00ff0000);
    self_swap_step(d, 14, 0x33330000);
    d = ((d & 0x00aa00aa) << 7) | ((d & 0x55005500) >> 7) | (d & 0xaa55aa55);
    d = (d >> 8) | ((c & 0xf0000000) >> 4);
    c &= 0x0fffffff;
    // The standard's left shifts are right turns here: bit 1 sits at position 0.
    return {Wide{c} | Wide{c} << 28, Wide{d} | Wide{d} << 28};
}

// A round's two schedule words.
struct Entry {
    Word first;
    Word second;
};

// Both halves of a block in the rounds' domain: after the initial
// permutation and its exchange, each turned left by 1.
struct Halves {
    Word l;
    Word r;
};

constexpr Halves enter_rounds(Word l, Word r) noexcept {
    swap_step(r, l, 4, 0x0f0f0f0f);
    swap_step(l, r, 16, 0x0000ffff);
    swap_step(r, l, 2, 0x33333333);
    swap_step(l, r, 8, 0x00ff00ff);
    swap_step(r, l, 1, 0x55555555);
    return {std::rotl(r, 1), std::rotl(l, 1)};
}

// The final permutation: the initial one's steps in reverse, no exchange.
constexpr Halves leave_rounds(Halves h) noexcept {
    Word l = std::rotr(h.l, 1);
    Word r = std::rotr(h.r, 1);
    swap_step(r, l, 1, 0x55555555);
    swap_step(l, r, 8, 0x00ff00ff);
    swap_step(r, l, 2, 0x33333333);
    swap_step(l, r, 16, 0x0000ffff);
    swap_step(r, l, 4, 0x0f0f0f0f);
    return {l, r};
}

inline Halves load_block(const CARD8* bytes) noexcept { return {load_le32(bytes), load_le32(bytes + 4)}; }

inline void store_block(Halves h, CARD8* bytes) noexcept {
    store_le32(h.l, bytes);
    store_le32(h.r, bytes + 4);
}

// CBC decryption is parallel across blocks: plain block i needs only cipher
// blocks i and i-1. N blocks decrypted side by side by `rounds` (given their
// halves in the rounds' domain) and unchained, each to the one before and
// the first to `previous`, which is left holding the group's last cipher
// block. Every cipher block of the group is read before any plain block is
// written, which keeps in-place working. Inlined, so that the rounds' code
// is built as its caller is (for AVX2, say).
template <std::size_t N, class Rounds>
[[gnu::always_inline]] inline void decrypt_group(const CARD8* input, CARD8* output, Halves& previous,
                                                 const Rounds& rounds) noexcept {
    std::array<Halves, N> cipher;
    std::array<Halves, N> state;
#pragma GCC unroll 4  // the blocks side by side
    for (std::size_t i = 0; i < N; ++i) {
        cipher[i] = load_block(input + 8 * i);
        state[i] = enter_rounds(cipher[i].l, cipher[i].r);
    }
    rounds(state);
#pragma GCC unroll 4
    for (std::size_t i = 0; i < N; ++i) {
        const Halves plain = leave_rounds(state[i]);
        const Halves before = i == 0 ? previous : cipher[i - 1];
        store_block({plain.l ^ before.l, plain.r ^ before.r}, output + 8 * i);
    }
    previous = cipher[N - 1];
}

}  // namespace varno::des_tables
