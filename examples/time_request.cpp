// SPDX-License-Identifier: MIT
// clock.schema's TimeRequest as a C++ type: CMake generates it at build
// time (varno_generate() in CMakeLists.txt), so no field is written by hand
// and no opcode is remembered. Encoded, then decoded as any datagram would
// be: into the one of the schema's messages its header names.

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "clock.varno.hpp"

int main() {
    using namespace std::string_view_literals;
    auto zone = varno::array8::make("UTC"sv);
    if (!zone) return EXIT_FAILURE;
    clock_::TimeRequest_ request;
    request.serial_ = 7;
    request.zone_ = std::move(*zone);

    const auto sent = clock_::encode(request);
    if (!sent) {
        std::fprintf(stderr, "cannot encode: %s\n", sent.error().message());
        return EXIT_FAILURE;
    }
    const auto received = clock_::decode(sent->bytes());
    if (!received) {
        std::fprintf(stderr, "cannot decode: %s\n", received.error().message());
        return EXIT_FAILURE;
    }
    const auto* back = received->get_if<clock_::TimeRequest_>();
    if (back == nullptr || *back != request) {
        std::fputs("the datagram did not decode to the request sent\n", stderr);
        return EXIT_FAILURE;
    }
    std::printf("TimeRequest serial %u, zone %.*s: %zu bytes, decoded back\n", unsigned{back->serial_},
                static_cast<int>(back->zone_.size()), reinterpret_cast<const char*>(back->zone_.data()),
                sent->bytes().size());
    return EXIT_SUCCESS;
}
