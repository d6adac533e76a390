// SPDX-License-Identifier: MIT
// The answer listen gives: --reply OPCODE FIELDS VALUES, or --reply-message
// NAME PAIRS with a schema, where "@N" echoes the request's field N and
// "@NAME" its field of that name (of the same type, either way).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "decode.hpp"

namespace varno_tool {

struct Reply {
    CARD16 opcode = 0;
    std::optional<CARD16> version;    // the schema's, else the request's
    std::vector<FieldValue> values;   // the echoed ones hold nothing here
    std::vector<std::string> echoes;  // per value: what follows its @, "" for none

    bool echoes_any() const;
};

std::optional<Reply> parse_reply(const std::vector<std::string>& words, std::string& error);
std::optional<Reply> parse_reply_message(const std::vector<std::string>& words, const Schema& schema,
                                         std::string& error);

// The answer's values for request, its echoed fields filled from it; empty
// optional, with why, when the request has no such field of the type.
std::optional<std::vector<FieldValue>> answer_to(const Reply& reply, const Decoded& request, std::string& why);

// Why no request laid out as layout has it could ever be answered (an
// echo that cannot match every request's fields, an answer too long even
// at its least); empty when some can. status: the exit status it calls for.
std::string never_answered(const Reply& reply, const Layout& layout, int& status);

}  // namespace varno_tool
