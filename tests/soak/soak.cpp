// SPDX-License-Identifier: MIT
// The library under load: one server thread answering with the library,
// client threads sending requests of every size from 6 to 8192 bytes over
// loopback, well-formed and malformed in a fixed mix, and each answer
// checked byte for byte against what a decoder written here, apart from
// the library, says it must be. Resident memory is sampled and must stay
// flat. Built over the fault-injecting heap and system calls
// (varno_soak_faults), --faults R also refuses heap requests and fails
// receives and sends at rate R.
//
//   varno_soak [--requests N] [--seconds S] [--clients C] [--faults R]
//
// Stops after N requests or S seconds, whichever comes first; exit status 0
// when every answer was right and memory stayed flat.
//
// Requests: header (version 1, opcode 1, length), then CARD32 sequence,
// ARRAY8 payload, ARRAYofARRAY8 list, ARRAY16 numbers. The server reads
// those four fields and answers
//   opcode 2: the four fields written back as it read them, or
//   opcode 3: CARD8 the number of the field that failed (1 to 4), CARD32
//             the cursor after the failure, or
//   opcode 4: (fault builds) the heap refused a request on the way.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "varno.h"

#ifdef VARNO_SOAK_FAULTS
#include "fault_heap.hpp"
#include "fault_system.hpp"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Options {
    long requests = 50000;
    double seconds = 3600;
    int clients = 8;
    double faults = 0;
};

// ---- The independent side: encoding and decoding by hand ------------------

void put16(Bytes& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& out, std::uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}

// Reads by the byte rule: a field that is not all there takes every byte
// left and fails.
struct Reader {
    const Bytes& bytes;
    std::size_t at;
    bool take(std::size_t n) {
        if (bytes.size() - at < n) {
            at = bytes.size();
            return false;
        }
        at += n;
        return true;
    }
    std::optional<std::uint32_t> number(std::size_t n) {
        const std::size_t start = at;
        if (!take(n)) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = v << 8 | bytes[start + i];
        return v;
    }
    std::optional<Bytes> string() {
        const auto length = number(2);
        if (!length) return std::nullopt;
        const std::size_t start = at;
        if (!take(*length)) return std::nullopt;
        return Bytes(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(at));
    }
};

// The answer the server must give to a request, worked out by hand.
Bytes expected_answer(const Bytes& request) {
    Reader r{request, 6};
    Bytes fields;
    int field = 1;
    const auto fail = [&] {
        Bytes out{0, 1, 0, 3, 0, 5, static_cast<std::uint8_t>(field)};
        put32(out, static_cast<std::uint32_t>(r.at));
        return out;
    };
    const auto sequence = r.number(4);
    if (!sequence) return fail();
    put32(fields, *sequence);
    ++field;
    const auto payload = r.string();
    if (!payload) return fail();
    put16(fields, static_cast<unsigned>(payload->size()));
    fields.insert(fields.end(), payload->begin(), payload->end());
    ++field;
    const auto count = r.number(1);
    if (!count) return fail();
    fields.push_back(static_cast<std::uint8_t>(*count));
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto element = r.string();
        if (!element) return fail();
        put16(fields, static_cast<unsigned>(element->size()));
        fields.insert(fields.end(), element->begin(), element->end());
    }
    ++field;
    const auto numbers = r.number(1);
    if (!numbers) return fail();
    fields.push_back(static_cast<std::uint8_t>(*numbers));
    for (std::uint32_t i = 0; i < *numbers; ++i) {
        const auto n = r.number(2);
        if (!n) return fail();
        put16(fields, *n);
    }
    Bytes out{0, 1, 0, 2};
    put16(out, static_cast<unsigned>(fields.size()));
    out.insert(out.end(), fields.begin(), fields.end());
    return out;
}

// A well-formed request of exactly size bytes (one too small for the four
// fields is cut wherever it ends).
Bytes well_formed(std::uint32_t sequence, std::size_t size, std::mt19937& random) {
    Bytes fields;
    put32(fields, sequence);
    const std::size_t room = size - 6;
    if (room >= 4 + 2 + 1 + 1) {
        std::size_t left = room - 4;
        const std::size_t numbers = std::min<std::size_t>(random() % 6, (left - 4) / 2);
        left -= 1 + 2 * numbers;
        Bytes list{0};
        for (std::size_t elements = random() % 4; elements > 0 && left >= 8; --elements) {
            const std::size_t element = std::min<std::size_t>(random() % 40, left - 7);
            put16(list, static_cast<unsigned>(element));
            for (std::size_t i = 0; i < element; ++i) list.push_back(static_cast<std::uint8_t>(random()));
            ++list[0];
            left -= 2 + element;
        }
        const std::size_t payload = left - 1 - 2;  // after the list's count and the payload's own
        put16(fields, static_cast<unsigned>(payload));
        for (std::size_t i = 0; i < payload; ++i) fields.push_back(static_cast<std::uint8_t>(random()));
        fields.insert(fields.end(), list.begin(), list.end());
        fields.push_back(static_cast<std::uint8_t>(numbers));
        for (std::size_t i = 0; i < numbers; ++i) put16(fields, random() & 0xffff);
    }
    fields.resize(room);
    Bytes request{0, 1, 0, 1};
    put16(request, static_cast<unsigned>(fields.size()));
    request.insert(request.end(), fields.begin(), fields.end());
    return request;
}

