#pragma once

// Whether a document may be saved or played, and the control-flow plan the engine follows.
// Pure functions; every fault is a MacroError naming the step ("Action N: …").

#include "core/Limits.h"
#include "core/Models.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Keyloom {

// Built only by MacroValidator::validate, read by the engine. Indices are step positions from 0.
struct MacroPlan
{
    // block start s closed by e: s -> e and e -> s; for an If with an Else at l, also l -> e
    std::unordered_map<std::int64_t, std::int64_t> ends;
    // If (any kind) with an Else: If index -> Else index
    std::unordered_map<std::int64_t, std::int64_t> alternatives;
    // Label target lower-cased (not trimmed) -> Label index
    std::unordered_map<std::string, std::int64_t> labels;
    // Each step's innermost open block start (-1 when none); a block start's own entry is its enclosing
    // block, a block ending's and an Else's entry is their own start. The full list of open starts is
    // rebuilt from these links by scope().
    std::vector<std::int32_t> innermost;

    // The block starts open when step `index` is reached, outermost first.
    std::vector<std::int64_t> scope(std::int64_t index) const;
};

namespace MacroValidator {

inline constexpr std::int64_t maxActions = Limits::maxActions;
inline constexpr std::array<std::string_view, 5> comparisons{"Equals", "Not equals", "Contains", "Greater than",
                                                             "Less than"};

MacroPlan validate(const MacroDocument& document);
void executable(const MacroDocument& document);

} // namespace MacroValidator

} // namespace Keyloom
