// SPDX-License-Identifier: MIT
// The generated fuzz harness's mutator, called as libFuzzer calls it, its
// outputs read back by the tool's own decoder: what it promises of
// well-formed inputs, of the inconsistent share, of bytes that do not
// decode, of cross-over, and of its seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <vector>

#include "decode.hpp"
#include "generate.hpp"
#include "schema.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***);
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                              unsigned int seed);
extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* data1, std::size_t size1,
                                                const std::uint8_t* data2, std::size_t size2, std::uint8_t* out,
                                                std::size_t max_out_size, unsigned int seed);

// The handler the harness calls; these tests call the mutator alone.
void varno_fuzz_handle(std::span<const CARD8>) {}

namespace {

using Bytes = std::vector<std::uint8_t>;

const varno_tool::Schema& schema() {
    static const varno_tool::Schema loaded = [] {
        std::string error;
        auto parsed = varno_tool::load_schema(VARNO_EVERY_FIELD_SCHEMA, error);
        if (!parsed) std::abort();
        return *parsed;
    }();
    return loaded;
}

varno_tool::Decoded decoded(const Bytes& bytes) {
    varno_tool::Layout layout;
    layout.schema = &schema();
    return varno_tool::decode_message(bytes, layout);
}

bool well_formed(const Bytes& bytes) { return bytes.size() <= 6 + 65535 && decoded(bytes).whole(); }

// The seed corpus the tool writes, as the first inputs.
std::vector<Bytes> seeds() {
    std::vector<Bytes> inputs;
    for (const auto& file : varno_tool::fuzz_corpus(schema())) inputs.emplace_back(file.text.begin(), file.text.end());
    return inputs;
}

// With the share set as the environment sets it.
void set_share(const char* percent) {
    ::setenv("VARNO_FUZZ_INCONSISTENT", percent, 1);
    LLVMFuzzerInitialize(nullptr, nullptr);
}

struct Mutations {
    std::vector<Bytes> outputs;
    std::size_t broken = 0;  // outputs that are not well formed
};

// Chains of mutations from each seed, each output the next input, as
// libFuzzer stacks them; max_size the room libFuzzer gives.
Mutations mutate_chains(std::size_t steps, std::size_t max_size, unsigned int first_seed) {
    Mutations run;
    const auto inputs = seeds();
    unsigned int seed = first_seed;
    for (const auto& input : inputs) {
        Bytes data = input;
        if (data.size() > max_size) continue;
        for (std::size_t step = 0; step < steps; ++step) {
            const Bytes before = data;
            data.resize(max_size);
            data.resize(LLVMFuzzerCustomMutator(data.data(), before.size(), max_size, seed++));
            run.outputs.push_back(data);
            if (!well_formed(data)) {
                ++run.broken;
                data = before;  // on from the well-formed one
            }
        }
    }
    return run;
}

TEST(FuzzMutator, TheSeedCorpusIsEveryMessageAtItsLeastAndMost) {
    const auto files = varno_tool::fuzz_corpus(schema());
    ASSERT_EQ(files.size(), 2 * schema().messages.size());
    for (std::size_t m = 0; m < schema().messages.size(); ++m) {
        for (std::size_t which = 0; which < 2; ++which) {
            const auto& file = files[2 * m + which];
            const auto result = decoded(Bytes(file.text.begin(), file.text.end()));
            ASSERT_TRUE(result.whole()) << file.name << ": " << result.error;
            EXPECT_EQ(result.type, &schema().messages[m]) << file.name;
        }
    }
    // Arrays at its most: every count as high as the 65535 bytes allow.
    const auto& most = files[5];
    ASSERT_EQ(most.name, "03-Arrays.most");
    const auto arrays = decoded(Bytes(most.text.begin(), most.text.end()));
    ASSERT_TRUE(arrays.whole());
    EXPECT_EQ(most.text.size(), 6u + 65535u);
    EXPECT_EQ(arrays.header.length, 65535);
}

TEST(FuzzMutator, AWellFormedInputStaysWellFormedUnderConsistentMutations) {
    set_share("0");
    for (const std::size_t max_size : {64u, 4096u, 6u + 65535u + 100u}) {
        const Mutations run = mutate_chains(400, max_size, 1);
        ASSERT_FALSE(run.outputs.empty());
        EXPECT_EQ(run.broken, 0u) << "max_size " << max_size;
        for (const auto& output : run.outputs) ASSERT_LE(output.size(), std::min<std::size_t>(max_size, 6 + 65535));
        // And they are mutations: most differ from one another.
        EXPECT_GT(std::set<Bytes>(run.outputs.begin(), run.outputs.end()).size(), run.outputs.size() / 2);
    }
}

TEST(FuzzMutator, MutationsReachEveryKindAndTheEdgesOfEachCount) {
    set_share("0");
    const Mutations run = mutate_chains(2000, 6 + 65535, 7);
    std::set<const varno_tool::MessageType*> kinds;
    bool full_list = false, empty_list = false, full_shorts = false;
    for (const auto& output : run.outputs) {
        const auto result = decoded(output);
        kinds.insert(result.type);
        if (result.type == nullptr || result.type->name != "Arrays") continue;
        full_shorts = full_shorts || result.fields[1].value.numbers.size() == 255;
        full_list = full_list || result.fields[3].value.bytes.size() == 255;
        empty_list = empty_list || result.fields[3].value.bytes.empty();
    }
    EXPECT_EQ(kinds.size(), schema().messages.size());
    EXPECT_TRUE(full_shorts);
    EXPECT_TRUE(full_list);
    EXPECT_TRUE(empty_list);
}

TEST(FuzzMutator, TheInconsistentShareIsWithinItsBound) {
    struct Case {
        const char* percent;
        double least, most;  // of the outputs that are not well formed
    };
    for (const Case& c : {Case{"10", 0.07, 0.11}, Case{"30", 0.25, 0.31}, Case{"100", 0.90, 1.0}}) {
        set_share(c.percent);
        const Mutations run = mutate_chains(2000, 4096, 11);
        const double share = static_cast<double>(run.broken) / static_cast<double>(run.outputs.size());
        EXPECT_GE(share, c.least) << c.percent << "%";
        EXPECT_LE(share, c.most) << c.percent << "%";
    }
    set_share("10");
}

TEST(FuzzMutator, TheSameSeedGivesTheSameMutations) {
    set_share("10");
    const Mutations first = mutate_chains(300, 4096, 5);
    set_share("10");
    const Mutations again = mutate_chains(300, 4096, 5);
    EXPECT_EQ(first.outputs, again.outputs);
    set_share("10");
    const Mutations other = mutate_chains(300, 4096, 6);
    EXPECT_NE(first.outputs, other.outputs);
}

TEST(FuzzMutator, BytesThatDoNotDecodeAreMostOftenRepaired) {
    set_share("10");
    std::size_t repaired = 0, tries = 0;
    for (unsigned int seed = 0; seed < 2000; ++seed) {
        Bytes data(4096);
        const std::size_t size = 1 + seed % 40;
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
        if (well_formed(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)))) continue;
        ++tries;
        data.resize(LLVMFuzzerCustomMutator(data.data(), size, 4096, seed));
        if (well_formed(data)) ++repaired;
    }
    EXPECT_GT(repaired, tries / 2);
    EXPECT_LT(repaired, tries);  // and some are left as bytes
}