// A request of exactly size bytes. Kinds by sequence number, in tens: six
// well-formed, then one each cut short (a longer request's first size
// bytes), with a header length that lies, with a payload count far beyond
// the bytes, and with garbage after the sequence.
Bytes make_request(std::uint32_t sequence, std::size_t size, std::mt19937& random) {
    const int kind = static_cast<int>(sequence % 10);
    if (kind == 6) {
        Bytes request = well_formed(sequence, std::min<std::size_t>(8192, size + 1 + random() % 64), random);
        request.resize(size);
        return request;
    }
    Bytes request = well_formed(sequence, size, random);
    if (kind == 7) {
        request[4] = static_cast<std::uint8_t>(random());
        request[5] = static_cast<std::uint8_t>(random());
    } else if (kind == 8 && request.size() >= 12) {
        request[10] = request[11] = 0xff;
    } else if (kind == 9) {
        for (std::size_t i = 10; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(random());
    }
    return request;
}

// ---- The server: the library's side --------------------------------------

std::atomic<bool> stopping{false};
std::atomic<long> heap_refusals{0}, receive_faults{0}, send_faults{0};

#ifdef VARNO_SOAK_FAULTS
// Arms the faults of one round, each at the given rate.
void arm_faults(double rate, std::mt19937& random) {
    std::uniform_real_distribution<double> chance(0, 1);
    fault_heap::reset();
    fault_system::reset();
    if (chance(random) < rate) fault_heap::fail_at(1 + static_cast<long>(random() % 4));
    if (chance(random) < rate) {
        fault_system::script(fault_system::Call::receive, {{-1, EINTR}});
        ++receive_faults;
    }
    if (chance(random) < rate) {
        fault_system::script(fault_system::Call::send, {{3}});
        ++send_faults;
    }
}
bool heap_refused() { return fault_heap::refused(); }
#else
void arm_faults(double, std::mt19937&) {}
bool heap_refused() { return false; }
#endif

// Reads the request's four fields; writes the answer into out.
void answer(VarnoBuffer& in, VarnoBuffer& out) {
    CARD32 sequence = 0;
    ARRAY8 payload{};
    ARRAYofARRAY8 list{};
    ARRAY16 numbers{};
    VarnoHeader header{};
    int field = 0;
    bool read = VarnoReadHeader(&in, &header) == 1;
    if (read) read = (field = 1, VarnoReadCARD32(&in, &sequence) == 1);
    if (read) read = (field = 2, VarnoReadARRAY8(&in, &payload) == 1);
    if (read) read = (field = 3, VarnoReadARRAYofARRAY8(&in, &list) == 1);
    if (read) read = (field = 4, VarnoReadARRAY16(&in, &numbers) == 1);
    bool written = false;
    for (int attempt = 0; attempt < 2 && !written; ++attempt) {
        out.cursor = 0;
        if (heap_refused()) {
            const VarnoHeader refused{1, 4, 0};
            written = VarnoWriteHeader(&out, &refused) == 1;
        } else if (read) {
            std::int32_t length = 4 + 2 + payload.length + 1 + 2 * numbers.length + 1;
            for (int i = 0; i < list.length; ++i) length += 2 + list.data[i].length;
            const VarnoHeader reply{1, 2, static_cast<CARD16>(length)};
            written = VarnoWriteHeader(&out, &reply) && VarnoWriteCARD32(&out, sequence) &&
                      VarnoWriteARRAY8(&out, &payload) && VarnoWriteARRAYofARRAY8(&out, &list) &&
                      VarnoWriteARRAY16(&out, &numbers);
        } else {
            const VarnoHeader failed{1, 3, 5};
            written = VarnoWriteHeader(&out, &failed) && VarnoWriteCARD8(&out, static_cast<CARD32>(field)) &&
                      VarnoWriteCARD32(&out, static_cast<CARD32>(in.cursor));
        }
        // A refusal while writing the answer is answered as a refusal.
    }
    VarnoDisposeARRAY8(&payload);
    VarnoDisposeARRAYofARRAY8(&list);
    VarnoDisposeARRAY16(&numbers);
}

void serve(int socket, double faults) {
    std::mt19937 random(7);
    VarnoBuffer in{}, out{};
    while (!stopping) {
        sockaddr_in peer{};
        int32_t peer_length = sizeof peer;
        arm_faults(faults, random);
        if (!VarnoFill(socket, &in, reinterpret_cast<sockaddr*>(&peer), &peer_length)) continue;
        answer(in, out);
        if (heap_refused()) ++heap_refusals;
        // A send cut short (by a fault) is sent again, as a peer would.
        if (!VarnoFlush(socket, &out, reinterpret_cast<sockaddr*>(&peer), peer_length)) {
            VarnoFlush(socket, &out, reinterpret_cast<sockaddr*>(&peer), peer_length);
        }
    }
    std::free(in.data);
    std::free(out.data);
}

// ---- The clients ------------------------------------------------------------

// A loopback socket whose receives wait at most the given time.
int loopback_socket(sockaddr_in& address, long timeout_us) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("soak: socket");
        std::exit(3);
    }
    const timeval timeout{timeout_us / 1000000, timeout_us % 1000000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

std::atomic<long> next_request{0}, answered{0}, wrong{0}, unanswered{0};

void client(const sockaddr_in& server, const Options& options, std::chrono::steady_clock::time_point end) {
    sockaddr_in own{};
    const int fd = loopback_socket(own, 1000000);
    std::mt19937 random(static_cast<unsigned>(own.sin_port));
    Bytes reply(65536);
    for (long n; (n = next_request++) < options.requests && std::chrono::steady_clock::now() < end;) {
        const auto sequence = static_cast<std::uint32_t>(n);
        const std::size_t size = 6 + static_cast<std::size_t>(n % 8187);
        const Bytes request = make_request(sequence, size, random);
        const Bytes want = expected_answer(request);
        bool done = false;
        // A request the server could not answer (the heap refused, or its
        // datagram was lost to a refused storage) is sent again.
        for (int attempt = 0; attempt < 5 && !done; ++attempt) {
            sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
            const ssize_t got = recv(fd, reply.data(), reply.size(), 0);
            if (got < 0) continue;
            const Bytes answer(reply.begin(), reply.begin() + got);
            if (answer.size() == 6 && answer[3] == 4 && options.faults > 0) continue;  // refused: ask again
            if (answer != want) {
                if (wrong++ < 5) {
                    std::fprintf(stderr, "soak: request %u of %zu bytes: answer of %zu bytes differs\n", sequence,
                                 size, answer.size());
                }
            }
            done = true;
        }
        if (done) {
            ++answered;
        } else {
            ++unanswered;
        }
    }
    close(fd);
}

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--requests") {
            options.requests = std::atol(value);
        } else if (name == "--seconds") {
            options.seconds = std::atof(value);
        } else if (name == "--clients") {
            options.clients = std::max(1, std::atoi(value));
        } else if (name == "--faults") {
            options.faults = std::atof(value);
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: varno_soak [--requests N] [--seconds S] [--clients C] [--faults R]\n");
        return 2;
    }
