// SPDX-License-Identifier: MIT
// What varno probe sends is what it says it is: its well-formed inputs
// decode by the schema whole, the header's length and every count agreeing
// with the bytes; the places it cuts between fields are where the schema's
// fields end, as the decoder finds them; and its cuts are prefixes of the
// well-formed messages they come from.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decode.hpp"
#include "probe.hpp"
#include "schema.hpp"
#include "values.hpp"

namespace {

using varno_tool::Bytes;

TEST(ProbeInputs, AreWhatTheySayTheyAre) {
    std::string error;
    const auto schema = varno_tool::load_schema(VARNO_EVERY_FIELD_SCHEMA, error);
    ASSERT_TRUE(schema) << error;
    std::vector<const varno_tool::MessageType*> messages;
    for (const auto& message : schema->messages) messages.push_back(&message);
    varno_tool::Layout layout;
    layout.schema = &*schema;
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        varno_tool::ProbeInputs inputs(*schema, messages, seed);
        std::vector<varno_tool::ProbeInput> well_formed;
        std::size_t cuts = 0;
        for (int i = 0; i < 3000; ++i) {
            const varno_tool::ProbeInput input = inputs.next();
            ASSERT_LE(input.bytes.size(), varno_tool::largest_datagram);
            if (input.kind == "well-formed") {
                SCOPED_TRACE(input.message);
                EXPECT_LE(input.bytes.size(), varno_tool::largest_message);
                const auto decoded = varno_tool::decode_datagram(input.bytes, layout);
                ASSERT_TRUE(decoded.whole()) << decoded.error;
                ASSERT_NE(decoded.type, nullptr);
                EXPECT_EQ(decoded.type->name, input.message);
                EXPECT_EQ(decoded.header.length, input.bytes.size() - 6);
                EXPECT_EQ(decoded.unread.value_or(0), 0u);
                // Where each field begins, by the decoder, is where probe
                // says it does.
                std::vector<std::size_t> boundaries{0, 6};
                for (const auto& field : decoded.fields) {
                    boundaries.push_back(boundaries.back() + varno_tool::encoded_size(field.value));
                }
                EXPECT_EQ(varno_tool::field_boundaries(input.bytes, *decoded.type), boundaries);
                well_formed.push_back(input);
            } else if (input.kind == "cut") {
                ++cuts;
                const bool a_prefix = std::any_of(well_formed.begin(), well_formed.end(), [&](const auto& whole) {
                    return whole.message == input.message && whole.bytes.size() >= input.bytes.size() &&
                           std::equal(input.bytes.begin(), input.bytes.end(), whole.bytes.begin());
                });
                EXPECT_TRUE(a_prefix) << input.message << ", " << input.bytes.size() << " bytes";
            }
        }
        // Every message at its least and at its most came first.
        EXPECT_GE(well_formed.size(), 2 * schema->messages.size());
        EXPECT_GT(cuts, 0u);
    }
}

}  // namespace