TEST(FuzzMutator, CrossOverMixesTheFieldsOfTwoMessagesOfAKind) {
    // Two Cards messages: tiny, middle, large.
    const Bytes first = {0, 1, 0, 1, 0, 7, 0x11, 0x22, 0x22, 0x33, 0x33, 0x33, 0x33};
    const Bytes second = {0, 1, 0, 1, 0, 7, 0xaa, 0xbb, 0xbb, 0xcc, 0xcc, 0xcc, 0xcc};
    ASSERT_TRUE(well_formed(first) && well_formed(second));
    std::set<Bytes> mixes;
    for (unsigned int seed = 0; seed < 200; ++seed) {
        Bytes out(4096);
        out.resize(LLVMFuzzerCustomCrossOver(first.data(), first.size(), second.data(), second.size(), out.data(),
                                             out.size(), seed));
        ASSERT_TRUE(well_formed(out));
        const auto result = decoded(out);
        ASSERT_EQ(result.type->name, "Cards");
        for (std::size_t f = 0; f < 3; ++f) {
            const auto value = result.fields[f].value.numbers[0];
            EXPECT_TRUE(value == decoded(first).fields[f].value.numbers[0] ||
                        value == decoded(second).fields[f].value.numbers[0]);
        }
        mixes.insert(out);
    }
    EXPECT_EQ(mixes.size(), 8u);  // each field from either
}

}  // namespace
