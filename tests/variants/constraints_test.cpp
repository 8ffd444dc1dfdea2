/*
 * Checks how constraint expressions are evaluated against the variants chosen for a small vehicle
 * model. Each test discovers a model from text, puts its own constraints on it and compares the
 * status of each result: satisfied, violated or indeterminate. The large table covers name lookup,
 * null, precedence, unknown values and unreadable input, and the later tests cover several
 * constraints at once and two points that share a name.
 */
#include "variants/constraints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavor::variants {
namespace {

// engine: alternative (diesel, petrol); hitch: optional (towBar);
// extras: or (radio, sunroof).
const char* kModel = R"(
package Vehicle {
  variation part engine : Engine { variant part diesel : D; variant part petrol : P; }
  variation part hitch : Hitch [0..1] { variant part towBar : T; }
  variation part extras : Extra [0..*] { variant part radio : R; variant part sunroof : S; }
}
)";

// Discovers the model anew on each call and gives it a single constraint, so result 0 belongs to
// the given expression and no case affects another.
std::string evaluateOne(const std::string& expression, const Selections& selections) {
  Model m = DiscoverText(kModel);
  m.Constraints = {{"c", expression}};
  return EvaluateConstraints(m, selections)[0].Status;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Logic is three-valued. An open point such as extras == radio is unknown, yet unknown or true is
// satisfied and unknown and false is violated, because the other side already decides. With xor or
// not, the unknown remains.
TEST(EvaluateConstraints, ExpressionsAgainstSelections) {
  // An empty selection means different things by kind of point. On the optional hitch it equals
  // null, but on the alternative engine it leaves the answer open, as a choice is still due.
  const Selections none;
  const Selections diesel = {{"Vehicle::engine", {"diesel"}}};
  // Selected by its full name, while the expressions mostly use the short one; both forms must
  // meet in the comparison.
  const Selections petrol = {{"Vehicle::engine", {"Vehicle::engine::petrol"}}};
  const Selections dieselTow = {{"Vehicle::engine", {"diesel"}}, {"Vehicle::hitch", {"towBar"}}};
  const Selections hitchUnknownValue = {{"Vehicle::hitch", {"nothing-like-it"}}};
  struct Case {
    const char* name;
    std::string expression;
    // A reference to one of the selections above, which must therefore outlive the table.
    const Selections& selections;
    const char* want;
  };
  // The precedence cases are chosen so that wrong grouping flips the result. With dieselTow,
  // diesel or petrol and hitch == null is true or (false and false), so satisfied; grouped from
  // the left it would be (true or false) and false, so violated.
  const Case cases[] = {
      {"selected", "engine == diesel", diesel, "satisfied"},
      {"other selected", "engine == diesel", petrol, "violated"},
      {"nothing selected", "engine == diesel", none, "indeterminate"},
      {"not equal", "engine != diesel", petrol, "satisfied"},
      {"qualified operands by last segment", "Vehicle::engine == Powertrain::diesel", diesel, "satisfied"},
      {"no such variant", "engine == turbo", diesel, "indeterminate"},
      {"no such point", "gearbox == manual", diesel, "indeterminate"},
      {"variant names are case-sensitive", "engine == Diesel", diesel, "indeterminate"},
      {"null on empty optional", "hitch == null", none, "satisfied"},
      {"null on empty alternative", "engine == null", none, "indeterminate"},
      {"null on empty or", "extras != null", none, "violated"},
      {"null with a selection", "engine == null", diesel, "violated"},
      {"null on the left", "null != engine", diesel, "satisfied"},
      {"a value naming no variant is still presence", "hitch != null", hitchUnknownValue, "satisfied"},
      {"NULL in any case", "hitch == NULL", none, "satisfied"},
      {"and binds tighter than or", "engine == diesel or engine == petrol and hitch == null", dieselTow, "satisfied"},
      {"parentheses", "(engine == diesel or engine == petrol) and hitch == null", dieselTow, "violated"},
      {"not binds tighter than and", "not engine == diesel and hitch == null", dieselTow, "violated"},
      {"xor looser than and", "engine == diesel xor engine == petrol and hitch == null", dieselTow, "satisfied"},
      {"or looser than xor", "engine == diesel or engine == diesel xor engine == diesel", dieselTow, "satisfied"},
      {"keywords in any case", "NOT engine == petrol AND hitch == towBar Or engine == petrol", dieselTow, "satisfied"},
      {"unknown or true", "engine == diesel or extras == radio", diesel, "satisfied"},
      {"unknown and false", "extras == radio and engine == petrol", diesel, "violated"},
      {"unknown xor", "extras == radio xor engine == diesel", diesel, "indeterminate"},
      {"not unknown", "not extras == radio", diesel, "indeterminate"},
      {"missing closing parenthesis", "(engine == diesel", diesel, "satisfied"},
      {"surplus closing parenthesis", "(engine == diesel))", diesel, "indeterminate"},
      {"bare name", "engine", diesel, "indeterminate"},
      {"name in parentheses", "(engine)", diesel, "indeterminate"},
      {"dot", "engine.kind == diesel", diesel, "indeterminate"},
      {"single equals", "engine = diesel", diesel, "indeterminate"},
      {"arrow", "engine == diesel -> hitch == towBar", diesel, "indeterminate"},
      {"non-ASCII", "engine == dïesel", diesel, "indeterminate"},
      {"starts with colon", "::engine == diesel", diesel, "indeterminate"},
      {"trailing operand missing", "engine ==", diesel, "indeterminate"},
      {"empty", "", diesel, "indeterminate"},
      // Nesting a person writes is read; nesting past the parser's depth is
      // not, and gives up instead of exhausting the stack.
      {"256 parentheses", std::string(256, '(') + "engine == diesel" + std::string(256, ')'), diesel, "satisfied"},
      {"256 not", repeated("not ", 256) + "engine == diesel", diesel, "satisfied"},
      {"30,000 parentheses", std::string(30000, '(') + "engine == diesel" + std::string(30000, ')'), diesel,
       "indeterminate"},
      {"300,000 not", repeated("not ", 300000) + "engine == diesel", diesel, "indeterminate"},
      {"100,000 parentheses, never closed", std::string(100000, '(') + "engine == diesel", diesel, "indeterminate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected status is matched exactly, so an expression that can't be read must come out as
    // indeterminate and not as violated.
    EXPECT_EQ(evaluateOne(c.expression, c.selections), c.want) << c.expression;
  }
}

TEST(EvaluateConstraints, EachConstraintOnItsOwnInModelOrder) {
  Model m = DiscoverText(kModel);
  // The middle expression can't be read and must spoil only its own result. The third has no name
  // and must still be evaluated and reported in its place.
  m.Constraints = {{"a", "engine == diesel"}, {"b", "engine == ="}, {"", "hitch == null"}};
  auto results = EvaluateConstraints(m, {{"Vehicle::engine", {"diesel"}}});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].Status, "satisfied");
  EXPECT_EQ(results[1].Status, "indeterminate");
  EXPECT_EQ(results[2].Status, "satisfied");
  // The JSON form keeps the empty name and repeats the expression as it was written.
  EXPECT_EQ(platform::writeJSON(toJSON(results[2])), R"({"name":"","expression":"hitch == null","status":"satisfied"})");
}

TEST(EvaluateConstraints, ThePointLastInFlatOrderOwnsAName) {
  // Two points named "mode": the nested one comes later in flat order.
  Model m = DiscoverText(
      "variation part mode { variant part a { variation part mode { variant part x; } } variant part b; }");
  m.Constraints = {{"c", "mode == x"}};
  // Only the nested point has a variant x, so satisfied proves that the name mode led to it and
  // not to the outer point.
  EXPECT_EQ(EvaluateConstraints(m, {{"mode::a::mode", {"x"}}})[0].Status, "satisfied");
  // Here just the outer point has a selection. The nested one, which owns the name, has none, so
  // the comparison stays open.
  EXPECT_EQ(EvaluateConstraints(m, {{"mode", {"a"}}})[0].Status, "indeterminate");
}

}  // namespace
}  // namespace kavor::variants
