#pragma once
// The variability model of a product line, read straight from the model
// text: `variation` declarations are variation points, the `variant`
// declarations inside them their choices, and asserted constraints with
// "==" or "!=" state which choices go together.
//
// Discovery is a light, brace-based scan, not a parse: the text (comments
// removed) is cut into statement headers at ";", "{" and "}", a few header
// shapes are recognised, and the nesting of braces tells which variant
// belongs to which point. String literals are not special, so one holding
// ";", "{" or "}" disturbs the scan.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/protocol.h"
#include "platform/json.h"

namespace kavor::variants {

// How many variants of a point a selection may choose.
using GroupKind = std::string;
namespace group {
inline constexpr std::string_view Alternative = "alternative";  // exactly one
inline constexpr std::string_view Optional = "optional";        // at most one
inline constexpr std::string_view Or = "or";                    // any number
}  // namespace group

struct VariationPoint;

struct Variant {
  std::string ID;    // enclosing named blocks and the name, joined by "::"
  std::string Name;
  std::string Type;  // last segment of the declared type
  std::string Doc;
  std::vector<VariationPoint> Children;  // points declared inside the variant
};

struct VariationPoint {
  std::string ID;
  std::string Name;
  std::string Kind;          // the element keyword in lower case: "part", "attribute", ...
  std::string Type;
  std::string Multiplicity;  // without white space: "0..1", "1..*", "2"
  GroupKind Group;
  std::string Doc;
  std::vector<Variant> Variants;
};

struct Constraint {
  std::string Name;        // empty for an anonymous constraint
  std::string Expression;  // the body, white space runs folded to one blank
};

struct Model {
  std::vector<VariationPoint> VariationPoints;  // top-level points, in discovery order
  std::vector<Constraint> Constraints;
};

// Variation point identifier -> selected values, each a variant's
// identifier or name.
using Selections = std::map<std::string, std::vector<std::string>>;

// The variability model of the given files, in their order. Only each
// file's path is read; a file that cannot be read contributes nothing. A
// top-level point whose identifier an earlier one had is left out, and so
// is a constraint repeating an earlier name and expression.
Model Discover(const std::vector<lsp::FileModel>& files);

// Discovery of one text (what Discover does per file, without the
// cross-file de-duplication of constraints).
Model DiscoverText(std::string_view text);

// Every point of the model in depth-first pre-order: a point, then for each
// of its variants in order the flattened children of that variant.
std::vector<const VariationPoint*> Flatten(const Model& model);

// The selection rule a multiplicity gives: an upper bound of "*" or above 1
// is "or"; otherwise a lower bound of 0 is "optional"; otherwise, and for no
// or an unreadable multiplicity, "alternative".
GroupKind GroupFor(std::string_view multiplicity);

platform::Json toJSON(const Variant& v);
platform::Json toJSON(const VariationPoint& p);
platform::Json toJSON(const Constraint& c);
platform::Json toJSON(const Model& m);

}  // namespace kavor::variants
