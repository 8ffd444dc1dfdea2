// Name tokens, qualified paths and relative references of modeller text,
// and the members that drawn relations write into their source.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "server/handlers/modeler_commands_names.h"
#include "server/handlers/modeler_draft_support.h"

namespace kavor::handlers {
namespace {

using modeler_test::decodeDocument;

using platform::Json;

// One table row, shared by the tests whose function gives text for a single input. The failure
// message prints `in`, so two rows with the same input could not be told apart.
struct Pair {
  std::string in;
  std::string want;
};

// Outer blanks go first, then a surrounding pair of quotes, and only inside such a pair are
// escapes undone. A lone quote has no partner and stays as it is, while two quotes with nothing
// between them give the empty name.
TEST(ModelerNames, NameOfToken) {
  const std::vector<Pair> cases = {
      {"'fuel tank'", "fuel tank"},
      {R"('it\'s')", "it's"},
      {R"('a\\b')", R"(a\b)"},
      // \' is read first, so \\' keeps one backslash before the quote.
      {R"('a\\\'b')", R"(a\'b)"},
      {"'", "'"},
      {"engine", "engine"},
      {"  'fuel tank'  ", "fuel tank"},
      {"''", ""},
      {" plain ", "plain"},
  };
  for (const Pair& c : cases) EXPECT_EQ(modelerNameOfToken(c.in), c.want) << c.in;
}

// A name stays bare only if it is made of ASCII letters, digits and underscores and does not start
// with a digit; the empty name needs quotes too. Backslashes must be doubled before quotes are
// escaped: for \' that gives \\' and then \\\'. The other way round, the backslash added for the
// quote would be doubled as well.
TEST(ModelerNames, Identifier) {
  const std::vector<Pair> cases = {
      {"_x9", "_x9"},     {"a2", "a2"},           {"9x", "'9x'"},
      {"x-y", "'x-y'"},   {"caf\u00e9", "'caf\u00e9'"}, {"", "''"},
      {"fuel tank", "'fuel tank'"}, {"it's", R"('it\'s')"}, {R"(a\b)", R"('a\\b')"},
      {R"(\')", R"('\\\'')"},
  };
  for (const Pair& c : cases) EXPECT_EQ(modelerIdentifier(c.in), c.want) << c.in;
}

// Writing a name as an identifier and reading it back must lose nothing. Names with blanks at
// either end are the telling case: reading trims a token, so such blanks survive only because the
// quotes stand outside them.
TEST(ModelerNames, IdentifierReadsBackAsTheSameName) {
  // Names from an alphabet heavy in what needs quoting: quotes,
  // backslashes, blanks, digits and a two-byte letter.
  const std::vector<std::string> alphabet = {"'", "\\", " ", "a", "Z", "9", "_", "-", ":", "\u00e9", "\t"};
  // The seed is fixed so that a failing name turns up again on the next run. The standard leaves
  // the distributions' algorithm to the library, so another standard library may draw other names
  // from the same seed.
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int i = 0; i < 5000; ++i) {
    std::string name;
    // The length is drawn once, in the loop's first clause; 0 leaves the empty name. Whole
    // alphabet entries are appended, so the two-byte letter is never cut in half and 12 entries
    // can make up to 24 bytes.
    for (std::size_t n = length(rng); n > 0; --n) name += alphabet[pick(rng)];
    // The assertion ends the test at the first name that does not survive, and the brackets in its
    // message make blanks at the ends visible.
    ASSERT_EQ(modelerNameOfToken(modelerIdentifier(name)), name) << "name: [" << name << "]";
  }
}

// The simple name is the trimmed last segment with its quotes left on. The member name takes that
// segment unquoted and lowers its first letter, É included. If lowering changes nothing, a 1 is
// added so that the member is not called the same as its type: engine gives engine1 and 9Volt
// gives 9Volt1. Without any name to start from, the result is member.
TEST(ModelerNames, SimpleAndMemberNames) {
  EXPECT_EQ(modelerSimpleName("Pkg::  fuel tank  "), "fuel tank");
  EXPECT_EQ(modelerSimpleName(" engine "), "engine");
  EXPECT_EQ(modelerSimpleName("A::'B'"), "'B'");
  const std::vector<Pair> cases = {
      {"Vehicle::Engine", "engine"}, {"engine", "engine1"},  {"'Fuel Tank'", "fuel Tank"},
      {"", "member"},                {"''", "member"},       {"_Engine", "_Engine1"},
      {"9Volt", "9Volt1"},           {"\u00c9tat", "\u00e9tat"},
  };
  for (const Pair& c : cases) EXPECT_EQ(modelerMemberNameFromType(c.in), c.want) << c.in;
}

TEST(ModelerNames, PathsAndRelativeReferences) {
  // Quoting works segment by segment, so the separators stay outside the quotes. The two lines
  // below show that an empty or blank segment is passed through and does not become a quoted empty
  // name.
  EXPECT_EQ(modelerQuotePath("Vehicle::fuel tank"), "Vehicle::'fuel tank'");
  EXPECT_EQ(modelerQuotePath("A:: ::B"), "A:: ::B");
  EXPECT_EQ(modelerQuotePath("A::::B"), "A::::B");
  struct Case {
    const char* path;
    const char* ns;
    const char* relative;
  };
  // The leading segments that path and namespace share are dropped, but the last segment of the
  // path is kept even when everything matches. A::X::C seen from A::B shares only A, which leaves
  // X::C; A::B seen from A::B leaves B. Blanks around either argument do not count.
  const std::vector<Case> cases = {
      {"A::B::C", "A::B", "C"},
      {"A::X::C", "A::B", "X::C"},
      {"A::B", "A::B", "B"},
      {"Z::C", "A::B", "Z::C"},
      {" A::B::C ", "", "A::B::C"},
      {"A::BC::D", "A::B", "BC::D"},  // a prefix counts only at a segment boundary
      {"A::B::C::D", " A::B::C ", "D"},
      {"A", "A", "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.ns);
    EXPECT_EQ(modelerRelativePath(c.path, c.ns), c.relative);
  }
  // The path is shortened against the namespace and its segments are quoted, so Pkg disappears and
  // only the segment with a blank gets quotes.
  EXPECT_EQ(modelerQualifiedReference("Pkg::Parts::fuel tank", "Pkg"), "Parts::'fuel tank'");
  // Lines with nothing but blanks are not indented: the empty line stays empty and the line of two
  // blanks keeps two, not four.
  EXPECT_EQ(modelerIndentBlock("a\n\n  \nb {\n  c;\n}", "  "), "  a\n\n  \n  b {\n    c;\n  }");
}

// The namespace is whatever stands before the last separator of the qualified name. If nothing
// stands there, as in c and ::c, the trimmed subject of the draft takes its place.
TEST(ModelerNames, DeclaredNamespace) {
  ModelerDraftDocument d;
  d.scope.subjectFqn = " Pkg ";
  EXPECT_EQ(modelerDeclaredNamespace({"f", "A::B::c", "c", ""}, d), "A::B");
  EXPECT_EQ(modelerDeclaredNamespace({"f", "c", "c", ""}, d), "Pkg");
  EXPECT_EQ(modelerDeclaredNamespace({"f", "::c", "c", ""}, d), "Pkg");
}

TEST(ModelerNames, ElementAndEndpointPaths) {
  // The elements cover the ways an owner can be given: itself, a ring of two, none, another drawn
  // element, a qualified name, and an id that no drawn element has. Checks further down pick
  // elements by position, so a new one belongs at the end.
  ModelerDraftDocument d = decodeDocument(R"({"scope":{"subjectFqn":"Pkg"},"elements":[
      {"id":"self","ownerId":"self","properties":{"name":"Loop"}},
      {"id":"a","ownerId":"b","properties":{"name":"A"}},
      {"id":"b","ownerId":"a","properties":{"name":"B"}},
      {"id":"top","properties":{"name":"Top"}},
      {"id":"kid","ownerId":"top","ownerFqn":"Elsewhere::X","properties":{"name":"Kid"}},
      {"id":"fqn","ownerFqn":" Lib::Parts "},
      {"id":"ext","ownerId":"Lib::Engine","properties":{"name":"Ext"}}]})");
  ModelerDraftIndex draft(d);
  struct Case {
    const char* id;
    const char* path;
  };
  const std::vector<Case> cases = {
      {"self", "Loop"},       // owns itself: the bare name
      {"a", "B::A"},          // a loop ends where an owner was met already
      {"top", "Pkg::Top"},    // no owner fields: under the subject
      {"kid", "Pkg::Top::Kid"},  // a drawn owner wins over ownerFqn
      {"fqn", "Lib::Parts::fqn"},  // no name: the id
      {"ext", "Ext"},         // an existing owner without ownerFqn: no prefix
      {"Lib::Engine", "Lib::Engine"},
      {" Lib::Gear ", "Lib::Gear"},
  };
  for (const Case& c : cases) EXPECT_EQ(modelerEndpointPath(c.id, "", draft), c.path) << c.id;

