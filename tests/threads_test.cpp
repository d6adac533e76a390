// SPDX-License-Identifier: MIT
// Several threads using the library at once, each on its own records (and
// all on one shared, read-only DES schedule). Run under ThreadSanitizer in
// CI; here every result is also checked against one computed beforehand.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "udp_pair.hpp"
#include "varno.h"
#include "test_support.hpp"

namespace {


// Expected wraps are computed on the main thread, then eight threads each run forty rounds of
// messages, DES, wrapping and key stepping. Inputs are shared by reference and only read once the
// threads start, while sockets, buffers and results belong to one thread. Failed checks meet in an
// atomic counter, which is asserted after all threads have joined.
constexpr int thread_count = 8;
constexpr int rounds = 40;

Bytes wrap_of(const Bytes& plain, const CARD8* wrapper) {
    // Rounds up to whole 8-byte blocks: 13 bytes need 16, and 48 stay 48. The call below still
    // gets the unpadded length.
    Bytes out((plain.size() + 7) / 8 * 8);
    VarnoWrap(plain.data(), wrapper, out.data(), static_cast<int32_t>(plain.size()));
    return out;
}

TEST(Threads, IndependentRecordsGiveCorrectResults) {
    static const CARD8 key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    static const CARD8 plain[8] = {0x4e, 0x6f, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};
    static const CARD8 cipher[8] = {0x3f, 0xa4, 0x0e, 0x8a, 0x98, 0x4d, 0x48, 0x15};
    VarnoAuthSchedule shared_schedule;
    // The schedule must be filled before any thread starts; after that it is only read, so it
    // needs no lock.
    _VarnoAuthSetup(key, &shared_schedule);

    // Expected wraps, computed on this thread before any other starts.
    std::vector<Bytes> plains, wraps;
    for (int t = 0; t < thread_count; ++t) {
        // Lengths run from 13 to 62 in steps of 7, so most end in a partial block, while thread 5
        // has exactly 48 bytes.
        Bytes p(static_cast<std::size_t>(13 + 7 * t));
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<CARD8>(t * 31 + static_cast<int>(i));
        // Wrap first, since the push below moves p away.
        wraps.push_back(wrap_of(p, key));
        plains.push_back(std::move(p));
    }

    std::atomic<int> failures{0};
    auto check = [&failures](bool ok) {
        if (!ok) ++failures;
    };
    auto work = [&](int t) {
        UdpPair udp;
        // Both start zeroed and are reused in every round, so storage the library gives them lasts
        // until the frees after the loop.
        VarnoBuffer out{}, in{};
        for (int round = 0; round < rounds; ++round) {
            // A message over this thread's own sockets.
            CARD8 bytes[3] = {static_cast<CARD8>(t), static_cast<CARD8>(round), 0x7f};
            const ARRAY8 a8{3, bytes};
            // The length is 4 bytes for the CARD32 plus 5 for the ARRAY8, a 2-byte count and 3
            // bytes of data.
            const VarnoHeader header{static_cast<CARD16>(t), static_cast<CARD16>(round), 4 + 5};
            // The thread number fills the top byte and the round the low one, so thread 3 in round
            // 5 sends 0x03000005 and a message from another thread or round would show.
            check(VarnoWriteHeader(&out, &header) && VarnoWriteCARD32(&out, 0x01000000u * static_cast<CARD32>(t) + static_cast<CARD32>(round)) &&
                  VarnoWriteARRAY8(&out, &a8));
            check(VarnoFlush(udp.sender, &out, udp.to_receiver(), UdpPair::address_length) == 1);
            // The receiver's timeout turns a lost datagram into a failed check instead of a hang.
            check(VarnoFill(udp.receiver, &in, nullptr, nullptr) == 1);
            VarnoHeader got{};
            CARD32 value = 0;
            ARRAY8 back{};
            check(VarnoReadHeader(&in, &got) && VarnoReadCARD32(&in, &value) && VarnoReadARRAY8(&in, &back));
            check(got.version == t && got.opcode == round && value == 0x01000000u * static_cast<CARD32>(t) + static_cast<CARD32>(round) &&
                  VarnoARRAY8Equal(&back, &a8) == 1);
            // Frees what this round's read allocated, before back goes out of scope.
            VarnoDisposeARRAY8(&back);

            // DES on the shared schedule and on one of this thread's own.
            std::array<CARD8, 8> block{};
            _VarnoAuthDoIt(plain, block.data(), &shared_schedule, 1);
            check(std::equal(block.begin(), block.end(), cipher));
            VarnoAuthSchedule own;
            _VarnoAuthSetup(key, &own);
            // A last argument of 0 reverses the cipher, where 1 above applied it.
            _VarnoAuthDoIt(cipher, block.data(), &own, 0);
            check(std::equal(block.begin(), block.end(), plain));

            // Wrapping, and keys.
            const Bytes& p = plains[static_cast<std::size_t>(t)];
            const Bytes w = wrap_of(p, key);
            check(w == wraps[static_cast<std::size_t>(t)]);
            Bytes u(w.size());
            VarnoUnwrap(w.data(), key, u.data(), static_cast<int32_t>(w.size()));
            // Only the original length is compared, as u also holds the padding: 13 of 16 bytes
            // for thread 0.
            check(std::equal(p.begin(), p.end(), u.begin()));
            VarnoAuthKey generated, stepped;
            VarnoGenerateKey(&generated);
            stepped = generated;
            VarnoIncrementKey(&stepped);
            // A generated key has no known value to expect, so the test checks that one step
            // changes it and the opposite step restores it.
            check(VarnoCompareKeys(&generated, &stepped) == 0);
            VarnoDecrementKey(&stepped);
            check(VarnoCompareKeys(&generated, &stepped) == 1);
        }
        std::free(out.data);
        std::free(in.data);
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) threads.emplace_back(work, t);
    // Joining comes before the count is read and before the locals that work refers to are
    // destroyed.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
