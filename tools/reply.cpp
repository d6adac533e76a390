// SPDX-License-Identifier: MIT
#include "reply.hpp"

#include <algorithm>

#include "options.hpp"
#include "text.hpp"

namespace varno_tool {

// Turns the words of a reply option into a Reply, then turns that Reply into the values of an
// answer for one request at a time. Both parsers leave values and echoes equally long and matched
// by index, and answer_to depends on this as it walks the two together. never_answered runs
// answer_to and the encoder once on a made-up request, so a reply that can't work is found before
// any request comes.
bool Reply::echoes_any() const {
    return std::any_of(echoes.begin(), echoes.end(), [](const auto& echo) { return !echo.empty(); });
}

std::optional<std::vector<FieldValue>> answer_to(const Reply& reply, const Decoded& request, std::string& why) {
    // Filled in a copy, so the same reply serves the next request unchanged.
    std::vector<FieldValue> answer = reply.values;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        const std::string& echo = reply.echoes[i];
        if (echo.empty()) continue;
        const FieldValue* echoed = request.field(echo);
        if (echoed == nullptr) {
            why = "@" + echo + " names no field of the request";
            return std::nullopt;
        }
        // An echo takes over the whole value, type included, so without this check the answer
        // could leave the layout its own field list gives.
        if (echoed->type != answer[i].type) {
            why = "the answer's field " + std::to_string(i + 1) + " is " + std::string(name_of(answer[i].type)) +
                  ", but the request's field @" + echo + " is " + std::string(name_of(echoed->type));
            return std::nullopt;
        }
        answer[i] = *echoed;
    }
    return answer;
}

// Reads words[0] to words[2] unchecked, so the caller must pass three. "7", "array8,array16" and
// "- @2" give opcode 7, an empty array8, an array16 to be filled, and the echoes "" and "2".
std::optional<Reply> parse_reply(const std::vector<std::string>& words, std::string& error) {
    Reply reply;
    const auto opcode = parse_number(words[0], 0xffff);
    if (!opcode) {
        error = "--reply: OPCODE must be a number from 0 to 65535";
        return std::nullopt;
    }
    reply.opcode = static_cast<CARD16>(*opcode);
    const auto fields = parse_field_list(words[1], error);
    if (!fields) return std::nullopt;
    // Qualified because the parameter words hides the function of that name.
    const auto texts = varno_tool::words(words[2]);
    if (texts.size() != fields->size()) {
        error = "--reply: expected " + std::to_string(fields->size()) + (fields->size() == 1 ? " value" : " values") +
                " for the fields, got " + std::to_string(texts.size());
        return std::nullopt;
    }
    for (std::size_t i = 0; i < fields->size(); ++i) {
        // A lone "@" is no echo: it goes to parse_value like other text.
        if (texts[i].size() > 1 && texts[i].starts_with("@")) {
            reply.values.push_back({(*fields)[i], {}, {}});  // filled from each request
            reply.echoes.emplace_back(texts[i].substr(1));
            continue;
        }
        auto value = parse_value((*fields)[i], texts[i], error);
        if (!value) {
            error = "--reply: field " + std::to_string(i + 1) + ": " + error;
            return std::nullopt;
        }
        reply.values.push_back(std::move(*value));
        // The empty entry keeps echoes in step with values.
        reply.echoes.emplace_back();
    }
    return reply;
}

std::optional<Reply> parse_reply_message(const std::vector<std::string>& words, const Schema& schema,
                                         std::string& error) {
    const MessageType* type = schema.named(words[0]);
    if (type == nullptr) {
        error = "--reply-message: the schema has no message " + quote(words[0]);
        return std::nullopt;
    }
    // Sized at once because pairs may name the fields in any order; each echo is stored at its
    // field's index.
    Reply reply{type->opcode, type->version, {}, std::vector<std::string>(type->fields.size())};
    std::vector<std::string> pairs;
    for (const auto word : varno_tool::words(words[1])) {
        std::string pair(word);
        const std::size_t equals = pair.find('=');
        // Without "=" or with an unknown name the pair goes on as it came, and parse_pairs has to
        // judge it.
        const auto* field = equals == std::string::npos ? nullptr : type->field(pair.substr(0, equals));
        // For "id=@2", equals is 2 and the size 5 exceeds 4, so "2" is the echo; "id=@" has only 4
        // and stays an ordinary pair.
        if (field != nullptr && pair.size() > equals + 2 && pair[equals + 1] == '@') {
            // Echoed: a placeholder value of the type, to be replaced.
            reply.echoes[static_cast<std::size_t>(field - type->fields.data())] = pair.substr(equals + 2);
            pair.resize(equals + 1);
            pair += varno_fields::info(field->type).shape == varno_fields::Shape::card ? "0" : "-";
        }
        pairs.push_back(std::move(pair));
    }
    auto values = parse_pairs(*type, pairs, error);
    if (!values) {
        error = "--reply-message: " + error;
        return std::nullopt;
    }
    reply.values = std::move(*values);
    return reply;
}

// status is set to exit_usage even when the result is empty, so it means something only beside a
// reason.
std::string never_answered(const Reply& reply, const Layout& layout, int& status) {
    status = exit_usage;
    if (!layout.decodes() && reply.echoes_any())
        return "--reply: echoing the request's fields needs --fields or --schema";
    // A request at its least: every field of a field list with a card of 0
    // and arrays empty (a schema's requests vary, and are checked as they
    // come); a fixed answer is the same for any request.
    Decoded request;
    if (layout.every) {
        request.type = &*layout.every;
        for (std::size_t i = 0; i < layout.every->fields.size(); ++i) {
            request.fields.push_back({i + 1, {}, least_value(layout.every->fields[i].type)});
        }
    } else if (reply.echoes_any()) {
        // A fixed answer goes on with the empty request, which is enough as answer_to then looks
        // up no field.
        return {};
    }
    std::string why;
    const auto answer = answer_to(reply, request, why);
    if (!answer) return "--reply: " + why;
    // Only success or failure counts here, so 1 fills in for a request's version and the encoded
    // message is dropped.
    const auto least = encode_message(reply.version.value_or(1), reply.opcode, std::nullopt, *answer);
    if (!least) {
        status = least.error().out_of_memory ? exit_system : exit_usage;
        return "--reply: " + least.error().reason;
    }
    return {};
}

}  // namespace varno_tool
