// SPDX-License-Identifier: MIT
// The message path without the network: writing a typical message and
// reading it back, arrays included.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "varno.h"

namespace {

// Times writing one message of a number, two arrays and a list of arrays into memory, and reading
// it back. Payload owns the bytes, and write_message lends them to the library as records. Both
// benchmarks use it, the reading one once before its loop, and both free the buffer's storage at
// the end.
struct Payload {
    std::vector<CARD8> name = std::vector<CARD8>(32, 0x61);
    std::vector<ARRAY8> list_items;
    std::vector<std::vector<CARD8>> item_bytes = std::vector<std::vector<CARD8>>(8, std::vector<CARD8>(16, 0x62));
    CARD16 ports[4] = {1, 2, 3, 4};
    Payload() {
        // The items point into item_bytes, so those vectors must not be resized afterwards, and a
        // copied Payload would still point at the original's bytes.
        for (auto& bytes : item_bytes) list_items.push_back({static_cast<CARD16>(bytes.size()), bytes.data()});
    }
};

bool write_message(VarnoBuffer& buffer, Payload& p) {
    const ARRAY8 name{static_cast<CARD16>(p.name.size()), p.name.data()};
    const ARRAY16 ports{4, p.ports};
    const ARRAYofARRAY8 list{static_cast<CARD8>(p.list_items.size()), p.list_items.data()};
    // The bytes after the header: 4 for the number, 2 + 32, 1 + 4 * 2, the list's count, and 2 +
    // 16 for each of 8 items. That makes 192, or 198 with the header.
    const VarnoHeader header{1, 7, 4 + 34 + 9 + 1 + 8 * 18};
    return VarnoWriteHeader(&buffer, &header) && VarnoWriteCARD32(&buffer, 0xdeadbeef) &&
           VarnoWriteARRAY8(&buffer, &name) && VarnoWriteARRAY16(&buffer, &ports) &&
           VarnoWriteARRAYofARRAY8(&buffer, &list);
}

void BM_WriteMessage(benchmark::State& state) {
    Payload payload;
    VarnoBuffer buffer{};
    for (auto _ : state) {
        if (!write_message(buffer, payload)) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(buffer.data);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * buffer.cursor);
    std::free(buffer.data);
}
BENCHMARK(BM_WriteMessage);

void BM_ReadMessage(benchmark::State& state) {
    Payload payload;
    VarnoBuffer buffer{};
    write_message(buffer, payload);
    // Reads stop at count, so it takes the length just written; each pass then rewinds the cursor.
    buffer.count = buffer.cursor;
    for (auto _ : state) {
        buffer.cursor = 0;
        VarnoHeader header;
        CARD32 value;
        ARRAY8 name;
        ARRAY16 ports;
        ARRAYofARRAY8 list;
        if (!(VarnoReadHeader(&buffer, &header) && VarnoReadCARD32(&buffer, &value) &&
              VarnoReadARRAY8(&buffer, &name) && VarnoReadARRAY16(&buffer, &ports) &&
              VarnoReadARRAYofARRAY8(&buffer, &list))) {
            state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(list.data);
        VarnoDisposeARRAY8(&name);
        VarnoDisposeARRAY16(&ports);
        VarnoDisposeARRAYofARRAY8(&list);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * buffer.count);
    std::free(buffer.data);
}
BENCHMARK(BM_ReadMessage);

}  // namespace
