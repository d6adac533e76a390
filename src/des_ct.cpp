// SPDX-License-Identifier: MIT
// DES in constant time: no memory index, branch or loop bound depends on a
// key or on the data, so a process sharing the CPU's caches or predictors
// learns nothing from them. The bytes are the table cipher's (des.cpp),
// and so is the schedule's arrangement.
//
// - Key setup: PC-1 by swap steps, as in the table cipher; PC-2 by moving
//   groups of register bits to their places with one multiplication each,
//   rather than by lookups.
// - The rounds: each S-box output bit (P folded in, as in the table
//   cipher's tables) is a bit of a 64-bit constant indexed by the box's six
//   input bits, taken by a rotation by that index (with AVX2, four such
//   bits by vector shifts). Rotations, shifts and multiplications take the
//   same time whatever their operands on x86-64, ARMv8, POWER8 and later
//   and z/Architecture; not on some small CPUs, which SECURITY.md names.
// - Long CBC decryption: bitsliced, 64, 256 (AVX2) or 512 (AVX-512) blocks
//   at once.
//
// Only the lengths of the data (public) and the CPU choose between paths.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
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

// Box k's four output bits for its six input bits.
template <std::size_t k>
[[gnu::always_inline]] inline Word box_output(Word input) noexcept {
    const auto& bits = truth_tables[k];
    Wide a = bits[0].truth, b = bits[1].truth, c = bits[2].truth, d = bits[3].truth;
    const auto count = static_cast<int>(input);
    a = std::rotr(a, count), b = std::rotr(b, count), c = std::rotr(c, count), d = std::rotr(d, count);
    return (static_cast<Word>(a) & bits[0].place) | (static_cast<Word>(b) & bits[1].place) |
           (static_cast<Word>(c) & bits[2].place) | (static_cast<Word>(d) & bits[3].place);
}

// f of the turned half y under one entry, XORed into x. Box k's six input
// bits are byte k/2 of u (k even) or of v (k odd), as the schedule lays them.
struct PortableRound {
    [[gnu::always_inline]] static void step(Word& x, Word y, Entry entry) noexcept {
        const Word u = y ^ entry.first;
        const Word v = std::rotr(y ^ entry.second, 4);
        const Word f = (box_output<0>(u & 0x3f) | box_output<1>(v & 0x3f)) |
                       (box_output<2>((u >> 8) & 0x3f) | box_output<3>((v >> 8) & 0x3f)) |
                       (box_output<4>((u >> 16) & 0x3f) | box_output<5>((v >> 16) & 0x3f)) |
                       (box_output<6>((u >> 24) & 0x3f) | box_output<7>((v >> 24) & 0x3f));
        x ^= f;
    }
    [[gnu::always_inline]] static void lone_step(Word& x, Word y, Entry entry) noexcept { step(x, y, entry); }
};

// A vector of W 64-bit words (a lane of 64 blocks each, in the bitsliced
// batches below).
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

#if defined(__x86_64__)
// With AVX2 a box's four bits come at once: its four truth tables in one
// vector, shifted right by the box's input (one count for all four), each
// bit then shifted to its place by its own count. Inlined only into
// functions built for AVX2.
using Lanes4 [[gnu::vector_size(32)]] = Wide;

// Four boxes to a vector, one lane each, for one output bit j of each: the
// lane's truth table and the place of its bit in f. The counts are then the
// four boxes' inputs, one vector made once a round, and every shift is by a
// vector of counts (memcheck follows those; a shift of a whole vector by
// one secret count it takes for a use of the count).
struct BoxVectors {
    alignas(32) std::array<std::array<Wide, 4>, 4> truth;  // [j][lane]
    alignas(32) std::array<std::array<Wide, 4>, 4> place;
};

