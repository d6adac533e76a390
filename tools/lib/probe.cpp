// SPDX-License-Identifier: MIT
#include "probe.hpp"

#include <algorithm>
#include <set>

namespace varno_tool {
namespace {

using varno_fields::FieldType;
using varno_fields::Shape;

void put16(Bytes& bytes, std::size_t at, std::size_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

void append(Bytes& bytes, std::uint32_t value, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// How a well-formed instance sets each field.
enum class Level { least, one, most };

// The field's bytes at the level, taking no more than room bytes.
void append_field(Bytes& bytes, FieldType type, Level level, std::size_t room) {
    const auto& info = varno_fields::info(type);
    const auto count = [&](std::size_t element) {
        if (level == Level::least) return std::size_t{0};
        if (level == Level::one) return std::size_t{1};
        return std::min<std::size_t>(info.elements_max, (room - info.count_bytes) / element);
    };
    switch (info.shape) {
    case Shape::card:
        append(bytes, level == Level::least ? 0 : level == Level::one ? 1 : info.element_max, info.element_bytes);
        return;
    case Shape::bytes: {
        const std::size_t n = count(1);
        append(bytes, static_cast<std::uint32_t>(n), 2);
        bytes.insert(bytes.end(), n, 0x61);
        return;
    }
    case Shape::numbers: {
        const std::size_t n = count(info.element_bytes);
        append(bytes, static_cast<std::uint32_t>(n), 1);
        for (std::size_t i = 0; i < n; ++i)
            append(bytes, level == Level::most ? info.element_max : 1, info.element_bytes);
        return;
    }
    case Shape::strings: {
        const std::size_t n = count(3);
        append(bytes, static_cast<std::uint32_t>(n), 1);
        for (std::size_t i = 0; i < n; ++i) {
            append(bytes, 1, 2);
            bytes.push_back(0x61);
        }
        return;
    }
    }
}

// The smallest bytes each field takes.
std::size_t least_size(FieldType type) {
    const auto& info = varno_fields::info(type);
    return info.shape == Shape::card ? info.element_bytes : info.count_bytes;
}

Bytes instance(const Schema& schema, const MessageType& type, const std::vector<Level>& levels) {
    Bytes bytes;
    append(bytes, schema.default_version(type), 2);
    append(bytes, type.opcode, 2);
    append(bytes, 0, 2);
    std::size_t reserved = 0;
    for (const auto& field : type.fields) reserved += least_size(field.type);
    for (std::size_t i = 0; i < type.fields.size(); ++i) {
        reserved -= least_size(type.fields[i].type);
        // Room for this field: what the datagram and the header's length
        // leave, less the least of the fields after it.
        const std::size_t limit = largest_message;
        const std::size_t room = limit - std::min(limit, bytes.size() + reserved);
        append_field(bytes, type.fields[i].type, levels[i], std::max(room, least_size(type.fields[i].type)));
    }
    put16(bytes, 4, bytes.size() - 6);
    return bytes;
}

// Where each field of a message begins, read as far as its bytes go.
struct Layout {
    std::vector<std::size_t> starts;  // of each field read whole, the header's end first
    std::size_t end = 6;              // after the last field read whole
};

Layout layout_of(const Bytes& bytes, const MessageType& type) {
    Layout layout;
    std::size_t at = 6;
    for (const auto& field : type.fields) {
        const auto& info = varno_fields::info(field.type);
        std::size_t size = 0;
        if (info.shape == Shape::card) {
            size = info.element_bytes;
        } else if (at + info.count_bytes <= bytes.size()) {
            const std::size_t count = info.count_bytes == 2 ? std::size_t{bytes[at]} << 8 | bytes[at + 1] : bytes[at];
            size = info.count_bytes;
            if (info.shape == Shape::strings) {
                for (std::size_t i = 0; i < count && at + size + 2 <= bytes.size(); ++i) {
                    size += 2 + (std::size_t{bytes[at + size]} << 8 | bytes[at + size + 1]);
                }
            } else {
                size += count * std::max<std::size_t>(1, info.element_bytes);
            }
        } else {
            break;
        }
        if (at + size > bytes.size()) break;
        layout.starts.push_back(at);
        at += size;
        layout.end = at;
    }
    return layout;
}

const MessageType* type_of(const Bytes& bytes, const Schema& schema) {
    if (bytes.size() < 6) return nullptr;
    const VarnoHeader header{static_cast<CARD16>(bytes[0] << 8 | bytes[1]),
                             static_cast<CARD16>(bytes[2] << 8 | bytes[3]), 0};
    return schema.find(header);
}

}  // namespace

std::vector<std::size_t> field_boundaries(const Bytes& message, const MessageType& type) {
    const Layout layout = layout_of(message, type);
    std::vector<std::size_t> boundaries{0};
    boundaries.insert(boundaries.end(), layout.starts.begin(), layout.starts.end());
    boundaries.push_back(layout.end);
    boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
    return boundaries;
}

namespace {

// A value drawn across a width of bytes: first its bit length, each as
// likely as any other, then the bits below the top one; so 1500 is as
// likely as any other number of 11 bits, where a draw of 32 uniform bits
// would almost never give it.
std::uint32_t across_width(std::mt19937_64& random, std::size_t width) {
    const auto bits = static_cast<unsigned>(random() % (8 * width + 1));
    if (bits == 0) return 0;
    const std::uint64_t top = std::uint64_t{1} << (bits - 1);
    return static_cast<std::uint32_t>(top | (random() & (top - 1)));
}

std::uint32_t read_be(const Bytes& bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
    return value;
}

void write_be(Bytes& bytes, std::size_t at, std::size_t width, std::uint32_t value) {
    for (std::size_t i = width; i-- > 0;) {
        bytes[at + i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

// Where the numbers of a message are: each card, and each element of an
// array16 or array32, with its width.
std::vector<std::pair<std::size_t, std::size_t>> numbers_of(const Bytes& bytes, const MessageType& type) {
    std::vector<std::pair<std::size_t, std::size_t>> places;
    const Layout layout = layout_of(bytes, type);
    for (std::size_t i = 0; i < layout.starts.size(); ++i) {
        const auto& info = varno_fields::info(type.fields[i].type);
        const std::size_t at = layout.starts[i];
        if (info.shape == Shape::card) {
            places.emplace_back(at, info.element_bytes);
        } else if (info.shape == Shape::numbers) {
            const std::size_t count = bytes[at];
            for (std::size_t e = 0; e < count && e < 64; ++e)
                places.emplace_back(at + 1 + e * info.element_bytes, info.element_bytes);
        }
    }
    return places;
}

}  // namespace

namespace {

// A message as its schema reads it: the header's fields as they stand, each
// field read whole (a card's value, an array's elements, each element's
// bytes as on the wire), then the bytes after the last field read whole.
// An array's elements as they are on the wire, one after the other: one
// buffer, not one per element, as arrays run to thousands of elements.
class Elements {
public:
    std::size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    const Bytes& bytes() const { return bytes_; }
    Bytes at(std::size_t i) const {
        return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(starts_[i]),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(end_of(i)));
    }
    void push_back(const std::uint8_t* element, std::size_t size) {
        starts_.push_back(bytes_.size());
        bytes_.insert(bytes_.end(), element, element + size);
    }
    void clear() {
        bytes_.clear();
        starts_.clear();
    }
    // The first n kept.
    void resize(std::size_t n) {
        if (n >= size()) return;
        bytes_.resize(starts_[n]);
        starts_.resize(n);
    }
    void erase(std::size_t from, std::size_t to) {
        const std::size_t begin = starts_[from], end = to < size() ? starts_[to] : bytes_.size();
        bytes_.erase(bytes_.begin() + static_cast<std::ptrdiff_t>(begin),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(end));
        starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(from),
                      starts_.begin() + static_cast<std::ptrdiff_t>(to));
        for (std::size_t i = from; i < starts_.size(); ++i) starts_[i] -= end - begin;
    }
    // Element i as element, of any size.
    void replace(std::size_t i, const Bytes& element) {
        Elements changed;
        for (std::size_t e = 0; e < size(); ++e) {
            if (e == i) {
                changed.push_back(element.data(), element.size());
            } else {
                changed.push_back(bytes_.data() + starts_[e], end_of(e) - starts_[e]);
            }
        }
        *this = std::move(changed);
    }

private:
    std::size_t end_of(std::size_t i) const { return i + 1 < starts_.size() ? starts_[i + 1] : bytes_.size(); }

    Bytes bytes_;
    std::vector<std::size_t> starts_;
};

struct Part {
    FieldType type;
    std::uint32_t card = 0;
    Elements elements;
};

struct Structure {
    Bytes header;  // 6 bytes
    std::vector<Part> parts;
    Bytes rest;
};

std::optional<Structure> structure_of(const Bytes& bytes, const Schema& schema) {
    const MessageType* type = type_of(bytes, schema);
    if (type == nullptr) return std::nullopt;
    Structure structure;
    structure.header.assign(bytes.begin(), bytes.begin() + 6);
    std::size_t at = 6;
    for (const auto& field : type->fields) {
        const auto& info = varno_fields::info(field.type);
        Part part{field.type, 0, {}};
        std::size_t next = at;
        if (info.shape == Shape::card) {
            if (at + info.element_bytes > bytes.size()) break;
            part.card = read_be(bytes, at, info.element_bytes);
            next = at + info.element_bytes;
        } else {
            if (at + info.count_bytes > bytes.size()) break;
            const std::size_t count = read_be(bytes, at, info.count_bytes);
            next = at + info.count_bytes;
            bool whole = true;
            for (std::size_t e = 0; e < count && whole; ++e) {
                std::size_t size = std::max<std::size_t>(1, info.element_bytes);
                if (info.shape == Shape::strings) {
                    whole = next + 2 <= bytes.size();
                    if (whole) size = 2 + read_be(bytes, next, 2);
                }
                whole = whole && next + size <= bytes.size();
                if (whole) part.elements.push_back(bytes.data() + next, size);
                next += size;
            }
            if (!whole) break;
        }
        structure.parts.push_back(std::move(part));
        at = next;
    }
    structure.rest.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return structure;
}

// The structure's bytes; its header's length made to fit, or kept.
Bytes encode(const Structure& structure, bool fitted) {
    Bytes bytes = structure.header;
    for (const auto& part : structure.parts) {
        const auto& info = varno_fields::info(part.type);
        if (info.shape == Shape::card) {
            append(bytes, part.card, info.element_bytes);
            continue;
        }
        append(bytes, static_cast<std::uint32_t>(part.elements.size()), info.count_bytes);
        bytes.insert(bytes.end(), part.elements.bytes().begin(), part.elements.bytes().end());
    }
    bytes.insert(bytes.end(), structure.rest.begin(), structure.rest.end());
    if (fitted) put16(bytes, 4, std::min<std::size_t>(bytes.size() - 6, 65535));
    return bytes;
}

// An element at its least: a number 0, a byte 0, a string empty.
Bytes least_element(const Bytes& element, FieldType type) {
    if (varno_fields::info(type).shape == Shape::strings) return Bytes(2, 0);
    return Bytes(element.size(), 0);
}

// The order that the search only ever goes down: shorter, or as long and
// smaller byte by byte.
bool below_in_order(const Bytes& a, const Bytes& b) { return a.size() != b.size() ? a.size() < b.size() : a < b; }

}  // namespace

ProbeInputs::ProbeInputs(const Schema& schema, std::vector<const MessageType*> messages, std::uint64_t seed)
    : schema_(schema), messages_(std::move(messages)), random_(seed) {
    std::set<Bytes> seen;
    // The small instances first (every field least, then every field one),
    // of every message; then those at the fields' largest.
    for (const Level plain : {Level::least, Level::one}) {
        for (const MessageType* type : messages_) {
            Bytes bytes = instance(schema_, *type, std::vector<Level>(type->fields.size(), plain));
            if (seen.insert(bytes).second) well_formed_.push_back({std::move(bytes), "well-formed", type->name});
        }
    }
    plain_ = well_formed_.size();
    for (const MessageType* type : messages_) {
        const std::size_t n = type->fields.size();
        std::vector<std::vector<Level>> profiles{std::vector<Level>(n, Level::most)};
        for (std::size_t i = 0; i < n; ++i) {
            profiles.emplace_back(n, Level::least);
            profiles.back()[i] = Level::most;
        }
        for (const auto& levels : profiles) {
            Bytes bytes = instance(schema_, *type, levels);
            if (seen.insert(bytes).second) well_formed_.push_back({std::move(bytes), "well-formed", type->name});
        }
    }
}

std::vector<ProbeInput> ProbeInputs::plain() const {
    return {well_formed_.begin(), well_formed_.begin() + static_cast<std::ptrdiff_t>(plain_)};
}

ProbeInput ProbeInputs::next() {
    if (sent_well_formed_ < well_formed_.size()) return well_formed_[sent_well_formed_++];
    return mutated();
}

void ProbeInputs::behaved_differently(const ProbeInput& input) {
    if (input.message.empty() || different_.size() >= 64) return;
    for (const auto& known : different_) {
        if (known.bytes == input.bytes) return;
    }
    different_.push_back(input);
}

ProbeInput ProbeInputs::mutated() {
    const auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(random_() % n); };
    const auto choice = static_cast<std::size_t>(random_() % 17);
    // Near a value the peer answered differently, now and then.
    if (choice >= 15 && !different_.empty()) {
        ProbeInput input = different_[below(different_.size())];
        const MessageType& type = *schema_.named(input.message);
        const auto places = numbers_of(input.bytes, type);
        if (!places.empty()) {
            const auto [at, width] = places[below(places.size())];
            const std::uint32_t now = read_be(input.bytes, at, width);
            const std::uint32_t step = across_width(random_, std::min<std::size_t>(width, 2)) | 1u;
            const std::uint64_t limit = width == 4 ? 0xffffffffu : (std::uint64_t{1} << (8 * width)) - 1;
            const std::uint64_t near = random_() % 2 == 0 ? (now > step ? now - step : 0)
                                                          : std::min<std::uint64_t>(limit, std::uint64_t{now} + step);
            write_be(input.bytes, at, width, static_cast<std::uint32_t>(near));
            input.kind = "a value near one answered differently";
            return input;
        }
    }
    const ProbeInput& base = well_formed_[below(well_formed_.size())];
    const MessageType& type = *schema_.named(base.message);
    ProbeInput input{base.bytes, "", base.message};
    Bytes& bytes = input.bytes;
    const Layout layout = layout_of(bytes, type);
    const auto fit_length = [&] { put16(bytes, 4, bytes.size() - 6); };
    switch (choice % 15) {
    case 0: {  // cut at a field's start or inside one
        const auto boundaries = field_boundaries(bytes, type);
        std::size_t cut = boundaries[below(boundaries.size())];
        if (random_() % 2 == 0 && cut + 1 < bytes.size())
            cut += 1 + below(std::min<std::size_t>(8, bytes.size() - cut - 1));
        bytes.resize(cut);
        input.kind = "cut";
        if (bytes.size() >= 6 && random_() % 2 == 0) {
            fit_length();
            input.kind = "cut, length fitted";
        }
        break;
    }
    case 1: {  // a header's length that lies
        const std::size_t real = bytes.size() - 6;
        const std::size_t lies[] = {real == 0 ? 1 : real - 1, real + 1, real + 1 + below(1000), 0, 65535};
        std::size_t lie = lies[below(std::size(lies))];
        if (lie == real) lie = real + 1;
        put16(bytes, 4, std::min<std::size_t>(lie, 65535));
        input.kind = "length " + std::to_string(std::min<std::size_t>(lie, 65535)) + " of " + std::to_string(real);
        break;
    }
    case 2:
    case 3: {  // an array's count past what follows it, or at its largest with nothing after
        std::vector<std::size_t> arrays;
        for (std::size_t i = 0; i < layout.starts.size(); ++i) {
            if (varno_fields::info(type.fields[i].type).shape != Shape::card) arrays.push_back(i);
        }
        if (arrays.empty()) {
            input.kind = "well-formed again";
            break;
        }
        const std::size_t field = arrays[below(arrays.size())];
        const auto& info = varno_fields::info(type.fields[field].type);
        const std::size_t at = layout.starts[field];
        const std::size_t largest = info.elements_max;
        if (random_() % 2 == 0) {
            bytes.resize(at + info.count_bytes);
            input.kind = "count " + std::to_string(largest) + ", nothing after";
            write_be(bytes, at, info.count_bytes, static_cast<std::uint32_t>(largest));
        } else {
            const std::size_t now = read_be(bytes, at, info.count_bytes);
            const std::size_t over = std::min(largest, now + 1 + below(largest - std::min(largest, now)));
            input.kind = "count " + std::to_string(over) + " over what follows";
            if (over == now) break;
            write_be(bytes, at, info.count_bytes, static_cast<std::uint32_t>(over));
        }
        fit_length();
        break;
    }
    case 4: {  // bytes after the last field, in a datagram that holds them
        const std::size_t extra = 1 + below(16);
        bytes.resize(std::min(bytes.size(), largest_datagram - extra));
        for (std::size_t n = extra; n > 0; --n) bytes.push_back(static_cast<std::uint8_t>(random_()));
        input.kind = "extra bytes";
        if (random_() % 2 == 0) {
            fit_length();
            input.kind = "extra bytes, length fitted";
        }
        break;
    }
    case 5: {  // an opcode, or a version, no message has
        if (type.version && random_() % 2 == 0) {
            put16(bytes, 0, static_cast<CARD16>(*type.version + 1 + below(3)));
            input.kind = "unknown version";
        } else {
            CARD16 opcode = static_cast<CARD16>(random_());
            while (std::any_of(schema_.messages.begin(), schema_.messages.end(),
                               [&](const MessageType& m) { return m.opcode == opcode; })) {
                ++opcode;
            }
            put16(bytes, 2, opcode);
            input.kind = "unknown opcode";
        }
        break;
    }
    case 6:
    case 7:  // bits flipped
        for (std::size_t n = 1 + below(8); n > 0 && !bytes.empty(); --n) {
            bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        }
        input.kind = "bits flipped";
        break;
    case 8:  // random bytes
        bytes.resize(below(65));
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random_());
        input.kind = "random bytes";
        input.message.clear();
        break;
    case 9:  // shorter than a header
        bytes.resize(below(6));
        input.kind = "shorter than a header";
        break;
    case 10:  // the largest datagram there is
        bytes.resize(largest_datagram, 0);
        fit_length();
        input.kind = "largest datagram";
        break;
    case 13: {  // an array of another length, the framing kept
        auto structure = structure_of(bytes, schema_);
        std::vector<std::size_t> arrays;
        for (std::size_t i = 0; structure && i < structure->parts.size(); ++i) {
            if (varno_fields::info(structure->parts[i].type).shape != Shape::card) arrays.push_back(i);
        }
        if (arrays.empty()) {
            input.kind = "well-formed again";
            break;
        }
        Part& part = structure->parts[arrays[below(arrays.size())]];
        const auto& info = varno_fields::info(part.type);
        Bytes one =
            part.elements.empty() ? Bytes(std::max<std::size_t>(1, info.element_bytes), 0x61) : part.elements.at(0);
        if (info.shape == Shape::strings && part.elements.empty()) one = {0, 1, 0x61};
        part.elements.clear();
        const std::size_t others = encode(*structure, true).size();
        const std::size_t room = (largest_message - std::min(largest_message, others)) / one.size();
        const std::size_t n = std::min<std::size_t>({across_width(random_, info.count_bytes), info.elements_max, room});
        for (std::size_t e = 0; e < n; ++e) part.elements.push_back(one.data(), one.size());
        bytes = encode(*structure, true);
        input.kind = "an array of " + std::to_string(n);
        break;
    }
    case 11:
    case 12: {  // a number at a value across its width, the framing kept
        const auto places = numbers_of(bytes, type);
        if (places.empty()) {
            input.kind = "well-formed again";
            break;
        }
        const auto [at, width] = places[below(places.size())];
        write_be(bytes, at, width, across_width(random_, width));
        input.kind = "a value across its width";
        break;
    }
    default:  // a field at a random value, the rest as they were
        if (!layout.starts.empty()) {
            const std::size_t at = layout.starts[below(layout.starts.size())];
            bytes[at] = static_cast<std::uint8_t>(random_());
        }
        input.kind = "a byte changed";
        break;
    }
    return input;
}

Shrunk shrink(const Bytes& input, const Schema& schema, const std::function<bool(const Bytes&)>& fails,
              std::size_t tries) {
    Shrunk result{input, 0, false};
    Bytes& best = result.bytes;
    std::set<Bytes> tried{input};
    const auto attempt = [&](Bytes candidate) {
        if (result.tries >= tries || !below_in_order(candidate, best) || !tried.insert(candidate).second) return false;
        ++result.tries;
        if (!fails(candidate)) return false;
        best = std::move(candidate);
        return true;
    };
    const auto left = [&] { return result.tries < tries; };
    const auto fitted = [](Bytes bytes) {
        if (bytes.size() >= 6) put16(bytes, 4, std::min<std::size_t>(bytes.size() - 6, 65535));
        return bytes;
    };
    // A structure tried with its framing made consistent (the length fitted,
    // nothing after the last field) first; then with the bytes after its
    // fields and its header's length as the best has them, for a fault that
    // needs the framing broken.
    const auto attempt_structure = [&](Structure structure) {
        const bool was_fitted = best.size() >= 6 && (best[4] << 8 | best[5]) == static_cast<int>(best.size() - 6);
        Structure consistent = structure;
        consistent.rest.clear();
        if (attempt(encode(consistent, true))) return true;
        return attempt(encode(structure, was_fitted));
    };
    const auto current = [&] { return structure_of(best, schema); };

    // The fields, at the schema's level: true when the best changed.
    const auto structural_round = [&] {
        bool changed = false;
        auto structure = current();
        if (!structure) return false;
        // Fewer fields, the fewest first.
        for (std::size_t keep = 0; keep < structure->parts.size() && left(); ++keep) {
            Structure fewer = *structure;
            fewer.parts.resize(keep);
            if (attempt_structure(fewer)) {
                changed = true;
                break;
            }
        }
        for (std::size_t i = 0; left(); ++i) {
            structure = current();
            if (!structure || i >= structure->parts.size()) break;
            const Part& part = structure->parts[i];
            if (varno_fields::info(part.type).shape == Shape::card) {
                // The least value that still fails: 0, else by halving the
                // distance between a value that does not and one that does.
                std::uint32_t passes = 0, failing = part.card;
                if (failing == 0) continue;
                Structure zero = *structure;
                zero.parts[i].card = 0;
                if (attempt_structure(zero)) {
                    changed = true;
                    continue;
                }
                while (failing - passes > 1 && left()) {
                    const std::uint32_t middle = passes + (failing - passes) / 2;
                    auto now = current();
                    if (!now || i >= now->parts.size()) break;
                    now->parts[i].card = middle;
                    if (attempt_structure(*now)) {
                        failing = middle;
                        changed = true;
                    } else {
                        passes = middle;
                    }
                }
                continue;
            }
            const std::size_t count = part.elements.size();
            if (count == 0) continue;
            // No elements; else the fewest first elements that still fail,
            // by halving; then elements dropped in runs, the longest first.
            Structure empty = *structure;
            empty.parts[i].elements.clear();
            if (attempt_structure(empty)) {
                changed = true;
                continue;
            }
            // The first elements kept: 1, 2, 4, ... until a count fails (a
            // fault needs few elements more often than many, and a count
            // that passes is the quicker to try), then halving between.
            std::size_t passes = 0, failing = count;
            for (std::size_t some = 1; some < failing && left(); some *= 2) {
                auto now = current();
                if (!now || i >= now->parts.size()) break;
                now->parts[i].elements.resize(some);
                if (attempt_structure(*now)) {
                    failing = some;
                    changed = true;
                    break;
                }
                passes = some;
            }
            while (failing - passes > 1 && left()) {
                const std::size_t middle = passes + (failing - passes) / 2;
                auto now = current();
                if (!now || i >= now->parts.size() || now->parts[i].elements.size() < middle) break;
                now->parts[i].elements.resize(middle);
                if (attempt_structure(*now)) {
                    failing = middle;
                    changed = true;
                } else {
                    passes = middle;
                }
            }
            for (std::size_t run = failing / 2; run > 0 && left(); run /= 2) {
                for (std::size_t at = 0; left(); at += run) {
                    auto now = current();
                    if (!now || i >= now->parts.size() || at + run > now->parts[i].elements.size()) break;
                    now->parts[i].elements.erase(at, at + run);
                    if (attempt_structure(*now)) {
                        changed = true;
                        at -= std::min(at, run);  // what followed is here now
                    }
                }
            }
            // The elements at their least: all at once, then one by one.
            auto now = current();
            if (!now || i >= now->parts.size()) continue;
            Structure least = *now;
            Elements& all = least.parts[i].elements;
            Elements zeros;
            for (std::size_t e = 0; e < all.size(); ++e) {
                const Bytes zero = least_element(all.at(e), part.type);
                zeros.push_back(zero.data(), zero.size());
            }
            all = std::move(zeros);
            if (attempt_structure(least)) {
                changed = true;
                continue;
            }
            for (std::size_t e = 0; e < now->parts[i].elements.size() && e < 64 && left(); ++e) {
                auto one = current();
                if (!one || i >= one->parts.size() || e >= one->parts[i].elements.size()) break;
                one->parts[i].elements.replace(e, least_element(one->parts[i].elements.at(e), part.type));
                changed = attempt_structure(*one) || changed;
            }
        }
        return changed;
    };

    const auto prefix = [&](std::size_t size) {
        return Bytes(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(size));
    };
    // The bytes, framing or not: true when the best changed.
    const auto bytes_round = [&] {
        // Prefixes ending at a field's end, then any prefix, the shortest
        // first; the header's length fitted first (the plainer input).
        const MessageType* type = type_of(best, schema);
        std::size_t from = 0;
        if (type != nullptr) {
            for (const std::size_t end : field_boundaries(best, *type)) {
                if (end >= best.size() || !left()) break;
                if (attempt(fitted(prefix(end))) || attempt(prefix(end))) return true;
                from = end;
            }
        }
        for (std::size_t size = from; size < best.size() && left(); ++size) {
            if (attempt(fitted(prefix(size))) || attempt(prefix(size))) return true;
        }
        // Runs of bytes taken out after the header, the longest first.
        for (std::size_t run = std::max<std::size_t>(1, (best.size() - std::min<std::size_t>(6, best.size())) / 2);
             run > 0 && left(); run /= 2) {
            for (std::size_t at = std::min<std::size_t>(6, best.size()); at + run <= best.size() && left(); at += run) {
                Bytes cut = best;
                cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(at),
                          cut.begin() + static_cast<std::ptrdiff_t>(at + run));
                if (attempt(fitted(cut)) || attempt(cut)) return true;
            }
        }
        if (type == nullptr) return false;
        // Counts lowered alone, halved down to 1, and cards made 0, up to
        // the first array (where the next field begins depends on it).
        std::size_t at = 6;
        for (const auto& field : type->fields) {
            const auto& info = varno_fields::info(field.type);
            if (info.shape == Shape::card) {
                if (at + info.element_bytes > best.size()) break;
                Bytes zero = best;
                std::fill_n(zero.begin() + static_cast<std::ptrdiff_t>(at), info.element_bytes, 0);
                if (attempt(zero)) return true;
                at += info.element_bytes;
                continue;
            }
            if (at + info.count_bytes > best.size()) break;
            for (std::size_t less = read_be(best, at, info.count_bytes) / 2; less >= 1 && left(); less /= 2) {
                Bytes changed = best;
                write_be(changed, at, info.count_bytes, static_cast<std::uint32_t>(less));
                if (attempt(changed)) return true;
            }
            break;
        }
        return false;
    };

    while (left() && (structural_round() || bytes_round())) {
    }
    result.smaller = best != input;
    return result;
}

}  // namespace varno_tool
