// SPDX-License-Identifier: MIT
// The whole interface at once: the input is a program of calls over a small
// pool of records that carry over from call to call, failures' leftovers
// included, with chosen heap requests refused. After every call the records
// must be in their documented states; at the end everything is disposed of
// and no block may be left. Built a second time over the real heap
// (fuzz_api_real), where nothing is refused and LeakSanitizer counts the
// blocks, so that the heap's own calls are reached too.
//
// Each call is one opcode byte followed by the bytes its arguments take;
// arguments past the end of the input read as zero.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "heap.hpp"
#include "varno.h"

#ifdef VARNO_FUZZ_REFUSALS
#include "fault_heap.hpp"
#else
namespace fault_heap {
inline void reset() {}
inline void fail_at(long) {}
inline bool refused() { return false; }
inline long live() { return 0; }
}  // namespace fault_heap
#endif

namespace {

// Traps instead of using assert, so the rule also holds in builds with NDEBUG.
void require(bool rule) {
    if (!rule) __builtin_trap();
}

class Program {
public:
    Program(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    // At the end of the input at_ stays put and zeros come back, so a call cut off in the middle
    // of its arguments still runs to its end.
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
    std::uint32_t u32() { return std::uint32_t{u16()} << 16 | u16(); }
    // A count that favours the edges: small, at the limits, just past them, negative.
    std::int32_t count() {
        static constexpr std::array<std::int32_t, 12> edges{0,     1,     7,     8,    9,         255,
                                                            256,   65535, 65536, -1,   INT32_MIN, INT32_MAX};
        // One byte picks the range: 0 to 11 take an edge from the table, 12 to 127 give 0 to 115,
        // 128 to 191 give 0 to 65535, and 192 to 255 give -32768 to 32767.
        const std::uint8_t pick = byte();
        if (pick < edges.size()) return edges[pick];
        if (pick < 128) return pick - 12;
        return static_cast<std::int32_t>(u16()) - (pick >= 192 ? 32768 : 0);
    }
    // Up to n bytes of the input itself.
    std::vector<std::uint8_t> bytes(std::size_t n) {
        // The inner min keeps the subtraction from wrapping below zero. With 3 bytes left, a
        // request for 10 yields 3.
        n = std::min(n, size_ - std::min(at_, size_));
        std::vector<std::uint8_t> taken(data_ + at_, data_ + at_ + n);
        at_ += n;
        return taken;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Where reads, allocations and copies must never look: they take their
// record as empty, so its old data is poison.
alignas(8) std::uint8_t poison[64];

constexpr int pool_size = 3;

// Value-initialised, so every record starts with null data and length 0, a state that can be
// disposed of, checked or written before any call has filled it.
struct Pool {
    std::array<ARRAY8, pool_size> a8{};
    std::array<ARRAY16, pool_size> a16{};
    std::array<ARRAY32, pool_size> a32{};
    std::array<ARRAYofARRAY8, pool_size> aa8{};
    std::array<VarnoBuffer, 2> buffers{};
};

void dispose(ARRAY8& a) { VarnoDisposeARRAY8(&a); }
void dispose(ARRAY16& a) { VarnoDisposeARRAY16(&a); }
void dispose(ARRAY32& a) { VarnoDisposeARRAY32(&a); }
void dispose(ARRAYofARRAY8& a) { VarnoDisposeARRAYofARRAY8(&a); }

// A record about to be filled: what it owned is disposed of (a caller must),
// then it holds garbage that the filling call must overwrite.
template <class Array>
void make_empty_with_garbage(Array& a, Program& p) {
    // Only owned storage may be disposed of here. The poison set below must therefore be gone by
    // the time the filling call returns, or the next round would hand a static array to the heap.
    if (a.data != nullptr) dispose(a);
    // The cast cuts the 16 bits to the width of the record's own length field, so the garbage
    // length fits its type.
    a.length = static_cast<decltype(a.length)>(p.u16());
    a.data = reinterpret_cast<decltype(a.data)>(poison);
}

// What every operation leaves: data null, or storage the record owns. A
// record the library just filled never keeps the poison.
template <class Array>
void require_disposable(const Array& a) {
    // Length is left out on purpose: a failed read may keep a stale length beside null data, and
    // that record can still be disposed of.
    require(static_cast<const void*>(a.data) != poison);
}

void require_list_elements(const ARRAYofARRAY8& list) {
    require_disposable(list);
    if (list.data == nullptr) return;
    for (int i = 0; i < list.length; ++i) require_disposable(list.data[i]);
}

// An array may be written when its elements are there to read.
template <class Array>
bool writable(const Array& a) {
    // Turns away the records a failed read leaves behind, with a length that is not zero but null
    // data. Length 0 is fine with or without storage.
    return a.length == 0 || a.data != nullptr;
}

// A buffer whose fields describe its storage, as the library leaves it.
void require_buffer(const VarnoBuffer& b) {
    // The cursor has no upper bound here, since it may lie past count and even past size. Code
    // that uses it as a length must clamp it first, as opcode 17 does.
    require(b.size >= 0 && b.cursor >= 0 && b.count >= 0 && b.count <= b.size);
    require((b.size == 0) || b.data != nullptr);
}

// These four templates map a record type to the C function for it, so that the checks below are
// written once. A further array type needs a branch in each of them.
template <class Array>
int32_t read(VarnoBuffer& b, Array& a) {
    if constexpr (std::is_same_v<Array, ARRAY8>) return VarnoReadARRAY8(&b, &a);
    if constexpr (std::is_same_v<Array, ARRAY16>) return VarnoReadARRAY16(&b, &a);
    if constexpr (std::is_same_v<Array, ARRAY32>) return VarnoReadARRAY32(&b, &a);
    if constexpr (std::is_same_v<Array, ARRAYofARRAY8>) return VarnoReadARRAYofARRAY8(&b, &a);
}
template <class Array>
int32_t write(VarnoBuffer& b, const Array& a) {
    if constexpr (std::is_same_v<Array, ARRAY8>) return VarnoWriteARRAY8(&b, &a);
    if constexpr (std::is_same_v<Array, ARRAY16>) return VarnoWriteARRAY16(&b, &a);
    if constexpr (std::is_same_v<Array, ARRAY32>) return VarnoWriteARRAY32(&b, &a);
    if constexpr (std::is_same_v<Array, ARRAYofARRAY8>) return VarnoWriteARRAYofARRAY8(&b, &a);
}
template <class Array>
int32_t alloc(Array& a, int32_t n) {
    if constexpr (std::is_same_v<Array, ARRAY8>) return VarnoAllocARRAY8(&a, n);
    if constexpr (std::is_same_v<Array, ARRAY16>) return VarnoAllocARRAY16(&a, n);
    if constexpr (std::is_same_v<Array, ARRAY32>) return VarnoAllocARRAY32(&a, n);
    if constexpr (std::is_same_v<Array, ARRAYofARRAY8>) return VarnoAllocARRAYofARRAY8(&a, n);
}
template <class Array>
int32_t resize(Array& a, int32_t n) {
    if constexpr (std::is_same_v<Array, ARRAY8>) return VarnoReallocARRAY8(&a, n);
    if constexpr (std::is_same_v<Array, ARRAY16>) return VarnoReallocARRAY16(&a, n);
    if constexpr (std::is_same_v<Array, ARRAY32>) return VarnoReallocARRAY32(&a, n);
    if constexpr (std::is_same_v<Array, ARRAYofARRAY8>) return VarnoReallocARRAYofARRAY8(&a, n);
}
// The largest count a resize must accept. Beyond it resize_call expects a failure, within it only
// a refused heap request explains one.
template <class Array>
constexpr int32_t max_length = std::is_same_v<Array, ARRAY8> ? 65535 : 255;

template <class Array>
void read_call(VarnoBuffer& b, Array& a, Program& p) {
    make_empty_with_garbage(a, p);
    // Taken after the garbage is set, so it is the length already cut to the field's width, which
    // the failure check below can compare with.
    const auto stale = a.length;
    const VarnoBuffer before = b;
    const bool refused_before = fault_heap::refused();
    const int32_t result = read(b, a);
    require(b.data == before.data && b.size == before.size && b.count == before.count);
    // A read moves the cursor forward and not past count, unless it began past count, in which
    // case only the forward rule holds.
    require(b.cursor >= before.cursor && (before.cursor > before.count || b.cursor <= b.count));
    if (result == 1) {
        // Reading an empty array succeeds with null data, unlike an allocation of 0, which
        // alloc_call expects to give storage.
        require((a.length == 0) == (a.data == nullptr));
    } else {
        require(a.data == nullptr);
        // The count not readable keeps length; otherwise the read leaves 0.
        require(a.length == stale || a.length == 0);
        // A failure with no newly refused request means the message was too short, and then the
        // rest must be used up. If 4 bytes remain and the array needs 10, the cursor ends at
        // count, so later reads fail too.
        if (fault_heap::refused() == refused_before) require(b.cursor == b.count || before.cursor > before.count);
    }
    if constexpr (std::is_same_v<Array, ARRAYofARRAY8>) require_list_elements(a);
}

template <class Array>
void write_call(VarnoBuffer& b, const Array& a) {
    if (!writable(a)) return;
    if constexpr (std::is_same_v<Array, ARRAYofARRAY8>) {
        // The elements are checked only after the list itself, because a list with null data has
        // none to look at.
        for (int i = 0; i < a.length; ++i) {
            if (!writable(a.data[i])) return;
        }
    }
    const VarnoBuffer before = b;
    const int32_t result = write(b, a);
    require(b.data == before.data && b.size == before.size && b.count == before.count);
    require(b.cursor >= before.cursor);
    // A write that does not fit uses up the buffer: with size 8 and cursor 6, a failed write
    // leaves the cursor at 8. A cursor that was already past size is exempt.
    if (result == 0 && before.cursor <= before.size) require(b.cursor == b.size);
}

template <class Array>
void alloc_call(Array& a, Program& p) {
    make_empty_with_garbage(a, p);
    const int32_t n = p.count();
    const int32_t result = alloc(a, n);
    if (result == 1) {
        // Comparing with n itself catches a length that was cut to its field: 65536 accepted for
        // an ARRAY8 could not be held as 65536. Storage is required even for n = 0.
        require(a.data != nullptr && a.length == n);
    } else {
        require(a.data == nullptr && a.length == 0);
    }
    if constexpr (std::is_same_v<Array, ARRAYofARRAY8>) {
        // New elements must be empty, since disposing of the list would otherwise follow garbage
        // pointers. After a failure length is 0 and nothing is looked at.
        for (int i = 0; i < a.length; ++i) require(a.data[i].length == 0 && a.data[i].data == nullptr);
    }
}

template <class Array>
void resize_call(Array& a, Program& p) {
    const int32_t n = p.count();
    if constexpr (std::is_same_v<Array, ARRAYofARRAY8>) {
        // A caller disposes of the elements a shrink cuts off.
        if (a.data != nullptr && n >= 0) {
            for (int i = n; i < a.length; ++i) VarnoDisposeARRAY8(&a.data[i]);
        }
    }
    const Array before = a;
    const int32_t result = resize(a, n);
    if (result == 1) {
        require(a.data != nullptr && a.length == n);
    } else {
        // After a failure the old storage and length stay. Elements disposed of above are then
        // still in the list and meet a second disposal later, so the first one has to leave them
        // empty.
        require(a.data == before.data && a.length == before.length);
        require(n < 0 || n > max_length<Array> || fault_heap::refused());
    }
    if constexpr (std::is_same_v<Array, ARRAYofARRAY8>) {
        // Elements that were not live before must be empty now.
        const int32_t kept = before.data == nullptr ? 0 : std::min<int32_t>(before.length, a.length);
        for (int i = kept; result == 1 && i < a.length; ++i) {
            require(a.data[i].length == 0 && a.data[i].data == nullptr);
        }
        require_list_elements(a);
    }
}

// A local datagram pair: ends[0] sends and ends[1] receives. Both are non-blocking, so neither a
// fill with nothing waiting nor a flush into a full queue can hang the run.
struct Sockets {
    int ends[2] = {-1, -1};
    Sockets() {
        if (socketpair(AF_UNIX, SOCK_DGRAM, 0, ends) != 0) std::abort();
        for (const int fd : ends) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    void drain() const {
        char byte;
        // Receiving one byte discards the whole datagram it came from. An empty datagram returns
        // 0, so the loop goes on at 0 and stops only on an error, such as nothing left to receive.
        while (recv(ends[1], &byte, 1, MSG_DONTWAIT) >= 0) {
        }
    }
};

// Gives a buffer new storage from the same heap the library uses, because a later call may replace
// that storage and the end of the run releases whatever is there.
void buffer_storage_call(VarnoBuffer& b, Program& p) {
    varno::process_heap::release(b.data);
    const std::uint8_t pick = p.byte();
    // The sizes 5, 6 and 7 lie on either side of the six-byte header.
    int32_t size = pick < 8 ? std::array<int32_t, 8>{0, 1, 5, 6, 7, 8191, 8192, 8193}[pick] : p.u16() % 9000;
    // Size 0 still asks for one byte, which gives a buffer with storage but no room. If the
    // request is refused, all fields become 0 or null, which require_buffer accepts.
    b.data = static_cast<CARD8*>(varno::process_heap::allocate(size == 0 ? 1 : static_cast<std::size_t>(size)));
    if (b.data == nullptr) size = 0;
    if (b.data != nullptr) std::memset(b.data, p.byte(), static_cast<std::size_t>(size == 0 ? 1 : size));
    b.size = size;
    // The modulus size + 1 lets a full buffer occur: size 5 gives 0 to 5. Count and cursor are
    // drawn separately, so the cursor may start past count.
    b.count = size == 0 ? 0 : p.u16() % (size + 1);
    b.cursor = size == 0 ? 0 : p.u16() % (size + 1);
}

void fill_call(const Sockets& s, VarnoBuffer& b, Program& p) {
    sockaddr_storage from{};
    int32_t room = sizeof from;
    // Chooses the address arguments: 0 passes neither, 1 the full room, 2 room for one byte, 3 a
    // negative room of -1 to -256, and 4 an address without a length. The last two must be
    // refused.
    const std::uint8_t how = p.byte() % 5;
    VarnoNetaddr address = how == 0 ? nullptr : reinterpret_cast<VarnoNetaddr>(&from);
    int32_t* length = how == 0 || how == 4 ? nullptr : &room;
    if (how == 2) room = 1;
    if (how == 3) room = -static_cast<int32_t>(p.byte()) - 1;
    const int32_t room_before = room;
    const VarnoBuffer before = b;
    const int32_t result = VarnoFill(s.ends[1], &b, address, length);
    require(b.cursor == 0);
    if (result == 1) {
        // A datagram shorter than the six-byte header counts as a failure, which must leave the
        // buffer empty.
        require(b.count >= 6 && b.count <= b.size);
    } else {
        require(b.count == 0);
    }
    // The storage may be replaced, but it gets smaller only if its new size is exactly
    // VarnoBufferCapacity.
    require(b.size >= before.size || b.size == VarnoBufferCapacity);
    if (how == 3 || how == 4) require(result == 0);
    if (result == 0 && length != nullptr && how == 3) require(room == room_before);
}

void keys_call(Program& p) {
    VarnoAuthKey key;
    for (auto& byte : key.data) byte = p.byte();
    std::uint64_t model = 0;
    // Reads the key as one big-endian 64-bit number, the model that the library's byte-by-byte
    // carry is checked against.
    for (const auto byte : key.data) model = model << 8 | byte;
    const VarnoAuthKey original = key;
    const bool up = p.byte() & 1;
    up ? VarnoIncrementKey(&key) : VarnoDecrementKey(&key);
    // Adding -1 as an unsigned value subtracts one modulo 2^64, so the model wraps at both ends. A
    // key ending in 00 ff must end in 01 00 after an increment.
    model += up ? 1 : static_cast<std::uint64_t>(-1);
    for (int i = 7; i >= 0; --i, model >>= 8) require(key.data[i] == static_cast<CARD8>(model));
    require(VarnoCompareKeys(&key, &original) == 0);
    up ? VarnoDecrementKey(&key) : VarnoIncrementKey(&key);
    require(VarnoCompareKeys(&key, &original) == 1);
    // The generated key has no expected value, so the call is only made. A spent input reads as
    // zero and takes this path too.
    if (p.byte() == 0) VarnoGenerateKey(&key);
}

void cipher_call(Program& p) {
    CARD8 key[8], block[8], out[8], back[8];
    for (auto& b : key) b = p.byte();
    for (auto& b : block) b = p.byte();
    VarnoAuthSchedule schedule;
    _VarnoAuthSetup(key, &schedule);
    // Any 32-bit value serves as the direction, so every non-zero one must act as 1 does: the way
    // back below uses only 0 or 1.
    const auto encrypt = static_cast<int32_t>(p.u32());
    _VarnoAuthDoIt(block, out, &schedule, encrypt);
    _VarnoAuthDoIt(out, back, &schedule, encrypt == 0 ? 1 : 0);
    require(std::memcmp(block, back, 8) == 0);
    // Input and output are the same block here. As back equals block by now, the result must match
    // out, which fails if output is written before the input is fully read.
    _VarnoAuthDoIt(back, back, &schedule, encrypt);
    require(std::memcmp(back, out, 8) == 0);
}

void wrap_call(Program& p) {
    CARD8 wrapper[8];
    for (auto& b : wrapper) b = p.byte();
    const int32_t count = p.count();
    const std::vector<std::uint8_t> plain = p.bytes(count > 0 ? static_cast<std::size_t>(count) : 0);
    // Counts beyond what the input holds are cut to it; negatives stay.
    const int32_t n = count > 0 ? static_cast<int32_t>(plain.size()) : count;
    // Rounds up to whole blocks of 8: 9 bytes take 16. The 8 bytes added after them are guards,
    // and for n of 0 or less nothing but guards exists.
    const std::size_t wrapped_size = n > 0 ? (static_cast<std::size_t>(n) + 7) / 8 * 8 : 0;
    std::vector<std::uint8_t> wrapped(wrapped_size + 8, 0xee);
    VarnoWrap(plain.data(), wrapper, wrapped.data(), n);
    for (std::size_t i = wrapped_size; i < wrapped.size(); ++i) require(wrapped[i] == 0xee);
    // Unwrap an arbitrary cut of it: only whole blocks are written.
    const int32_t offered = n > 0 ? static_cast<int32_t>(wrapped_size) - static_cast<int32_t>(p.byte() % 8) : n;
    std::vector<std::uint8_t> unwrapped(wrapped_size + 8, 0xdd);
    VarnoUnwrap(wrapped.data(), wrapper, unwrapped.data(), offered);
    const std::size_t whole = offered > 0 ? static_cast<std::size_t>(offered) / 8 * 8 : 0;
    for (std::size_t i = whole; i < unwrapped.size(); ++i) require(unwrapped[i] == 0xdd);
    // Past the plain text the padding must come back as zeros: for 9 bytes, positions 9 to 15.
    for (std::size_t i = 0; i < whole; ++i) require(unwrapped[i] == (i < plain.size() ? plain[i] : 0));
    // In place gives the same bytes.
    VarnoUnwrap(wrapped.data(), wrapper, wrapped.data(), offered);
    require(std::equal(wrapped.begin(), wrapped.begin() + static_cast<std::ptrdiff_t>(whole), unwrapped.begin()));
    CARD8 key[8];
    _VarnoWrapperToOddParity(wrapper, key);
    // The wrapper is converted onto itself last, since the calls above still need it as it was
    // given.
    _VarnoWrapperToOddParity(wrapper, wrapper);
    require(std::memcmp(key, wrapper, 8) == 0);
}

template <class Array>
Array& pick(std::array<Array, pool_size>& records, Program& p) {
    return records[p.byte() % pool_size];
}

// Two bytes start each call: the low bit of the first picks the buffer, even for calls that use
// none, and the second picks the operation. Changing the 28 gives stored inputs a different
// meaning.
void run(Pool& pool, const Sockets& sockets, Program& p) {
    VarnoBuffer& b = pool.buffers[p.byte() & 1];
    const std::uint8_t op = p.byte() % 28;
    switch (op) {
    // A failed read must leave the caller's value alone, which the 0x5a pattern shows. Here the
    // cursor must stay too, while the two wider reads below check the value only.
    case 0: { CARD8 v = 0x5a; const auto before = b.cursor; if (!VarnoReadCARD8(&b, &v)) require(v == 0x5a && b.cursor == before); break; }
    case 1: { CARD16 v = 0x5a5a; if (!VarnoReadCARD16(&b, &v)) require(v == 0x5a5a); break; }
    case 2: { CARD32 v = 0x5a5a5a5a; if (!VarnoReadCARD32(&b, &v)) require(v == 0x5a5a5a5a); break; }
    case 3: read_call(b, pick(pool.a8, p), p); break;
    case 4: read_call(b, pick(pool.a16, p), p); break;
    case 5: read_call(b, pick(pool.a32, p), p); break;
    case 6: read_call(b, pick(pool.aa8, p), p); break;
    // The remainder is negative when the cursor is past count: count 4 and cursor 6 give -2.
    case 7: { VarnoHeader h{}; VarnoReadHeader(&b, &h); require(VarnoReadRemaining(&b) == b.count - b.cursor); break; }
    case 8: { const auto before = b; if (VarnoWriteCARD8(&b, p.u32()) == 0) require(b.cursor == before.cursor); break; }
    case 9: VarnoWriteCARD16(&b, p.u32()); break;
    case 10: VarnoWriteCARD32(&b, p.u32()); break;
    case 11: write_call(b, pick(pool.a8, p)); break;
    case 12: write_call(b, pick(pool.a16, p)); break;
    case 13: write_call(b, pick(pool.a32, p)); break;
    case 14: write_call(b, pick(pool.aa8, p)); break;
    case 15: {
        const VarnoHeader h{p.u16(), p.u16(), p.u16()};
        const VarnoBuffer before = b;
        if (VarnoWriteHeader(&b, &h) == 1) {
            // The buffer must have room for the header and the announced length, up to the
            // capacity: a length of 100 needs at least 106. The sum is an int, so 65535 + 6 does
            // not wrap.
            require(b.cursor == 6 && b.size >= std::min(h.length + 6, int{VarnoBufferCapacity}));
        } else {
            require(fault_heap::refused() && b.data == before.data && b.cursor == before.cursor);
        }
        break;
    }
    case 16: buffer_storage_call(b, p); break;
    case 17: b.count = std::min(b.cursor, b.size); b.cursor = 0; break;  // read back what was written
    case 18: {
        const auto before = b;
        VarnoFlush(sockets.ends[0], &b, nullptr, 0);
        // Sending must not consume the buffer. The result is ignored, because the queue may be
        // full.
        require(std::memcmp(&before, &b, sizeof b) == 0);
        break;
    }
    case 19: fill_call(sockets, b, p); break;
    case 20: {  // a datagram of the input's own bytes, of any length
        const auto bytes = p.bytes(p.u16() % 9000);
        // The datagram waits in the queue until some later opcode 19 receives it. It may be empty,
        // and a full queue just loses it.
        send(sockets.ends[0], bytes.data(), bytes.size(), MSG_DONTWAIT);
        break;
    }
    case 21: {
        const std::uint8_t kind = p.byte() % 4;
        if (kind == 0) alloc_call(pick(pool.a8, p), p);
        if (kind == 1) alloc_call(pick(pool.a16, p), p);
        if (kind == 2) alloc_call(pick(pool.a32, p), p);
        if (kind == 3) alloc_call(pick(pool.aa8, p), p);
        break;
    }
    case 22: {
        const std::uint8_t kind = p.byte() % 4;
        if (kind == 0) resize_call(pick(pool.a8, p), p);
        if (kind == 1) resize_call(pick(pool.a16, p), p);
        if (kind == 2) resize_call(pick(pool.a32, p), p);
        if (kind == 3) resize_call(pick(pool.aa8, p), p);
        break;
    }
    case 23: {
        const std::uint8_t kind = p.byte() % 5;
        if (kind == 0) dispose(pick(pool.a8, p));
        if (kind == 1) dispose(pick(pool.a16, p));
        if (kind == 2) dispose(pick(pool.a32, p));
        if (kind == 3) dispose(pick(pool.aa8, p));
        if (kind == 4) {  // an element of a list, replaced by a copy of a pool array
            ARRAYofARRAY8& list = pick(pool.aa8, p);
            ARRAY8& source = pick(pool.a8, p);
            // Also keeps the modulus below from being zero. The break leaves the switch, so the
            // checks after it still run.
            if (list.data == nullptr || list.length == 0 || !writable(source)) break;
            ARRAY8& element = list.data[p.byte() % list.length];
            // The old element goes first, as the copy overwrites its pointer. The new copy belongs
            // to the list and is released with it.
            VarnoDisposeARRAY8(&element);
            if (VarnoCopyARRAY8(&source, &element) == 0) require(element.data == nullptr && element.length == 0);
        }
        break;
    }
    case 24: {
        ARRAY8& source = pick(pool.a8, p);
        ARRAY8& destination = pick(pool.a8, p);
        // Both picks may name the same record, and emptying the destination would then dispose of
        // the source.
        if (&source == &destination || !writable(source)) break;
        make_empty_with_garbage(destination, p);
        if (VarnoCopyARRAY8(&source, &destination) == 1) {
            require(destination.data != nullptr && destination.data != source.data);
            require(VarnoARRAY8Equal(&source, &destination) == 1);
        } else {
            require(destination.data == nullptr && destination.length == 0);
        }
        break;
    }
    case 25: {
        const ARRAY8& first = pick(pool.a8, p);
        const ARRAY8& second = pick(pool.a8, p);
        if (!writable(first) || !writable(second)) break;
        const bool same = first.length == second.length &&
                          (first.length == 0 || std::memcmp(first.data, second.data, first.length) == 0);
        require(VarnoARRAY8Equal(&first, &second) == (same ? 1 : 0));
        break;
    }
    case 26: {
        const std::uint8_t which = p.byte() % 3;
        if (which == 0) keys_call(p);
        if (which == 1) cipher_call(p);
        if (which == 2) wrap_call(p);
        break;
    }
    case 27: fault_heap::fail_at(1 + p.byte() % 6); break;  // refuse one of the next heap requests
    }
    // The whole pool is checked, not just the records this call used, so damage to a neighbour
    // shows at the call that did it.
    for (const auto& buffer : pool.buffers) require_buffer(buffer);
    for (const auto& list : pool.aa8) require_list_elements(list);
    for (const auto& a : pool.a8) require_disposable(a);
    for (const auto& a : pool.a16) require_disposable(a);
    for (const auto& a : pool.a32) require_disposable(a);
}

}  // namespace

// Runs one input from an empty pool to a full disposal. The socket pair outlives the inputs, so
// datagrams left by the previous one are drained first, or results would depend on the order of
// inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Sockets sockets;
    sockets.drain();
    fault_heap::reset();
    {
        Pool pool;
        Program program(data, size);
        // The limit of 256 calls bounds the time a long input can take.
        for (int calls = 0; !program.done() && calls < 256; ++calls) run(pool, sockets, program);
        // Cancels a refusal still pending from opcode 27 before the clean-up starts.
        fault_heap::fail_at(0);
        // Records that were never filled or are already disposed of come through here too, so
        // disposing of null data must do nothing.
        for (auto& a : pool.a8) dispose(a);
        for (auto& a : pool.a16) dispose(a);
        for (auto& a : pool.a32) dispose(a);
        for (auto& a : pool.aa8) dispose(a);
        for (auto& b : pool.buffers) varno::process_heap::release(b.data);
    }
    require(fault_heap::live() == 0);
    return 0;
}