  ModelerDraftDocument bare = decodeDocument(R"({"elements":[{"id":"t","properties":{"name":"Top"}}]})");
  // Without a subject, a top-level element gets its bare name and no leading separator.
  EXPECT_EQ(modelerEndpointPath("t", "", ModelerDraftIndex(bare)), "Top");

  // An owner id that matches no drawn element is taken as the name of an existing declaration. The
  // last check below shows the exception: an owner that equals the subject after trimming gives an
  // empty result, just like a drawn owner.
  EXPECT_EQ(modelerPersistedOwner(d.elements[6], draft), "Lib::Engine");
  EXPECT_EQ(modelerPersistedOwner(d.elements[4], draft), "");  // a drawn owner
  ModelerDraftDocument subject = decodeDocument(R"({"scope":{"subjectFqn":"Pkg"},"elements":[{"id":"x","ownerId":" Pkg "}]})");
  EXPECT_EQ(modelerPersistedOwner(subject.elements[0], ModelerDraftIndex(subject)), "");
}

TEST(ModelerNames, PortFeatureIds) {
  struct Case {
    const char* id;
    bool isPort;
    const char* owner;
    const char* port;
  };
  // The id is split at its separators first and each half is percent-decoded afterwards, which is
  // how an owner can contain :: itself: Vehicle%3A%3Aengine becomes Vehicle::engine. A plus sign
  // stays a plus sign. A cut-off or non-hexadecimal escape refuses the whole id, as does a port
  // that is blank after decoding, whereas an empty owner is accepted.
  const std::vector<Case> cases = {
      {"modeler-port::Vehicle%3A%3Aengine::fuel%20in", true, "Vehicle::engine", "fuel in"},
      {"modeler-port::a+b::c+d", true, "a+b", "c+d"},
      {"modeler-port::::p", true, "", "p"},
      {"modeler-port::Vehicle", false, "", ""},
      {"modeler-port::Vehicle::fuel%2", false, "", ""},
      {"modeler-port::Vehicle%zz::fuel", false, "", ""},
      {"modeler-port::Vehicle::%20", false, "", ""},
      {"port::Vehicle::fuel", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ModelerPortFeature p = modelerPortFeatureID(c.id);
    // A refused id must also leave owner and port empty, so no half-decoded text remains in the
    // result.
    EXPECT_EQ(p.isPort, c.isPort);
    EXPECT_EQ(p.owner, c.owner);
    EXPECT_EQ(p.port, c.port);
  }
}

TEST(ModelerNames, SourceNamesAndFeatureReferences) {
  ModelerDraftDocument d = decodeDocument(R"({"scope":{"subjectFqn":"Pkg"},
      "elements":[{"id":"body","capabilityId":"part-usage","properties":{"name":"body"}},
                  {"id":"mass","capabilityId":"attribute-usage","ownerId":"body","properties":{"name":"mass"}},
                  {"id":"tank","properties":{"name":"fuel tank"}}],
      "sequenceEntries":[{"id":"p1","capabilityId":"sequence-participant","properties":{"name":"driver"}},
                         {"id":"p2","capabilityId":"sequence-participant"}]})");
  ModelerDraftIndex draft(d);
  struct Case {
    const char* name;
    const char* elementId;
    const char* featureId;
    const char* ns;
    const char* want;
  };
  // Dots join an owner to its feature, and each part is quoted on its own. The owner inside a port
  // id wins over the element id, which is why body with a port of Pkg::vehicle gives vehicle.'fuel
  // in'; only a port id without owner falls back to body. Participants get no namespace prefix,
  // even seen from Pkg::Deep, where a drawn element would be given relative to that namespace.
  const std::vector<Case> cases = {
      {"drawn attribute of a drawn part", "body", "mass", "Pkg", "body.mass"},
      {"drawn element with a quoted name", "tank", "", "Pkg", "'fuel tank'"},
      {"drawn element from another namespace", "tank", "", "Other", "Pkg::'fuel tank'"},
      {"port feature id", "body", "modeler-port::Pkg%3A%3Avehicle::fuel in", "Pkg", "vehicle.'fuel in'"},
      {"port feature id without owner", "body", "modeler-port::::fuel", "Pkg", "body.fuel"},
      {"other feature id unchanged", "body", "Pkg::body::mass", "Pkg", "Pkg::body::mass"},
      {"sequence participant", "p1", "", "Pkg::Deep", "driver"},
      {"unnamed participant", "p2", "", "Pkg", "p2"},
      {"existing declaration", "Pkg::Parts::Engine", "", "Pkg", "Parts::Engine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(modelerSourceName(c.elementId, c.featureId, c.ns, draft), c.want);
  }
}

TEST(ModelerNames, Property) {
  Json props = Json::parse(R"({"s":"  padded  ","big":1000000,"small":0.000015,"int":123456,"tiny":0.0001,
      "huge":1e21,"yes":true,"no":false,"nil":null,"list":[2.0,"a"],"obj":{"b":1,"a":[]},"frac":1.5})");
  // Strings are trimmed, and null reads the same as a missing key. Numbers switch to exponent form
  // when large or small: 123456 stays plain, 1000000 becomes 1e+06. Lists and objects come back as
  // compact JSON with sorted keys, and 2.0 loses its fraction.
  const std::vector<Pair> cases = {
      {"s", "padded"}, {"big", "1e+06"},  {"small", "1.5e-05"}, {"int", "123456"},       {"tiny", "0.0001"},
      {"huge", "1e+21"}, {"yes", "true"}, {"no", "false"},      {"nil", ""},            {"missing", ""},
      {"list", R"([2,"a"])"}, {"obj", R"({"a":[],"b":1})"},   {"frac", "1.5"},
  };
  for (const Pair& c : cases) EXPECT_EQ(modelerProperty(props, c.in), c.want) << c.in;
  // Type and multiplicity each bring their own leading blank, so the text can be put straight
  // after a member name whichever of them is missing.
  EXPECT_EQ(modelerTypeAndMultiplicity(Json::parse(R"({"multiplicity":"0..*"})")), " [0..*]");
  EXPECT_EQ(modelerTypeAndMultiplicity(Json::parse(R"({"type":"Real","multiplicity":1})")), " : Real [1]");
  EXPECT_EQ(modelerTypeAndMultiplicity(Json::object()), "");
}

