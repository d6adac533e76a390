// SPDX-License-Identifier: MIT
// hello.c in C++: a message built, read back and its payload wrapped,
// through <varno.hpp>. Nothing to free by hand, no length to count.

#include <cstdio>
#include <cstdlib>

#include <varno.hpp>

int main() {
    const varno::block wrapper{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const auto name = varno::array8::make({'h', 'e', 'l', 'l', 'o'});
    if (!name) return EXIT_FAILURE;

    varno::buffer buffer;
    varno::message_builder message(buffer, 1, 2);
    if (message.array8(*name).bytes().empty()) {
        std::fputs("cannot write the message\n", stderr);
        return EXIT_FAILURE;
    }
    // Read it back from the same bytes, as if it had been received.
    VarnoBuffer& raw = *buffer.c_buffer();
    raw.count = raw.cursor;
    raw.cursor = 0;
    varno::message_reader reader(buffer);
    const auto back = reader.array8();
    if (!reader.header() || !back || !(*back == *name) || !reader.length_matches()) {
        std::fputs("the message did not read back\n", stderr);
        return EXIT_FAILURE;
    }

    const auto wrapped = varno::wrap(name->span(), wrapper);
    const auto unwrapped = wrapped ? varno::unwrap(wrapped->span(), name->size(), wrapper) : std::nullopt;
    if (!unwrapped || !(*unwrapped == *name)) {
        std::fputs("unwrapping did not give the plain bytes back\n", stderr);
        return EXIT_FAILURE;
    }
    std::printf("version %u opcode %u: \"%.5s\" read back and unwrapped\n", unsigned{reader.header()->version},
                unsigned{reader.header()->opcode}, reinterpret_cast<const char*>(unwrapped->span().data()));
    return EXIT_SUCCESS;
}
