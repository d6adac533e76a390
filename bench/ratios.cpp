// SPDX-License-Identifier: MIT
// varno_ratios: the library against the code a user would otherwise write
// or link, in one process, as ratios (anchor time / library time; above 1
// the library is faster). The contenders of each line run in turns, round
// after round, so that noise on the machine falls on all of them alike; each
// contender's best round counts.
//
// Every mode but --count begins with a line naming the CPU.
//
//   varno_ratios [ROUNDS]            the table of ratios
//   varno_ratios --sizes [ROUNDS]    message-path time per message size
//   varno_ratios --copies [ROUNDS [LENGTH...]]
//                                    the library's array copies against the
//                                    fastest ways, at 324 distances modulo
//                                    4 KiB (65, 2000, 8000, 65535 bytes)
//   varno_ratios --lookups [ROUNDS]  the latency of dependent table lookups,
//                                    one to eight a step, as in DES rounds
//   varno_ratios --cpp [ROUNDS]      the C++ line alone
//   varno_ratios --generated [ROUNDS]
//                                    code generated from clock.schema
//                                    against the same calls by hand
//   varno_ratios --count LINE CONTENDER N
//                                    runs one contender of one line N times
//                                    and nothing else, for an instruction
//                                    count (bench/instructions)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine.hpp"

#include "copy.hpp"
#include "cpu.hpp"
#include "floor.h"
#include "varno.h"
#include "varno.hpp"
#ifdef VARNO_BENCH_GENERATED
#include <span>
#include <variant>

#include "clock.varno.h"
#include "clock.varno.hpp"
#endif

#ifdef VARNO_BENCH_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#endif
#ifdef VARNO_BENCH_NETTLE
#include <nettle/cbc.h>
#include <nettle/des.h>
#endif

