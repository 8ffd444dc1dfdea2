#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/graph.h"
#include "graph/mapper.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace kavor::graph {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

template <class T>
std::string json(const T& v) {
  return platform::writeJSON(toJSON(v));
}

TEST(GraphJSON, EmptyGraph) {
  Graph g;
  EXPECT_EQ(writeGraphJSON(g), R"({"nodes":[],"edges":[]})");
  // Present but empty lists are left out like absent ones.
  g.Imports.emplace();
  g.Warnings.emplace();
  g.Views.emplace();
  EXPECT_EQ(writeGraphJSON(g), R"({"nodes":[],"edges":[]})");
}

TEST(GraphJSON, NodeListsFromEnsureNamedNodeAreEmptyNotNull) {
  Mapper m;
  m.ensureNamedNode("A", nodekind::Package, {"A"});
  EXPECT_EQ(json(m.graph.Nodes.front()),
            R"({"id":"A","fqn":"","name":"A","kind":"package","attributes":[],"ports":[]})");
  Node bare;
  bare.ID = "B";
  EXPECT_EQ(json(bare), R"({"id":"B","fqn":"","name":"","kind":"","attributes":null,"ports":null})");
}

TEST(GraphJSON, NodeWithEveryFieldMatchesTheGoldenForm) {
  Node n;
  n.ID = "P::Car";
  n.ElementID = "el-1";
  n.AliasIDs = {"old"};
  n.FQN = "P::Car";
  n.Name = "Car";
  n.ShortName = "c";
  n.Kind = "block";
  n.IsNary = true;
  n.DeclaredType = "Vehicle";
  n.UsageKeyword = "part def";
  n.DeclaredValue = "5";
  n.ParentID = "P";
  n.Attributes = std::vector<Attribute>{{.Name = "mass", .Type = "Real"}};
  n.Ports = std::vector<Port>{{.Name = "p", .Direction = "in"}};
  n.State = StateDetails{.EntryActions = std::vector<std::string>{"a"}, .DoActions = std::vector<std::string>{}, .IsComposite = true,
                         .IsParallel = true};
  n.Compartments = std::vector<Compartment>{{.Name = "parts", .Entries = std::vector<std::string>{"w"}}};
  n.Metadata = std::vector<MetadataAnnotation>{{.Name = "Safety", .Properties = {{"z", "1"}, {"a", "2"}}}};
  n.PerformActions = {"drive"};
  n.ExhibitStates = {"on"};
  n.Doc = "doc <x>";
  n.HasInternalParts = true;
  n.Parts = std::vector<Attribute>{{.Name = "w", .Value = "4"}};
  n.Specializes = {"Vehicle"};
  n.Links = std::vector<Link>{{.Kind = "state", .SourceFQN = "P::Car", .TargetFQN = "P::S"}};
  n.Lane = "L";
  n.ActionKind = "send";
  n.ActionDetail = "sig";
  n.IsVariation = true;
  n.IsVariant = true;
  n.VariationPoint = "VP";
  n.Multiplicity = "1..2";
  EXPECT_EQ(json(n),
            R"({"id":"P::Car","elementId":"el-1","aliasIds":["old"],"fqn":"P::Car","name":"Car","shortName":"c",)"
            R"("kind":"block","isNary":true,"declaredType":"Vehicle","usageKeyword":"part def","declaredValue":"5",)"
            R"("parentId":"P","attributes":[{"name":"mass","type":"Real"}],"ports":[{"name":"p","direction":"in"}],)"
            R"("state":{"entryActions":["a"],"doActions":[],"exitActions":null,"isComposite":true,"isParallel":true},)"
            R"("compartments":[{"name":"parts","entries":["w"]}],)"
            R"("metadata":[{"name":"Safety","properties":{"a":"2","z":"1"}}],"performActions":["drive"],)"
            R"("exhibitStates":["on"],"doc":"doc \u003cx\u003e","hasInternalParts":true,)"
            R"("parts":[{"name":"w","value":"4"}],"specializes":["Vehicle"],)"
            R"("links":[{"kind":"state","sourceFqn":"P::Car","targetFqn":"P::S"}],"lane":"L","actionKind":"send",)"
            R"("actionDetail":"sig","isVariation":true,"isVariant":true,"variationPoint":"VP","multiplicity":"1..2"})");
}

