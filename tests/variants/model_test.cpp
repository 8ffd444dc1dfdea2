#include "variants/model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace kavor::variants {
namespace {

using test::TempDir;

std::string ids(const std::vector<const VariationPoint*>& points) {
  std::string out;
  for (const VariationPoint* p : points) out += p->ID + ";";
  return out;
}

// A compact picture of a point tree: id(kind,type,mult,group)[variant{children}...]
std::string shape(const VariationPoint& p);
std::string shape(const Variant& v) {
  std::string s = v.ID + ":" + v.Type;
  if (!v.Children.empty()) {
    s += "{";
    for (const VariationPoint& c : v.Children) s += shape(c);
    s += "}";
  }
  return s;
}
std::string shape(const VariationPoint& p) {
  std::string s = p.ID + "(" + p.Kind + "," + p.Type + "," + p.Multiplicity + "," + p.Group + ")[";
  for (std::size_t i = 0; i < p.Variants.size(); ++i) s += (i ? " " : "") + shape(p.Variants[i]);
  return s + "]";
}
std::string shape(const Model& m) {
  std::string s;
  for (const VariationPoint& p : m.VariationPoints) s += shape(p) + ";";
  return s;
}

TEST(DiscoverText, HeaderShapesAndNesting) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"definition as point", "variation part def Engine { variant part diesel : DieselEngine; variant part petrol : PetrolEngine; }",
       "Engine(part,,,alternative)[Engine::diesel:DieselEngine Engine::petrol:PetrolEngine];"},
      {"modifiers, type and multiplicity", "abstract variation part wheels : Wheel[2..4] { }",
       "wheels(part,Wheel,2..4,or)[];"},
      {"keywords in any case, names keep theirs", "Variation Part Def X { VARIANT part Y; }",
       "X(part,,,alternative)[X::Y:];"},
      {"bare variant is not recognised", "variation part e { variant diesel; }", "e(part,,,alternative)[];"},
      {"point without a body is not a point", "variation part e : E; variant part d;", ""},
      {"qualified type keeps its last segment", "variation attribute a : Pkg::Sub::T { variant attribute b : Q::R; }",
       "a(attribute,T,,alternative)[a::b:R];"},
      {"specialisation counts as type", "variation part def E :> Base { }", "E(part,Base,,alternative)[];"},
      {"unknown keyword adds no segment", "package P { foo Bar { variation part e { variant part d; } } }",
       "P::e(part,,,alternative)[P::e::d:];"},
      {"quoted name is empty", "variation part 'odd name' { variant part d; }", "(part,,,alternative)[d:];"},
      {"point inside a variant", "variation part a { variant part x { part def Mid { variation part b { variant part y; } } } }",
       "a(part,,,alternative)[a::x:{a::x::Mid::b(part,,,alternative)[a::x::Mid::b::y:]}];"},
      {"point directly inside a point, outer variant further out",
       "variation part a { variant part x { variation part b { variation part c { variant part z; } } } }",
       "a(part,,,alternative)[a::x:{a::x::b(part,,,alternative)[]a::x::b::c(part,,,alternative)[a::x::b::c::z:]}];"},
      {"point directly inside a point with no variant around", "variation part a { variation part b { } }",
       "a(part,,,alternative)[];a::b(part,,,alternative)[];"},
      {"variant inside a variant attaches to the point", "variation part a { variant part x { variant part y; } }",
       "a(part,,,alternative)[a::x: a::x::y:];"},
      {"variant outside any point still opens its frame",
       "package P { variant part v { variation part lost { variant part w; } } }", ""},
      {"comments do not disturb the scan",
       "variation part a { /* } ; { */ variant part x; // } ;\n variant part y; }",
       "a(part,,,alternative)[a::x: a::y:];"},
      {"a string literal does", "variation part a { attribute s = \"}\"; variant part x; }",
       "a(part,,,alternative)[];"},
      {"doc is blanked", "variation part a { doc /* text */ variant part x; }", "a(part,,,alternative)[a::x:];"},
      {"same point twice in one text", "variation part a { variant part x; } variation part a { variant part y; }",
       "a(part,,,alternative)[a::x:];a(part,,,alternative)[a::y:];"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(DiscoverText(c.text)), c.want);
  }
}

