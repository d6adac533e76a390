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

Bytes instance(const MessageType& type, const std::vector<Level>& levels) {
    Bytes bytes;
    append(bytes, type.version.value_or(1), 2);
    append(bytes, type.opcode, 2);
    append(bytes, 0, 2);
    std::size_t reserved = 0;
    for (const auto& field : type.fields) reserved += least_size(field.type);
    for (std::size_t i = 0; i < type.fields.size(); ++i) {
        reserved -= least_size(type.fields[i].type);
        // Room for this field: what the datagram and the header's length
        // leave, less the least of the fields after it.
        const std::size_t limit = std::min(largest_datagram, std::size_t{6 + 65535});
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

ProbeInputs::ProbeInputs(const Schema& schema, std::vector<const MessageType*> messages, std::uint64_t seed)
    : schema_(schema), messages_(std::move(messages)), random_(seed) {
    std::set<Bytes> seen;
    for (const MessageType* type : messages_) {
        const std::size_t n = type->fields.size();
        std::vector<std::vector<Level>> profiles{std::vector<Level>(n, Level::least), std::vector<Level>(n, Level::one),
                                                 std::vector<Level>(n, Level::most)};
        for (std::size_t i = 0; i < n; ++i) {
            profiles.emplace_back(n, Level::least);
            profiles.back()[i] = Level::most;
        }
        for (const auto& levels : profiles) {
            Bytes bytes = instance(*type, levels);
            if (seen.insert(bytes).second) well_formed_.push_back({std::move(bytes), "well-formed", type->name});
        }
    }
}

ProbeInput ProbeInputs::next() {
    if (sent_well_formed_ < well_formed_.size()) return well_formed_[sent_well_formed_++];
    return mutated();
}

ProbeInput ProbeInputs::mutated() {
    const auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(random_() % n); };
    const ProbeInput& base = well_formed_[below(well_formed_.size())];
    const MessageType& type = *schema_.named(base.message);
    ProbeInput input{base.bytes, "", base.message};
    Bytes& bytes = input.bytes;
    const Layout layout = layout_of(bytes, type);
    const auto fit_length = [&] { put16(bytes, 4, bytes.size() - 6); };
    switch (random_() % 12) {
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
            if (info.count_bytes == 2) {
                put16(bytes, at, largest);
            } else {
                bytes[at] = static_cast<std::uint8_t>(largest);
            }
        } else {
            const std::size_t now = info.count_bytes == 2 ? std::size_t{bytes[at]} << 8 | bytes[at + 1] : bytes[at];
            const std::size_t over = std::min(largest, now + 1 + below(largest - std::min(largest, now)));
            input.kind = "count " + std::to_string(over) + " over what follows";
            if (over == now) break;
            if (info.count_bytes == 2) {
                put16(bytes, at, over);
            } else {
                bytes[at] = static_cast<std::uint8_t>(over);
            }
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

Bytes shrink(const Bytes& input, const Schema& schema, const std::function<bool(const Bytes&)>& fails,
             std::size_t tries) {
    Bytes best = input;
    std::set<Bytes> tried{input};
    const auto attempt = [&](Bytes candidate) {
        if (tries == 0 || !tried.insert(candidate).second) return false;
        --tries;
        if (!fails(candidate)) return false;
        best = std::move(candidate);
        return true;
    };
    const auto fitted = [](Bytes bytes) {
        if (bytes.size() >= 6) put16(bytes, 4, std::min<std::size_t>(bytes.size() - 6, 65535));
        return bytes;
    };
    const auto prefix = [&](std::size_t size) {
        return Bytes(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(size));
    };
    // The shortest prefix that still fails, its header's length made to fit
    // first (the plainer input), then as it was.
    const auto shortest_prefix = [&](std::size_t from) {
        for (std::size_t size = from; size < best.size() && tries > 0; ++size) {
            if (attempt(fitted(prefix(size))) || attempt(prefix(size))) return true;
        }
        return false;
    };
    for (bool smaller = true; smaller && tries > 0;) {
        smaller = false;
        // Fewer fields: the shortest prefix ending at a field's end, then the
        // shortest prefix after the last such that does not fail.
        const MessageType* type = type_of(best, schema);
        std::size_t from = 0;
        if (type != nullptr) {
            for (const std::size_t end : field_boundaries(best, *type)) {
                if (end >= best.size() || tries == 0) break;
                if (attempt(fitted(prefix(end))) || attempt(prefix(end))) {
                    smaller = true;
                    break;
                }
                from = end;
            }
        }
        if (smaller || shortest_prefix(from)) {
            smaller = true;
            continue;
        }
        // Fewer bytes: runs taken out after the header, the longest first.
        for (std::size_t run = std::max<std::size_t>(1, (best.size() - std::min<std::size_t>(6, best.size())) / 2);
             run > 0 && !smaller && tries > 0; run /= 2) {
            for (std::size_t at = std::min<std::size_t>(6, best.size());
                 at + run <= best.size() && !smaller && tries > 0; at += run) {
                Bytes cut = best;
                cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(at),
                          cut.begin() + static_cast<std::ptrdiff_t>(at + run));
                smaller = attempt(fitted(cut)) || attempt(cut);
            }
        }
        if (smaller || type == nullptr) continue;
        // Smaller counts, halved down to 1, and cards made 0.
        std::size_t at = 6;
        for (std::size_t i = 0; i < type->fields.size() && !smaller && tries > 0; ++i) {
            const auto& info = varno_fields::info(type->fields[i].type);
            if (info.shape == Shape::card) {
                if (at + info.element_bytes > best.size()) break;
                Bytes zero = best;
                std::fill_n(zero.begin() + static_cast<std::ptrdiff_t>(at), info.element_bytes, 0);
                if (zero != best) smaller = attempt(zero);
                at += info.element_bytes;
                continue;
            }
            if (at + info.count_bytes > best.size()) break;
            const std::size_t count = info.count_bytes == 2 ? std::size_t{best[at]} << 8 | best[at + 1] : best[at];
            for (std::size_t less = count / 2; less >= 1 && !smaller && tries > 0; less /= 2) {
                Bytes changed = best;
                if (info.count_bytes == 2) {
                    put16(changed, at, less);
                } else {
                    changed[at] = static_cast<std::uint8_t>(less);
                }
                smaller = attempt(changed);
            }
            break;  // where the next field begins depends on this count's elements
        }
    }
    return best;
}

}  // namespace varno_tool
