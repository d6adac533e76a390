// SPDX-License-Identifier: MIT
// The JSON Lines format (varno-json(5)): one object a line; bytes only
// ever as hex.
#include <nlohmann/json.hpp>

#include "render.hpp"
#include "text.hpp"

namespace varno_tool {
namespace {

using varno_fields::Shape;

// varno-json(5)'s schema: changed only when a key changes meaning.
constexpr int json_schema = 1;

nlohmann::json event(std::string_view type) { return {{"schema", json_schema}, {"type", type}}; }

nlohmann::json json_of(const DecodedField& field) {
    nlohmann::json object = {{"index", field.index}, {"type", name_of(field.value.type)}};
    if (!field.name.empty()) object["name"] = field.name;
    const FieldValue& value = field.value;
    switch (varno_fields::info(value.type).shape) {
    case Shape::card:
        object["value"] = value.numbers[0];
        break;
    case Shape::bytes:
        object["hex"] = to_hex(value.bytes[0]);
        break;
    case Shape::numbers:
        object["values"] = value.numbers;
        break;
    case Shape::strings: {
        auto& elements = object["elements"] = nlohmann::json::array();
        for (const auto& element : value.bytes) elements.push_back(to_hex(element));
        break;
    }
    }
    return object;
}

class JsonRenderer final : public Renderer {
public:
    JsonRenderer(std::ostream& out, bool each_line) : out_(out), each_line_(each_line) {}

    void listening(const std::string& address) override {
        auto object = event("listening");
        object["address"] = address;
        line(object);
    }
    void sent(const std::string& to, std::size_t bytes) override {
        auto object = event("sent");
        object["to"] = to;
        object["bytes"] = bytes;
        line(object);
    }
    void message(const Decoded& decoded, const Origin& origin) override {
        const bool received = !origin.from.empty();
        auto object = event(received && !decoded.header_read ? "datagram" : "message");
        if (origin.record) {
            object["record"] = *origin.record;
            object["to"] = origin.to;
        }
        if (received) {
            object["from"] = origin.from;
            object["time"] = origin.time;
            object["bytes"] = decoded.bytes;
            if (!decoded.header_read) object["hex"] = to_hex(decoded.hex);
        }
        if (decoded.header_read) {
            const VarnoHeader& header = decoded.header;
            object["header"] = {{"version", header.version}, {"opcode", header.opcode}, {"length", header.length}};
            if (decoded.type == nullptr) {
                object["hex"] = to_hex(decoded.hex);
            } else {
                if (!decoded.type->name.empty()) object["message"] = decoded.type->name;
                auto& fields = object["fields"] = nlohmann::json::array();
                for (const auto& field : decoded.fields) fields.push_back(json_of(field));
                if (decoded.unread) object["unread"] = *decoded.unread;
            }
        }
        if (!decoded.whole()) object["error"] = decoded.error;
        line(object);
    }
    void answered(const std::string& to, std::size_t bytes) override {
        auto object = event("answered");
        object["to"] = to;
        object["bytes"] = bytes;
        line(object);
    }
    void not_answered(const std::string& to, const std::string& why) override {
        auto object = event("not answered");
        object["to"] = to;
        object["error"] = why;
        line(object);
    }
    void skipped(std::uint32_t record, const std::string& reason) override {
        auto object = event("skipped");
        object["record"] = record;
        object["reason"] = reason;
        line(object);
    }
    void damaged(std::uint32_t record, const std::string& error) override {
        auto object = event("damaged");
        object["record"] = record;
        object["error"] = error;
        line(object);
    }
    void summary(const CaptureCounts& counts) override {
        auto object = event("summary");
        object["records"] = counts.records;
        object["datagrams"] = counts.datagrams;
        object["skipped"] = counts.skipped;
        object["undecoded"] = counts.undecoded;
        line(object);
    }
    void summary(const ListenCounts& counts) override {
        auto object = event("summary");
        object["received"] = counts.received;
        object["undecoded"] = counts.undecoded;
        object["answered"] = counts.answered;
        object["unanswered"] = counts.unanswered;
        if (counts.dropped) object["dropped"] = *counts.dropped;
        line(object);
    }