TEST(ModelerNames, MemberDeclarations) {
  ModelerDraftDocument d = decodeDocument(R"({"scope":{"subjectFqn":"Pkg"},
      "elements":[{"id":"v","capabilityId":"part-definition","properties":{"name":"Vehicle"}},
                  {"id":"e","capabilityId":"part-definition","properties":{"name":"Engine"}},
                  {"id":"c","capabilityId":"verification-case","properties":{"name":"Check"}},
                  {"id":"u","capabilityId":"use-case","properties":{"name":"Drive"}},
                  {"id":"w","capabilityId":"view","properties":{"name":"Overview"}}],
      "relations":[
        {"capabilityId":"composition","source":{"elementId":"v"},"target":{"elementId":"e"}},
        {"capabilityId":"composition","source":{"elementId":"v"},"target":{"elementId":"e"},
         "properties":{"name":"wheels","multiplicity":4}},
        {"capabilityId":"aggregation","source":{"elementId":"v"},"target":{"elementId":"Pkg::Parts::Fuel Tank"}},
        {"capabilityId":"verify","source":{"elementId":"c"},"target":{"elementId":"Pkg::R"}},
        {"capabilityId":"include","source":{"elementId":"u"},"target":{"elementId":"Pkg::Start"}},
        {"capabilityId":"view-expose","source":{"elementId":"w"},"target":{"elementId":"Pkg::Vehicle::engine"}},
        {"capabilityId":"view-expose","source":{"elementId":"w"},"target":{"elementId":"e"}},
        {"capabilityId":"view-expose","source":{"elementId":"w"},"target":{"elementId":"  "}},
        {"capabilityId":"composition","source":{"elementId":"v","featureId":"modeler-port::::p"},"target":{"elementId":"e"}},
        {"capabilityId":"satisfy","source":{"elementId":"v"},"target":{"elementId":"e"}},
        {"capabilityId":"include","source":{"elementId":"u"},"target":{"elementId":" "}}]})");
  ModelerDraftIndex draft(d);
  struct Case {
    // This is a position in the relations array above, so a relation inserted in the middle would
    // shift the rows after it.
    std::size_t relation;
    const char* want;   // the member text, or
    const char* error;  // the refusal
  };
  // Relation 0 has no name, so its member is named after the type: Engine gives engine. Relation 2
  // derives the raw name fuel Tank, which then needs quotes, and shortens the type path against
  // Pkg. A verify is wrapped in an objective, unlike an include, which stands alone.
  const std::vector<Case> body = {
      {0, "part engine : Engine;", nullptr},
      {1, "part wheels : Engine [4];", nullptr},
      {2, "ref 'fuel Tank' : Parts::'Fuel Tank';", nullptr},
      {3, "objective {\n  verify R;\n}", nullptr},
      {4, "include use case Start;", nullptr},
      {8, nullptr, "composition connects two declarations; a port or pin endpoint has no declaration to name"},
      {9, nullptr, "satisfy is not written into its source declaration"},
      {10, nullptr, "include needs a target declaration"},
  };
  // The function under test is a parameter because two of them share this table form. A failed
  // ASSERT leaves only this lambda, so the remaining rows of that table are skipped while the
  // checks after the call still run.
  auto expectAll = [&](const std::vector<Case>& cases, auto declaration) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.relation);
      platform::Result<std::string> got = declaration(d.relations[c.relation], draft);
      if (c.want != nullptr) {
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, c.want);
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), c.error);
      }
    }
  };
  expectAll(body, modelerSourceBodyDeclaration);
  // The member name is raw; the declaration quotes it.
  EXPECT_EQ(modelerOwnedMemberName(d.relations[2], draft), "fuel Tank");
  EXPECT_FALSE(modelerOwnedMemberDeclaration(d.relations[3], draft));

  // An expose keeps the full path, although the view lies in Pkg and could use a shorter one. Its
  // target must be an existing declaration, so the drawn element e is refused.
  const std::vector<Case> expose = {
      {5, "expose Pkg::Vehicle::engine;", nullptr},
      {6, nullptr, "a view can only expose an element that already exists; save the new element first"},
      {7, nullptr, "Add to this view needs the element to expose"},
  };
  expectAll(expose, modelerViewExposeDeclaration);

  platform::Result<std::vector<std::string>> members = modelerOwnedMembersFor("v", draft);
  ASSERT_FALSE(members);  // relation 8 from v is refused and stops the list
  EXPECT_EQ(members.error().message(),
            "composition connects two declarations; a port or pin endpoint has no declaration to name");
  // The check case is the source of relation 3 alone, so the refused relation of v does not affect
  // its list.
  platform::Result<std::vector<std::string>> verify = modelerOwnedMembersFor("c", draft);
  ASSERT_TRUE(verify);
  EXPECT_EQ(*verify, (std::vector<std::string>{"objective {\n  verify R;\n}"}));
}

}  // namespace
}  // namespace kavor::handlers
