// SPDX-License-Identifier: MIT
// varno_ciphers: the two DES implementations side by side, with OpenSSL and
// Nettle, in one process: both built as the library builds them and linked
// the same way (statically), so that only the cipher differs. The
// contenders of each line take turns round after round; each one's best
// round counts. Ratios are constant-time time / table time.
//
//   varno_ciphers [ROUNDS]       the table of times
//   varno_ciphers --dudect [N]   a timing-leak test (dudect's method): N
//                                wraps of 8 bytes under one fixed key and
//                                under fresh random keys, interleaved at
//                                random, and Welch's t between the two
//                                classes' times, for each cipher; |t| above
//                                4.5 says the time depends on the key

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "des.hpp"
#include "machine.hpp"
#include "wrap.hpp"

#ifdef VARNO_BENCH_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED  // its DES is the rival
#include <openssl/des.h>
#endif
#ifdef VARNO_BENCH_NETTLE
#include <nettle/cbc.h>
#include <nettle/des.h>
#endif

namespace {

using Table = varno::Des<varno::TableLookups>;
using Constant = varno::Des<varno::ConstantTime>;

// Compares a table-driven DES with a constant-time one, either by speed or by whether the time
// depends on the key. For speed, small factories build contenders whose lambdas do n units of
// work; table_of_times groups them by line and measure runs them in turns and prints each one's
// best time. For the key test, dudect times single wraps under fixed and random keys and feeds two
// Welch accumulators. Both paths store a result byte in the volatile sink, so the work cannot be
// dropped. main picks the path and sets rounds before anything is measured.
int rounds = 7;
volatile std::uint8_t sink;

struct Contender {
    std::string name;
    std::function<void(long)> run;  // n units of work
    double best = 1e300;
};

// ns a unit for each contender, taking turns.
void measure(const char* line, std::vector<Contender> contenders, long units) {
    for (int r = 0; r < rounds; ++r) {
        for (auto& c : contenders) {
            const auto start = std::chrono::steady_clock::now();
            c.run(units);
            const double ns = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e9;
            c.best = std::min(c.best, ns / static_cast<double>(units));
        }
    }
    std::printf("%-44s", line);
    for (const auto& c : contenders) std::printf("  %s %10.1f ns", c.name.c_str(), c.best);
    // The ratio relies on the order of the list: the table cipher at index 0 and the constant-time
    // one at index 1, with rivals after them. Times of 200 ns and 500 ns print 2.50.
    std::printf("  constant-time / table %.2f\n", contenders[1].best / contenders[0].best);
    std::fflush(stdout);
}

std::vector<CARD8> key_bytes(int i) {
    std::vector<CARD8> key(8);
    // A fixed key for a small number i, reduced modulo 256. For i = 1 the first bytes are 38 and
    // 49; for i = 9 the first is 334, stored as 78.
    for (int b = 0; b < 8; ++b) key[static_cast<std::size_t>(b)] = static_cast<CARD8>(i * 37 + b * 11 + 1);
    return key;
}

template <class Cipher, bool encrypt>
Contender block(const char* name) {
    return {name, [](long n) {
                VarnoAuthSchedule s;
                Cipher::key_setup(key_bytes(1).data(), s);
                CARD8 b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                for (long i = 0; i < n; ++i) {
                    if constexpr (encrypt) {
                        // The block is encrypted in place, so a step cannot start before the last
                        // one has finished, and the time per unit is latency.
                        Cipher::encrypt_block(b, b, s);
                    } else {
                        Cipher::decrypt_block(b, b, s);
                    }
                }
                sink = b[0];
            }};
}

template <class Cipher>
Contender setup(const char* name) {
    return {name, [](long n) {
                VarnoAuthSchedule s;
                std::vector<CARD8> key = key_bytes(2);
                for (long i = 0; i < n; ++i) {
                    // Changes the key from one setup to the next, so the schedule cannot be
                    // computed once and reused. The values repeat after 256 units.
                    key[0] = static_cast<CARD8>(i);
                    Cipher::key_setup(key.data(), s);
                }
                sink = static_cast<std::uint8_t>(s.data[31]);
            }};
}

// Whole wraps and unwraps as VarnoWrap and VarnoUnwrap make them.
template <class Cipher, bool wrap>
Contender wrapping(const char* name, std::size_t bytes) {
    return {name, [bytes](long n) {
                std::vector<CARD8> in(bytes, 0x5a), out(bytes);
                std::vector<CARD8> key = key_bytes(3);
                for (long i = 0; i < n; ++i) {
                    key[1] = static_cast<CARD8>(i);
                    if constexpr (wrap) {
                        varno::wrapping::wrap<Cipher>(in.data(), key.data(), out.data(), static_cast<int32_t>(bytes));
                    } else {
                        varno::wrapping::unwrap<Cipher>(in.data(), key.data(), out.data(), static_cast<int32_t>(bytes));
                    }
                }
                sink = out[0];
            }};
}

void add_rivals(std::vector<Contender>& c, std::size_t bytes, bool wrap) {
#ifdef VARNO_BENCH_OPENSSL
    // Same key bytes, same input and the same change of key[1] as in wrapping, with the key set up
    // again for each unit, so that the rivals' times cover the same work as the library's wrap or
    // unwrap.
    c.push_back({"openssl", [bytes, wrap](long n) {
                     std::vector<CARD8> in(bytes, 0x5a), out(bytes);
                     std::vector<CARD8> key = key_bytes(3);
                     for (long i = 0; i < n; ++i) {
                         key[1] = static_cast<CARD8>(i);
                         DES_key_schedule s;
                         DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(key.data()), &s);
                         // Zeroed for each unit because DES_ncbc_encrypt leaves the last
                         // ciphertext block in iv.
                         DES_cblock iv{};
                         DES_ncbc_encrypt(in.data(), out.data(), static_cast<long>(bytes), &s, &iv,
                                          wrap ? DES_ENCRYPT : DES_DECRYPT);
                     }
                     sink = out[0];
                 }});
#endif
#ifdef VARNO_BENCH_NETTLE
    c.push_back({"nettle", [bytes, wrap](long n) {
                     std::vector<CARD8> in(bytes, 0x5a), out(bytes);
                     std::vector<CARD8> key = key_bytes(3);
                     for (long i = 0; i < n; ++i) {
                         key[1] = static_cast<CARD8>(i);
                         des_ctx s;
                         des_set_key(&s, key.data());
                         std::uint8_t iv[8] = {};
                         if (wrap) {
                             // Nettle takes the destination before the source, the reverse of the
                             // OpenSSL call above.
                             cbc_encrypt(&s, reinterpret_cast<nettle_cipher_func*>(des_encrypt), 8, iv, bytes,
                                         out.data(), in.data());
                         } else {
                             cbc_decrypt(&s, reinterpret_cast<nettle_cipher_func*>(des_decrypt), 8, iv, bytes,
                                         out.data(), in.data());
                         }
                     }
                     sink = out[0];
                 }});
#endif
    (void)c, (void)bytes, (void)wrap;
}

