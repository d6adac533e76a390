// SPDX-License-Identifier: MIT
// The fuzz harness: one C++ file with libFuzzer's entry points and a
// mutator that knows the schema. The schema reaches the file only as
// numbers and as names inside strings and comments, so any schema the
// parser takes makes the same code around its table.
#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

#include "generate_names.hpp"
#include "values.hpp"

namespace varno_tool::generated {
namespace {

constexpr std::size_t most_following = 65535;  // what a header's length can count

const char* type_code(FieldType type) {
    switch (type) {
    case FieldType::card8:
        return "Type::card8";
    case FieldType::card16:
        return "Type::card16";
    case FieldType::card32:
        return "Type::card32";
    case FieldType::array8:
        return "Type::array8";
    case FieldType::array16:
        return "Type::array16";
    case FieldType::array32:
        return "Type::array32";
    case FieldType::arrayofarray8:
        break;
    }
    return "Type::list";
}

constexpr const char* includes = R"head(#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>
#ifdef VARNO_FUZZ_DRIVER
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#endif

#include "varno.h"

)head";

constexpr const char* engine = R"engine(
// The mutator's own branches and comparisons are not the handler's: left
// out of the coverage libFuzzer counts and of its table of compared values.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("coverage"))), apply_to = function)
#endif

constexpr std::size_t header_bytes = 6;
constexpr std::size_t most_following = 65535;  // what the header's length can say

std::uint32_t inconsistent_percent = VARNO_FUZZ_INCONSISTENT_PERCENT;

bool is_card(Type type) { return type == Type::card8 || type == Type::card16 || type == Type::card32; }

// Bytes of a card, or of each element of an array; a list's elements are
// byte strings, each counted as an array8 is.
std::size_t width(Type type) {
    switch (type) {
    case Type::card16:
    case Type::array16:
        return 2;
    case Type::card32:
    case Type::array32:
        return 4;
    default:
        return 1;
    }
}

std::size_t count_width(Type type) { return is_card(type) ? 0 : type == Type::array8 ? 2 : 1; }
std::size_t most_elements(Type type) { return type == Type::array8 ? 65535 : 255; }
std::uint32_t largest(std::size_t bytes) { return bytes == 4 ? 0xffffffffu : (1u << (8 * bytes)) - 1; }

struct Value {
    std::uint32_t card = 0;
    std::vector<std::uint32_t> numbers;            // an array's elements
    std::vector<std::vector<std::uint8_t>> items;  // a list's
};

struct Message {
    std::size_t kind = 0;
    CARD16 version = 0;
    std::vector<Value> fields;
};

// splitmix64: the same numbers for the same seed on every platform.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    // From 0 to n - 1; 0 when n is 0.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    bool one_in(std::size_t n) { return below(n) == 0; }

private:
    std::uint64_t state_;
};

std::optional<std::size_t> find_kind(CARD16 opcode, CARD16 version) {
    std::optional<std::size_t> any;
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        if (kinds[i].opcode != opcode) continue;
        if (!kinds[i].any_version && kinds[i].version == version) return i;
        if (kinds[i].any_version && !any) any = i;
    }
    return any;
}

// A version the header may carry for the kind: its own, or for a kind of
// any version one that no other kind of its opcode names.
CARD16 version_for(std::size_t kind, Random& random) {
    if (!kinds[kind].any_version) return kinds[kind].version;
    for (int tries = 0; tries < 64; ++tries) {
        const auto version = static_cast<CARD16>(random.below(4) == 0 ? random.below(4) : random.next());
        if (find_kind(kinds[kind].opcode, version) == kind) return version;
    }
    for (std::uint32_t version = 0; version <= 0xffff; ++version) {
        if (find_kind(kinds[kind].opcode, static_cast<CARD16>(version)) == kind) return static_cast<CARD16>(version);
    }
    return 0;
}

std::uint32_t take(const std::uint8_t* at, std::size_t bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | at[i];
    return value;
}

// One field from in[at, end) into value, its storage reused; strict: false
// when it runs past end. Not strict (a repair): a card past end is 0, and a
// count past end is cut to the elements there.
bool read_field(const std::uint8_t* in, std::size_t& at, std::size_t end, Type type, Value& value, bool strict) {
    const std::size_t bytes = width(type);
    if (is_card(type)) {
        value.numbers.clear();
        value.items.clear();
        if (end - at < bytes) {
            at = end;
            value.card = 0;
            return !strict;
        }
        value.card = take(in + at, bytes);
        at += bytes;
        return true;
    }
    value.card = 0;
    const std::size_t count_bytes = count_width(type);
    std::size_t count = 0;
    if (end - at >= count_bytes) {
        count = take(in + at, count_bytes);
        at += count_bytes;
    } else if (strict) {
        return false;
    } else {
        at = end;
    }
    if (type != Type::list) {
        value.items.clear();
        if ((end - at) / bytes < count) {
            if (strict) return false;
            count = (end - at) / bytes;
        }
        value.numbers.resize(count);
        for (auto& number : value.numbers) {
            number = take(in + at, bytes);
            at += bytes;
        }
        return true;
    }
    value.numbers.clear();
    std::size_t read = 0;
    for (; read < count; ++read) {
        if (end - at < 2) {
            if (strict) return false;
            break;
        }
        std::size_t length = take(in + at, 2);
        if (end - at - 2 < length) {
            if (strict) return false;
            length = end - at - 2;
        }
        at += 2;
        if (read == value.items.size()) value.items.emplace_back();
        value.items[read].assign(in + at, in + at + length);
        at += length;
    }
    value.items.resize(read);
    return true;
}