template <std::size_t... box>
constexpr BoxVectors make_box_vectors() {
    BoxVectors v{};
    constexpr std::array<std::size_t, 4> boxes{box...};
    for (std::size_t j = 0; j < 4; ++j) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const OutputBit& bit = truth_tables[boxes[lane]][j];
            const int place = std::countr_zero(bit.place);
            v.truth[j][lane] = std::rotr(bit.truth, place);
            v.place[j][lane] = static_cast<Wide>(place);
        }
    }
    return v;
}
// The boxes of u (even) and of v (odd), and the first four, for a block
// alone.
constexpr BoxVectors boxes_of_u = make_box_vectors<0, 2, 4, 6>();
constexpr BoxVectors boxes_of_v = make_box_vectors<1, 3, 5, 7>();
constexpr BoxVectors first_boxes = make_box_vectors<0, 1, 2, 3>();

struct Avx2Round {
    // The four boxes' output bits, given the four inputs, ORed into bits.
    [[gnu::always_inline]] static void boxes(Lanes4& bits, const BoxVectors& table, const Lanes4& inputs) noexcept {
#pragma GCC unroll 4
        for (std::size_t j = 0; j < 4; ++j) {
            Lanes4 truth, place;
            std::memcpy(&truth, table.truth[j].data(), sizeof truth);
            std::memcpy(&place, table.place[j].data(), sizeof place);
            bits |= ((truth >> inputs) & 1) << place;
        }
    }

    // Bytes 0-3 of w, the low six bits of each, one to a lane.
    [[gnu::always_inline]] static void byte_lanes(Lanes4& lanes, Word w) noexcept {
        fill(lanes, w);
        const Lanes4 shifts{0, 8, 16, 24};
        lanes = (lanes >> shifts) & 0x3f;
    }

    // Blocks side by side: every box in vectors.
    [[gnu::always_inline]] static void step(Word& x, Word y, Entry entry) noexcept {
        const Word u = y ^ entry.first;
        const Word v = std::rotr(y ^ entry.second, 4);
        Lanes4 u_inputs, v_inputs;
        byte_lanes(u_inputs, u);
        byte_lanes(v_inputs, v);
        Lanes4 a{}, b{};
        boxes(a, boxes_of_u, u_inputs);
        boxes(b, boxes_of_v, v_inputs);
        const Lanes4 f = a | b;
        x ^= static_cast<Word>(f[0] | f[1] | f[2] | f[3]);
    }

    // A block alone: boxes 0-3 in vectors, 4-7 by rotations beside them.
    // The two kinds run on different units, so the round waits on the
    // longer of the two rather than on their sum.
    [[gnu::always_inline]] static void lone_step(Word& x, Word y, Entry entry) noexcept {
        const Word u = y ^ entry.first;
        const Word v = std::rotr(y ^ entry.second, 4);
        Lanes4 inputs;
        fill(inputs, Wide{u} | Wide{v} << 32);
        const Lanes4 shifts{0, 32, 8, 40};
        Lanes4 a{};
        boxes(a, first_boxes, (inputs >> shifts) & 0x3f);
        const Word rotated = (box_output<4>((u >> 16) & 0x3f) | box_output<5>((v >> 16) & 0x3f)) |
                             (box_output<6>((u >> 24) & 0x3f) | box_output<7>((v >> 24) & 0x3f));
        x ^= static_cast<Word>(a[0] | a[1] | a[2] | a[3]) | rotated;
    }
};
#endif

inline Entry stored_entry(const VarnoAuthSchedule& schedule, std::size_t e) noexcept {
    return {schedule.data[2 * e], schedule.data[2 * e + 1]};
}

// Entries read from a schedule built before.
struct StoredEntries {
    const VarnoAuthSchedule& schedule;
    Entry operator()(std::size_t e) const noexcept { return stored_entry(schedule, e); }
};

// Entries worked out from the key as the rounds take them, and stored: the
// schedule's work then runs beside the first block's rounds.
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

