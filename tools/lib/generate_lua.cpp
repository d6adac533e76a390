// SPDX-License-Identifier: MIT
// A Wireshark dissector in Lua from a schema. The schema's names appear
// only inside string literals (a name holds letters, digits, '_' and '-',
// nothing a Lua string would read otherwise); every read is checked against
// the bytes there are first, so no datagram can raise a Lua error.
#include <algorithm>
#include <map>
#include <set>

#include "generate_names.hpp"

namespace varno_tool::generated {
namespace {

using varno_fields::FieldType;

constexpr const char* protocol_suffix = "_varno";

std::string lua_string(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The field's ProtoFields: its value (or none for a list), and for an array
// its count and each element.
std::string field_table(const std::string& proto, const MessageType& message, const NamedField& field) {
    const std::string abbrev = proto + "." + message.name + "." + field.name;
    const std::string label = lua_string(field.name);
    const auto number = [&](const char* width, const std::string& name, const std::string& shown) {
        return std::string("ProtoField.uint") + width + "(" + lua_string(name) + ", " + shown + ", base.DEC)";
    };
    std::string type = std::string(varno_fields::info(field.type).name);
    std::string text = "{name = " + label + ", type = " + lua_string(type) + ",\n             value = ";
    switch (field.type) {
    case FieldType::card8:
        return text + number("8", abbrev, label) + "}";
    case FieldType::card16:
        return text + number("16", abbrev, label) + "}";
    case FieldType::card32:
        return text + number("32", abbrev, label) + "}";
    case FieldType::array8:
        return text + "ProtoField.bytes(" + lua_string(abbrev) + ", " + label +
               "),\n             count = " + number("16", abbrev + ".count", "\"count\"") + "}";
    case FieldType::array16:
    case FieldType::array32:
        return text + "ProtoField.none(" + lua_string(abbrev) + ", " + label +
               "),\n             count = " + number("8", abbrev + ".count", "\"count\"") +
               ",\n             element = " +
               number(field.type == FieldType::array16 ? "16" : "32", abbrev + ".element", "\"element\"") + "}";
    case FieldType::arrayofarray8:
        break;
    }
    return text + "ProtoField.none(" + lua_string(abbrev) + ", " + label +
           "),\n             count = " + number("8", abbrev + ".count", "\"count\"") +
           ",\n             element = ProtoField.bytes(" + lua_string(abbrev + ".element") +
           ", \"element\"),\n             length = " + number("16", abbrev + ".element.length", "\"length\"") + "}";
}

// What reads the fields: the same for every schema.
constexpr const char* dissector_body = R"LUA(
-- Each opcode's messages: by version, and the one of any version.
local by_opcode = {}
local fields = {}
for _, message in ipairs(messages) do
    local entry = by_opcode[message.opcode] or {versions = {}}
    by_opcode[message.opcode] = entry
    if message.version == nil then entry.any = message else entry.versions[message.version] = message end
    for _, field in ipairs(message.fields) do
        table.insert(fields, field.value)
        if field.count then table.insert(fields, field.count) end
        if field.element then table.insert(fields, field.element) end
        if field.length then table.insert(fields, field.length) end
    end
end
for _, name in ipairs({"version", "opcode", "length", "message", "unread"}) do table.insert(fields, header[name]) end
proto.fields = fields
proto.experts = {expert_short, expert_length, expert_unknown, expert_not_a_message, expert_extra, expert_cut_in_capture}

local function find(version, opcode)
    local entry = by_opcode[opcode]
    if entry == nil then return nil end
    return entry.versions[version] or entry.any
end

local card_sizes = {card8 = 1, card16 = 2, card32 = 4}

-- Adds the field at offset to tree; the offset after it, or nil when it runs
-- past limit (the end of the message).
local function add_field(tvb, tree, field, offset, limit)
    local size = card_sizes[field.type]
    if size then
        if offset + size > limit then return nil end
        tree:add(field.value, tvb(offset, size))
        return offset + size
    end
    if field.type == "array8" then
        if offset + 2 > limit then return nil end
        local count = tvb(offset, 2):uint()
        if offset + 2 + count > limit then return nil end
        local item = tree:add(field.value, tvb(offset + 2, count))
        item:add(field.count, tvb(offset, 2))
        return offset + 2 + count
    end
    if offset + 1 > limit then return nil end
    local count = tvb(offset, 1):uint()
    local at = offset + 1
    if field.type == "arrayofarray8" then
        local lengths = {}
        for i = 1, count do
            if at + 2 > limit then return nil end
            lengths[i] = tvb(at, 2):uint()
            at = at + 2 + lengths[i]
            if at > limit then return nil end
        end
        local item = tree:add(field.value, tvb(offset, at - offset))
        item:add(field.count, tvb(offset, 1))
        at = offset + 1
        for i = 1, count do
            local element = item:add(field.element, tvb(at + 2, lengths[i]))
            element:add(field.length, tvb(at, 2))
            at = at + 2 + lengths[i]
        end
        return at
    end
    local width = field.type == "array16" and 2 or 4
    if at + width * count > limit then return nil end
    local item = tree:add(field.value, tvb(offset, 1 + width * count))
    item:add(field.count, tvb(offset, 1))
    for i = 1, count do
        item:add(field.element, tvb(at, width))
        at = at + width
    end
    return at
end

function proto.dissector(tvb, pinfo, tree)
    local available = tvb:len()
    pinfo.cols.protocol = proto.name
    local root = tree:add(proto, tvb())
    -- As varno decode --pcap does: a datagram the capture cut is skipped, not taken for a malformed message.
    local reported = tvb:reported_len()
    if available < reported then
        root:add_proto_expert_info(expert_cut_in_capture,
            "Cut short in the capture (" .. available .. " of " .. reported .. " bytes)")
        pinfo.cols.info = "Cut short in the capture (" .. available .. " of " .. reported .. " bytes)"
        return available
    end
    if available < 6 then
        root:add_proto_expert_info(expert_not_a_message)
        pinfo.cols.info = "Not a message (" .. available .. " bytes)"
        return available
    end
    local version, opcode, length = tvb(0, 2):uint(), tvb(2, 2):uint(), tvb(4, 2):uint()
    root:add(header.version, tvb(0, 2))
    root:add(header.opcode, tvb(2, 2))
    local length_item = root:add(header.length, tvb(4, 2))
    local following = available - 6
    if length ~= following then
        length_item:add_proto_expert_info(expert_length,
            "The header's length is " .. length .. " but " .. following .. " bytes follow")
    end
    local message = find(version, opcode)
    if message == nil then
        root:add_proto_expert_info(expert_unknown,
            "Opcode " .. opcode .. " (version " .. version .. ") is not in the schema")
        pinfo.cols.info = "Unknown opcode " .. opcode .. " (version " .. version .. ")"
        return available
    end
    root:add(header.message, tvb(2, 2), message.name)
    root:append_text(": " .. message.name)
    pinfo.cols.info = message.name
    -- No field is read past the header's length.
    local limit = 6 + math.min(length, following)
    local offset = 6
    for index, field in ipairs(message.fields) do
        local after = add_field(tvb, root, field, offset, limit)
        if after == nil then
            root:add_proto_expert_info(expert_short, "Field " .. index .. " " .. field.name .. " (" .. field.type ..
                ") runs past the end of the message")
            return available
        end
        offset = after
    end
    if offset < limit then
        local unread = root:add(header.unread, tvb(offset, limit - offset))
        local extra = limit - offset
        unread:add_proto_expert_info(expert_extra, (extra == 1 and "1 byte" or extra .. " bytes") .. " after the last field")
    end
    return available
end

-- A datagram is taken for one of these messages when its header's length is
-- the bytes after it and its opcode and version are the schema's.
local function heuristic(tvb, pinfo, tree)
    if tvb:len() < 6 or tvb(4, 2):uint() ~= tvb:reported_len() - 6 then return false end
    if find(tvb(0, 2):uint(), tvb(2, 2):uint()) == nil then return false end
    proto.dissector(tvb, pinfo, tree)
    return true
end
proto:register_heuristic("udp", heuristic)

local udp_port = DissectorTable.get("udp.port")
udp_port:add_for_decode_as(proto)
for _, port in ipairs(ports) do udp_port:add(port, proto) end
)LUA";

}  // namespace

std::optional<std::vector<GeneratedFile>> generate_wireshark(const Schema& schema, const GenerateOptions& options,
                                                             std::string& error) {
    // Wireshark's filter names are lower case, two characters at least, and
    // one to a protocol: the prefix made lower case, with a suffix no
    // protocol of Wireshark's own has, is always one of them.
    const std::string proto = dissector_protocol(options.prefix);
    const std::string file = proto.substr(0, proto.size() - std::string_view(protocol_suffix).size()) + ".lua";
    // Wireshark keeps one name per field: the schema's spelling is kept, so
    // only names the same in every letter could meet, and the schema refuses
    // those already.
    std::string text = "-- " + file + ": " + made_from(options) +
                       ".\n-- Do not edit: change the schema and generate again.\n"
                       "-- tshark -X lua_script:" +
                       file + ", or copy it into Wireshark's personal Lua plugins folder.\n\n";
    text += "local proto = Proto(" + lua_string(proto) + ", " +
            lua_string(options.prefix + " messages (" + options.schema_file + ")") + ")\n\n";
    text +=
        "local header = {\n"
        "    version = ProtoField.uint16(\"" +
        proto +
        ".version\", \"Version\", base.DEC),\n"
        "    opcode = ProtoField.uint16(\"" +
        proto +
        ".opcode\", \"Opcode\", base.DEC),\n"
        "    length = ProtoField.uint16(\"" +
        proto +
        ".length\", \"Length\", base.DEC),\n"
        "    message = ProtoField.string(\"" +
        proto +
        ".message\", \"Message\"),\n"
        "    unread = ProtoField.bytes(\"" +
        proto + ".unread\", \"Bytes after the last field\"),\n}\n";
    text += "local expert_short = ProtoExpert.new(\"" + proto +
            ".short_field\", \"A field runs past the end of the message\",\n"
            "                                     expert.group.MALFORMED, expert.severity.ERROR)\n"
            "local expert_length = ProtoExpert.new(\"" +
            proto +
            ".bad_length\", \"The header's length is not the bytes after it\",\n"
            "                                      expert.group.MALFORMED, expert.severity.ERROR)\n"
            "local expert_unknown = ProtoExpert.new(\"" +
            proto +
            ".unknown_message\", \"An opcode and version the schema does not name\",\n"
            "                                       expert.group.UNDECODED, expert.severity.WARN)\n"
            "local expert_not_a_message = ProtoExpert.new(\"" +
            proto +
            ".not_a_message\", \"Fewer than the header's 6 bytes\",\n"
            "                                             expert.group.MALFORMED, expert.severity.ERROR)\n"
            "local expert_extra = ProtoExpert.new(\"" +
            proto +
            ".extra_bytes\", \"Bytes follow the last field\",\n"
            "                                     expert.group.MALFORMED, expert.severity.ERROR)\n"
            "-- Not the message's fault: the capture kept fewer bytes than the datagram had.\n"
            "local expert_cut_in_capture = ProtoExpert.new(\"" +
            proto +
            ".cut_in_capture\", \"Cut short in the capture\",\n"
            "                                              expert.group.UNDECODED, expert.severity.NOTE)\n\n";
    std::string ports;
    for (const CARD16 port : options.ports) ports += (ports.empty() ? "" : ", ") + std::to_string(port);
    text += "local ports = {" + ports + "}\n\n-- The schema's messages, in its order.\nlocal messages = {\n";
    for (const auto& message : schema.messages) {
        text += "    {name = " + lua_string(message.name) + ", opcode = " + std::to_string(message.opcode) +
                ", version = " + (message.version ? std::to_string(*message.version) : std::string("nil")) +
                ", fields = {";
        if (message.fields.empty()) {
            text += "}},\n";
            continue;
        }
        text += "\n";
        for (const auto& field : message.fields) text += "        " + field_table(proto, message, field) + ",\n";
        text += "    }},\n";
    }
    text += "}\n";
    text += dissector_body;
    (void)error;
    return std::vector<GeneratedFile>{{file, text}};
}

}  // namespace varno_tool::generated

namespace varno_tool {

std::string dissector_protocol(const std::string& prefix) {
    std::string proto = prefix;
    std::transform(proto.begin(), proto.end(), proto.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return proto + generated::protocol_suffix;
}

}  // namespace varno_tool