// The input as the schema reads it, into message (its storage reused), when
// it is well formed: its header's length the bytes after it, a kind of the
// schema, every field whole and nothing after the last.
bool decode(const std::uint8_t* data, std::size_t size, Message& message) {
    if (size < header_bytes || take(data + 4, 2) != size - header_bytes) return false;
    message.version = static_cast<CARD16>(take(data, 2));
    const auto kind = find_kind(static_cast<CARD16>(take(data + 2, 2)), message.version);
    if (!kind) return false;
    message.kind = *kind;
    std::size_t at = header_bytes;
    message.fields.resize(kinds[*kind].count);
    for (std::size_t i = 0; i < message.fields.size(); ++i) {
        if (!read_field(data, at, size, kinds[*kind].fields[i], message.fields[i], true)) return false;
    }
    return at == size;
}

// Any bytes made a message of the schema: the header's opcode and version
// where they name a kind, else a kind chosen by the opcode; the fields read
// as far as the bytes go, whatever the header's length says.
void repair(const std::uint8_t* data, std::size_t size, Random& random, Message& message) {
    std::uint8_t header[header_bytes] = {};
    // An empty input may come as a null pointer, which memcpy may not take.
    if (size != 0) std::memcpy(header, data, std::min(size, header_bytes));
    const auto opcode = static_cast<CARD16>(take(header + 2, 2));
    message.version = static_cast<CARD16>(take(header, 2));
    const auto kind = find_kind(opcode, message.version);
    message.kind = kind ? *kind : opcode % std::size(kinds);
    if (!kind) message.version = version_for(message.kind, random);
    std::size_t at = std::min(size, header_bytes);
    message.fields.resize(kinds[message.kind].count);
    for (std::size_t i = 0; i < message.fields.size(); ++i) {
        read_field(data, at, size, kinds[message.kind].fields[i], message.fields[i], false);
    }
}

std::size_t field_size(Type type, const Value& value) {
    if (is_card(type)) return width(type);
    if (type != Type::list) return count_width(type) + width(type) * value.numbers.size();
    std::size_t size = 1;
    for (const auto& item : value.items) size += 2 + item.size();
    return size;
}

std::size_t message_size(const Message& message) {
    std::size_t size = header_bytes;
    for (std::size_t i = 0; i < message.fields.size(); ++i) {
        size += field_size(kinds[message.kind].fields[i], message.fields[i]);
    }
    return size;
}

// Where field begins in the message's bytes.
std::size_t field_start(const Message& message, std::size_t field) {
    std::size_t at = header_bytes;
    for (std::size_t i = 0; i < field; ++i) at += field_size(kinds[message.kind].fields[i], message.fields[i]);
    return at;
}

void put(std::uint8_t* out, std::size_t& at, std::uint32_t value, std::size_t bytes) {
    for (std::size_t i = bytes; i-- > 0;) out[at++] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The message's bytes into out (room for message_size), the header's length
// the bytes after it; their number.
std::size_t encode(const Message& message, std::uint8_t* out) {
    std::size_t at = 0;
    const Kind& kind = kinds[message.kind];
    put(out, at, kind.any_version ? message.version : kind.version, 2);
    put(out, at, kind.opcode, 2);
    put(out, at, 0, 2);
    for (std::size_t i = 0; i < message.fields.size(); ++i) {
        const Type type = kind.fields[i];
        const Value& value = message.fields[i];
        if (is_card(type)) {
            put(out, at, value.card, width(type));
        } else if (type != Type::list) {
            put(out, at, static_cast<std::uint32_t>(value.numbers.size()), count_width(type));
            for (const auto number : value.numbers) put(out, at, number, width(type));
        } else {
            put(out, at, static_cast<std::uint32_t>(value.items.size()), 1);
            for (const auto& item : value.items) {
                put(out, at, static_cast<std::uint32_t>(item.size()), 2);
                if (!item.empty()) std::memcpy(out + at, item.data(), item.size());
                at += item.size();
            }
        }
    }
    const std::size_t following = at - header_bytes;
    out[4] = static_cast<std::uint8_t>(following >> 8);
    out[5] = static_cast<std::uint8_t>(following);
    return at;
}

// Bytes mutated as bytes: by libFuzzer's own mutations where it runs the
// harness, else by a few of the same kinds.
std::size_t mutate_bytes(std::uint8_t* data, std::size_t size, std::size_t max_size, Random& random) {
#ifdef VARNO_FUZZ_LIBFUZZER
    (void)random;
    return LLVMFuzzerMutate(data, size, max_size);
#else
    static constexpr std::uint8_t interesting[] = {0, 1, 2, 0x7f, 0x80, 0xfe, 0xff};
    const std::size_t rounds = 1 + random.below(4);
    for (std::size_t round = 0; round < rounds; ++round) {
        switch (random.below(size == 0 ? 1 : 6)) {
        case 0:
            if (size < max_size) {
                const std::size_t at = random.below(size + 1);
                std::memmove(data + at + 1, data + at, size - at);
                data[at] = static_cast<std::uint8_t>(random.next());
                ++size;
            }
            break;
        case 1:
            data[random.below(size)] ^= static_cast<std::uint8_t>(1u << random.below(8));
            break;
        case 2:
            data[random.below(size)] = static_cast<std::uint8_t>(random.next());
            break;
        case 3:
            data[random.below(size)] = interesting[random.below(std::size(interesting))];
            break;
        case 4: {
            const std::size_t at = random.below(size);
            const std::size_t erased = 1 + random.below(std::min<std::size_t>(size - at, 8));
            std::memmove(data + at, data + at + erased, size - at - erased);
            size -= erased;
            break;
        }
        default: {
            const std::size_t from = random.below(size), to = random.below(size);
            const std::size_t length = 1 + random.below(std::min(size - from, size - to));
            std::memmove(data + to, data + from, length);
            break;
        }
        }
    }
    return size;
#endif
}

// Fields of inputs seen before, for a mutation that copies one.
std::vector<Message> donors;
std::size_t next_donor = 0;

void remember(const Message& message) {
    constexpr std::size_t kept = 16;
    if (donors.size() < kept) {
        donors.push_back(message);
    } else {
        donors[next_donor] = message;
        next_donor = (next_donor + 1) % kept;
    }
}

const Value* donor_field(Type type, Random& random) {
    if (donors.empty()) return nullptr;
    const Message& donor = donors[random.below(donors.size())];
    const Kind& kind = kinds[donor.kind];
    const std::size_t start = random.below(kind.count);
    for (std::size_t i = 0; i < kind.count; ++i) {
        const std::size_t at = (start + i) % kind.count;
        if (kind.fields[at] == type) return &donor.fields[at];
    }
    return nullptr;
}

std::uint32_t edge_value(std::size_t bytes, std::uint32_t now, Random& random) {
    const std::uint32_t most = largest(bytes);
    // A power of two and its neighbours most often: the sizes of tables
    // and buffers, where checks are off by one.
    switch (random.below(10)) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return most;
    case 3:
        return most - 1;
    case 4:
        return most / 2 + static_cast<std::uint32_t>(random.below(2));
    case 5:
        return static_cast<std::uint32_t>(now + 1 + random.below(16)) & most;
    case 6:
        return static_cast<std::uint32_t>(now - 1 - random.below(16)) & most;
    default:
        return static_cast<std::uint32_t>((std::uint64_t{1} << random.below(8 * bytes)) + random.below(3) - 1) & most;
    }
}

