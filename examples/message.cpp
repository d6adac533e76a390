// SPDX-License-Identifier: MIT
// hello.c in C++: a message built, read back and its payload wrapped,
// through <varno.hpp>. Nothing to free by hand, no length to count, and
// every failure says why.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <varno.hpp>

int main() {
    const varno::key wrapper(0x0123456789abcdefULL);
    constexpr std::string_view name = "hello";

    auto built = varno::message(1, 2).array8(name).finish();
    if (!built) {
        std::fprintf(stderr, "cannot write the message: %s\n", built.error().message());
        return EXIT_FAILURE;
    }
    // Read it back, as if it had been received: the reader takes the buffer.
    auto reader = varno::parse(std::move(*built));
    const auto back = reader ? reader->array8() : varno::unexpected(reader.error());
    if (!back || std::string_view(reinterpret_cast<const char*>(back->data()), back->size()) != name ||
        !reader->length_matches()) {
        std::fputs("the message did not read back\n", stderr);
        return EXIT_FAILURE;
    }

    const auto wrapped = varno::wrap(*back, wrapper);
    const auto unwrapped =
        wrapped ? varno::unwrap(*wrapped, back->size(), wrapper) : varno::unexpected(wrapped.error());
    if (!unwrapped || std::string_view(reinterpret_cast<const char*>(unwrapped->data()), unwrapped->size()) != name) {
        std::fputs("unwrapping did not give the plain bytes back\n", stderr);
        return EXIT_FAILURE;
    }
    std::printf("version %u opcode %u: \"%.5s\" read back and unwrapped\n", unsigned{reader->header().version},
                unsigned{reader->header().opcode}, reinterpret_cast<const char*>(unwrapped->data()));
    return EXIT_SUCCESS;
}