void table_of_times() {
    measure("DES encrypt, one block fed back (latency)",
            {block<Table, true>("table"), block<Constant, true>("constant-time")}, 200000);
    measure("DES decrypt, one block fed back (latency)",
            {block<Table, false>("table"), block<Constant, false>("constant-time")}, 200000);
    measure("key schedule", {setup<Table>("table"), setup<Constant>("constant-time")}, 200000);
    for (const std::size_t bytes : {std::size_t{8}, std::size_t{16}, std::size_t{65536}}) {
        // Keeps the rounds short at both ends of the range: 40 units of 65536 bytes are about 2.6
        // MB, and 100000 units of 8 bytes are 800 kB.
        const long units = bytes > 1000 ? 40 : 100000;
        for (const bool wrap : {true, false}) {
            std::vector<Contender> c;
            if (wrap) {
                c = {wrapping<Table, true>("table", bytes), wrapping<Constant, true>("constant-time", bytes)};
            } else {
                c = {wrapping<Table, false>("table", bytes), wrapping<Constant, false>("constant-time", bytes)};
            }
            add_rivals(c, bytes, wrap);
            const std::string line = std::string(wrap ? "wrap of " : "unwrap of ") + std::to_string(bytes) + " bytes";
            measure(line.c_str(), std::move(c), units);
        }
    }
    // The long unwrap on each batch width this CPU runs.
    const std::size_t widest = varno::widest_sliced_batch();
    for (const std::size_t width : {std::size_t{64}, std::size_t{256}, std::size_t{512}}) {
        if (width > widest) continue;
        // A setting shared by the whole process, so it has to be in place before measure runs and
        // is put back to the widest value after the loop.
        varno::sliced_batch = width;
        const std::string line = "unwrap of 65536 bytes, " + std::to_string(width) + "-block batches";
        measure(line.c_str(), {wrapping<Table, false>("table", 65536), wrapping<Constant, false>("constant-time", 65536)},
                40);
    }
    varno::sliced_batch = widest;
}