namespace {

// Times the library against other ways of doing the same work and prints ratios. Each section
// builds a list of contenders with the library first; measure calibrates them, runs them in turns
// and prints a line. The copy sweep and the lookup test have timing loops of their own, since an
// indirect call would weigh on work that short. Results go into the volatile sink or through
// escape, so that the compiler cannot drop the work. main sets rounds, quiet and count_only from
// the arguments before it calls a section, and those settings steer the rest.
volatile std::uint64_t sink;

// Makes the compiler keep every store into p, as if the bytes were used.
void escape(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

// The message calls of the library, and of the floor (floor.cpp): the same
// code runs through either.
struct Library {
    // These are compile-time constants, so a call through Api is as direct as one by name. The
    // member names must match those of Floor, because the generic lambdas below are instantiated
    // with either struct.
    static constexpr auto write_header = VarnoWriteHeader;
    static constexpr auto write_card8 = VarnoWriteCARD8;
    static constexpr auto write_card16 = VarnoWriteCARD16;
    static constexpr auto write_card32 = VarnoWriteCARD32;
    static constexpr auto write_array8 = VarnoWriteARRAY8;
    static constexpr auto write_array16 = VarnoWriteARRAY16;
    static constexpr auto write_array32 = VarnoWriteARRAY32;
    static constexpr auto write_list = VarnoWriteARRAYofARRAY8;
    static constexpr auto read_header = VarnoReadHeader;
    static constexpr auto read_card8 = VarnoReadCARD8;
    static constexpr auto read_card16 = VarnoReadCARD16;
    static constexpr auto read_card32 = VarnoReadCARD32;
    static constexpr auto read_array8 = VarnoReadARRAY8;
    static constexpr auto read_array16 = VarnoReadARRAY16;
    static constexpr auto read_array32 = VarnoReadARRAY32;
    static constexpr auto read_list = VarnoReadARRAYofARRAY8;
    static constexpr auto dispose_array8 = VarnoDisposeARRAY8;
    static constexpr auto dispose_array16 = VarnoDisposeARRAY16;
    static constexpr auto dispose_array32 = VarnoDisposeARRAY32;
    static constexpr auto dispose_list = VarnoDisposeARRAYofARRAY8;
    static constexpr auto flush = VarnoFlush;
    static constexpr auto fill = VarnoFill;
};

// The counterpart of Library, member for member. A call used through Api has to be added to both
// structs, or the lambda will not compile for one of them.
struct Floor {
    static constexpr auto write_header = FloorWriteHeader;
    static constexpr auto write_card8 = FloorWriteCARD8;
    static constexpr auto write_card16 = FloorWriteCARD16;
    static constexpr auto write_card32 = FloorWriteCARD32;
    static constexpr auto write_array8 = FloorWriteARRAY8;
    static constexpr auto write_array16 = FloorWriteARRAY16;
    static constexpr auto write_array32 = FloorWriteARRAY32;
    static constexpr auto write_list = FloorWriteARRAYofARRAY8;
    static constexpr auto read_header = FloorReadHeader;
    static constexpr auto read_card8 = FloorReadCARD8;
    static constexpr auto read_card16 = FloorReadCARD16;
    static constexpr auto read_card32 = FloorReadCARD32;
    static constexpr auto read_array8 = FloorReadARRAY8;
    static constexpr auto read_array16 = FloorReadARRAY16;
    static constexpr auto read_array32 = FloorReadARRAY32;
    static constexpr auto read_list = FloorReadARRAYofARRAY8;
    static constexpr auto dispose_array8 = FloorDisposeARRAY8;
    static constexpr auto dispose_array16 = FloorDisposeARRAY16;
    static constexpr auto dispose_array32 = FloorDisposeARRAY32;
    static constexpr auto dispose_list = FloorDisposeARRAYofARRAY8;
    static constexpr auto flush = FloorFlush;
    static constexpr auto fill = FloorFill;
};

// glibc's memcpy on x86 takes a string move from about 2 KiB on, which runs
// 20 to 30 times slower when the destination lies 1 to 63 bytes above the
// source modulo 4 KiB. An anchor's single long memcpy must not sit there,
// or the line would measure the trap instead of the anchor.
void check_distance(const void* to, const void* from, std::size_t n, const char* what) {
    const auto distance = (reinterpret_cast<std::uintptr_t>(to) - reinterpret_cast<std::uintptr_t>(from)) % 4096;
    if (n >= 2048 && distance >= 1 && distance < 64) {
        std::fprintf(stderr, "%s: a copy of %zu bytes at the slow distance %zu\n", what, n,
                     static_cast<std::size_t>(distance));
        std::abort();
    }
}

// One competitor on a line. run is called many times with different n, so it must leave nothing
// behind that changes the next call; set-up done before its own loop is spread over n units. The
// first contender in a list is taken as the library, whatever its name.
struct Contender {
    std::string name;
    std::function<void(long)> run;  // does the work n times
    double best = 1e300;            // seconds per unit of work
    bool floor = false;             // the floor, not an anchor: its ratio is printed apart
};

// Rounds per line, unless the command line gives a number. The copy sweep lowers the default to 3,
// since it repeats its rounds at each distance.
int rounds = 15;

// Makes measure return its times without printing a line, for a caller that prints its own
// columns.
bool quiet = false;

// --count: the one line and contender to run, and how many times.
struct CountOnly {
    // Compared as a whole string with the text measure would print for the line, so a change to a
    // label also changes what --count has to be given.
    std::string line;
    std::string contender;
    // Zero means that the mode is off. main raises a given count to at least 1, so the value also
    // serves as the switch.
    long times = 0;
} count_only;

// Runs each contender for about 20 ms per round, in turns; prints the ratio
// of the best anchor to the library (the first contender). Returns each
// contender's best time per unit, in seconds.
std::vector<double> measure(const std::string& work, std::vector<Contender> contenders) {
    // With --count the sections still run in full and call measure for their lines, but a
    // contender runs just where both names match. No clock is read and no calibration happens, so
    // the instruction count is not blurred. The zeros keep the result as long as callers expect
    // when they index it.
    if (count_only.times > 0) {
        for (auto& c : contenders) {
            if (work == count_only.line && c.name == count_only.contender) c.run(count_only.times);
        }
        return std::vector<double>(contenders.size(), 0.0);
    }
    for (auto& c : contenders) {  // calibrate
        // Doubles the batch until a run takes more than 20 ms. A unit of 100 ns gets there at n =
        // 262144, which takes about 26 ms, while 131072 would take 13 ms. The upper limit on n
        // ends the loop for work too cheap to reach that time.
        long n = 1;
        for (;;) {
            const auto start = std::chrono::steady_clock::now();
            c.run(n);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (took > 0.02 || n > (1L << 30)) {
                c.best = took / static_cast<double>(n);
                break;
            }
            n *= 2;
        }
    }
    std::vector<long> batch;
    // Turns the calibrated time into a batch of about 20 ms: 0.02 s over 100 ns is 200000 units.
    // Work slower than 20 ms a unit would round down to 0, so the batch is held at 1 or more.
    for (const auto& c : contenders) batch.push_back(std::max(1L, static_cast<long>(0.02 / c.best)));
    // Drops the calibration times. They chose the batch sizes, and a best time should come from
    // the rounds in which the contenders took turns.
    for (auto& c : contenders) c.best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        // One batch of each contender before the next round starts. If the contenders ran one
        // after the other for all their rounds, a slow spell of the machine could fall on one of
        // them alone.
        for (std::size_t i = 0; i < contenders.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            contenders[i].run(batch[i]);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            contenders[i].best = std::min(contenders[i].best, took / static_cast<double>(batch[i]));
        }
    }
    double anchor = 1e300;
    std::string anchor_name = "-";
    // Looks for the fastest anchor, skipping index 0, the library itself, and the contenders
    // marked as floor. The library is thus set against its strongest rival on the line.
    for (std::size_t i = 1; i < contenders.size(); ++i) {
        if (!contenders[i].floor && contenders[i].best < anchor) {
            anchor = contenders[i].best;
            anchor_name = contenders[i].name;
        }
    }
    std::vector<double> best;
    for (const auto& c : contenders) best.push_back(c.best);
    if (quiet) return best;
    std::printf("%-44s %10.1f ns", work.c_str(), contenders[0].best * 1e9);
    for (std::size_t i = 1; i < contenders.size(); ++i) {
        std::printf("  %s %.1f ns", contenders[i].name.c_str(), contenders[i].best * 1e9);
    }
    // Anchor time over library time: 150 ns against 100 ns prints 1.50. If no rival is built in,
    // anchor keeps its starting value of 1e300 and the ratio is left out.
    if (anchor < 1e300) std::printf("  ratio %.2f (vs %s)", anchor / contenders[0].best, anchor_name.c_str());
    for (const auto& c : contenders) {
        // Floor time over library time. At 0.80 the floor needs four fifths of the library's time;
        // values near 1 mean there is little left to gain.
        if (c.floor) std::printf("  floor ratio %.2f", c.best / contenders[0].best);
    }
    std::printf("\n");
    std::fflush(stdout);
    return best;
}

constexpr std::array<CARD8, 8> key{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// ---- DES -----------------------------------------------------------------

void des_latency(bool encrypt) {
    VarnoAuthSchedule schedule;
    _VarnoAuthSetup(key.data(), &schedule);
    std::vector<Contender> c;
    c.push_back({"varno", [schedule, encrypt](long n) {
                     CARD8 block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                     for (long i = 0; i < n; ++i) _VarnoAuthDoIt(block, block, &schedule, encrypt);
                     sink = block[0];
                 }});
#ifdef VARNO_BENCH_OPENSSL
    c.push_back({"openssl", [encrypt](long n) {
                     DES_cblock k;
                     std::copy(key.begin(), key.end(), k);
                     DES_key_schedule s;
                     DES_set_key_unchecked(&k, &s);
                     DES_cblock block = {1, 2, 3, 4, 5, 6, 7, 8};
                     for (long i = 0; i < n; ++i)
                         DES_ecb_encrypt(&block, &block, &s, encrypt ? DES_ENCRYPT : DES_DECRYPT);
                     sink = block[0];
                 }});
#endif
#ifdef VARNO_BENCH_NETTLE
    c.push_back({"nettle", [encrypt](long n) {
                     des_ctx context;
                     des_set_key(&context, key.data());
                     CARD8 block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                     if (encrypt) {
                         for (long i = 0; i < n; ++i) des_encrypt(&context, 8, block, block);
                     } else {
                         for (long i = 0; i < n; ++i) des_decrypt(&context, 8, block, block);
                     }
                     sink = block[0];
                 }});
#endif
    measure(encrypt ? "DES encrypt, one block (latency)" : "DES decrypt, one block (latency)", std::move(c));
}

std::vector<std::array<CARD8, 8>> keys_256() {
    std::vector<std::array<CARD8, 8>> keys(256);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Fixed keys that need no random generator. For i = 8 and j = 1 the sum is 1085, the
        // exclusive or with 1 gives 1084, and the byte kept is 60.
        for (std::size_t j = 0; j < 8; ++j) keys[i][j] = static_cast<CARD8>((i * 131 + j * 37) ^ (i >> 3));
    }
    return keys;
}

void key_schedule() {
    auto keys = keys_256();
    std::vector<Contender> c;
    c.push_back({"varno", [keys](long n) {
                     VarnoAuthSchedule s;
                     for (long i = 0; i < n; ++i) _VarnoAuthSetup(keys[static_cast<std::size_t>(i) & 255].data(), &s);
                     sink = s.data[0];
                 }});
#ifdef VARNO_BENCH_OPENSSL
    c.push_back({"openssl", [keys](long n) mutable {
                     DES_key_schedule s;
                     for (long i = 0; i < n; ++i) {
                         DES_set_key_unchecked(
                             reinterpret_cast<const_DES_cblock*>(keys[static_cast<std::size_t>(i) & 255].data()), &s);
                     }
                     sink = s.ks[0].deslong[0];
                 }});
#endif
#ifdef VARNO_BENCH_NETTLE
    c.push_back({"nettle", [keys](long n) {
                     des_ctx s;
                     for (long i = 0; i < n; ++i) des_set_key(&s, keys[static_cast<std::size_t>(i) & 255].data());
                     sink = s.key[0];
                 }});
#endif
    measure("key schedule, 256 keys in turn", std::move(c));
}

void wrapping(std::size_t size, bool wrap) {
    auto in = std::make_shared<std::vector<CARD8>>(size, 0x5a);
    auto out = std::make_shared<std::vector<CARD8>>(size);
    std::vector<Contender> c;
    c.push_back({"varno", [in, out, size, wrap](long n) {
                     for (long i = 0; i < n; ++i) {
                         (wrap ? VarnoWrap : VarnoUnwrap)(in->data(), key.data(), out->data(),
                                                          static_cast<int32_t>(size));
                     }
                     sink = (*out)[0];
                 }});
#ifdef VARNO_BENCH_OPENSSL
    c.push_back({"openssl", [in, out, size, wrap](long n) {
                     DES_cblock k;
                     std::copy(key.begin(), key.end(), k);
                     for (long i = 0; i < n; ++i) {
                         DES_key_schedule s;
                         DES_set_key_unchecked(&k, &s);
                         DES_cblock iv{};
                         DES_ncbc_encrypt(in->data(), out->data(), static_cast<long>(size), &s, &iv,
                                          wrap ? DES_ENCRYPT : DES_DECRYPT);
                     }
                     sink = (*out)[0];
                 }});
#endif
#ifdef VARNO_BENCH_NETTLE
    c.push_back({"nettle", [in, out, size, wrap](long n) {
                     for (long i = 0; i < n; ++i) {
                         des_ctx s;
                         des_set_key(&s, key.data());
                         CARD8 iv[8] = {};
                         if (wrap) {
                             cbc_encrypt(&s, reinterpret_cast<nettle_cipher_func*>(des_encrypt), 8, iv, size,
                                         out->data(), in->data());
                         } else {
                             cbc_decrypt(&s, reinterpret_cast<nettle_cipher_func*>(des_decrypt), 8, iv, size,
                                         out->data(), in->data());
                         }
                     }
                     sink = (*out)[0];
                 }});
#endif
    measure(
        std::string(wrap ? "VarnoWrap" : "VarnoUnwrap") + " of " + std::to_string(size) + " bytes, key setup included",
        std::move(c));
}

// ---- The message path ----------------------------------------------------

int open_udp() {
    // The port in the zeroed address is 0, so the system picks a free one and two sockets never
    // ask for the same port. The loopback address keeps the traffic on the machine. Without a
    // bound socket there is nothing to measure, hence the abort.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    return fd;
}

std::vector<double> ping_pong(std::size_t payload) {
    const int a = open_udp();
    const int b = open_udp();
    auto to_b = std::make_shared<sockaddr_in>();
    socklen_t length = sizeof *to_b;
    getsockname(b, reinterpret_cast<sockaddr*>(to_b.get()), &length);
    auto bytes = std::make_shared<std::vector<CARD8>>(payload, 0x61);
    std::vector<Contender> c;
    const auto exchange = [=]<class Api>(Api, long n) {
        VarnoBuffer out{}, in{};
        const ARRAY8 field{static_cast<CARD16>(payload), bytes->data()};
        const VarnoHeader header{1, 2, static_cast<CARD16>(2 + payload)};
        for (long i = 0; i < n; ++i) {
            Api::write_header(&out, &header);
            Api::write_array8(&out, &field);
            Api::flush(a, &out, reinterpret_cast<VarnoNetaddr>(to_b.get()), sizeof *to_b);
            Api::fill(b, &in, nullptr, nullptr);
            VarnoHeader got;
            ARRAY8 back{};
            if (!Api::read_header(&in, &got) || !Api::read_array8(&in, &back)) std::abort();
            sink = back.data[0];
            Api::dispose_array8(&back);
        }
        std::free(out.data);
        std::free(in.data);
    };
    c.push_back({"varno", [=](long n) { exchange(Library{}, n); }});
    c.push_back({"floor", [=](long n) { exchange(Floor{}, n); }, 1e300, true});
    c.push_back({"raw syscalls", [=](long n) {
                     std::vector<CARD8> message(6 + 2 + payload, 0x61), received(VarnoBufferCapacity);
                     for (long i = 0; i < n; ++i) {
                         sendto(a, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(to_b.get()),
                                sizeof *to_b);
                         if (recvfrom(b, received.data(), received.size(), 0, nullptr, nullptr) < 6) std::abort();
                         sink = received[8];
                     }
                 }});
    auto best = measure("UDP ping-pong, message of " + std::to_string(payload + 8) + " bytes", std::move(c));
    close(a);
    close(b);
    return best;
}

// A hand-written encoder and decoder: big-endian by hand, a bounds check
// per field, the same mallocs as the library's reads.
struct Hand {
    CARD8* p;
    CARD8* end;
    bool ok = true;
    void put(std::uint32_t v, int bytes) {
        if (end - p < bytes) {
            ok = false;
            return;
        }
        for (int i = bytes - 1; i >= 0; --i) *p++ = static_cast<CARD8>(v >> (8 * i));
    }
    void put_bytes(const CARD8* b, std::size_t n) {
        if (static_cast<std::size_t>(end - p) < n) {
            ok = false;
            return;
        }
        std::memcpy(p, b, n);
        p += n;
    }
    std::uint32_t get(int bytes) {
        if (end - p < bytes) {
            ok = false;
            return 0;
        }
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | *p++;
        return v;
    }
};

// Reads the 96-byte message back through the C calls, into new storage
// that is then freed, as a C caller does.
template <class Api = Library>
void read_message(VarnoBuffer& b) {
    VarnoHeader h;
    CARD8 c8;
    CARD16 c16;
    CARD32 c32;
    // Empty records, as C must give them: a read that fails leaves them to
    // be disposed of.
    ARRAY8 r8{};
    ARRAY16 r16{};
    ARRAY32 r32{};
    ARRAYofARRAY8 rl{};
    // The order of these reads is the order in which the fields were written, since the format has
    // no tags to tell them apart. A read that fails stops the chain, and the run with it.
    if (!(Api::read_header(&b, &h) && Api::read_card8(&b, &c8) && Api::read_card16(&b, &c16) &&
          Api::read_card32(&b, &c32) && Api::read_array8(&b, &r8) && Api::read_array16(&b, &r16) &&
          Api::read_array32(&b, &r32) && Api::read_list(&b, &rl))) {
        std::abort();
    }
    // Uses a byte from the first array and the last byte of the third list element, so both must
    // really have been read.
    sink = r8.data[0] + rl.data[2].data[7];
    Api::dispose_array8(&r8);
    Api::dispose_array16(&r16);
    Api::dispose_array32(&r32);
    Api::dispose_list(&rl);
}

// The label of the message line. It is a variable because main gives it another text in the build
// that is linked statically with link-time optimisation.
std::string message_line = "in memory: write + read a 96-byte message";

// The 96-byte message of the in-memory lines: its contents, and its fields
// as the C calls take them.
namespace sample {
CARD8 name[32], e0[8], e1[8], e2[8];
CARD16 shorts[4] = {1, 2, 3, 4};
CARD32 words[2] = {5, 6};
// The records point at the static arrays above, so no copy of the bytes is made and nothing here
// is disposed of.
ARRAY8 elements[3] = {{8, e0}, {8, e1}, {8, e2}};
struct Records {
    ARRAY8 a8{32, name};
    ARRAY16 a16{4, shorts};
    ARRAY32 a32{2, words};
    ARRAYofARRAY8 list{3, elements};
    // 90 is the length after the header: 1 + 2 + 4 for the numbers, 34 for the name, 9 for each of
    // the two number arrays, and 1 + 3 * 10 for the list. With 6 bytes of header the message has
    // 96.
    VarnoHeader header{1, 2, 90};
};
}  // namespace sample

void message_in_memory() {
    using namespace sample;
    std::vector<Contender> c;
    const auto write_and_read = []<class Api>(Api, long n) {
        VarnoBuffer b{};
        const Records m;
        for (long i = 0; i < n; ++i) {
            Api::write_header(&b, &m.header);
            Api::write_card8(&b, 1);
            Api::write_card16(&b, 2);
            Api::write_card32(&b, 3);
            Api::write_array8(&b, &m.a8);
            Api::write_array16(&b, &m.a16);
            Api::write_array32(&b, &m.a32);
            Api::write_list(&b, &m.list);
            b.count = b.cursor;
            b.cursor = 0;
            read_message<Api>(b);
        }
        std::free(b.data);
    };
    c.push_back({"varno", [=](long n) { write_and_read(Library{}, n); }});
    c.push_back({"floor", [=](long n) { write_and_read(Floor{}, n); }, 1e300, true});
    c.push_back({"hand-written", [](long n) {
                     auto* storage = static_cast<CARD8*>(std::calloc(VarnoBufferCapacity, 1));
                     for (long i = 0; i < n; ++i) {
                         Hand w{storage, storage + VarnoBufferCapacity};
                         w.put(1, 2), w.put(2, 2), w.put(90, 2), w.put(1, 1), w.put(2, 2), w.put(3, 4);
                         w.put(32, 2), w.put_bytes(name, 32);
                         w.put(4, 1);
                         for (const CARD16 s : shorts) w.put(s, 2);
                         w.put(2, 1);
                         for (const CARD32 v : words) w.put(v, 4);
                         w.put(3, 1);
                         for (const auto& e : elements) w.put(e.length, 2), w.put_bytes(e.data, e.length);
                         if (!w.ok) std::abort();
                         escape(storage);
                         Hand r{storage, w.p};
                         r.get(2), r.get(2), r.get(2), r.get(1), r.get(2), r.get(4);
                         const std::uint32_t n8 = r.get(2);
                         auto* b8 = static_cast<CARD8*>(std::malloc(n8));
                         if (r.end - r.p >= n8) std::memcpy(b8, r.p, n8), r.p += n8;
                         const std::uint32_t n16 = r.get(1);
                         auto* b16 = static_cast<CARD16*>(std::malloc(2 * n16));
                         for (std::uint32_t k = 0; k < n16; ++k) b16[k] = static_cast<CARD16>(r.get(2));
                         const std::uint32_t n32 = r.get(1);
                         auto* b32 = static_cast<CARD32*>(std::malloc(4 * n32));
                         for (std::uint32_t k = 0; k < n32; ++k) b32[k] = r.get(4);
                         const std::uint32_t nl = r.get(1);
                         auto* bl = static_cast<ARRAY8*>(std::malloc(sizeof(ARRAY8) * nl));
                         for (std::uint32_t k = 0; k < nl; ++k) {
                             bl[k].length = static_cast<CARD16>(r.get(2));
                             bl[k].data = static_cast<CARD8*>(std::malloc(bl[k].length));
                             if (r.end - r.p >= bl[k].length)
                                 std::memcpy(bl[k].data, r.p, bl[k].length), r.p += bl[k].length;
                         }
                         if (!r.ok) std::abort();
                         escape(b8), escape(b16), escape(b32), escape(bl);
                         for (std::uint32_t k = 0; k < nl; ++k) escape(bl[k].data);
                         sink = b8[0] + bl[2].data[7];
                         for (std::uint32_t k = 0; k < nl; ++k) std::free(bl[k].data);
                         std::free(bl), std::free(b8), std::free(b16), std::free(b32);
                     }
                     std::free(storage);
                 }});
    measure(message_line, std::move(c));
}

// The 96-byte message in the C++ layer: its arrays, its build in the
// storage handed on, and its fields read back (inlined, as a caller's).
namespace sample_cpp {
using namespace sample;
struct Arrays {
    varno::array16 a16;
    varno::array32 a32;
    varno::array_of_array8 list;
};
Arrays arrays() {
    auto a16 = varno::array16::make(shorts);
    auto a32 = varno::array32::make(words);
    const std::array<std::span<const CARD8>, 3> element_bytes{e0, e1, e2};
    auto list = varno::array_of_array8::make(element_bytes);
    if (!a16 || !a32 || !list) std::abort();
    return {std::move(*a16), std::move(*a32), std::move(*list)};
}
[[gnu::always_inline]] inline varno::result<varno::buffer> build(varno::buffer&& storage, const Arrays& a) {
    return varno::message(std::move(storage), 1, 2)
        .card8(1)
        .card16(2)
        .card32(3)
        .array8(name)
        .array16(a.a16)
        .array32(a.a32)
        .array_of_array8(a.list)
        .finish();
}
[[gnu::always_inline]] inline void read(varno::message_reader& r) {
    const auto c8 = r.card8();
    const auto c16 = r.card16();
    const auto c32 = r.card32();
    const auto r8 = r.array8();
    const auto r16 = r.array16();
    const auto r32 = r.array32();
    const auto rl = r.array_of_array8();
    if (!c8 || !c16 || !c32 || !r8 || !r16 || !r32 || !rl) std::abort();
    sink = (*r8)[0] + (*rl)[2][7];
}
// The C calls the builder makes, checked as it checks them.
[[gnu::always_inline]] inline void write_in_c(VarnoBuffer& b, const Records& m) {
    if (!(VarnoWriteHeader(&b, &m.header) && VarnoWriteCARD8(&b, 1) && VarnoWriteCARD16(&b, 2) &&
          VarnoWriteCARD32(&b, 3) && VarnoWriteARRAY8(&b, &m.a8) && VarnoWriteARRAY16(&b, &m.a16) &&
          VarnoWriteARRAY32(&b, &m.a32) && VarnoWriteARRAYofARRAY8(&b, &m.list))) {
        std::abort();
    }
}
}  // namespace sample_cpp

// The C++ builder and reader against the C calls they make, on the same
// 96-byte message: the ratio says what the C++ layer costs. Then the same
// with a borrowing reader (what owning the buffer costs), and the builder
// alone against the writes alone.
void message_in_cpp() {
    using namespace sample_cpp;
    const Contender c_calls{"C", [](long n) {
                                VarnoBuffer b{};
                                const Records m;
                                for (long i = 0; i < n; ++i) {
                                    write_in_c(b, m);
                                    b.count = b.cursor;
                                    b.cursor = 0;
                                    read_message(b);
                                }
                                std::free(b.data);
                            }};
    measure("C++ builder + reader, 96-byte message",
            {{"C++",
              [](long n) {
                  const Arrays a = arrays();
                  varno::buffer storage;  // handed from each message to the next
                  for (long i = 0; i < n; ++i) {
                      auto built = build(std::move(storage), a);
                      if (!built) std::abort();
                      auto r = varno::parse(std::move(*built));
                      if (!r) std::abort();
                      read(*r);
                      storage = std::move(*r).release();
                  }
              }},
             c_calls});
    measure("C++ builder + borrowing reader, 96-byte message", {{"C++",
                                                                 [](long n) {
                                                                     const Arrays a = arrays();
                                                                     varno::buffer storage;
                                                                     for (long i = 0; i < n; ++i) {
                                                                         auto built = build(std::move(storage), a);
                                                                         if (!built) std::abort();
                                                                         {
                                                                             auto r =
                                                                                 varno::parse_borrowed(built->bytes());
                                                                             if (!r) std::abort();
                                                                             read(*r);
                                                                         }
                                                                         storage = std::move(*built);
                                                                     }
                                                                 }},
                                                                c_calls});
    measure("C++ builder alone, 96-byte message", {{"C++",
                                                    [](long n) {
                                                        const Arrays a = arrays();
                                                        varno::buffer storage;
                                                        for (long i = 0; i < n; ++i) {
                                                            auto built = build(std::move(storage), a);
                                                            if (!built) std::abort();
                                                            sink = built->bytes()[7];
                                                            storage = std::move(*built);
                                                        }
                                                    }},
                                                   {"C", [](long n) {
                                                        VarnoBuffer b{};
                                                        const Records m;
                                                        for (long i = 0; i < n; ++i) {
                                                            write_in_c(b, m);
                                                            sink = b.data[7];
                                                        }
                                                        std::free(b.data);
                                                    }}});
}

void array8_in_memory() {
    // The array's bytes, and the storage they are written into, 2 KiB apart
    // modulo 4 KiB: no anchor's copy at a slow distance.
    static std::vector<CARD8> arena(4 * 4096 + VarnoBufferCapacity);
    const auto base = reinterpret_cast<std::uintptr_t>(arena.data());
    CARD8* const payload = arena.data() + (4096 - base % 4096);
    CARD8* const storage = payload + 4096 + 2048 - 8;  // the bytes land 8 in: header, count
    std::fill(payload, payload + 8000, CARD8{0x61});
    const auto write_and_read = [=]<class Api>(Api, long n) {
        // The initialisers are data, size, cursor and count. This storage belongs to the arena,
        // not to malloc, so its size must cover the 8008 bytes of the message: the floor's header
        // write frees and replaces a buffer that is too small.
        VarnoBuffer b{storage, VarnoBufferCapacity, 0, 0};
        const ARRAY8 a{8000, payload};
        const VarnoHeader header{1, 2, 8002};
        Api::write_header(&b, &header);
        for (long i = 0; i < n; ++i) {
            // The header was written once before the loop. Going back to 6 leaves it in place, so
            // the loop times the array alone, once written and once read.
            b.cursor = 6;
            Api::write_array8(&b, &a);
            b.count = b.cursor;
            b.cursor = 6;
            ARRAY8 back;
            if (!Api::read_array8(&b, &back)) std::abort();
            sink = back.data[7999];
            Api::dispose_array8(&back);
        }
    };
    std::vector<Contender> c;
    c.push_back({"varno", [=](long n) { write_and_read(Library{}, n); }});
    c.push_back({"floor", [=](long n) { write_and_read(Floor{}, n); }, 1e300, true});
    c.push_back({"memcpy + malloc", [=](long n) {
                     check_distance(storage + 8, payload, 8000, "ARRAY8 anchor, write");
                     for (long i = 0; i < n; ++i) {
                         std::memcpy(storage + 8, payload, 8000);
                         escape(storage);
                         auto* back = static_cast<CARD8*>(std::malloc(8000));
                         // Tested on the first pass alone, so that the check adds nothing to the
                         // other passes.
                         if (i == 0) check_distance(back, storage + 8, 8000, "ARRAY8 anchor, read");
                         std::memcpy(back, storage + 8, 8000);
                         escape(back);
                         sink = back[7999];
                         std::free(back);
                     }
                 }});
    measure("in memory: ARRAY8 of 8000, write then read", std::move(c));
}

// --copies: the library's copies against the fastest ways to copy the same
// bytes between the same addresses, at 324 distances between destination
// and source modulo 4 KiB (every one of 0-64, every 16th to 4080, 4088-4095:
// the slow distances of a string move lie just above 0 and just below 4096).
// Three operations: an ARRAY8 written into a buffer, an ARRAY8 read out of
// one (the library's fresh storage against malloc, the copy and free), and
// an ARRAYofARRAY8 element written. The ways: one memcpy, memcpy in pieces
// under 2 KiB, and on x86-64 rep movsb. For each length the table gives each
// way's median and worst time over the distances, and the fastest way's
// time (the least of them at each distance) divided by the library's, at
// the median and at the worst distance: 1 is the machine's best.
namespace copies {

struct Ways {
    std::vector<std::vector<double>> ns;  // [way][distance]
};

double median(std::vector<double> values) {
    // nth_element places just the middle value, which is cheaper than a full sort; the vector is
    // taken by value because this reorders it. With an even count the upper middle is used: 4, 1,
    // 3, 2 gives 3. The list must not be empty.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

void one_memcpy(CARD8* to, const CARD8* from, std::size_t n) {
    // An empty asm that claims to change n. The compiler can then assume nothing about the length
    // and has to make a general memcpy call.
    asm("" : "+r"(n));
    std::memcpy(to, from, n);
}
void memcpy_pieces(CARD8* to, const CARD8* from, std::size_t n) {
    while (n != 0) {
        // Pieces of 1984 bytes stay under the length at which memcpy turns to a string move. 8000
        // bytes are copied as four such pieces and one of 64.
        std::size_t part = std::min<std::size_t>(n, 2048 - 64);
        asm("" : "+r"(part));
        std::memcpy(to, from, part);
        n -= part, to += part, from += part;
    }
}
#if defined(__x86_64__)
void rep_movsb(CARD8* to, const CARD8* from, std::size_t n) {
    // The instruction uses up the destination, source and count registers, so all three are listed
    // as both read and written. The memory clobber tells the compiler that bytes have changed
    // behind its back.
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
}
#endif

struct Way {
    const char* name;
    void (*copy)(CARD8*, const CARD8*, std::size_t);
};
const std::vector<Way>& ways() {
    static const std::vector<Way> all {
        {"one memcpy", one_memcpy}, {"memcpy in pieces", memcpy_pieces},
#if defined(__x86_64__)
            {"rep movsb", rep_movsb},
#endif
    };
    return all;
}

std::vector<std::size_t> distances() {
    std::vector<std::size_t> all;
    // 65 distances from 0 to 64, then 251 in steps of 16 from 80 to 4080, then 8 at the top: 324
    // in all. Small steps are spent near 0 and 4096, where the time can change from one byte to
    // the next.
    for (std::size_t d = 0; d <= 64; ++d) all.push_back(d);
    for (std::size_t d = 80; d <= 4080; d += 16) all.push_back(d);
    for (std::size_t d = 4088; d <= 4095; ++d) all.push_back(d);
    return all;
}

// One round of a contender's work, in ns a run.
template <class Work>
double time_once(Work& work, long times) {
    // The work is taken by reference and called directly. A closure that carries a buffer
    // therefore keeps it across the runs, and its body can be inlined into the loop.
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < times; ++i) work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(times) * 1e9;
}

void report(const char* operation, std::size_t length, const std::vector<double>& library,
            const std::vector<std::vector<double>>& by_way) {
    std::vector<double> fastest(library.size(), 1e300), ratio(library.size());
    for (const auto& way : by_way) {
        for (std::size_t i = 0; i < way.size(); ++i) fastest[i] = std::min(fastest[i], way[i]);
    }
    for (std::size_t i = 0; i < library.size(); ++i) ratio[i] = fastest[i] / library[i];
    const auto worst = std::min_element(ratio.begin(), ratio.end());
    const auto at = distances()[static_cast<std::size_t>(worst - ratio.begin())];
    std::printf("%-22s %6zu  library %8.1f / %8.1f", operation, length, median(library),
                *std::max_element(library.begin(), library.end()));
    for (std::size_t w = 0; w < by_way.size(); ++w) {
        std::printf("  %s %8.1f / %8.1f", ways()[w].name, median(by_way[w]),
                    *std::max_element(by_way[w].begin(), by_way[w].end()));
    }
    std::printf("  fastest/library %.2f median, %.2f worst (distance %zu)", median(ratio), *worst, at);
    // Said in words where another way beats the library by a tenth or more
    // at the median: a plan that chose wrongly, or a piece of a wrong size.
    // Only from 2 KiB, where the copy outweighs the rest of the operation
    // (the count, the room check, the call), which the ways do not do.
    std::size_t best_way = 0;
    for (std::size_t w = 1; w < by_way.size(); ++w) {
        if (median(by_way[w]) < median(by_way[best_way])) best_way = w;
    }
    if (length >= 2048 && !by_way.empty() && median(by_way[best_way]) * 1.1 < median(library)) {
        std::printf("  slower than %s", best_way == 0 ? "plain memcpy" : ways()[best_way].name);
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace copies

// Times the library's operation and every way's at each distance, and
// reports them: library(distance) and way(copy, distance) give the work.
// Templates all through: the work is inlined into the timing loop, as a
// caller's copy would be, with no indirect call to weigh on short copies.
template <class Library, class WayWork>
void sweep(const char* operation, std::size_t length, const Library& library, const WayWork& way) {
    using namespace copies;
    const long times = std::max(16L, static_cast<long>(1000000 / length));
    std::vector<double> library_ns;
    std::vector<std::vector<double>> way_ns(ways().size());
    for (const std::size_t distance : distances()) {
        // The contenders take turns round after round, each keeping its
        // best, so that a noisy spell falls on all of them alike.
        auto library_work = library(distance);
        std::vector<decltype(way(ways()[0].copy, distance))> way_work;
        for (const auto& each : ways()) way_work.push_back(way(each.copy, distance));
        double library_best = 1e300;
        std::vector<double> way_best(ways().size(), 1e300);
        for (int r = 0; r < rounds; ++r) {
            library_best = std::min(library_best, time_once(library_work, times));
            for (std::size_t w = 0; w < ways().size(); ++w)
                way_best[w] = std::min(way_best[w], time_once(way_work[w], times));
        }
        library_ns.push_back(library_best);
        for (std::size_t w = 0; w < ways().size(); ++w) way_ns[w].push_back(way_best[w]);
    }
    report(operation, length, library_ns, way_ns);
}

void copy_sweep(std::vector<std::size_t> lengths) {
    using namespace copies;
    // By default the usual lengths and the bounds of the plan in force,
    // either side of each: where a wrong plan would show first.
    const varno::CopyPlan plan = varno::copy_plan_for(varno::cpu_info());
    std::printf("# the plan for this CPU: pieces above %zu bytes, at every distance below %zu, near the source %s\n",
                plan.pieces_above, plan.pieces_below, plan.pieces_near_source ? "yes" : "no");
    std::fflush(stdout);
    if (lengths.empty()) {
        lengths = {65, 2000, 8000, 65535};
        for (const std::size_t bound : {plan.pieces_above, plan.pieces_below}) {
            if (bound > 1 && bound < 65535) lengths.insert(lengths.end(), {bound, bound + 1});
        }
        std::sort(lengths.begin(), lengths.end());
        lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    }
    std::printf("# operation length: ns median / worst over %zu distances, each way; fastest way / library\n",
                distances().size());
    std::vector<CARD8> arena(3 * 4096 + 3 * 65536 + 64);
    const auto base = reinterpret_cast<std::uintptr_t>(arena.data());
    CARD8* const source = arena.data() + (4096 - base % 4096);  // page-aligned
    CARD8* const target = source + 2 * 65536 + 4096;            // page-aligned too
    std::fill(source, source + 65536, CARD8{0x61});
    using Copy = void (*)(CARD8*, const CARD8*, std::size_t);
    for (const std::size_t length : lengths) {
        const auto count = static_cast<CARD16>(length);
        // ARRAY8 write: the bytes land at the storage's start + 8 (6 of
        // header and 2 of count), distance bytes past a page.
        sweep(
            "ARRAY8 write", length,
            [&](std::size_t distance) {
                CARD8* const storage = target + distance - 8;
                return [=, b = VarnoBuffer{storage, static_cast<int32_t>(length + 8), 6, 0},
                        a = ARRAY8{count, source}]() mutable {
                    b.cursor = 6;
                    VarnoWriteARRAY8(&b, &a);
                    escape(storage);
                };
            },
            [&](Copy copy, std::size_t distance) {
                CARD8* const to = target + distance;
                return [=] {
                    copy(to, source, length);
                    escape(to);
                };
            });
        // ARRAY8 read: from a buffer whose array lies distance bytes past a
        // page, into fresh storage; the ways allocate, copy and free as well.
        sweep(
            "ARRAY8 read", length,
            [&](std::size_t distance) {
                CARD8* const storage = target + distance - 8;
                storage[6] = static_cast<CARD8>(count >> 8);
                storage[7] = static_cast<CARD8>(count);
                return [=, b = VarnoBuffer{storage, static_cast<int32_t>(length + 8), 6,
                                           static_cast<int32_t>(length + 8)}]() mutable {
                    b.cursor = 6;
                    ARRAY8 out{};
                    VarnoReadARRAY8(&b, &out);
                    escape(out.data);
                    VarnoDisposeARRAY8(&out);
                };
            },
            [&](Copy copy, std::size_t distance) {
                const CARD8* const from = target + distance;
                return [=] {
                    auto* out = static_cast<CARD8*>(std::malloc(length));
                    copy(out, from, length);
                    escape(out);
                    std::free(out);
                };
            });
        // An ARRAYofARRAY8 of one element: its bytes land at + 9.
        sweep(
            "ARRAYofARRAY8 element", length,
            [&](std::size_t distance) {
                CARD8* const storage = target + distance - 9;
                return [=, b = VarnoBuffer{storage, static_cast<int32_t>(length + 9), 6, 0},
                        element = ARRAY8{count, source}]() mutable {
                    b.cursor = 6;
                    const ARRAYofARRAY8 list{1, &element};
                    VarnoWriteARRAYofARRAY8(&b, &list);
                    escape(storage);
                };
            },
            [&](Copy copy, std::size_t distance) {
                CARD8* const to = target + distance;
                return [=] {
                    copy(to, source, length);
                    escape(to);
                };
            });
    }
}

// --lookups: what a DES round's latency is made of on this machine. Each
// step's table indices are bytes of the step before's result, so the steps
// form one chain: one to four lookups from one word, their results XORed
// together (the tree's shape kept with empty asm, or the compiler makes one
// serial chain of it), and the round of the library's block transform, eight
// lookups from the half and its copy turned by 4.
std::uint32_t kept(std::uint32_t v) {
    // The asm ties v to a register at this point, so the compiler cannot regroup the XORs or ORs
    // around it. It adds no instruction of its own.
    asm("" : "+r"(v));
    return v;
}

void lookup_latency() {
    // Static, so that the lambdas below can use the tables without capturing them.
    static std::array<std::array<std::uint32_t, 256>, 8> t;
    std::uint32_t seed = 0x12345678;
    for (auto& table : t) {
        // Fills the tables from a simple generator with a fixed start, so they hold the same
        // values in each run. They only have to spread the following indices over the table; they
        // are not DES tables.
        for (auto& entry : table) entry = seed = seed * 1664525 + 1013904223;
    }
    constexpr long steps = 4000000;
    const auto per_step = [](auto&& step) {
        double best = 1e300;
        for (int r = 0; r < rounds; ++r) {
            std::uint32_t x = 1, y = 2, k = 3;
            const auto start = std::chrono::steady_clock::now();
            for (long i = 0; i < steps; ++i) {
                // The step reads y and writes the new y, so the next lookup address is unknown
                // until this one's result is there. The processor cannot overlap the steps, and
                // the time divided by their number is the latency of one.
                step(x, y, k);
                // Changes the key word between steps, so the chain does not settle into a short
                // cycle with a constant. The addition wraps modulo 2 to the 32nd and does not wait
                // for the lookups.
                k += 0x9e3779b9;
            }
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            sink = x + y;
        }
        return best / steps * 1e9;
    };
    using W = std::uint32_t;
    const double one = per_step([](W&, W& y, W k) { y = k ^ t[0][y & 0xff]; });
    const double two = per_step([](W&, W& y, W k) { y = kept(k ^ t[0][y & 0xff]) ^ t[1][(y >> 8) & 0xff]; });
    const double three =
        per_step([](W&, W& y, W k) { y = kept(k ^ t[0][y & 0xff]) ^ kept(t[1][(y >> 8) & 0xff] ^ t[3][y >> 24]); });
    // The four lookups take their indices from the four bytes of y and can start together. They
    // are then joined as two pairs, so the chain passes through fewer XORs than if they were added
    // in one after the other.
    const double four = per_step([](W&, W& y, W k) {
        y = kept(kept(k ^ t[0][y & 0xff]) ^ kept(t[1][(y >> 8) & 0xff] ^ t[3][y >> 24])) ^ t[2][(y >> 16) & 0xff];
    });
    // The shape of a Feistel round: the old y becomes x, and the new y is the old x combined with
    // eight lookups on y. u serves the even tables and v, turned by 4 bits, the odd ones, so the
    // two groups can load side by side.
    const double round = per_step([](W& x, W& y, W k) {
        const W u = y ^ k;
        const W v = std::rotr(y ^ (k * 3), 4);
        const W a = kept(t[0][u & 0xff] | t[2][(u >> 8) & 0xff]) | kept(t[4][(u >> 16) & 0xff] | t[6][u >> 24]);
        const W c = kept(t[1][v & 0xff] | t[3][(v >> 8) & 0xff]) | kept(t[5][(v >> 16) & 0xff] | t[7][v >> 24]);
        // a goes in first and c last, with kept holding that order. Both still depend on y alone,
        // so the round waits for its lookups and then for these two steps.
        const W next = kept(x ^ a) ^ c;
        x = y;
        y = next;
    });
    std::printf("ns a step: 1 lookup %.2f, 2 lookups %.2f, 3 lookups %.2f, 4 lookups %.2f, a DES round (8) %.2f\n", one,
                two, three, four, round);
}

#ifdef VARNO_BENCH_GENERATED
// ---- Generated code against the same calls by hand --------------------------
// The code varno generate writes from examples/clock.schema against the
// same library calls written by hand, with the same checks: encode and
// decode of a TimeRequest and a TimeAnswer, in C and in C++.

namespace generated {

constexpr CARD8 zone[] = {'E', 'u', 'r', 'o', 'p', 'e', '/', 'O', 's', 'l', 'o'};
const std::array<std::span<const CARD8>, 3> zones{std::span<const CARD8>(zone, 3), std::span<const CARD8>(zone, 6),
                                                  std::span<const CARD8>(zone)};

// By hand: the header's length counted, a message too long for it refused and
// one longer than the library's buffer given storage of its own (as the
// generated encode does: both messages may be), each field written and read
// through the library, the opcode, version and length checked, bytes after
// the last field refused, the arrays disposed of.
bool hand_room(VarnoBuffer& b, int size) {
    if (size > VARNO_HEADER_SIZE + 65535) return false;
    if (size > VarnoBufferCapacity && b.size < size) {
        auto* storage = static_cast<CARD8*>(std::malloc(static_cast<std::size_t>(size)));
        if (storage == nullptr) return false;
        std::free(b.data);
        b = {storage, size, 0, 0};
    }
    return true;
}

bool hand_c_request(VarnoBuffer& b, const ARRAY8& zone_record) {
    const int length = 4 + 2 + zone_record.length;
    if (!hand_room(b, VARNO_HEADER_SIZE + length)) return false;
    const VarnoHeader header{1, 1, static_cast<CARD16>(length)};
    if (!(VarnoWriteHeader(&b, &header) && VarnoWriteCARD32(&b, 7) && VarnoWriteARRAY8(&b, &zone_record))) return false;
    VarnoBuffer view{b.data, b.cursor, 0, b.cursor};
    VarnoHeader got{};
    CARD32 serial = 0;
    ARRAY8 read_zone{};
    const bool ok = VarnoReadHeader(&view, &got) && got.opcode == 1 && got.version == 1 &&
                    got.length == VarnoReadRemaining(&view) && VarnoReadCARD32(&view, &serial) &&
                    VarnoReadARRAY8(&view, &read_zone) && VarnoReadRemaining(&view) == 0;
    sink = (serial + read_zone.length);
    VarnoDisposeARRAY8(&read_zone);
    return ok;
}

bool hand_c_answer(VarnoBuffer& b, const ARRAYofARRAY8& list) {
    int length = 4 + 4 + 1;
    for (int i = 0; i < list.length; ++i) length += 2 + list.data[i].length;
    if (!hand_room(b, VARNO_HEADER_SIZE + length)) return false;
    const VarnoHeader header{1, 2, static_cast<CARD16>(length)};
    if (!(VarnoWriteHeader(&b, &header) && VarnoWriteCARD32(&b, 7) && VarnoWriteCARD32(&b, 45296) &&
          VarnoWriteARRAYofARRAY8(&b, &list))) {
        return false;
    }
    VarnoBuffer view{b.data, b.cursor, 0, b.cursor};
    VarnoHeader got{};
    CARD32 serial = 0, seconds = 0;
    ARRAYofARRAY8 read_list{};
    const bool ok = VarnoReadHeader(&view, &got) && got.opcode == 2 && got.version == 1 &&
                    got.length == VarnoReadRemaining(&view) && VarnoReadCARD32(&view, &serial) &&
                    VarnoReadCARD32(&view, &seconds) && VarnoReadARRAYofARRAY8(&view, &read_list) &&
                    VarnoReadRemaining(&view) == 0;
    sink = (serial + seconds + read_list.length);
    VarnoDisposeARRAYofARRAY8(&read_list);
    return ok;
}

std::vector<Contender> in_c() {
    std::vector<Contender> c;
    c.push_back(
        {"generated", [](long n) {
             clock_TimeRequest_ request{7, {}};
             clock_TimeAnswer_ answer{7, 45296, {}};
             if (!(VarnoAllocARRAY8(&request.zone_, sizeof zone) && VarnoAllocARRAYofARRAY8(&answer.zones_, 3))) {
                 std::abort();
             }
             std::copy(std::begin(zone), std::end(zone), request.zone_.data);
             for (std::size_t i = 0; i < zones.size(); ++i) {
                 if (!VarnoAllocARRAY8(&answer.zones_.data[i], static_cast<int32_t>(zones[i].size()))) std::abort();
                 std::copy(zones[i].begin(), zones[i].end(), answer.zones_.data[i].data);
             }
             VarnoBuffer b{};
             for (long i = 0; i < n; ++i) {
                 clock_TimeRequest_ got_request{};
                 clock_TimeAnswer_ got_answer{};
                 if (clock_TimeRequest_encode_(&request, &b) != clock_ok) std::abort();
                 b.count = b.cursor;
                 if (clock_TimeRequest_decode_(&b, &got_request) != clock_ok) std::abort();
                 sink = (got_request.serial_ + got_request.zone_.length);
                 clock_TimeRequest_dispose_(&got_request);
                 if (clock_TimeAnswer_encode_(&answer, &b) != clock_ok) std::abort();
                 b.count = b.cursor;
                 if (clock_TimeAnswer_decode_(&b, &got_answer) != clock_ok) std::abort();
                 sink = (got_answer.serial_ + got_answer.seconds_ + got_answer.zones_.length);
                 clock_TimeAnswer_dispose_(&got_answer);
             }
             std::free(b.data);
             clock_TimeRequest_dispose_(&request);
             clock_TimeAnswer_dispose_(&answer);
         }});
    c.push_back({"by hand", [](long n) {
                     ARRAY8 zone_record{};
                     ARRAYofARRAY8 list{};
                     if (!(VarnoAllocARRAY8(&zone_record, sizeof zone) && VarnoAllocARRAYofARRAY8(&list, 3)))
                         std::abort();
                     std::copy(std::begin(zone), std::end(zone), zone_record.data);
                     for (std::size_t i = 0; i < zones.size(); ++i) {
                         if (!VarnoAllocARRAY8(&list.data[i], static_cast<int32_t>(zones[i].size()))) std::abort();
                         std::copy(zones[i].begin(), zones[i].end(), list.data[i].data);
                     }
                     VarnoBuffer b{};
                     for (long i = 0; i < n; ++i) {
                         if (!hand_c_request(b, zone_record) || !hand_c_answer(b, list)) std::abort();
                     }
                     std::free(b.data);
                     VarnoDisposeARRAY8(&zone_record);
                     VarnoDisposeARRAYofARRAY8(&list);
                 }});
    return c;
}

// Each datagram read as the message it is expected to be (decode_as), as
// the hand-written side reads it: no dispatch by opcode.
Contender generated_expected() {
    return {"generated", [](long n) {
                clock_::TimeRequest_ request{7, varno::array8::make(std::span<const CARD8>(zone)).value()};
                clock_::TimeAnswer_ answer{7, 45296, varno::array_of_array8::make(zones).value()};
                for (long i = 0; i < n; ++i) {
                    const auto sent_request = clock_::encode(request);
                    if (!sent_request) std::abort();
                    const auto r = clock_::decode_as<clock_::TimeRequest_>(sent_request->bytes());
                    if (!r) std::abort();
                    sink = (r->serial_ + r->zone_.size());
                    const auto sent_answer = clock_::encode(answer);
                    if (!sent_answer) std::abort();
                    const auto a = clock_::decode_as<clock_::TimeAnswer_>(sent_answer->bytes());
                    if (!a) std::abort();
                    sink = (a->serial_ + a->seconds_ + a->zones_.size());
                }
            }};
}

std::vector<Contender> in_cxx() {
    std::vector<Contender> c;
    c.push_back({"generated", [](long n) {
                     clock_::TimeRequest_ request{7, varno::array8::make(std::span<const CARD8>(zone)).value()};
                     clock_::TimeAnswer_ answer{7, 45296, varno::array_of_array8::make(zones).value()};
                     for (long i = 0; i < n; ++i) {
                         const auto sent_request = clock_::encode(request);
                         if (!sent_request) std::abort();
                         const auto got_request = clock_::decode(sent_request->bytes());
                         if (!got_request) std::abort();
                         const auto& r = *got_request->get_if<clock_::TimeRequest_>();
                         sink = (r.serial_ + r.zone_.size());
                         const auto sent_answer = clock_::encode(answer);
                         if (!sent_answer) std::abort();
                         const auto got_answer = clock_::decode(sent_answer->bytes());
                         if (!got_answer) std::abort();
                         const auto& a = *got_answer->get_if<clock_::TimeAnswer_>();
                         sink = (a.serial_ + a.seconds_ + a.zones_.size());
                     }
                 }});
    c.push_back({"by hand", [](long n) {
                     const auto zone_array = varno::array8::make(std::span<const CARD8>(zone)).value();
                     const auto list = varno::array_of_array8::make(zones).value();
                     for (long i = 0; i < n; ++i) {
                         const auto sent_request = varno::message(1, 1).card32(7).array8(zone_array).finish();
                         if (!sent_request) std::abort();
                         const auto bytes = sent_request->bytes();
                         auto reader = varno::parse_borrowed(bytes);
                         if (!reader || reader->header().opcode != 1 || reader->header().version != 1 ||
                             !reader->length_matches()) {
                             std::abort();
                         }
                         const auto serial = reader->card32();
                         const auto got_zone = reader->array8();
                         if (!serial || !got_zone || reader->remaining() != 0) std::abort();
                         sink = (*serial + got_zone->size());
                         const auto sent_answer =
                             varno::message(1, 2).card32(7).card32(45296).array_of_array8(list).finish();
                         if (!sent_answer) std::abort();
                         const auto answer_bytes = sent_answer->bytes();
                         auto answer = varno::parse_borrowed(answer_bytes);
                         if (!answer || answer->header().opcode != 2 || answer->header().version != 1 ||
                             !answer->length_matches()) {
                             std::abort();
                         }
                         const auto answer_serial = answer->card32();
                         const auto seconds = answer->card32();
                         const auto got_zones = answer->array_of_array8();
                         if (!answer_serial || !seconds || !got_zones || answer->remaining() != 0) std::abort();
                         sink = (*answer_serial + *seconds + got_zones->size());
                     }
                 }});
    return c;
}

}  // namespace generated

void generated_code() {
    measure("generated C: clock request + answer, both ways", generated::in_c());
    measure("generated C++: clock request + answer, both ways", generated::in_cxx());
    {
        auto expected = generated::in_cxx();
        expected[0] = generated::generated_expected();
        measure("generated C++, decode_as: request + answer", expected);
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // --sizes: message-path time against message size, as columns for a plot.
    if (argc == 5 && std::strcmp(argv[1], "--count") == 0) {
        count_only = {argv[2], argv[3], std::max(1L, std::atol(argv[4]))};
    }
    const bool sizes = argc > 1 && std::strcmp(argv[1], "--sizes") == 0;
    const bool copies = argc > 1 && std::strcmp(argv[1], "--copies") == 0;
    const bool lookups = argc > 1 && std::strcmp(argv[1], "--lookups") == 0;
    const bool cpp_only = argc > 1 && std::strcmp(argv[1], "--cpp") == 0;
    const bool generated_only = argc > 1 && std::strcmp(argv[1], "--generated") == 0;
    const int option = int{sizes || copies || lookups || cpp_only || generated_only};
    if (count_only.times == 0) print_machine();
    if (count_only.times == 0 && argc > 1 + option) rounds = std::max(1, std::atoi(argv[1 + option]));
    if (copies) {
        rounds = argc > 2 ? rounds : 3;
        std::vector<std::size_t> lengths;
        for (int i = 3; i < argc; ++i) {
            lengths.push_back(std::clamp<std::size_t>(std::strtoul(argv[i], nullptr, 10), 1, 65535));
        }
        copy_sweep(lengths);
        return 0;
    }
    if (lookups) {
        lookup_latency();
        return 0;
    }
    if (cpp_only) {
        message_in_cpp();
        return 0;
    }
#ifdef VARNO_BENCH_GENERATED
    if (generated_only) {
        generated_code();
        return 0;
    }
#endif
    if (sizes) {
        quiet = true;
        std::printf("# bytes  varno_ns  raw_syscalls_ns\n");
        for (const std::size_t message : {16u, 64u, 256u, 512u, 1024u, 1400u, 2048u, 3072u, 4096u, 6144u, 8192u}) {
            const auto best = ping_pong(message - 8);
            std::printf("%zu %.1f %.1f\n", message, best[0] * 1e9, best[1] * 1e9);
            std::fflush(stdout);
        }
        return 0;
    }
    std::printf("library compiled by %s\n", VARNO_BENCH_FLAGS);
#ifdef VARNO_BENCH_STATIC_LTO
    // Linked with -flto against the archive's bytecode: the calls inlined.
    message_line = "in memory: the 96-byte message, static -flto link";
    message_in_memory();
    return 0;
#endif
    des_latency(true);
    des_latency(false);
    key_schedule();
    for (const std::size_t size : {std::size_t{8}, std::size_t{16}, std::size_t{65536}}) {
        wrapping(size, true);
        wrapping(size, false);
    }
    for (const std::size_t message : {std::size_t{64}, std::size_t{512}, std::size_t{1400}, std::size_t{8192}})
        ping_pong(message - 8);
    message_in_memory();
    array8_in_memory();
    message_in_cpp();
#ifdef VARNO_BENCH_GENERATED
    generated_code();
#endif
}