std::uint32_t random_value(std::size_t bytes, std::uint32_t now, Random& random) {
    return random.one_in(4) ? static_cast<std::uint32_t>(random.next()) & largest(bytes)
                            : edge_value(bytes, now, random);
}

// A byte string (or an array8's elements) mutated as bytes, to at most
// most of them.
template <class Element>
void mutate_string(std::vector<Element>& bytes, std::size_t most, Random& random) {
    if (most == 0) return;
    static std::vector<std::uint8_t> scratch;
    if (scratch.size() < most) scratch.resize(most);
    std::size_t size = std::min(bytes.size(), most);
    for (std::size_t i = 0; i < size; ++i) scratch[i] = static_cast<std::uint8_t>(bytes[i]);
    size = mutate_bytes(scratch.data(), size, most, random);
    bytes.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(size));
}

// Each a change of one field that keeps the message well formed, within
// room more bytes; false when it cannot be made.
bool mutate_card(Value& value, Type type, Random& random) {
    const std::size_t bytes = width(type);
    if (random.one_in(8)) {
        if (const Value* donor = donor_field(type, random)) {
            value.card = donor->card;
            return true;
        }
    }
    if (random.one_in(4)) {
        // As bytes: under libFuzzer, with the values it saw compared.
        // Written byte by byte within wire, not through put(): g++ -O3 cannot
        // see there that bytes is at most 4, and warns of an overflow.
        std::uint8_t wire[4] = {};
        for (std::size_t i = 0; i < bytes && i < sizeof wire; ++i)
            wire[i] = static_cast<std::uint8_t>(value.card >> (8 * (bytes - 1 - i)));
        if (mutate_bytes(wire, bytes, bytes, random) == bytes) {
            value.card = take(wire, bytes);
            return true;
        }
    }
    value.card = random_value(bytes, value.card, random);
    return true;
}

bool mutate_array(Value& value, Type type, std::size_t room, Random& random) {
    auto& numbers = value.numbers;
    const std::size_t bytes = width(type);
    const std::size_t most = std::min(most_elements(type), numbers.size() + room / bytes);
    switch (random.below(8)) {
    case 0: {  // grown
        if (numbers.size() >= most) return false;
        const std::size_t added = 1 + random.below(std::min<std::size_t>(most - numbers.size(), 1u << random.below(9)));
        const std::size_t at = random.below(numbers.size() + 1);
        numbers.insert(numbers.begin() + static_cast<std::ptrdiff_t>(at), added, 0);
        for (std::size_t i = at; i < at + added; ++i) numbers[i] = random_value(bytes, 0, random);
        return true;
    }
    case 1: {  // shrunk
        if (numbers.empty()) return false;
        const std::size_t at = random.below(numbers.size());
        const std::size_t erased = 1 + random.below(numbers.size() - at);
        numbers.erase(numbers.begin() + static_cast<std::ptrdiff_t>(at),
                      numbers.begin() + static_cast<std::ptrdiff_t>(at + erased));
        return true;
    }
    case 2:  // emptied
        if (numbers.empty()) return false;
        numbers.clear();
        return true;
    case 3: {  // filled to its most
        if (numbers.size() >= most) return false;
        const std::uint32_t fill = random_value(bytes, 0, random);
        numbers.resize(most, fill);
        return true;
    }
    case 4:  // its bytes, as bytes
        if (type != Type::array8) return false;
        mutate_string(numbers, most, random);
        return true;
    case 5:
        if (const Value* donor = donor_field(type, random); donor && donor->numbers.size() <= most) {
            numbers = donor->numbers;
            return true;
        }
        return false;
    default: {  // an element changed
        if (numbers.empty()) return false;
        auto& number = numbers[random.below(numbers.size())];
        number = random_value(bytes, number, random);
        return true;
    }
    }
}