// The one-block paths over a round (PortableRound, or Avx2Round inside
// functions built for AVX2: hence inlined all through).
template <class Round>
struct Blocks {
    // Sixteen rounds on N independent blocks side by side, so that their
    // work overlaps.
    template <bool encrypt, std::size_t N, class Entries>
    [[gnu::always_inline]] static void sixteen_rounds(std::array<Halves, N>& blocks, const Entries& entries) noexcept {
#pragma GCC unroll 8
        for (std::size_t step = 0; step < 8; ++step) {
            const Entry odd = entries(encrypt ? 2 * step : 15 - 2 * step);
            if constexpr (N == 1) {
                Round::lone_step(blocks[0].l, blocks[0].r, odd);
            } else {
#pragma GCC unroll 3
                for (auto& b : blocks) Round::step(b.l, b.r, odd);
            }
            const Entry even = entries(encrypt ? 2 * step + 1 : 14 - 2 * step);
            if constexpr (N == 1) {
                Round::lone_step(blocks[0].r, blocks[0].l, even);
            } else {
#pragma GCC unroll 3
                for (auto& b : blocks) Round::step(b.r, b.l, even);
            }
        }
    }

    template <bool encrypt, class Entries>
    [[gnu::always_inline]] static Halves one(Halves in, const Entries& entries) noexcept {
        std::array<Halves, 1> block{enter_rounds(in.l, in.r)};
        sixteen_rounds<encrypt>(block, entries);
        return leave_rounds(block[0]);
    }

    template <class FirstEntries>
    [[gnu::always_inline]] static void cbc_encrypt(const CARD8* input, CARD8* output, std::size_t blocks, CARD8* chain,
                                                   const VarnoAuthSchedule& schedule,
                                                   const FirstEntries& first) noexcept {
        Halves last = load_block(chain);
        for (std::size_t i = 0; i < blocks; ++i) {
            const Halves plain = load_block(input + 8 * i);
            const Halves chained{plain.l ^ last.l, plain.r ^ last.r};
            last = i == 0 ? one<true>(chained, first) : one<true>(chained, StoredEntries{schedule});
            store_block(last, output + 8 * i);
        }
        store_block(last, chain);
    }

    // Sixteen decryption rounds on a group's blocks, for decrypt_group.
    template <class Entries>
    struct DecryptionRounds {
        const Entries& entries;
        template <std::size_t N>
        [[gnu::always_inline]] void operator()(std::array<Halves, N>& blocks) const noexcept {
            sixteen_rounds<false>(blocks, entries);
        }
    };

    template <std::size_t N, class Entries>
    [[gnu::always_inline]] static void cbc_decrypt_group(const CARD8* input, CARD8* output, Halves& previous,
                                                         const Entries& entries) noexcept {
        decrypt_group<N>(input, output, previous, DecryptionRounds<Entries>{entries});
    }

    template <class Entries>
    [[gnu::always_inline]] static void cbc_decrypt_up_to_3(const CARD8* input, CARD8* output, std::size_t n,
                                                           Halves& previous, const Entries& entries) noexcept {
        if (n == 3) {
            cbc_decrypt_group<3>(input, output, previous, entries);
        } else if (n == 2) {
            cbc_decrypt_group<2>(input, output, previous, entries);
        } else {
            cbc_decrypt_group<1>(input, output, previous, entries);
        }
    }

    // Blocks in groups of up to 3 side by side, the first group's rounds
    // taking their entries from `first`.
    template <class FirstEntries>
    [[gnu::always_inline]] static void cbc_decrypt(const CARD8* input, CARD8* output, std::size_t blocks,
                                                   Halves& previous, const VarnoAuthSchedule& schedule,
                                                   const FirstEntries& first) noexcept {
        for (bool first_group = true; blocks != 0; first_group = false) {
            const std::size_t n = std::min<std::size_t>(blocks, 3);
            if (first_group) {
                cbc_decrypt_up_to_3(input, output, n, previous, first);
            } else {
                cbc_decrypt_up_to_3(input, output, n, previous, StoredEntries{schedule});
            }
            input += 8 * n, output += 8 * n, blocks -= n;
        }
    }
};

