// SPDX-License-Identifier: MIT
// The decoders that read messages by a schema, on every input: the tool's
// and the generated C++ code's agree on whether it decodes and as which
// message, and what decodes is written again, by the generated code, to
// exactly its bytes. Built on the harness varno generate --lang fuzz
// writes for the schema (decoders_plain.cpp: on libFuzzer's mutations
// alone, to compare their coverage).
#include <cstdlib>
#include <span>

#include "decode.hpp"
#include "every.varno.hpp"
#include "schema.hpp"

namespace {

const varno_tool::Schema& schema() {
    static const varno_tool::Schema parsed = [] {
        std::string error;
        auto loaded = varno_tool::load_schema(VARNO_FUZZ_SCHEMA, error);
        if (!loaded) std::abort();
        return *loaded;
    }();
    return parsed;
}

template <class T>
bool written_back(const every_::message& message, std::span<const CARD8> datagram) {
    const T* held = message.get_if<T>();
    if (held == nullptr) return false;
    const auto bytes = held->encode();
    if (!bytes) std::abort();
    const auto written = bytes->bytes();
    if (!std::equal(written.begin(), written.end(), datagram.begin(), datagram.end())) std::abort();
    return true;
}

}  // namespace

void varno_fuzz_handle(std::span<const CARD8> datagram) {
    varno_tool::Layout layout;
    layout.schema = &schema();
    const auto tool = varno_tool::decode_message(datagram, layout);
    const auto generated = every_::decode(datagram);
    if (tool.whole() != generated.has_value()) std::abort();
    if (!generated) return;
    if (tool.type != &schema().messages[generated->index()]) std::abort();
    const bool written = written_back<every_::Empty_>(*generated, datagram) ||
                         written_back<every_::Cards_>(*generated, datagram) ||
                         written_back<every_::Arrays_>(*generated, datagram) ||
                         written_back<every_::AnyVersion_>(*generated, datagram);
    if (!written) std::abort();
}