bool mutate_list(Value& value, std::size_t room, Random& random) {
    auto& items = value.items;
    switch (random.below(7)) {
    case 0: {  // an element added: new bytes, or a copy of another
        if (items.size() >= 255 || room < 2) return false;
        std::vector<std::uint8_t> item;
        if (!items.empty() && random.one_in(2)) item = items[random.below(items.size())];
        if (item.size() > room - 2 || item.empty()) {
            item.resize(random.below(std::min<std::size_t>(room - 2, 1u << random.below(9)) + 1));
            for (auto& byte : item) byte = static_cast<std::uint8_t>(random.next());
        }
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(random.below(items.size() + 1)), std::move(item));
        return true;
    }
    case 1:  // an element dropped
        if (items.empty()) return false;
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(random.below(items.size())));
        return true;
    case 2:  // emptied
        if (items.empty()) return false;
        items.clear();
        return true;
    case 3: {  // filled to its most, with empty elements
        const std::size_t most = std::min<std::size_t>(255, items.size() + room / 2);
        if (items.size() >= most) return false;
        items.resize(most);
        return true;
    }
    case 4:
        if (const Value* donor = donor_field(Type::list, random);
            donor && field_size(Type::list, *donor) <= field_size(Type::list, value) + room) {
            items = donor->items;
            return true;
        }
        return false;
    default: {  // an element changed
        if (items.empty()) return false;
        auto& item = items[random.below(items.size())];
        mutate_string(item, std::min<std::size_t>(65535, item.size() + room), random);
        return true;
    }
    }
}

// Another kind of message, keeping the fields of the same type where they
// stand.
bool switch_kind(Message& message, Random& random) {
    if (std::size(kinds) < 2) return false;
    const std::size_t kind = (message.kind + 1 + random.below(std::size(kinds) - 1)) % std::size(kinds);
    std::vector<Value> fields(kinds[kind].count);
    for (std::size_t i = 0; i < fields.size() && i < message.fields.size(); ++i) {
        if (kinds[kind].fields[i] == kinds[message.kind].fields[i]) fields[i] = message.fields[i];
    }
    message.fields = std::move(fields);
    message.kind = kind;
    message.version = version_for(kind, random);
    return true;
}

// One change to a well-formed message that keeps it one within limit bytes.
bool mutate_message(Message& message, std::size_t limit, Random& random) {
    const Kind& kind = kinds[message.kind];
    for (int tries = 0; tries < 8; ++tries) {
        const std::size_t size = message_size(message);
        if (size > limit) return false;
        const std::size_t room = limit - size;
        const std::size_t choice = random.below(kind.count + 2);
        if (choice == kind.count) {
            Message switched = message;
            if (switch_kind(switched, random) && message_size(switched) <= limit) {
                message = std::move(switched);
                return true;
            }
            continue;
        }
        if (choice == kind.count + 1) {
            if (!kind.any_version) continue;
            message.version = version_for(message.kind, random);
            return true;
        }
        const Type type = kind.fields[choice];
        Value& value = message.fields[choice];
        const bool changed = is_card(type)        ? mutate_card(value, type, random)
                             : type == Type::list ? mutate_list(value, room, random)
                                                  : mutate_array(value, type, room, random);
        if (changed) return true;
    }
    return false;
}

// A well-formed message's size bytes at out made inconsistent on purpose,
// within limit bytes: a length or a count that lies, a cut, bytes after its
// end, or a version of no kind or of another. Their number after.
std::size_t break_message(std::uint8_t* out, std::size_t size, const Message& message, std::size_t limit,
                          Random& random) {
    const Kind& kind = kinds[message.kind];
    const std::size_t following = size - header_bytes;
    switch (random.below(5)) {
    case 1: {  // a count that lies
        std::size_t arrays = 0;
        for (std::size_t i = 0; i < kind.count; ++i) {
            if (!is_card(kind.fields[i])) ++arrays;
        }
        if (arrays == 0) break;
        std::size_t field = 0;
        for (std::size_t skip = random.below(arrays);; ++field) {
            if (!is_card(kind.fields[field]) && skip-- == 0) break;
        }
        const std::size_t start = field_start(message, field);
        const std::size_t bytes = count_width(kind.fields[field]);
        const std::uint32_t count = take(out + start, bytes);
        std::uint32_t lie = edge_value(bytes, count, random);
        if (lie == count) lie = (count + 1) & largest(bytes);
        std::size_t at = start;
        put(out, at, lie, bytes);
        return size;
    }
    case 2:  // cut
        return random.below(size);
    case 3: {  // bytes after the end, the length saying so or not
        if (size >= limit) break;
        const std::size_t extra = 1 + random.below(std::min<std::size_t>(limit - size, 16));
        for (std::size_t i = 0; i < extra; ++i) out[size + i] = static_cast<std::uint8_t>(random.next());
        if (random.one_in(2) && following + extra <= most_following) {
            out[4] = static_cast<std::uint8_t>((following + extra) >> 8);
            out[5] = static_cast<std::uint8_t>(following + extra);
        }
        return size + extra;
    }
    case 4: {  // another version
        const auto version = static_cast<CARD16>(take(out, 2) + 1 + random.below(0xfffe));
        if (find_kind(kind.opcode, version) == message.kind) break;
        out[0] = static_cast<std::uint8_t>(version >> 8);
        out[1] = static_cast<std::uint8_t>(version);
        return size;
    }
    default:
        break;
    }
    // A length that lies.
    std::uint32_t lie = edge_value(2, static_cast<std::uint32_t>(following), random);
    if (lie == following) lie = (lie + 1) & 0xffff;
    out[4] = static_cast<std::uint8_t>(lie >> 8);
    out[5] = static_cast<std::uint8_t>(lie);
    return size;
}

// Messages decoded, kept from one call to the next for their storage.
Message decoded, other;

// Bytes that do not decode: mutated as bytes, and most often repaired.
std::size_t mutate_undecoded(std::uint8_t* data, std::size_t size, std::size_t max_size, Random& random) {
    size = mutate_bytes(data, size, max_size, random);
    if (random.one_in(4)) return size;
    repair(data, size, random, decoded);
    if (message_size(decoded) > std::min(max_size, header_bytes + most_following)) return size;
    return encode(decoded, data);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* share = std::getenv("VARNO_FUZZ_INCONSISTENT")) {
        // A whole number from 0 to 100, in decimal; anything else stops the
        // run rather than fuzz with a share nobody asked for.
        std::uint32_t percent = 0;
        std::size_t digits = 0;
        for (; share[digits] >= '0' && share[digits] <= '9' && percent <= 100; ++digits)
            percent = percent * 10 + static_cast<std::uint32_t>(share[digits] - '0');
        if (digits == 0 || share[digits] != '\0' || percent > 100) {
            std::fprintf(stderr,
                         "varno fuzz harness: VARNO_FUZZ_INCONSISTENT must be a whole number from 0 to 100, not '%s'\n",
                         share);
            std::exit(2);
        }
        inconsistent_percent = percent;
    } else {
        inconsistent_percent = VARNO_FUZZ_INCONSISTENT_PERCENT;
    }
    donors.clear();
    next_donor = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    )engine";