// The entry points' work, over a round.
struct EncryptOne {
    template <class Round>
    [[gnu::always_inline]] static void run(const CARD8* input, CARD8* output,
                                           const VarnoAuthSchedule* schedule) noexcept {
        store_block(Blocks<Round>::template one<true>(load_block(input), StoredEntries{*schedule}), output);
    }
};

struct DecryptOne {
    template <class Round>
    [[gnu::always_inline]] static void run(const CARD8* input, CARD8* output,
                                           const VarnoAuthSchedule* schedule) noexcept {
        store_block(Blocks<Round>::template one<false>(load_block(input), StoredEntries{*schedule}), output);
    }
};

// With a key, the schedule is worked out beside the first block's rounds;
// without, read from it.
struct CbcEncrypt {
    template <class Round>
    [[gnu::always_inline]] static void run(const CARD8* input, CARD8* output, std::size_t blocks, CARD8* chain,
                                           VarnoAuthSchedule* schedule, const CARD8* key) noexcept {
        if (key != nullptr) {
            Blocks<Round>::cbc_encrypt(input, output, blocks, chain, *schedule,
                                       EntriesSettingUp{key_registers(key), *schedule});
        } else {
            Blocks<Round>::cbc_encrypt(input, output, blocks, chain, *schedule, StoredEntries{*schedule});
        }
    }
};

struct CbcDecrypt {
    template <class Round>
    [[gnu::always_inline]] static void run(const CARD8* input, CARD8* output, std::size_t blocks, Halves* previous,
                                           VarnoAuthSchedule* schedule, const CARD8* key) noexcept {
        if (key != nullptr) {
            Blocks<Round>::cbc_decrypt(input, output, blocks, *previous, *schedule,
                                       EntriesSettingUp{key_registers(key), *schedule});
        } else {
            Blocks<Round>::cbc_decrypt(input, output, blocks, *previous, *schedule, StoredEntries{*schedule});
        }
    }
};

#if defined(__x86_64__)
// Built for AVX2, with the AVX2 round inlined all through.
template <class Work, class... Args>
[[gnu::target("avx2")]] void with_avx2(Args... args) noexcept {
    Work::template run<Avx2Round>(args...);
}
#endif

template <class Work, class... Args>
void with_portable(Args... args) noexcept {
    Work::template run<PortableRound>(args...);
}

