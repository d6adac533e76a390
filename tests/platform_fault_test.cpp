// SPDX-License-Identifier: MIT
// The platform layer over system calls that fail as each case scripts them:
// the random source and its fallback, each bounded, the datagram calls'
// documented results, and the wiping of key material.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "fault_heap.hpp"
#include "fault_system.hpp"
#include "test_support.hpp"
#include "varno.h"

namespace {

using fault_system::Answer;
using fault_system::Call;

class PlatformFault : public ::testing::Test {
protected:
    void SetUp() override {
        fault_system::reset();
        fault_heap::reset();
    }
    void TearDown() override { fault_system::reset(); }
};

constexpr Answer interrupted{-1, EINTR};
constexpr Answer nothing{0};

// ---- The random source ---------------------------------------------------

struct RandomCase {
    std::string name;
    std::vector<Answer> get_random;
    std::optional<Answer> get_random_then;  // for ever, once the answers are used
    std::vector<Answer> open;
    std::optional<Answer> open_then;
    std::vector<Answer> read;
    std::optional<Answer> read_then;
    std::optional<std::uint8_t> filled_with;  // none: the process aborts
    long get_random_calls;
};

const Answer opened{3};
const Answer all_eight{8};

const std::vector<RandomCase> random_cases = {
    {"getrandom at once", {all_eight}, {}, {}, {}, {}, {}, fault_system::get_random_byte, 1},
    {"getrandom a byte at a time", std::vector<Answer>(8, Answer{1}), {}, {}, {}, {}, {},
     fault_system::get_random_byte, 8},
    {"getrandom interrupted, then empty, then answering", {interrupted, interrupted, nothing, all_eight}, {}, {}, {},
     {}, {}, fault_system::get_random_byte, 4},
    {"no getrandom (ENOSYS): /dev/urandom", {{-1, ENOSYS}}, {}, {opened}, {}, {all_eight}, {},
     fault_system::read_byte, 1},
    {"getrandom filtered (EPERM): /dev/urandom", {{-1, EPERM}}, {}, {opened}, {}, {all_eight}, {},
     fault_system::read_byte, 1},
    // Bounded: 16 calls in a row that add nothing, then the fallback.
    {"getrandom interrupted for ever", {}, interrupted, {opened}, {}, {all_eight}, {}, fault_system::read_byte, 16},
    {"getrandom answering 0 for ever", {}, nothing, {opened}, {}, {all_eight}, {}, fault_system::read_byte, 16},
    {"getrandom progressing after 15 empty answers", std::vector<Answer>(15, nothing), all_eight, {}, {}, {}, {},
     fault_system::get_random_byte, 16},
    {"/dev/urandom in short reads", {{-1, ENOSYS}}, {}, {opened}, {}, {{3}, {3}, interrupted, {2}}, {},
     fault_system::read_byte, 1},
    {"/dev/urandom opened after interruptions", {{-1, ENOSYS}}, {}, {interrupted, interrupted, opened}, {},
     {all_eight}, {}, fault_system::read_byte, 1},
    // No secure source: the documented abort, never a spin.
    {"/dev/urandom missing", {{-1, ENOSYS}}, {}, {{-1, ENOENT}}, {}, {}, {}, {}, 1},
    {"/dev/urandom empty", {{-1, ENOSYS}}, {}, {opened}, {}, {nothing}, {}, {}, 1},
    {"/dev/urandom ending after 3 bytes", {{-1, ENOSYS}}, {}, {opened}, {}, {{3}, nothing}, {}, {}, 1},
    {"/dev/urandom interrupted for ever", {{-1, ENOSYS}}, {}, {opened}, {}, {}, interrupted, {}, 1},
    {"/dev/urandom's open interrupted for ever", {{-1, ENOSYS}}, {}, {}, interrupted, {}, {}, {}, 1},
    {"/dev/urandom failing (EIO)", {}, nothing, {opened}, {}, {{-1, EIO}}, {}, {}, 16},
};

void script(const RandomCase& c) {
    fault_system::script(Call::get_random, c.get_random, c.get_random_then);
    fault_system::script(Call::open, c.open, c.open_then);
    fault_system::script(Call::read, c.read, c.read_then);
}

TEST_F(PlatformFault, TheRandomSourceFillsTheKeyOrAbortsAndNeverSpins) {
    for (const auto& c : random_cases) {
        SCOPED_TRACE(c.name);
        fault_system::reset();
        script(c);
        VarnoAuthKey key{};
        if (c.filled_with) {
            VarnoGenerateKey(&key);
            EXPECT_EQ(Bytes(key.data, key.data + 8), Bytes(8, *c.filled_with));
            EXPECT_EQ(fault_system::calls(Call::get_random), c.get_random_calls);
        } else {
            // (Its calls are counted in the child that dies.)
            EXPECT_DEATH(VarnoGenerateKey(&key), "");
        }
    }
}

TEST_F(PlatformFault, TheRealUrandomServesWhenGetrandomIsMissing) {
    std::array<VarnoAuthKey, 2> keys{};
    for (auto& key : keys) {
        fault_system::script(Call::get_random, {{-1, ENOSYS}});
        VarnoGenerateKey(&key);
    }
    EXPECT_EQ(fault_system::calls(Call::open), 2);
    EXPECT_EQ(VarnoCompareKeys(&keys[0], &keys[1]), 0);  // 2^-64 to fail by chance
}

// ---- Datagrams -------------------------------------------------------------

// A receive the platform fails: one call, nothing taken as a message, the
// error as the platform left it, the caller's address room untouched.
TEST_F(PlatformFault, AFailedReceiveLeavesCountAndCursorZeroAndTheErrno) {
    for (const int error : {EINTR, EAGAIN, ENOMEM, ENOBUFS, ECONNREFUSED}) {
        SCOPED_TRACE(error);
        fault_system::reset();
        HeapBuffer storage(Bytes(VarnoBufferCapacity, 0x33), VarnoBufferCapacity, 5, 9);
        CARD8* const data = storage.buffer.data;
        sockaddr_storage from{};
        int32_t from_length = sizeof from;
        fault_system::script(Call::receive, {{-1, error}});
        errno = 0;
        EXPECT_EQ(VarnoFill(3, &storage.buffer, reinterpret_cast<sockaddr*>(&from), &from_length), 0);
        EXPECT_EQ(errno, error);
        EXPECT_EQ(fault_system::calls(Call::receive), 1);
        EXPECT_EQ(storage.buffer.count, 0);
        EXPECT_EQ(storage.buffer.cursor, 0);
        EXPECT_EQ(storage.buffer.data, data);
        EXPECT_EQ(storage.buffer.size, VarnoBufferCapacity);
        EXPECT_EQ(from_length, static_cast<int32_t>(sizeof from));
        EXPECT_EQ(fault_heap::requests(), 0);
    }
}

TEST_F(PlatformFault, AReceiveShorterThanAHeaderFails) {
    HeapBuffer storage(Bytes(VarnoBufferCapacity, 0x33), VarnoBufferCapacity, 0, 0);
    for (const long got : {0L, 5L}) {
        fault_system::script(Call::receive, {{got}});
        EXPECT_EQ(VarnoFill(3, &storage.buffer, nullptr, nullptr), 0) << got;
        EXPECT_EQ(storage.buffer.count, 0);
    }
    fault_system::script(Call::receive, {{6}});
    EXPECT_EQ(VarnoFill(3, &storage.buffer, nullptr, nullptr), 1);
    EXPECT_EQ(storage.buffer.count, 6);
}

// A send the platform fails or cuts short is a failure, in one call, and
// the buffer is the caller's as it was.
TEST_F(PlatformFault, AFailedOrShortSendIsAFailureWithTheBufferUnchanged) {
    const Bytes message{0, 1, 0, 2, 0, 3, 7, 8, 9};
    const std::vector<Answer> faults{{-1, EINTR}, {-1, EAGAIN}, {-1, ENOBUFS}, {-1, EMSGSIZE}, {0}, {1}, {8}};
    for (const Answer& fault : faults) {
        SCOPED_TRACE(std::to_string(fault.value) + " / " + std::to_string(fault.error));
        fault_system::reset();
        HeapBuffer storage(message, 9, 9, 4);
        CARD8* const data = storage.buffer.data;
        fault_system::script(Call::send, {fault});
        errno = 0;
        EXPECT_EQ(VarnoFlush(3, &storage.buffer, nullptr, 0), 0);
        EXPECT_EQ(fault_system::calls(Call::send), 1);
        if (fault.value < 0) {
            EXPECT_EQ(errno, fault.error);
        }
        EXPECT_EQ(storage.buffer.data, data);
        EXPECT_EQ(storage.buffer.size, 9);
        EXPECT_EQ(storage.buffer.cursor, 9);
        EXPECT_EQ(storage.buffer.count, 4);
        EXPECT_EQ(storage.bytes(), message);
    }
    HeapBuffer storage(message, 9, 9, 4);
    fault_system::script(Call::send, {{9}});
    EXPECT_EQ(VarnoFlush(3, &storage.buffer, nullptr, 0), 1);
}

// ---- Key material ------------------------------------------------------------

// The expanded key and its schedule are wiped before wrapping returns
// (the stand-in counts the bytes the platform wipes).
TEST_F(PlatformFault, WrappingWipesTheKeyMaterial) {
    const CARD8 wrapper[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CARD8 plain[16] = {};
    CARD8 wrapped[16];
    VarnoWrap(plain, wrapper, wrapped, 16);
    const std::size_t after_wrap = fault_system::wiped();
    EXPECT_GE(after_wrap, sizeof(VarnoAuthSchedule) + 8);
    VarnoUnwrap(wrapped, wrapper, plain, 16);
    EXPECT_GE(fault_system::wiped() - after_wrap, sizeof(VarnoAuthSchedule) + 8);
}

}  // namespace