constexpr const char* engine_tail = R"engine((std::span<const CARD8>(data, size));
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    Random random(seed);
    const std::size_t limit = std::min(max_size, header_bytes + most_following);
    if (size > limit || !decode(data, size, decoded)) return mutate_undecoded(data, size, max_size, random);
    if (random.one_in(16)) remember(decoded);
    const bool inconsistent = random.below(100) < inconsistent_percent;
    // An inconsistent one is most often the well-formed one changed first.
    if (!inconsistent || !random.one_in(4)) mutate_message(decoded, limit, random);
    size = encode(decoded, data);
    return inconsistent ? break_message(data, size, decoded, limit, random) : size;
}

extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* data1, std::size_t size1,
                                                 const std::uint8_t* data2, std::size_t size2, std::uint8_t* out,
                                                 std::size_t max_out_size, unsigned int seed) {
    Random random(seed);
    const std::size_t limit = std::min(max_out_size, header_bytes + most_following);
    if (decode(data1, size1, decoded) && decode(data2, size2, other) && message_size(decoded) <= limit) {
        const Kind& kind = kinds[decoded.kind];
        const Kind& second = kinds[other.kind];
        std::size_t size = message_size(decoded);
        for (std::size_t i = 0; i < kind.count; ++i) {
            // The same kind: field for field; else a field of the same type
            // wherever it stands.
            const Value* from = nullptr;
            if (decoded.kind == other.kind) {
                from = &other.fields[i];
            } else {
                for (std::size_t j = random.below(second.count + 1); j < second.count && from == nullptr; ++j) {
                    if (second.fields[j] == kind.fields[i]) from = &other.fields[j];
                }
            }
            if (from == nullptr || random.one_in(2)) continue;
            const std::size_t now = field_size(kind.fields[i], decoded.fields[i]);
            const std::size_t then = field_size(kind.fields[i], *from);
            if (size - now + then > limit) continue;
            decoded.fields[i] = *from;
            size = size - now + then;
        }
        return encode(decoded, out);
    }
    // Bytes: the first's start and the second's end.
    const std::size_t head = random.below(size1 + 1), tail = random.below(size2 + 1);
    std::size_t size = std::min(head, max_out_size);
    if (size != 0) std::memcpy(out, data1, size);  // an empty input may be a null pointer
    const std::size_t taken = std::min(size2 - tail, max_out_size - size);
    if (taken != 0) std::memcpy(out + size, data2 + tail, taken);
    size += taken;
    if (random.one_in(4)) return size;
    repair(out, size, random, decoded);
    if (message_size(decoded) > limit) return size;
    return encode(decoded, out);
}

// The driver's, libFuzzer's own, and the user's code counted again.
#if defined(__clang__)
#pragma clang attribute pop
#endif
)engine";

constexpr const char* driver = R"driver(
#ifdef VARNO_FUZZ_DRIVER
// A program of its own where libFuzzer is not: the inputs named (files, or
// every file of a directory), then -runs= mutations of them, stacked a few
// deep, with no coverage to guide them. The input that kills it (a fatal
// signal, a sanitizer's report, exit() from the handler, or harm that shows
// only after the handler returns) is left in crash-HASH, one that runs
// longer than -timeout= seconds in timeout-HASH (after -artifact_prefix=),
// as libFuzzer does.
namespace {

// The input running, or the last one run: held until the next one begins.
// Reserved once, so that holding one never frees what the handler may have
// spoilt.
std::vector<std::uint8_t> held;
bool holding = false;
volatile std::sig_atomic_t in_handler = 0;
char artifact_prefix[4096];

void say(const char* text) {
    ssize_t written = write(2, text, std::strlen(text));
    (void)written;
}

// Only what a signal handler may call.
void write_artifact(const char* kind) {
    if (!holding) return;
    holding = false;
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const std::uint8_t byte : held) hash = (hash ^ byte) * 0x100000001b3u;
    char path[sizeof artifact_prefix + 32];
    char* end = path;
    for (const char* from = artifact_prefix; *from != '\0';) *end++ = *from++;
    for (const char* from = kind; *from != '\0';) *end++ = *from++;
    *end++ = '-';
    for (int i = 15; i >= 0; --i) *end++ = "0123456789abcdef"[(hash >> (4 * i)) & 15];
    *end = '\0';
    const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file >= 0) {
        ssize_t written = write(file, held.data(), held.size());
        (void)written;
        close(file);
    }
    say("varno fuzz driver: the input is in ");
    say(path);
    say("\n");
}

void write_crash() { write_artifact("crash"); }

extern "C" void on_fatal_signal(int signal) {
    write_crash();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
}

extern "C" void on_alarm(int) {
    say("varno fuzz driver: an input ran longer than -timeout\n");
    write_artifact("timeout");
    _exit(70);
}

// exit() from the handler, while an input runs, is a finding as libFuzzer
// counts it.
extern "C" void on_exit_while_running() {
    if (in_handler == 0) return;
    say("varno fuzz driver: the handler exited\n");
    write_crash();
}

unsigned timeout = 25;