    void probing(const ProbeStart& start) override {
        auto object = event("probing");
        object["to"] = start.target;
        object["count"] = start.count;
        object["seconds"] = start.seconds;
        object["rate"] = start.rate;
        object["seed"] = start.seed;
        line(object);
    }
    void probe_sent(const ProbeSent& input) override {
        auto object = event("input");
        object["index"] = input.index;
        object["kind"] = input.kind;
        if (!input.message.empty()) object["message"] = input.message;
        object["bytes"] = input.bytes;
        line(object);
    }
    void finding(const ProbeFinding& finding) override {
        auto object = event("finding");
        object["number"] = finding.number;
        object["reason"] = finding.reason;
        object["signature"] = finding.signature;
        if (!finding.peer_status.empty()) object["peer"] = finding.peer_status;
        if (!finding.report.empty()) object["report"] = finding.report;
        object["index"] = finding.input.index;
        object["kind"] = finding.input.kind;
        if (!finding.input.message.empty()) object["message"] = finding.input.message;
        object["came_back"] = finding.came_back;
        object["tries"] = finding.tries;
        object["shrunk"] = finding.smaller;
        if (!finding.smaller) object["exhausted"] = finding.exhausted;
        object["checked"] = finding.checked;
        object["fresh"] = finding.fresh;
        object["restarted"] = finding.restarted;
        object["build_up"] = finding.build_up;
        if (finding.build_up) {
            object["sequence"] = finding.sequence;
            auto& kinds = object["kinds"] = nlohmann::json::object();
            for (const auto& [kind, n] : finding.kinds) kinds[kind] = n;
            if (finding.replayed) object["replayed"] = *finding.replayed;
        }
        if (!finding.before.empty()) {
            auto& before = object["before"] = nlohmann::json::array();
            for (const auto& bytes : finding.before) before.push_back(to_hex(bytes));
        }
        object["hex"] = to_hex(finding.shrunk);
        object["bytes"] = finding.shrunk.size();
        const Decoded& decoded = finding.decoded;
        if (decoded.header_read) {
            object["header"] = {{"version", decoded.header.version},
                                {"opcode", decoded.header.opcode},
                                {"length", decoded.header.length}};
            if (decoded.type != nullptr) {
                object["decoded_as"] = decoded.type->name;
                auto& fields = object["fields"] = nlohmann::json::array();
                for (const auto& field : decoded.fields) fields.push_back(json_of(field));
            }
        }
        if (!decoded.whole()) object["error"] = decoded.error;
        object["replay"] = finding.replay;
        if (!finding.capture.empty()) object["capture"] = finding.capture;
        if (!finding.saved.empty()) object["saved"] = finding.saved;
        line(object);
    }
    void summary(const ProbeCounts& counts) override {
        auto object = event("summary");
        object["sent"] = counts.sent;
        object["checks"] = counts.checks;
        object["findings"] = counts.findings;
        object["repeats"] = counts.repeats;
        object["interrupted"] = counts.interrupted;
        object["seconds"] = counts.seconds;
        object["seed"] = counts.seed;
        line(object);
    }

private:
    // No byte a peer sends can break the line: invalid UTF-8 is replaced.
    // Datagrams, records and answers wait in the buffer for their batch's
    // flush; the rest go out at once.
    void line(const nlohmann::json& object) {
        out_ << object.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) << '\n';
        const auto& type = object["type"];
        if (each_line_ || (type != "message" && type != "datagram" && type != "answered" && type != "not answered" &&
                           type != "skipped" && type != "damaged")) {
            out_.flush();
        }
    }

    std::ostream& out_;
    bool each_line_;
};

}  // namespace

std::unique_ptr<Renderer> json_renderer(std::ostream& out, bool each_line) {
    return std::make_unique<JsonRenderer>(out, each_line);
}

}  // namespace varno_tool
