// SPDX-License-Identifier: MIT
// DES blocks, key setup and wrapping: this library against OpenSSL's and
// Nettle's DES, where they are built in.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "varno.h"

#ifdef VARNO_BENCH_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#endif
#ifdef VARNO_BENCH_NETTLE
#include <nettle/des.h>
#endif

namespace {

// Times DES block encryption, key setup and wrapping under Google Benchmark, first for this
// library and then for OpenSSL and Nettle where their macros are defined. The contenders start
// from the one key below, so they work on the same bytes. Block loops encrypt in place, which
// makes a pass wait for the result of the one before, while key loops change one byte of a private
// copy between passes. A function takes part through its BENCHMARK line, and DoNotOptimize keeps
// its results from being optimised away.
constexpr std::array<CARD8, 8> key{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

void BM_Varno_EncryptBlock(benchmark::State& state) {
    VarnoAuthSchedule schedule;
    _VarnoAuthSetup(key.data(), &schedule);
    std::array<CARD8, 8> block{};
    for (auto _ : state) {
        // The schedule is set up once, outside the timed loop. Input and output are the same
        // block, so the passes form a chain and the figure is the latency of one block.
        _VarnoAuthDoIt(block.data(), block.data(), &schedule, 1);
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8);
}
BENCHMARK(BM_Varno_EncryptBlock);

void BM_Varno_KeySetup(benchmark::State& state) {
    VarnoAuthSchedule schedule;
    std::array<CARD8, 8> k = key;
    for (auto _ : state) {
        _VarnoAuthSetup(k.data(), &schedule);
        benchmark::DoNotOptimize(schedule);
        // Gives the next pass a different key. The byte wraps from 0xff to 0x00, so the keys
        // repeat after 256 passes.
        ++k[7];
    }
}
BENCHMARK(BM_Varno_KeySetup);

void BM_Varno_Wrap(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<CARD8> in(size, 0x5a), out(size);
    for (auto _ : state) {
        VarnoWrap(in.data(), key.data(), out.data(), static_cast<int32_t>(size));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_Varno_Wrap)->Arg(8)->Arg(64)->Arg(1024)->Arg(65536);

#ifdef VARNO_BENCH_OPENSSL
void BM_OpenSsl_EncryptBlock(benchmark::State& state) {
    DES_cblock k;
    std::copy(key.begin(), key.end(), k);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&k, &schedule);
    DES_cblock block{};
    for (auto _ : state) {
        DES_ecb_encrypt(&block, &block, &schedule, DES_ENCRYPT);
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8);
}
BENCHMARK(BM_OpenSsl_EncryptBlock);

void BM_OpenSsl_KeySetup(benchmark::State& state) {
    DES_cblock k;
    std::copy(key.begin(), key.end(), k);
    DES_key_schedule schedule;
    for (auto _ : state) {
        DES_set_key_unchecked(&k, &schedule);
        benchmark::DoNotOptimize(schedule);
        ++k[7];
    }
}
BENCHMARK(BM_OpenSsl_KeySetup);

// The same work as a wrap: expand nothing, set the key up, zero-IV CBC.
void BM_OpenSsl_CbcWithKeySetup(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<CARD8> in(size, 0x5a), out(size);
    DES_cblock k;
    std::copy(key.begin(), key.end(), k);
    for (auto _ : state) {
        DES_key_schedule schedule;
        DES_set_key_unchecked(&k, &schedule);
        DES_cblock iv{};
        // This call writes the last ciphertext block back into iv, which is why iv is zeroed
        // inside the loop: declared outside it, the second pass would chain on from the first.
        DES_ncbc_encrypt(in.data(), out.data(), static_cast<long>(size), &schedule, &iv, DES_ENCRYPT);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_OpenSsl_CbcWithKeySetup)->Arg(8)->Arg(64)->Arg(1024)->Arg(65536);
#endif

#ifdef VARNO_BENCH_NETTLE
void BM_Nettle_EncryptBlock(benchmark::State& state) {
    des_ctx context;
    std::array<CARD8, 8> odd{};
    std::copy(key.begin(), key.end(), odd.begin());
    // Sets the low bit of a byte so that its count of set bits is odd. This key already has that
    // form (0x23 has three bits set), so it comes out unchanged and the contenders still share one
    // key.
    des_fix_parity(8, odd.data(), odd.data());
    des_set_key(&context, odd.data());
    std::array<CARD8, 8> block{};
    for (auto _ : state) {
        des_encrypt(&context, 8, block.data(), block.data());
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8);
}
BENCHMARK(BM_Nettle_EncryptBlock);

void BM_Nettle_KeySetup(benchmark::State& state) {
    des_ctx context;
    std::array<CARD8, 8> k{};
    std::copy(key.begin(), key.end(), k.begin());
    for (auto _ : state) {
        des_set_key(&context, k.data());
        benchmark::DoNotOptimize(context);
        ++k[7];
    }
}
BENCHMARK(BM_Nettle_KeySetup);
#endif

}  // namespace