// The handler is given the caller's bytes, held a copy of its own that a
// handler spoiling its input (or the heap about it) leaves whole.
void run(const std::uint8_t* data, std::size_t size) {
    held.assign(data, data + size);
    holding = true;
    if (timeout != 0) alarm(timeout);
    in_handler = 1;
    LLVMFuzzerTestOneInput(data, size);
    in_handler = 0;
    if (timeout != 0) alarm(0);
}

bool read_input(const std::filesystem::path& path, std::vector<std::vector<std::uint8_t>>& inputs) {
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr) return false;
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);
    inputs.push_back(std::move(bytes));
    return true;
}

// A flag's number, in decimal, up to most; else a line and status 2.
unsigned long long number(const char* flag, const char* text, unsigned long long most) {
    unsigned long long value = 0;
    std::size_t digits = 0;
    for (; text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        const auto digit = static_cast<unsigned long long>(text[digits] - '0');
        if (value > (most - digit) / 10) {
            digits = 0;
            break;
        }
        value = value * 10 + digit;
    }
    if (digits == 0 || text[digits] != '\0') {
        std::fprintf(stderr, "varno fuzz driver: %s must be a whole number from 0 to %llu, not '%s'\n", flag, most,
                     text);
        std::exit(2);
    }
    return value;
}

}  // namespace

extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*)(void));

int main(int argc, char** argv) {
    unsigned long long runs = 100000, seed = 1, max_total_time = 0;
    std::size_t max_len = 0;  // as libFuzzer: from the largest input, at least 4096
    std::string prefix = "./";
    std::vector<std::filesystem::path> named;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto value = [&](const char* flag) {
            return argument.rfind(flag, 0) == 0 ? argument.c_str() + std::strlen(flag) : nullptr;
        };
        if (const char* text = value("-runs=")) {
            runs = number("-runs", text, ~0ull);
        } else if (const char* text = value("-seed=")) {
            seed = number("-seed", text, 0xffffffffu);
        } else if (const char* text = value("-max_len=")) {
            max_len = number("-max_len", text, 1u << 24);
        } else if (const char* text = value("-timeout=")) {
            timeout = static_cast<unsigned>(number("-timeout", text, 1u << 20));
        } else if (const char* text = value("-max_total_time=")) {
            max_total_time = number("-max_total_time", text, 1u << 30);
        } else if (const char* text = value("-artifact_prefix=")) {
            prefix = text;
        } else if (argument == "-help=1" || argument == "--help") {
            std::printf(
                "usage: %s [-runs=N] [-seed=N] [-max_len=N] [-timeout=S] [-max_total_time=S] "
                "[-artifact_prefix=P] [FILE|DIR...]\n",
                argv[0]);
            return 0;
        } else if (argument[0] == '-') {
            std::fprintf(stderr, "varno fuzz driver: %s is libFuzzer's, left alone here\n", argv[i]);
        } else {
            named.emplace_back(argument);
        }
    }
    if (prefix.size() >= sizeof artifact_prefix) {
        std::fprintf(stderr, "varno fuzz driver: -artifact_prefix is longer than %zu bytes\n",
                     sizeof artifact_prefix - 1);
        return 2;
    }
    std::memcpy(artifact_prefix, prefix.c_str(), prefix.size() + 1);
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    for (const int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) sigaction(signal, &action, nullptr);
    action.sa_handler = on_alarm;
    sigaction(SIGALRM, &action, nullptr);
    if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(write_crash);
    std::atexit(on_exit_while_running);
    LLVMFuzzerInitialize(&argc, &argv);

    std::vector<std::vector<std::uint8_t>> inputs;
    for (const auto& path : named) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
                if (entry.is_regular_file(error)) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files) read_input(file, inputs);
        } else if (!read_input(path, inputs)) {
            std::fprintf(stderr, "varno fuzz driver: cannot read %s\n", path.string().c_str());
            return 1;
        }
    }
    const std::size_t given = inputs.size();
    if (max_len == 0) {
        max_len = 4096;
        for (const auto& input : inputs) max_len = std::max(max_len, input.size());
    }
    std::size_t largest_input = max_len;
    for (const auto& input : inputs) largest_input = std::max(largest_input, input.size());
    held.reserve(largest_input);
    for (const auto& input : inputs) run(input.data(), input.size());
    // Only inputs within max_len are mutated: one cut to it would be a
    // message whose length lies, whatever the share of those asked for.
    std::erase_if(inputs, [&](const std::vector<std::uint8_t>& input) { return input.size() > max_len; });
    if (inputs.empty()) inputs.emplace_back();
    Random random(seed);
    std::vector<std::uint8_t> buffer(max_len), out(max_len);
    std::size_t size = 0, depth = 0;
    const auto started = std::chrono::steady_clock::now();
    unsigned long long i = 0;
    for (; i < runs; ++i) {
        if (max_total_time != 0 && (i & 255) == 0 &&
            std::chrono::steady_clock::now() - started >= std::chrono::seconds(max_total_time))
            break;
        if (depth == 0) {
            const auto& base = inputs[random.below(inputs.size())];
            size = base.size();
            if (size != 0) std::memcpy(buffer.data(), base.data(), size);
            depth = 1 + random.below(4);
        }
        --depth;
        const auto mutation_seed = static_cast<unsigned int>(random.next());
        if (random.one_in(8)) {
            const auto& other = inputs[random.below(inputs.size())];
            size = LLVMFuzzerCustomCrossOver(buffer.data(), size, other.data(), other.size(), out.data(), max_len,
                                             mutation_seed);
            buffer.swap(out);
        } else {
            size = LLVMFuzzerCustomMutator(buffer.data(), size, max_len, mutation_seed);
        }
        run(buffer.data(), size);
    }
    // The last input stays held: harm it did may show only as the program ends.
    std::printf("varno fuzz driver: %zu inputs and %llu mutations (seed %llu), nothing found\n", given, i, seed);
    return 0;
}
#endif
)driver";

