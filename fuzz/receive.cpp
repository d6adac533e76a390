// SPDX-License-Identifier: MIT
// The receive path: whatever arrives, every read keeps the buffer's rules
// and leaves its array record disposable; nothing leaks (LeakSanitizer).

#include <type_traits>

#include "fuzz_fields.hpp"

using namespace varno_fuzz;

namespace {

// The record a read leaves: data null, or storage for length elements.
void check_array_state(const Field& f, int32_t result) {
    varno_fields::visit(f.type, [&](auto field) {
        using Record = typename decltype(field)::Record;
        if constexpr (!std::is_integral_v<Record>) {
            const Record& a = f.record_of(field);
            require(result ? (a.length == 0) == (a.data == nullptr) : a.data == nullptr);
            if constexpr (std::is_same_v<Record, ARRAYofARRAY8>) {
                for (int i = 0; result && i < a.length; ++i) {
                    require((a.data[i].length == 0) == (a.data[i].data == nullptr));
                }
            }
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const HeapRefusal refusal(data, size);
    Input input;
    if (!split_input(data, size, input)) return 0;
    HeapBuffer received = received_copy(input);
    VarnoBuffer& buffer = received.buffer;
    const int32_t count = buffer.count;

    VarnoHeader header{};
    bool ended = VarnoReadHeader(&buffer, &header) == 0;
    require(!ended || buffer.cursor == count);
    for (const FieldType type : input.fields) {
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
