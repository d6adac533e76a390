// SPDX-License-Identifier: MIT
// Whatever decodes whole re-encodes, through the library's writes, to
// exactly the bytes it was decoded from.

#include <algorithm>

#include "fuzz_fields.hpp"

using namespace varno_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const HeapRefusal refusal(data, size);
    Input input;
    if (!split_input(data, size, input)) return 0;
    HeapBuffer received = received_copy(input);
    VarnoHeader header{};
    if (!VarnoReadHeader(&received.buffer, &header)) return 0;
    std::vector<Field> fields(input.fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i].type = input.fields[i];
        if (!read_field(received.buffer, fields[i])) return 0;
    }
    const int32_t consumed = received.buffer.cursor;

    VarnoBuffer out{};
    if (VarnoWriteHeader(&out, &header) == 0) {
        require(HeapRefusal::refused() && out.data == nullptr);
        return 0;
    }
    bool fits = true;
    for (const auto& field : fields) fits = fits && write_field(out, field) == 1;
    if (fits) {
        require(out.cursor == consumed);
        require(std::equal(out.data, out.data + consumed, input.message));
    } else {
        require(consumed > out.size && out.cursor == out.size);  // only a message beyond the storage fails
    }
    std::free(out.data);
    return 0;
}
