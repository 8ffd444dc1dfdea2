#pragma once
// The constraint language of asserted constraints between variants:
// equality tests between a variation point and one of its variants or null,
// combined with not, and, xor and or (loosest last), evaluated in
// three-valued logic. A point nobody chose for yet makes a test unknown, and
// an unknown outcome is reported "indeterminate" rather than guessed.
//
//   engine == diesel          diesel chosen for the point named engine
//   Vehicle::engine != Powertrain::diesel   operands by their last segment
//   hitch != null             something chosen for hitch (unknown for an
//                             "alternative" point with nothing chosen)
//
// Keywords and null are matched in any case; names are not. A bare name
// is neither true nor false. An expression that cannot be tokenised, or
// leaves tokens unread, is "indeterminate"; a missing ")" is forgiven.
// So is one whose parentheses and "not" nest more than 256 deep.
#include <string>
#include <vector>

#include "platform/json.h"
#include "variants/model.h"

namespace kavor::variants {

namespace status {
inline constexpr std::string_view Satisfied = "satisfied";
inline constexpr std::string_view Violated = "violated";
inline constexpr std::string_view Indeterminate = "indeterminate";
}  // namespace status

struct ConstraintResult {
  std::string Name;
  std::string Expression;
  std::string Status;  // "satisfied", "violated" or "indeterminate"
};

// One result per constraint of the model, in its order. Points are looked
// up by name; of several points with one name the last in Flatten's order
// counts.
std::vector<ConstraintResult> EvaluateConstraints(const Model& model, const Selections& selections);

// Whether a variant counts as chosen by `values`: one equals its identifier
// or its name exactly.
bool IsVariantSelected(const Variant& variant, const std::vector<std::string>& values);

platform::Json toJSON(const ConstraintResult& r);

}  // namespace kavor::variants