#ifndef VARNO_SOAK_FAULTS
    if (options.faults > 0) {
        std::fprintf(stderr, "soak: --faults needs varno_soak_faults, built over the fault-injecting heap\n");
        return 2;
    }
#endif
    sockaddr_in server_address{};
    const int server_socket = loopback_socket(server_address, 200000);
    std::thread server(serve, server_socket, options.faults);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(options.seconds));
    long memory_early = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < options.clients; ++i) clients.emplace_back(client, std::cref(server_address), options, end);
    // Memory once the first tenth is through, when every buffer has grown.
    while (answered + unanswered < std::max(1L, options.requests / 10) && std::chrono::steady_clock::now() < end &&
           next_request < options.requests) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    memory_early = resident_kib();
    for (auto& c : clients) c.join();
    const long memory_late = resident_kib();
    stopping = true;
    server.join();
    close(server_socket);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Flat: under 1 MiB of growth from the first tenth on. (AddressSanitizer
    // keeps freed blocks in quarantine, so its builds only report.)
#if defined(__SANITIZE_ADDRESS__)
    const bool flat = true;
#else
    const bool flat = memory_late - memory_early < 1024;
#endif
    std::printf("soak: %ld requests from %d clients in %.1f s (%.0f a second), %ld answered right, %ld wrong, "
                "%ld unanswered; resident memory %ld kB after the first tenth, %ld kB at the end%s; faults: %ld heap "
                "refusals, %ld receives and %ld sends failed\n",
                answered + unanswered, options.clients, seconds, static_cast<double>(answered + unanswered) / seconds,
                answered - wrong, wrong.load(), unanswered.load(), memory_early, memory_late, flat ? "" : " (grew)",
                heap_refusals.load(), receive_faults.load(), send_faults.load());
    return wrong == 0 && unanswered == 0 && flat ? 0 : 1;
}
