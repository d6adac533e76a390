// SPDX-License-Identifier: MIT
// The receive path: whatever arrives, every read keeps the buffer's rules
// and leaves its array record disposable; nothing leaks (LeakSanitizer).

#include "fuzz_fields.hpp"

using namespace varno_fuzz;

namespace {

// The record a read leaves: data null, or storage for length elements.
void check_array_state(const Field& f, int32_t result) {
    switch (f.type) {
    case Type::array8: require(result ? (f.a8.length == 0) == (f.a8.data == nullptr) : f.a8.data == nullptr); break;
    case Type::array16: require(result ? (f.a16.length == 0) == (f.a16.data == nullptr) : f.a16.data == nullptr); break;
    case Type::array32: require(result ? (f.a32.length == 0) == (f.a32.data == nullptr) : f.a32.data == nullptr); break;
    case Type::arrayofarray8:
        require(result ? (f.aa8.length == 0) == (f.aa8.data == nullptr) : f.aa8.data == nullptr);
        for (int i = 0; result && i < f.aa8.length; ++i) {
            require((f.aa8.data[i].length == 0) == (f.aa8.data[i].data == nullptr));
        }
        break;
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const HeapRefusal refusal(data, size);
    Input input;
    if (!split_input(data, size, input)) return 0;
    Received received(input);
    VarnoBuffer& buffer = received.buffer;
    const int32_t count = buffer.count;

    VarnoHeader header{};
    bool ended = VarnoReadHeader(&buffer, &header) == 0;
    require(!ended || buffer.cursor == count);
    for (const Type type : input.fields) {
        Field field;
        field.type = type;
        const int32_t before = buffer.cursor;
        const bool refused_before = HeapRefusal::refused();
        const int32_t result = read_field(buffer, field);
        if (ended) require(result == 0 && buffer.cursor == before);
        // Unless the heap refused during this read, a failure means the
        // message ended.
        if (result == 0 && HeapRefusal::refused() == refused_before) {
            require(buffer.cursor == count);
            ended = true;
        }
        require(buffer.cursor >= before && buffer.cursor <= count);
        require(VarnoReadRemaining(&buffer) == count - buffer.cursor && VarnoReadRemaining(&buffer) >= 0);
        require(buffer.count == count && buffer.size == count);
        check_array_state(field, result);
    }
    return 0;
}
