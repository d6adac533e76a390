// SPDX-License-Identifier: MIT
// DES in constant time: no memory index, branch or loop bound depends on a
// key or on the data, so a process sharing the CPU's caches or predictors
// learns nothing from them. The bytes are the table cipher's (des.cpp),
// and so is the schedule's arrangement.
//
// - Key setup: PC-1 by swap steps, as in the table cipher; PC-2 by moving
//   the register bits that share one distance to their place together (a
//   mask and a shift each), rather than by lookups.
// - The rounds: each S-box output bit (P folded in, as in the table
//   cipher's tables) is a bit of a 64-bit constant indexed by the box's six
//   input bits, taken by a rotation by that index: a register operation
//   whose time does not depend on its count on the CPUs this library
//   builds for (x86-64, ARMv8, POWER8 and later, z/Architecture, RISC-V).
// - Long CBC decryption: bitsliced, many blocks at once (des_bitsliced.hpp).
//
// Only the lengths of the data (public) choose between paths.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "api.hpp"
#include "cpu.hpp"
#include "des.hpp"
#include "des_tables.hpp"

namespace varno {
namespace {

using namespace des_tables;

// ---- PC-2 by distances ------------------------------------------------------
//
// A round's two schedule words come from the key registers turned by the
// round's count: C in bits 0-27 of one word, D in bits 28-55. Each register
// bit PC-2 keeps goes to one bit of the entry (first word low, second
// high, the second already turned left by 4, as the schedule holds it); the
// bits going the same distance move together.

// Where the register bit at `position` (C 0-27, D 28-55) lands in an entry,
// or -1 for a bit PC-2 drops.
constexpr int entry_position(int position) {
    const bool d_side = position >= 28;
    const Word selection = selected_bit(d_side, d_side ? position - 28 : position);
    if (selection == 0) return -1;
    const int q = std::countr_zero(selection);
    if (d_side) return q < 16 ? q + 16 : 32 + (q + 4) % 32;
    return q < 16 ? q : 32 + (q - 16 + 4) % 32;
}

// The bits are moved a group at a time by one multiplication: a group's
// bits, masked out of the registers shifted right by the group's shift,
// times a constant with one bit per distance the group's bits go, put a copy
// of every bit at every such distance. The groups are chosen (at compile
// time) so that no two copies land on one place, so there are no carries,
// and a mask keeps the copies that are wanted: about five bits for one
// multiplication, where moving each distance alone takes a mask and a shift.
struct MoveGroup {
    int shift = 0;   // right, before the multiplication
    Wide from = 0;   // the group's bits, after that shift
    Wide times = 0;  // one bit per distance
    Wide to = 0;     // where the group's bits land
};

struct MoveGroups {
    std::array<MoveGroup, 48> group{};
    std::size_t count = 0;
};

// Whether the copies of a group's bits all land apart (those beyond bit 63
// fall off and do not count).
constexpr bool copies_apart(const MoveGroup& g) {
    Wide seen = 0;
    for (int a = 0; a < 64; ++a) {
        if (((g.from >> a) & 1) == 0) continue;
        for (int d = 0; d < 64; ++d) {
            if (((g.times >> d) & 1) == 0 || a + d > 63) continue;
            const Wide place = Wide{1} << (a + d);
            if ((seen & place) != 0) return false;
            seen |= place;
        }
    }
    return true;
}

// Adds register bit `position` going to entry bit `to`, if the group stays
// clean.
constexpr bool try_add(MoveGroup& g, int position, int to) {
    const int from = position - g.shift;
    const int distance = to - position + g.shift;
    if (from < 0 || distance < 0) return false;
    MoveGroup grown = g;
    grown.from |= Wide{1} << from;
    grown.times |= Wide{1} << distance;
    grown.to |= Wide{1} << to;
    if (!copies_apart(grown)) return false;
    g = grown;
    return true;
}

constexpr MoveGroups make_move_groups() {
    // Bits taken in order of distance, each into the first group that keeps
    // it clean.
    std::array<std::pair<int, int>, 56> bits{};  // distance, position
    std::size_t n = 0;
    for (int position = 0; position < 56; ++position) {
        const int to = entry_position(position);
        if (to >= 0) bits[n++] = {to - position, position};
    }
    std::sort(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(n));
    MoveGroups groups;
    for (std::size_t i = 0; i < n; ++i) {
        const auto [distance, position] = bits[i];
        const int to = position + distance;
        bool placed = false;
        for (std::size_t g = 0; g < groups.count && !placed; ++g) placed = try_add(groups.group[g], position, to);
        if (!placed) {
            MoveGroup& fresh = groups.group[groups.count++];
            fresh.shift = distance < 0 ? -distance : 0;
            try_add(fresh, position, to);
        }
    }
    return groups;
}

constexpr MoveGroups pc2_groups = make_move_groups();

// Every kept bit moved once, to its own place, with nothing else.
constexpr bool groups_cover_the_entry() {
    Wide to = 0;
    int bits = 0;
    for (std::size_t g = 0; g < pc2_groups.count; ++g) {
        const MoveGroup& group = pc2_groups.group[g];
        if ((to & group.to) != 0 || !copies_apart(group)) return false;
        to |= group.to;
        bits += std::popcount(group.from);
    }
    return bits == 48 && std::popcount(to) == 48 && (to & 0x0c0c0c0c'c0c0c0c0) == 0;
}
static_assert(groups_cover_the_entry());
static_assert(pc2_groups.count <= 12);

// The entry of round `round` (from 0), first word low.
inline Wide schedule_entry(const KeyRegisters& k, std::size_t round) noexcept {
    const int turn = turns[round];
    const Wide registers = ((k.c2 >> turn) & 0x0fffffff) | ((k.d2 >> turn) & 0x0fffffff) << 28;
    Wide entry = 0;
#pragma GCC unroll 48
    for (std::size_t g = 0; g < pc2_groups.count; ++g) {
        const MoveGroup& group = pc2_groups.group[g];
        entry |= ((registers >> group.shift) & group.from) * group.times & group.to;
    }
    return entry;
}

// ---- The rounds ------------------------------------------------------------
//
// The halves are kept turned left by one bit, as in the table cipher, so the
// expansion E costs nothing; the S-box outputs are turned to match.

// For S-box k, the four bits of f its output reaches (turned by 1).
constexpr std::array<Word, 8> make_output_bits() {
    std::array<Word, 8> bits{};
    for (std::size_t k = 0; k < 8; ++k) {
        for (const Word entry : sbox_tables[k]) bits[k] |= std::rotl(entry, 1);
    }
    return bits;
}
constexpr std::array<Word, 8> output_bits = make_output_bits();

// One output bit of one box: bit i holds it for box input i, and the word is
// turned left by the bit's place in f, so that turning it right by i brings
// input i's bit to that place.
struct OutputBit {
    Wide truth;
    Word place;  // the one bit of f
};

constexpr std::array<std::array<OutputBit, 4>, 8> make_truth_tables() {
    std::array<std::array<OutputBit, 4>, 8> tables{};
    for (std::size_t k = 0; k < 8; ++k) {
        Word bits = output_bits[k];
        for (auto& bit : tables[k]) {
            const int place = std::countr_zero(bits);
            bits &= bits - 1;
            Wide truth = 0;
            for (std::size_t i = 0; i < 64; ++i) {
                if ((std::rotl(sbox_tables[k][i], 1) >> place) & 1u) truth |= Wide{1} << i;
            }
            bit = {std::rotl(truth, place), Word{1} << place};
        }
    }
    return tables;
}
constexpr std::array<std::array<OutputBit, 4>, 8> truth_tables = make_truth_tables();

// f of the turned half y under one entry, XORed into x. Box k's six input
// bits are byte k/2 of u (k even) or of v (k odd), as the schedule lays them.
inline void round_step(Word& x, Word y, Entry entry) noexcept {
    const Word u = y ^ entry.first;
    const Word v = std::rotr(y ^ entry.second, 4);
    Word f = 0;
#pragma GCC unroll 8
    for (std::size_t k = 0; k < 8; ++k) {
        const int input = static_cast<int>(((k % 2 == 0 ? u : v) >> (8 * (k / 2))) & 0x3f);
#pragma GCC unroll 4
        for (const OutputBit& bit : truth_tables[k]) f |= static_cast<Word>(std::rotr(bit.truth, input)) & bit.place;
    }
    x ^= f;
}

inline Entry stored_entry(const VarnoAuthSchedule& schedule, std::size_t e) noexcept {
    return {schedule.data[2 * e], schedule.data[2 * e + 1]};
}

template <bool encrypt>
inline Halves sixteen_rounds(Halves h, const VarnoAuthSchedule& schedule) noexcept {
#pragma GCC unroll 8
    for (std::size_t step = 0; step < 8; ++step) {
        round_step(h.l, h.r, stored_entry(schedule, encrypt ? 2 * step : 15 - 2 * step));
        round_step(h.r, h.l, stored_entry(schedule, encrypt ? 2 * step + 1 : 14 - 2 * step));
    }
    return h;
}

template <bool encrypt>
inline Halves one_block(Halves in, const VarnoAuthSchedule& schedule) noexcept {
    const Halves entered = enter_rounds(in.l, in.r);
    return leave_rounds(sixteen_rounds<encrypt>(entered, schedule));
}

// ---- Many blocks at once: bitsliced -----------------------------------------
//
// CBC decryption is parallel: plain block i needs only cipher blocks i and
// i-1. A batch of 64 blocks per 64-bit lane word is turned so that word p of
// a half holds bit p of that half of every block; a round is then the same
// logic operations on all of them, and every S-box is a fixed circuit. The
// circuit for one output bit: the 16 products of input bits 0-3 and the 4 of
// bits 4-5, the box's truth table choosing which are ORed (the table is a
// constant, so the choice is the compiler's, not the data's).

// A lane: 64 blocks to a 64-bit word, W words.
template <class Lane>
constexpr std::size_t words_of = sizeof(Lane) / sizeof(Wide);

// Every word of v set to m. (Filled in place: a vector returned by value
// from code not built for its width would change the calling convention.)
template <class Lane>
[[gnu::always_inline]] inline void fill(Lane& v, Wide m) noexcept {
    if constexpr (std::is_same_v<Lane, Wide>) {
        v = m;
    } else {
        for (std::size_t i = 0; i < words_of<Lane>; ++i) v[i] = m;
    }
}

// Box k on its six input words, XORed into the half x.
template <std::size_t k, class Lane>
[[gnu::always_inline]] inline void sliced_sbox(const Lane (&in)[6], Lane* x) noexcept {
    const Lane a[4] = {~in[0] & ~in[1], in[0] & ~in[1], ~in[0] & in[1], in[0] & in[1]};
    const Lane b[4] = {~in[2] & ~in[3], in[2] & ~in[3], ~in[2] & in[3], in[2] & in[3]};
    const Lane high[4] = {~in[4] & ~in[5], in[4] & ~in[5], ~in[4] & in[5], in[4] & in[5]};
    Lane low[16];
#pragma GCC unroll 16
    for (std::size_t c = 0; c < 16; ++c) low[c] = a[c & 3] & b[c >> 2];
#pragma GCC unroll 4
    for (std::size_t j = 0; j < 4; ++j) {
        const OutputBit bit = truth_tables[k][j];
        const int place = std::countr_zero(bit.place);
        const Wide truth = std::rotr(bit.truth, place);
        Lane out{};
#pragma GCC unroll 4
        for (std::size_t h = 0; h < 4; ++h) {
            const auto column = static_cast<std::uint16_t>(truth >> (16 * h));
            // The fewer of the products: those where the bit is 1, or the
            // complement of those where it is 0.
            const bool inverted = std::popcount(column) > 8;
            const std::uint16_t chosen = inverted ? static_cast<std::uint16_t>(~column) : column;
            Lane any{};
#pragma GCC unroll 16
            for (std::size_t c = 0; c < 16; ++c) {
                if ((chosen >> c) & 1u) any |= low[c];
            }
            out |= inverted ? high[h] & ~any : high[h] & any;
        }
        x[place] ^= out;
    }
}

// Box k's six input words: bits 8(k/2) to 8(k/2)+5 of u = y ^ first for k
// even, of v = (y ^ second) turned right by 4 for k odd.
template <std::size_t k, class Lane>
[[gnu::always_inline]] inline void sliced_box_inputs(const Lane* y, Entry entry, Lane (&in)[6]) noexcept {
#pragma GCC unroll 6
    for (std::size_t b = 0; b < 6; ++b) {
        const std::size_t p = 8 * (k / 2) + b;
        const std::size_t q = k % 2 == 0 ? p : (p + 4) % 32;
        const Word key = k % 2 == 0 ? entry.first : entry.second;
        Lane mask;
        fill(mask, Wide{0} - ((key >> q) & 1u));
        in[b] = y[q] ^ mask;
    }
}

template <std::size_t k, class Lane>
[[gnu::always_inline]] inline void sliced_box(Lane* x, const Lane* y, Entry entry) noexcept {
    Lane in[6];
    sliced_box_inputs<k>(y, entry, in);
    sliced_sbox<k>(in, x);
}

// One round on all lanes: f of half y under an entry, into half x.
template <class Lane>
[[gnu::always_inline]] inline void sliced_round(Lane* x, const Lane* y, Entry entry) noexcept {
    sliced_box<0>(x, y, entry);
    sliced_box<1>(x, y, entry);
    sliced_box<2>(x, y, entry);
    sliced_box<3>(x, y, entry);
    sliced_box<4>(x, y, entry);
    sliced_box<5>(x, y, entry);
    sliced_box<6>(x, y, entry);
    sliced_box<7>(x, y, entry);
}

// Bit j of word i to bit i of word j.
[[gnu::always_inline]] inline void transpose(Wide (&a)[64]) noexcept {
    Wide m = 0x00000000ffffffff;
    for (int j = 32; j != 0; j >>= 1, m ^= m << j) {
        for (int k = 0; k < 64; k = (k + j + 1) & ~j) {
            const Wide t = ((a[k] >> j) ^ a[k + j]) & m;
            a[k + j] ^= t;
            a[k] ^= t << j;
        }
    }
}

template <class Lane>
constexpr std::size_t batch_blocks = 64 * words_of<Lane>;

// Decrypts `count` (1 to batch_blocks) blocks of `cipher`, chains them to
// `previous` and the block before each, and writes the plain blocks.
// `cipher` is the caller's copy, so `output` may be the input's storage.
template <class Lane>
[[gnu::always_inline]] inline void sliced_cbc_batch(const Halves* cipher, std::size_t count, Halves previous,
                                                    CARD8* output, const VarnoAuthSchedule& schedule) noexcept {
    constexpr std::size_t words = words_of<Lane>;
    Lane planes[64];
    Wide column[64];
    for (std::size_t w = 0; w < words; ++w) {
        for (std::size_t i = 0; i < 64; ++i) {
            const std::size_t block = 64 * w + i;
            Wide word = 0;
            if (block < count) {
                const Halves h = enter_rounds(cipher[block].l, cipher[block].r);
                word = Wide{h.l} | Wide{h.r} << 32;
            }
            column[i] = word;
        }
        transpose(column);
        for (std::size_t b = 0; b < 64; ++b) {
            if constexpr (words == 1) {
                planes[b] = column[b];
            } else {
                planes[b][w] = column[b];
            }
        }
    }
    Lane* const l = planes;
    Lane* const r = planes + 32;
    for (std::size_t step = 0; step < 8; ++step) {
        sliced_round(l, r, stored_entry(schedule, 15 - 2 * step));
        sliced_round(r, l, stored_entry(schedule, 14 - 2 * step));
    }
    for (std::size_t w = 0; w < words; ++w) {
        for (std::size_t b = 0; b < 64; ++b) {
            if constexpr (words == 1) {
                column[b] = planes[b];
            } else {
                column[b] = planes[b][w];
            }
        }
        transpose(column);
        for (std::size_t i = 0; i < 64 && 64 * w + i < count; ++i) {
            const std::size_t block = 64 * w + i;
            const Halves plain = leave_rounds({static_cast<Word>(column[i]), static_cast<Word>(column[i] >> 32)});
            const Halves before = block == 0 ? previous : cipher[block - 1];
            store_block({plain.l ^ before.l, plain.r ^ before.r}, output + 8 * block);
        }
    }
}

void sliced_cbc_64(const Halves* cipher, std::size_t count, Halves previous, CARD8* output,
                   const VarnoAuthSchedule& schedule) noexcept {
    sliced_cbc_batch<Wide>(cipher, count, previous, output, schedule);
}

#if defined(__x86_64__)
using Lanes256 [[gnu::vector_size(32)]] = Wide;
using Lanes512 [[gnu::vector_size(64)]] = Wide;

[[gnu::target("avx2")]] void sliced_cbc_256(const Halves* cipher, std::size_t count, Halves previous, CARD8* output,
                                            const VarnoAuthSchedule& schedule) noexcept {
    sliced_cbc_batch<Lanes256>(cipher, count, previous, output, schedule);
}

[[gnu::target("avx512f")]] void sliced_cbc_512(const Halves* cipher, std::size_t count, Halves previous, CARD8* output,
                                               const VarnoAuthSchedule& schedule) noexcept {
    sliced_cbc_batch<Lanes512>(cipher, count, previous, output, schedule);
}
#endif

using SlicedBatch = void (*)(const Halves*, std::size_t, Halves, CARD8*, const VarnoAuthSchedule&) noexcept;

SlicedBatch sliced_batch_of(std::size_t blocks) noexcept {
#if defined(__x86_64__)
    if (blocks == 512) return sliced_cbc_512;
    if (blocks == 256) return sliced_cbc_256;
#endif
    (void)blocks;
    return sliced_cbc_64;
}

// Fewer blocks than this go one at a time: a batch costs as much as
// about this many single blocks.
constexpr std::size_t fewest_sliced = 8;

}  // namespace

std::size_t widest_sliced_batch() noexcept {
#if defined(__x86_64__)
    const CpuInfo cpu = cpu_info();
    if (cpu.avx512f) return 512;
    if (cpu.avx2) return 256;
#endif
    return 64;
}

constinit std::size_t sliced_batch = 64;

namespace {
// Once, as the library is loaded: the widest batch the CPU runs.
[[gnu::constructor]] void choose_sliced_batch() noexcept { sliced_batch = widest_sliced_batch(); }
}  // namespace

// ---- The entry points ------------------------------------------------------

template <>
void Des<ConstantTime>::key_setup(const CARD8* key, VarnoAuthSchedule& schedule) noexcept {
    const KeyRegisters registers = key_registers(key);
#pragma GCC unroll 16
    for (std::size_t round = 0; round < 16; ++round) {
        const Wide entry = schedule_entry(registers, round);
        schedule.data[2 * round] = static_cast<Word>(entry);
        schedule.data[2 * round + 1] = static_cast<Word>(entry >> 32);
    }
}

template <>
void Des<ConstantTime>::encrypt_block(const CARD8* input, CARD8* output, const VarnoAuthSchedule& schedule) noexcept {
    store_block(one_block<true>(load_block(input), schedule), output);
}

template <>
void Des<ConstantTime>::decrypt_block(const CARD8* input, CARD8* output, const VarnoAuthSchedule& schedule) noexcept {
    store_block(one_block<false>(load_block(input), schedule), output);
}

template <>
void Des<ConstantTime>::cbc_encrypt(const CARD8* input, CARD8* output, std::size_t blocks, CARD8* chain,
                                    const VarnoAuthSchedule& schedule) noexcept {
    Halves last = load_block(chain);
    for (std::size_t i = 0; i < blocks; ++i) {
        const Halves plain = load_block(input + 8 * i);
        last = one_block<true>({plain.l ^ last.l, plain.r ^ last.r}, schedule);
        store_block(last, output + 8 * i);
    }
    store_block(last, chain);
}

template <>
void Des<ConstantTime>::cbc_encrypt_setting_up(const CARD8* key, const CARD8* input, CARD8* output, std::size_t blocks,
                                               CARD8* chain, VarnoAuthSchedule& schedule) noexcept {
    if (blocks == 0) return;
    key_setup(key, schedule);
    cbc_encrypt(input, output, blocks, chain, schedule);
}

template <>
void Des<ConstantTime>::cbc_decrypt_setting_up(const CARD8* key, const CARD8* input, CARD8* output, std::size_t blocks,
                                               VarnoAuthSchedule& schedule) noexcept {
    if (blocks == 0) return;
    key_setup(key, schedule);
    // Each cipher block read before its plain block is written, and the one
    // before it kept aside, for in place.
    Halves previous{0, 0};
    std::size_t done = 0;
    Halves cipher[512];
    while (blocks - done >= fewest_sliced) {
        const std::size_t wide = std::min(sliced_batch, std::size_t{512});
        const std::size_t batch = blocks - done >= wide ? wide : 64;
        const std::size_t count = std::min(blocks - done, batch);
        for (std::size_t i = 0; i < count; ++i) cipher[i] = load_block(input + 8 * (done + i));
        sliced_batch_of(batch)(cipher, count, previous, output + 8 * done, schedule);
        previous = cipher[count - 1];
        done += count;
    }
    for (; done < blocks; ++done) {
        const Halves block = load_block(input + 8 * done);
        const Halves plain = one_block<false>(block, schedule);
        store_block({plain.l ^ previous.l, plain.r ^ previous.r}, output + 8 * done);
        previous = block;
    }
}

}  // namespace varno