// The kinds of message, each field's type a line with its name.
std::string table(const Schema& schema) {
    std::string text =
        "enum class Type : unsigned char { card8, card16, card32, array8, array16, array32, list };\n\n"
        "// A message of the schema: its opcode, its version (any_version: every one no other names) and its\n"
        "// fields' types.\n"
        "struct Kind {\n    const char* name;\n    CARD16 opcode;\n    bool any_version;\n    CARD16 version;\n"
        "    const Type* fields;\n    std::size_t count;\n};\n\n";
    std::string kinds = "constexpr Kind kinds[] = {\n";
    for (std::size_t m = 0; m < schema.messages.size(); ++m) {
        const MessageType& message = schema.messages[m];
        std::string fields = "nullptr";
        if (!message.fields.empty()) {
            fields = "fields_" + std::to_string(m);
            text += "constexpr Type " + fields + "[] = {\n";
            std::size_t widest = 0;
            for (const auto& field : message.fields)
                widest = std::max(widest, std::string(type_code(field.type)).size());
            for (const auto& field : message.fields) {
                const std::string code = type_code(field.type);
                text += "    " + code + "," + std::string(widest - code.size() + 2, ' ') + "// " + field.name + "\n";
            }
            text += "};\n";
        }
        kinds += "    {\"" + message.name + "\", " + std::to_string(message.opcode) + ", " +
                 (message.version ? "false, " + std::to_string(*message.version) : std::string("true, 0")) + ", " +
                 fields + ", " + std::to_string(message.fields.size()) + "},\n";
    }
    return text + kinds + "};\n";
}

}  // namespace

std::optional<std::vector<GeneratedFile>> generate_fuzz(const Schema& schema, const GenerateOptions& options,
                                                        std::string& error) {
    // The header counts 65535 bytes after it: a message whose least is more
    // has no well-formed input at all, and its seed's length would wrap.
    for (const MessageType& message : schema.messages) {
        std::size_t least = 0;
        for (const auto& field : message.fields) least += encoded_size(least_value(field.type));
        if (least > most_following) {
            error = "message " + message.name + " needs at least " + std::to_string(least) +
                    " bytes after the header, more than the 65535 its length can count: no input of it is well "
                    "formed";
            return std::nullopt;
        }
    }
    const std::string name = options.prefix + ".varno.fuzz.cpp";
    const std::string& handler = options.handler;
    std::string text =
        "// " + name + ": " + made_from(options) + ".\n" +
        "// A fuzz harness. Do not edit: change the schema and generate again.\n//\n"
        "// Each input goes to " +
        handler +
        "(), written by the user, as a peer would receive it.\n"
        "// Built with clang's -fsanitize=fuzzer and VARNO_FUZZ_LIBFUZZER defined, libFuzzer runs it;\n"
        "// with VARNO_FUZZ_DRIVER defined, the driver at the end does. Inputs that decode by the\n"
        "// schema are mutated as messages, one change at a time, and written again with the header's\n"
        "// length and every count right; VARNO_FUZZ_INCONSISTENT_PERCENT of them (the environment's\n"
        "// VARNO_FUZZ_INCONSISTENT, when set) are then made wrong on purpose. Other inputs are mutated\n"
        "// as bytes and most often repaired into a message of the schema.\n" +
        includes + "void " + handler + "(std::span<const CARD8> datagram);\n\n" +
        "#ifdef VARNO_FUZZ_LIBFUZZER\n"
        "extern \"C\" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);\n"
        "#endif\n"
        "#ifndef VARNO_FUZZ_INCONSISTENT_PERCENT\n#define VARNO_FUZZ_INCONSISTENT_PERCENT " +
        std::to_string(options.inconsistent_percent) + "\n#endif\n\nnamespace {\n\n" + table(schema) + engine +
        handler + engine_tail + driver;
    return std::vector<GeneratedFile>{{name, text}};
}

namespace {

// A value at its most: a card's largest, an array's most elements within
// room bytes.
FieldValue most_value(FieldType type, std::size_t room) {
    const auto& info = varno_fields::info(type);
    FieldValue value = least_value(type);
    if (info.shape == varno_fields::Shape::card) {
        value.numbers = {info.element_max};
    } else if (info.shape == varno_fields::Shape::bytes) {
        value.bytes = {std::vector<std::uint8_t>(std::min<std::size_t>(info.elements_max, room), 0xff)};
    } else if (info.shape == varno_fields::Shape::numbers) {
        value.numbers.assign(std::min<std::size_t>(info.elements_max, room / info.element_bytes), info.element_max);
    } else {
        value.bytes.assign(std::min<std::size_t>(info.elements_max, room / 2), {});
    }
    return value;
}

void put(std::string& out, std::uint32_t value, std::size_t bytes) {
    for (std::size_t i = bytes; i-- > 0;) out += static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The message's bytes, as the library writes them, at any size the header
// can count (the library's own buffer holds only VarnoBufferCapacity).
std::string encoded(CARD16 version, CARD16 opcode, const std::vector<FieldValue>& values) {
    std::string body;
    for (const auto& value : values) {
        const auto& info = varno_fields::info(value.type);
        switch (info.shape) {
        case varno_fields::Shape::card:
            put(body, value.numbers[0], info.element_bytes);
            break;
        case varno_fields::Shape::bytes:
            put(body, static_cast<std::uint32_t>(value.bytes[0].size()), info.count_bytes);
            body.append(value.bytes[0].begin(), value.bytes[0].end());
            break;
        case varno_fields::Shape::numbers:
            put(body, static_cast<std::uint32_t>(value.numbers.size()), info.count_bytes);
            for (const auto number : value.numbers) put(body, number, info.element_bytes);
            break;
        case varno_fields::Shape::strings:
            put(body, static_cast<std::uint32_t>(value.bytes.size()), info.count_bytes);
            for (const auto& string : value.bytes) {
                put(body, static_cast<std::uint32_t>(string.size()), 2);
                body.append(string.begin(), string.end());
            }
            break;
        }
    }
    std::string out;
    put(out, version, 2);
    put(out, opcode, 2);
    put(out, static_cast<std::uint32_t>(body.size()), 2);
    return out + body;
}

}  // namespace
}  // namespace varno_tool::generated