TEST(GraphJSON, OmitRules) {
  struct Case {
    std::string name;
    std::string got;
    std::string want;
  };
  Port port{.Name = "p", .EffectiveFeatures = std::vector<Attribute>{}, .directionFromConnector = true};
  Attribute attr{.Name = "", .Metadata = std::vector<MetadataAnnotation>{}};
  Edge edge{.ID = "A:flow:B:", .Source = "A", .Target = "B", .Kind = "flow"};
  Edge backed = edge;
  backed.Backing = EdgeBacking{};
  Annotation ann{.Anchor = "root::x", .Kind = "comment", .Targets = std::vector<AnnotationTarget>{{}}};
  Annotation ranged{.Anchor = "a", .Kind = "documentation", .BodyRange = SourceRange{}};
  const std::vector<Case> cases = {
      {"empty attribute row", json(attr), R"({"name":""})"},
      {"port without extras, unserialised flag", json(port), R"({"name":"p"})"},
      {"edge without backing", json(edge), R"({"id":"A:flow:B:","source":"A","target":"B","kind":"flow"})"},
      {"edge with an empty backing", json(backed),
       R"({"id":"A:flow:B:","source":"A","target":"B","kind":"flow","backing":{"type":"","name":""}})"},
      {"empty state", json(StateDetails{}),
       R"({"entryActions":null,"doActions":null,"exitActions":null,"isComposite":false})"},
      {"compartment", json(Compartment{.Name = "c"}), R"({"name":"c","entries":null})"},
      {"metadata", json(MetadataAnnotation{.Name = "M", .Images = std::vector<MetadataImage>{}}),
       R"({"name":"M"})"},
      {"image", json(MetadataImage{}), R"({"role":"","mimeType":"","dataUri":""})"},
      {"link", json(Link{}), R"({"kind":"","sourceFqn":"","targetFqn":""})"},
      {"view without file and line", json(View{.Name = "v", .Exposes = std::vector<std::string>{"A::*"}, .File = "m.sysml", .Line = 3}),
       R"({"name":"v","exposes":["A::*"]})"},
      {"viewpoint", json(Viewpoint{.Name = "vp"}), R"({"name":"vp"})"},
      {"sequence without participants", json(Sequence{.Name = "s"}),
       R"({"name":"s","participants":null,"messages":null})"},
      {"sequence message", json(SequenceMessage{.From = "a", .To = "b"}),
       R"({"from":"a","to":"b","occurrence":0})"},
      {"participant", json(SequenceParticipant{.Name = "a"}), R"({"name":"a"})"},
      {"import", json(Import{.OwnerFQN = "P", .TargetFQN = "Q"}), R"({"ownerFqn":"P","targetFqn":"Q","sourceText":""})"},
      {"annotation with an empty target", json(ann),
       R"({"anchor":"root::x","kind":"comment","targets":[{}],"text":""})"},
      {"annotation with a body range", json(ranged),
       R"({"anchor":"a","kind":"documentation","text":"","bodyRange":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}}})"},
      {"feature flow", json(FeatureFlow{}), R"({"ownerFqn":"","sourceFqn":"","targetFqn":""})"},
      {"feature relationship", json(FeatureRelationship{.SourceFQN = "a", .Kind = "subsetting"}),
       R"({"sourceFqn":"a","kind":"subsetting"})"},
      {"usage satisfaction", json(UsageSatisfaction{}),
       R"({"ownerFqn":"","name":"","requirementFqn":"","requirementType":"","satisfyingFeatureFqn":""})"},
      {"warning", json(GraphWarning{.Code = "c", .Construct = "k", .Message = "m"}),
       R"({"code":"c","construct":"k","message":"m"})"},
      {"warning details sorted", json(GraphWarning{.Code = "c", .Details = {{"b", "1"}, {"a", "2"}}}),
       R"({"code":"c","construct":"","message":"","details":{"a":"2","b":"1"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(GraphJSON, MaxDepthAndListsOfTheGraph) {
  Graph g;
  g.MaxDepth = 2;
  g.Sequences = std::vector<Sequence>{{.Name = "s"}};
  items(g.Warnings).push_back({.Code = "x", .Construct = "y", .Message = "z"});
  EXPECT_EQ(writeGraphJSON(g),
            R"({"nodes":[],"edges":[],"sequences":[{"name":"s","participants":null,"messages":null}],"maxDepth":2,)"
            R"("warnings":[{"code":"x","construct":"y","message":"z"}]})");
}

TEST(GraphJSON, FixtureRoundTripsByteForByte) {
  std::string fixture = test::readFixture("graph/full_graph.json");
  ASSERT_FALSE(fixture.empty());
  while (!fixture.empty() && fixture.back() == '\n') fixture.pop_back();
  platform::Result<Graph> g = readGraphJSON(fixture);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(writeGraphJSON(*g), fixture);
  // Every list of the graph is in the fixture.
  EXPECT_TRUE(g->Imports && g->FeatureFlows && g->FeatureRelationships && g->UsageSatisfactions && g->Views &&
              g->Viewpoints && g->Sequences && g->Annotations && g->Comments && g->Warnings);
  platform::Result<Graph> again = readGraphJSON(writeGraphJSON(*g));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *g);
}

TEST(GraphJSON, ReadingIsLenientAboutCaseAndStrictAboutKinds) {
  platform::Result<Graph> g = readGraphJSON(R"({"NODES":[{"ID":"a","Kind":"block"}],"unknown":1})");
  ASSERT_TRUE(g) << g.error().message();
  ASSERT_EQ(g->Nodes.size(), 1u);
  EXPECT_EQ(g->Nodes[0].ID, "a");
  EXPECT_EQ(g->Nodes[0].Kind, "block");
  EXPECT_FALSE(g->Nodes[0].Attributes);  // missing stays absent
  platform::Result<Graph> nulls = readGraphJSON(R"({"nodes":null,"edges":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(writeGraphJSON(*nulls), R"({"nodes":[],"edges":[]})");
  EXPECT_FALSE(readGraphJSON(R"({"nodes":[{"id":1}]})"));
  EXPECT_FALSE(readGraphJSON(R"({"maxDepth":1.5})"));
  EXPECT_FALSE(readGraphJSON(R"([])"));
}

TEST(AppendGraphWarning, SameCodeFileLineAndNameIsKeptOnce) {
  const GraphWarning base{.Code = "c", .Construct = "k", .Name = "n", .File = "f", .Line = 3, .Message = "m"};
  struct Case {
    std::string name;
    GraphWarning second;
    bool appended;
  };
  auto with = [&](auto change) {
    GraphWarning w = base;
    change(w);
    return w;
  };
  const std::vector<Case> cases = {
      {"identical", base, false},
      {"other message", with([](GraphWarning& w) { w.Message = "other"; }), false},
      {"other construct", with([](GraphWarning& w) { w.Construct = "other"; }), false},
      {"other details", with([](GraphWarning& w) { w.Details = {{"a", "b"}}; }), false},
      {"other code", with([](GraphWarning& w) { w.Code = "c2"; }), true},
      {"other file", with([](GraphWarning& w) { w.File = "g"; }), true},
      {"other line", with([](GraphWarning& w) { w.Line = 4; }), true},
      {"other name", with([](GraphWarning& w) { w.Name = "other"; }), true},
      {"name differs in case only", with([](GraphWarning& w) { w.Name = "N"; }), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g;
    appendGraphWarning(g, base);
    appendGraphWarning(g, c.second);
    ASSERT_TRUE(g.Warnings);
    ASSERT_EQ(g.Warnings->size(), c.appended ? 2u : 1u);
    EXPECT_EQ(g.Warnings->front(), base);  // the first one is kept as it was
    if (c.appended) {
      EXPECT_EQ(g.Warnings->back(), c.second);
    }
  }
}

TEST(AppendGraphWarning, ComparesWithEveryEarlierWarning) {
  Graph g;
  appendGraphWarning(g, {.Code = "a", .Line = 1});
  appendGraphWarning(g, {.Code = "b", .Line = 1});
  appendGraphWarning(g, {.Code = "a", .Line = 1, .Message = "again"});
  ASSERT_TRUE(g.Warnings);
  ASSERT_EQ(g.Warnings->size(), 2u);
  EXPECT_EQ((*g.Warnings)[0].Message, "");
}

// Warnings reach the list without appendGraphWarning too (handlers add
// model-level notices directly, lists are cleared or replaced): the rule
// still holds against the list as it is.
TEST(AppendGraphWarning, ChecksTheListAsItIsNow) {
  Graph g;
  appendGraphWarning(g, {.Code = "a", .Line = 1});
  items(g.Warnings).push_back({.Code = "b", .Line = 2});
  appendGraphWarning(g, {.Code = "b", .Line = 2, .Message = "twin of one pushed directly"});
  ASSERT_EQ(g.Warnings->size(), 2u);

  Graph copy = g;
  appendGraphWarning(copy, {.Code = "a", .Line = 1, .Message = "twin in a copy"});
  EXPECT_EQ(copy.Warnings->size(), 2u);

  g.Warnings->clear();
  appendGraphWarning(g, {.Code = "a", .Line = 1, .Message = "after clearing"});
  ASSERT_EQ(g.Warnings->size(), 1u);
  EXPECT_EQ(g.Warnings->back().Message, "after clearing");

  g.Warnings = std::vector<GraphWarning>{{.Code = "c", .Line = 3}};
  appendGraphWarning(g, {.Code = "a", .Line = 1, .Message = "after replacing"});
  ASSERT_EQ(g.Warnings->size(), 2u);
  EXPECT_EQ(g.Warnings->back().Message, "after replacing");

  // Two graphs with the same warnings are equal however they were added.
  Graph direct;
  direct.Warnings = g.Warnings;
  EXPECT_EQ(direct, g);
}

// Many distinct warnings keep their order, and each twin among them is
// dropped wherever its first stands.
TEST(AppendGraphWarning, KeepsOrderOverManyWarnings) {
  Graph g;
  for (int i = 0; i < 300; ++i) appendGraphWarning(g, {.Code = "c", .Name = std::to_string(i % 200), .Line = 1});
  ASSERT_EQ(g.Warnings->size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ((*g.Warnings)[std::size_t(i)].Name, std::to_string(i));
}

TEST(GraphWarningLogLine, Table) {
  struct Case {
    std::string name;
    GraphWarning w;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"line 12", {.Code = "c.x", .Construct = "connect", .Name = "n", .File = "m.sysml", .Line = 12, .Message = "msg"},
       "[graph] silent-loss WARN c.x (connect \"n\") m.sysml:12 \u2014 msg"},
      {"line 0", {.Code = "c", .Construct = "k", .Name = "n", .File = "m.sysml", .Line = 0, .Message = "m"},
       "[graph] silent-loss WARN c (k \"n\") m.sysml \u2014 m"},
      {"line -1", {.Code = "c", .Construct = "k", .Name = "n", .File = "m.sysml", .Line = -1, .Message = "m"},
       "[graph] silent-loss WARN c (k \"n\") m.sysml \u2014 m"},
      {"no file, line 0", {.Code = "c", .Construct = "k", .Name = "", .Message = "m"},
       "[graph] silent-loss WARN c (k \"\")  \u2014 m"},
      {"no file, line 3", {.Code = "c", .Construct = "k", .Name = "n", .Line = 3, .Message = "m"},
       "[graph] silent-loss WARN c (k \"n\") :3 \u2014 m"},
      {"quote and backslash escaped", {.Code = "c", .Construct = "k", .Name = "a\"b\\c", .Message = "m"},
       "[graph] silent-loss WARN c (k \"a\\\"b\\\\c\")  \u2014 m"},
      {"tab escaped", {.Code = "c", .Construct = "k", .Name = "a\tb", .Message = "m"},
       "[graph] silent-loss WARN c (k \"a\\tb\")  \u2014 m"},
      {"printable non-ASCII kept", {.Code = "c", .Construct = "k", .Name = "\xC3\xA9", .Message = "m"},
       "[graph] silent-loss WARN c (k \"\xC3\xA9\")  \u2014 m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(graphWarningLogLine(c.w), c.want);
  }
  // The dash is U+2014, three bytes of UTF-8.
  EXPECT_THAT(graphWarningLogLine(cases[0].w), HasSubstr(" \xE2\x80\x94 "));
}

TEST(LogGraphWarnings, OneLinePerWarningInOrderWithTheLoggerPrefix) {
  Graph g;
  {
    test::LogCapture log;
    logGraphWarnings(g);  // no warnings: nothing
    EXPECT_TRUE(log.lines().empty());
  }
  appendGraphWarning(g, {.Code = "b", .Construct = "k", .File = "f", .Line = 2, .Message = "second"});
  appendGraphWarning(g, {.Code = "a", .Construct = "k", .File = "f", .Line = 1, .Message = "first"});
  test::LogCapture log;
  logGraphWarnings(g);
  EXPECT_THAT(log.messages(), ElementsAre("[graph] silent-loss WARN b (k \"\") f:2 \u2014 second",
                                          "[graph] silent-loss WARN a (k \"\") f:1 \u2014 first"));
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    // "YYYY/MM/DD HH:MM:SS " before the message.
    EXPECT_THAT(line, ::testing::MatchesRegex(R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \[graph\] .*)"));
  }
}

TEST(Kinds, FixedWordLists) {
  EXPECT_EQ(allNodeKinds().size(), 27u);
  EXPECT_EQ(allEdgeKinds().size(), 20u);
  for (std::string_view k : allNodeKinds()) {
    for (char c : k) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << k;
  }
}

}  // namespace
}  // namespace kavor::graph