// ---- dudect ----------------------------------------------------------------

struct Welch {
    double n = 0, mean = 0, m2 = 0;
    // Updates mean and squared deviations in one pass, without keeping the samples. After 2 and
    // then 4, mean is 3 and m2 is 2 * (4 - 3) = 2, so variance gives 2. The second factor must use
    // the mean after its update.
    void add(double x) {
        n += 1;
        const double d = x - mean;
        mean += d / n;
        m2 += d * (x - mean);
    }
    double variance() const { return m2 / (n - 1); }
};

template <class Cipher>
double dudect(long samples) {
    std::mt19937_64 random(42);
    std::vector<CARD8> fixed = key_bytes(9), key(8), in(8, 0), out(8);
    std::vector<std::uint8_t> classes(static_cast<std::size_t>(samples));
    std::vector<double> times(static_cast<std::size_t>(samples));
    // Keys and classes are drawn before the timing loop, so the cost of the random generator stays
    // out of it. Both classes read their key from a vector of its own, so they differ in the key's
    // value and not in how it is fetched.
    std::vector<std::vector<CARD8>> keys(static_cast<std::size_t>(samples), std::vector<CARD8>(8));
    for (long i = 0; i < samples; ++i) {
        auto& k = keys[static_cast<std::size_t>(i)];
        classes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(random() & 1);
        if (classes[static_cast<std::size_t>(i)] == 0) {
            k = fixed;
        } else {
            for (auto& b : k) b = static_cast<CARD8>(random());
        }
    }
    for (long i = 0; i < samples; ++i) {
        const auto& k = keys[static_cast<std::size_t>(i)];
        const auto start = std::chrono::steady_clock::now();
        varno::wrapping::wrap<Cipher>(in.data(), k.data(), out.data(), 8);
        times[static_cast<std::size_t>(i)] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e9;
        sink = out[0];
    }
    // Cropped at the 90th percentile of all times, as dudect crops, so that
    // interrupts and other tails do not swamp the test.
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    // With 1000 samples this is element 900 of the sorted times. Samples equal to it are kept, and
    // slower ones are left out of both classes alike.
    const double crop = sorted[sorted.size() * 9 / 10];
    Welch a, b;
    for (long i = 0; i < samples; ++i) {
        const double t = times[static_cast<std::size_t>(i)];
        if (t > crop) continue;
        (classes[static_cast<std::size_t>(i)] == 0 ? a : b).add(t);
    }
    // The difference of the means over its standard error. A negative t means that the fixed key
    // ran faster than the random ones; the size of t is what counts for the test.
    return (a.mean - b.mean) / std::sqrt(a.variance() / a.n + b.variance() / b.n);
}

}  // namespace

int main(int argc, char** argv) {
    print_machine();
    if (argc > 1 && std::strcmp(argv[1], "--dudect") == 0) {
        // At least 1000 samples, so that both classes have enough values left after cropping for a
        // variance. Text that is not a number reads as 0 and is raised to 1000.
        const long samples = argc > 2 ? std::max(1000L, std::atol(argv[2])) : 1000000;
        std::printf("wrap of 8 bytes, fixed key against random keys, %ld samples: Welch's t\n", samples);
        std::printf("table          t = %7.2f\n", dudect<Table>(samples));
        std::printf("constant-time  t = %7.2f\n", dudect<Constant>(samples));
        return 0;
    }
    if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
    table_of_times();
}
