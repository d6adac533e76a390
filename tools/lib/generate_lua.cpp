// SPDX-License-Identifier: MIT
#include "generate_names.hpp"

namespace varno_tool::generated {

std::optional<std::vector<GeneratedFile>> generate_wireshark(const Schema&, const GenerateOptions&,
                                                             std::string& error) {
    error = "not yet";
    return std::nullopt;
}

}  // namespace varno_tool::generated