TEST(GroupFor, Multiplicities) {
  struct Case {
    const char* multiplicity;
    const char* want;
  };
  const Case cases[] = {{"0..1", "optional"}, {"0", "optional"},  {"1", "alternative"}, {"1..1", "alternative"},
                        {"", "alternative"},  {"x", "alternative"}, {"0..*", "or"},     {"1..*", "or"},
                        {"2", "or"},          {"1..3", "or"},       {" 0 .. 1 ", "optional"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.multiplicity);
    EXPECT_EQ(GroupFor(c.multiplicity), c.want);
  }
  // Through discovery: the bracket's white space is removed; "[*]" is no
  // multiplicity.
  Model m = DiscoverText("variation part a : A [ 0 .. * ] { } variation part b : B[*] { } variation part c[0] { }");
  ASSERT_EQ(m.VariationPoints.size(), 3u);
  EXPECT_EQ(m.VariationPoints[0].Multiplicity, "0..*");
  EXPECT_EQ(m.VariationPoints[0].Group, "or");
  EXPECT_EQ(m.VariationPoints[1].Multiplicity, "");
  EXPECT_EQ(m.VariationPoints[1].Group, "alternative");
  EXPECT_EQ(m.VariationPoints[2].Group, "optional");
}

TEST(DiscoverText, Constraints) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::pair<std::string, std::string>> want;
  };
  const Case cases[] = {
      {"named, white space folded", "assert constraint c1 {\n  engine  ==\tdiesel\n}", {{"c1", "engine == diesel"}}},
      {"anonymous", "constraint { a != b }", {{"", "a != b"}}},
      {"no equality test", "assert constraint c { mass < 10 }", {}},
      {"definition does not match", "constraint def C { a == b }", {}},
      {"unclosed body skipped", "assert constraint c { a == b ", {}},
      {"nested braces", "assert constraint c { a == b and {x} }", {{"c", "a == b and {x}"}}},
      {"in a comment", "// assert constraint c { a == b }\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> got;
    for (const Constraint& k : DiscoverText(c.text).Constraints) got.emplace_back(k.Name, k.Expression);
    EXPECT_EQ(got, c.want);
  }
}

TEST(Discover, FilesInOrderFirstPointWinsRepeatedConstraintsOnce) {
  TempDir dir;
  std::string a = dir.write("a.sysml", "variation part p { variant part x; } assert constraint k { p == x }");
  std::string b = dir.write("b.sysml", "variation part p { variant part y; } variation part q { } "
                                       "assert constraint k { p == x } assert constraint k { p == x } assert constraint j { q == z }");
  Model m = Discover({{a, nullptr}, {dir.join("missing.sysml"), nullptr}, {b, nullptr}});
  EXPECT_EQ(shape(m), "p(part,,,alternative)[p::x:];q(part,,,alternative)[];");
  ASSERT_EQ(m.Constraints.size(), 2u);
  EXPECT_EQ(m.Constraints[0].Name, "k");
  EXPECT_EQ(m.Constraints[1].Name, "j");

  Model none = Discover({{dir.join("missing.sysml"), nullptr}});
  EXPECT_EQ(platform::writeJSON(toJSON(none)), R"({"variationPoints":[],"constraints":[]})");
}

TEST(Discover, FixtureModelAsTheFrontEndReceivesIt) {
  Model m = Discover({{test::fixturePath("variants-model/cars.sysml"), nullptr}});
  EXPECT_EQ(
      platform::writeJSON(toJSON(m)),
      R"({"variationPoints":[{"id":"Cars::Vehicle::engine","name":"engine","kind":"part","type":"Engine","group":"alternative","variants":[{"id":"Cars::Vehicle::engine::diesel","name":"diesel","type":"DieselEngine"},{"id":"Cars::Vehicle::engine::petrol","name":"petrol","type":"PetrolEngine"}]},{"id":"Cars::Vehicle::hitch","name":"hitch","kind":"part","type":"Hitch","multiplicity":"0..1","group":"optional","variants":[{"id":"Cars::Vehicle::hitch::towBar","name":"towBar","type":"TowBar"}]},{"id":"Cars::Vehicle::seats","name":"seats","kind":"part","type":"Seat","group":"alternative","variants":[{"id":"Cars::Vehicle::seats::cloth","name":"cloth","type":"Seat"},{"id":"Cars::Vehicle::seats::leather","name":"leather","type":"Seat"}]}],"constraints":[{"name":"dieselNeedsHitch","expression":"engine != engine::diesel or hitch != null"}]})");
}

TEST(Flatten, DepthFirstPreOrder) {
  Model m = DiscoverText(
      "variation part a { variant part x { variation part b { variant part y { variation part c { } } } } "
      "variant part z { variation part d { } } } variation part e { }");
  EXPECT_EQ(ids(Flatten(m)), "a;a::x::b;a::x::b::y::c;a::z::d;e;");
}

}  // namespace
}  // namespace kavor::variants