namespace varno_tool {

std::vector<GeneratedFile> fuzz_corpus(const Schema& schema) {
    std::vector<GeneratedFile> files;
    for (std::size_t m = 0; m < schema.messages.size(); ++m) {
        const MessageType& message = schema.messages[m];
        // A version of no other message of the opcode, for one of any.
        CARD16 version = message.version.value_or(0);
        while (!message.version && version < 0xffff && schema.find({version, message.opcode, 0}) != &message) ++version;
        std::vector<FieldValue> least, most;
        std::size_t least_size = 0;
        for (const auto& field : message.fields) {
            least.push_back(least_value(field.type));
            least_size += encoded_size(least.back());
        }
        // Each array the most elements that leave the fields after it room
        // for their least, within the 65535 bytes the header can count.
        std::size_t room = 65535 - std::min<std::size_t>(least_size, 65535);
        for (std::size_t i = 0; i < message.fields.size(); ++i) {
            const std::size_t least_bytes = encoded_size(least[i]);
            most.push_back(generated::most_value(message.fields[i].type, room));
            room -= encoded_size(most.back()) - least_bytes;
        }
        const std::string number = (m + 1 < 10 ? "0" : "") + std::to_string(m + 1) + "-";
        files.push_back({number + message.name + ".least", generated::encoded(version, message.opcode, least)});
        files.push_back({number + message.name + ".most", generated::encoded(version, message.opcode, most)});
    }
    return files;
}

namespace {

// C++'s keywords and alternative tokens: no function may have one's name.
constexpr std::string_view keywords[] = {
    "alignas",     "alignof",   "and",        "and_eq",    "asm",      "auto",         "bitand",
    "bitor",       "bool",      "break",      "case",      "catch",    "char",         "char8_t",
    "char16_t",    "char32_t",  "class",      "compl",     "concept",  "const",        "consteval",
    "constexpr",   "constinit", "const_cast", "continue",  "co_await", "co_return",    "co_yield",
    "decltype",    "default",   "delete",     "do",        "double",   "dynamic_cast", "else",
    "enum",        "explicit",  "export",     "extern",    "false",    "float",        "for",
    "friend",      "goto",      "if",         "inline",    "int",      "long",         "mutable",
    "namespace",   "new",       "noexcept",   "not",       "not_eq",   "nullptr",      "operator",
    "or",          "or_eq",     "private",    "protected", "public",   "register",     "reinterpret_cast",
    "requires",    "return",    "short",      "signed",    "sizeof",   "static",       "static_assert",
    "static_cast", "struct",    "switch",     "template",  "this",     "thread_local", "throw",
    "true",        "try",       "typedef",    "typeid",    "typename", "union",        "unsigned",
    "using",       "virtual",   "void",       "volatile",  "wchar_t",  "while",        "xor",
    "xor_eq"};

bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The identifiers code names unqualified (not after ::, . or ->, nor a
// directive's name), its comments, strings and characters left out.
void unqualified_names(std::string_view code, std::set<std::string, std::less<>>& names) {
    for (std::size_t at = 0; at < code.size();) {
        const char c = code[at];
        if (code.substr(at, 2) == "//") {
            at = std::min(code.size(), code.find('\n', at));
        } else if (code.substr(at, 2) == "R\"") {
            const std::size_t open = code.find('(', at);
            const std::string close = ")" + std::string(code.substr(at + 2, open - at - 2)) + "\"";
            at = std::min(code.size(), code.find(close, open) + close.size());
        } else if (c == '"' || c == '\'') {
            for (++at; at < code.size() && code[at] != c; ++at) {
                if (code[at] == '\\') ++at;
            }
            ++at;
        } else if (c == '#' || (c == '<' && code.substr(0, at).ends_with("#include "))) {
            // A directive's name, or the header it includes.
            for (++at; at < code.size() && (identifier_char(code[at]) || code[at] == '.' || code[at] == '/'); ++at) {
            }
        } else if (identifier_char(c) && std::isdigit(static_cast<unsigned char>(c)) == 0) {
            const std::size_t start = at;
            while (at < code.size() && identifier_char(code[at])) ++at;
            const std::string_view before = code.substr(0, start);
            if (!before.ends_with("::") && !before.ends_with(".") && !before.ends_with("->")) {
                names.emplace(code.substr(start, at - start));
            }
        } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            while (at < code.size() && identifier_char(code[at])) ++at;
        } else {
            ++at;
        }
    }
}

}  // namespace

std::optional<std::string> fuzz_handler_clash(const std::string& name) {
    if (std::find(std::begin(keywords), std::end(keywords), name) != std::end(keywords)) {
        return "--handler " + name + " is a keyword of C++: give the function another name";
    }
    static const auto used = [] {
        std::set<std::string, std::less<>> names{
            "Type",  "Kind",  "kinds",  "name",   "opcode", "any_version", "version", "fields",
            "count", "CARD8", "CARD16", "CARD32", "ARRAY8", "ARRAY16",     "ARRAY32", "ARRAYofARRAY8"};
        for (const char* code : {generated::includes, generated::engine, generated::engine_tail, generated::driver})
            unqualified_names(code, names);
        return names;
    }();
    if (used.contains(name) || name.starts_with("fields_") || name.starts_with("Varno") ||
        name.starts_with("LLVMFuzzer") || name.starts_with("VARNO_")) {
        return "--handler " + name + " is a name the fuzz harness uses itself: give the function another name";
    }
    return std::nullopt;
}

}  // namespace varno_tool