// The path this CPU runs: AVX2 where it has it (chosen at load).
template <class Work, class... Args>
void on_path(Args... args) noexcept {
#if defined(__x86_64__)
    if (avx2_rounds) {
        with_avx2<Work>(args...);
        return;
    }
#endif
    with_portable<Work>(args...);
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

// Decrypts `count` (1 to 64 a lane word) blocks of `cipher`, chains them to
// `previous` and the block before each, and writes the plain blocks.
// `cipher` is the caller's copy, so `output` may be the input's storage.
// The initial permutation (with the halves' turn) and the final one are
// permutations of a block's 64 bits; on bitsliced words they are which word
// is which, worked out here from the one-block functions. A block's word is
// its left half's load in bits 0-31 and its right half's in 32-63.
struct BitPermutation {
    std::array<std::uint8_t, 64> from{};  // output bit q takes input bit from[q]
};

template <class Permute>
constexpr BitPermutation permutation_of(Permute permute) {
    BitPermutation p;
    for (std::uint8_t in = 0; in < 64; ++in) {
        const Wide bit = Wide{1} << in;
        const Halves out = permute(Halves{static_cast<Word>(bit), static_cast<Word>(bit >> 32)});
        p.from[static_cast<std::size_t>(std::countr_zero(Wide{out.l} | Wide{out.r} << 32))] = in;
    }
    return p;
}
constexpr BitPermutation entering = permutation_of([](Halves h) { return enter_rounds(h.l, h.r); });
constexpr BitPermutation leaving = permutation_of([](Halves h) { return leave_rounds(h); });

// Every input bit goes to one output bit.
constexpr bool is_permutation(const BitPermutation& p) {
    const Wide seen = std::accumulate(p.from.begin(), p.from.end(), Wide{0},
                                      [](Wide bits, std::uint8_t from) { return bits | Wide{1} << from; });
    return seen == ~Wide{0};
}
static_assert(is_permutation(entering) && is_permutation(leaving));

template <class Lane>
[[gnu::always_inline]] inline void sliced_cbc_batch(const Halves* cipher, std::size_t count, Halves previous,
                                                    CARD8* output, const VarnoAuthSchedule& schedule) noexcept {
    constexpr std::size_t words = words_of<Lane>;
    Lane planes[64];
    Wide column[64];
    for (std::size_t w = 0; w < words; ++w) {
        for (std::size_t i = 0; i < 64; ++i) {
            const std::size_t block = 64 * w + i;
            column[i] = block < count ? Wide{cipher[block].l} | Wide{cipher[block].r} << 32 : 0;
        }
        transpose(column);
        // The initial permutation, as the choice of word.
        for (std::size_t q = 0; q < 64; ++q) {
            if constexpr (words == 1) {
                planes[q] = column[entering.from[q]];
            } else {
                planes[q][w] = column[entering.from[q]];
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
        // The final permutation, likewise.
        for (std::size_t q = 0; q < 64; ++q) {
            if constexpr (words == 1) {
                column[q] = planes[leaving.from[q]];
            } else {
                column[q] = planes[leaving.from[q]][w];
            }
        }
        transpose(column);
        for (std::size_t i = 0; i < 64 && 64 * w + i < count; ++i) {
            const std::size_t block = 64 * w + i;
            const Halves plain{static_cast<Word>(column[i]), static_cast<Word>(column[i] >> 32)};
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
constinit bool avx2_rounds = false;

namespace {
// Once, as the library is loaded: the widest batch and the rounds the CPU
// runs.
[[gnu::constructor]] void choose_paths() noexcept {
    sliced_batch = widest_sliced_batch();
#if defined(__x86_64__)
    avx2_rounds = cpu_info().avx2;
#endif
}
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
    on_path<EncryptOne>(input, output, &schedule);
}

template <>
void Des<ConstantTime>::decrypt_block(const CARD8* input, CARD8* output, const VarnoAuthSchedule& schedule) noexcept {
    on_path<DecryptOne>(input, output, &schedule);
}

template <>
void Des<ConstantTime>::cbc_encrypt(const CARD8* input, CARD8* output, std::size_t blocks, CARD8* chain,
                                    const VarnoAuthSchedule& schedule) noexcept {
    // Only read: without a key the path takes its entries from the schedule.
    on_path<CbcEncrypt>(input, output, blocks, chain, const_cast<VarnoAuthSchedule*>(&schedule),
                        static_cast<const CARD8*>(nullptr));
}

template <>
void Des<ConstantTime>::cbc_encrypt_setting_up(const CARD8* key, const CARD8* input, CARD8* output, std::size_t blocks,
                                               CARD8* chain, VarnoAuthSchedule& schedule) noexcept {
    if (blocks == 0) return;
    on_path<CbcEncrypt>(input, output, blocks, chain, &schedule, key);
}

template <>
void Des<ConstantTime>::cbc_decrypt_setting_up(const CARD8* key, const CARD8* input, CARD8* output, std::size_t blocks,
                                               VarnoAuthSchedule& schedule) noexcept {
    if (blocks == 0) return;
    Halves previous{0, 0};
    if (blocks < fewest_sliced) {
        on_path<CbcDecrypt>(input, output, blocks, &previous, &schedule, key);
        return;
    }
    key_setup(key, schedule);
    // Each batch's cipher blocks are copied before its plain blocks are
    // written, for in place.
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
    on_path<CbcDecrypt>(input + 8 * done, output + 8 * done, blocks - done, &previous, &schedule,
                        static_cast<const CARD8*>(nullptr));
}

}  // namespace varno
