/*
 * Checks the JSON form of a graph, in both directions, and the handling of graph warnings. Two
 * writers are compared: toJSON builds a document that platform::writeJSON prints, and
 * writeGraphJSON produces the text directly, so the early tests fix the expected bytes and the
 * later ones hold the two to the same output. The builder functions in the middle supply graphs at
 * the extremes (full, empty, absent, large numbers), and stored fixtures add realistic ones. The
 * warning tests cover which twins are dropped, the log line and its order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "graph/graph.h"
#include "graph/graph_json.h"
#include "graph/mapper.h"
#include "graph/model_mapper.h"
#include "lsp/protocol.h"
#include "platform/file.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace kavor::graph {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Goes through the document form, which lets a single record be checked on its own. writeGraphJSON
// takes a whole graph.
template <class T>
std::string json(const T& v) {
  return platform::writeJSON(toJSON(v));
}

TEST(GraphJSON, EmptyGraph) {
  // Nodes and edges are the exception among the lists of a graph: they are written as [] even when
  // there is nothing in them.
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
  // A node made by the mapper has its two lists present and empty, which gives [], while a Node
  // built by hand has them absent, which gives null. Both keys are written either way, so a change
  // to ensureNamedNode shows up in the output.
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
  // The three action lists show the three forms a list can take: a member gives ["a"], a present
  // but empty list gives [], and ExitActions, which is not set, gives null.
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

// Each row holds the text already written and the text wanted, so one loop can compare records of
// different types. Most rows leave a record near its defaults: the keys that remain in the wanted
// text are the ones written even when empty, and the missing ones are those left out at their zero
// value.
TEST(GraphJSON, OmitRules) {
  struct Case {
    std::string name;
    std::string got;
    std::string want;
  };
  // Both extras must vanish from the text: the empty feature list because it has no members, and
  // directionFromConnector because it is not written even when true.
  Port port{.Name = "p", .EffectiveFeatures = std::vector<Attribute>{}, .directionFromConnector = true};
  Attribute attr{.Name = "", .Metadata = std::vector<MetadataAnnotation>{}};
  Edge edge{.ID = "A:flow:B:", .Source = "A", .Target = "B", .Kind = "flow"};
  // The copy is taken before Backing is set, so the two edges differ in that field alone. A
  // backing that is present is written with its empty type and name; an absent one leaves no key.
  Edge backed = edge;
  backed.Backing = EdgeBacking{};
  Annotation ann{.Anchor = "root::x", .Kind = "comment", .Targets = std::vector<AnnotationTarget>{{}}};
  // BodyRange is optional, and a present range is written in full even when its four numbers are
  // zero. Presence decides, not the value.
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
  // items gives the list behind an optional field and makes it present if it was absent, so
  // pushing works on a fresh graph.
  items(g.Warnings).push_back({.Code = "x", .Construct = "y", .Message = "z"});
  EXPECT_EQ(writeGraphJSON(g),
            R"({"nodes":[],"edges":[],"sequences":[{"name":"s","participants":null,"messages":null}],"maxDepth":2,)"
            R"("warnings":[{"code":"x","construct":"y","message":"z"}]})");
}

TEST(GraphJSON, FixtureRoundTripsByteForByte) {
  // The fixture is the reference for the exact bytes. The writer ends without a line break, so
  // those at the end of the stored file are removed before the comparison. The check for an empty
  // text comes first because an unreadable fixture would otherwise fail later with a less clear
  // message.
  std::string fixture = test::readFixture("graph/full_graph.json");
  ASSERT_FALSE(fixture.empty());
  while (!fixture.empty() && fixture.back() == '\n') fixture.pop_back();
  platform::Result<Graph> g = readGraphJSON(fixture);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(writeGraphJSON(*g), fixture);
  // Every list of the graph is in the fixture.
  EXPECT_TRUE(g->Imports && g->FeatureFlows && g->FeatureRelationships && g->UsageSatisfactions && g->Views &&
              g->Viewpoints && g->Sequences && g->Annotations && g->Comments && g->Warnings);
  // The byte comparison shows that the text survives; this second reading shows that the graph
  // does too, with every compared field equal to that of the first reading.
  platform::Result<Graph> again = readGraphJSON(writeGraphJSON(*g));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *g);
}

TEST(GraphJSON, ReadingIsLenientAboutCaseAndStrictAboutKinds) {
  // Keys match whatever their case, and a key the reader does not know is skipped without an
  // error.
  platform::Result<Graph> g = readGraphJSON(R"({"NODES":[{"ID":"a","Kind":"block"}],"unknown":1})");
  ASSERT_TRUE(g) << g.error().message();
  ASSERT_EQ(g->Nodes.size(), 1u);
  EXPECT_EQ(g->Nodes[0].ID, "a");
  EXPECT_EQ(g->Nodes[0].Kind, "block");
  EXPECT_FALSE(g->Nodes[0].Attributes);  // missing stays absent
  // A null for nodes or edges reads as an empty list, so writing the graph again gives [] and not
  // null.
  platform::Result<Graph> nulls = readGraphJSON(R"({"nodes":null,"edges":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(writeGraphJSON(*nulls), R"({"nodes":[],"edges":[]})");
  // A value of the wrong type fails the whole reading: a number where a string belongs, a fraction
  // where an integer belongs, and an array where the graph object belongs. No partial graph is
  // returned.
  EXPECT_FALSE(readGraphJSON(R"({"nodes":[{"id":1}]})"));
  EXPECT_FALSE(readGraphJSON(R"({"maxDepth":1.5})"));
  EXPECT_FALSE(readGraphJSON(R"([])"));
}

// Two warnings are twins when code, file, line and name agree. Message, construct and details do
// not count, so a second warning that differs just in those is dropped, and its text is lost.
TEST(AppendGraphWarning, SameCodeFileLineAndNameIsKeptOnce) {
  const GraphWarning base{.Code = "c", .Construct = "k", .Name = "n", .File = "f", .Line = 3, .Message = "m"};
  struct Case {
    std::string name;
    GraphWarning second;
    bool appended;
  };
  // Each row changes one field of a copy of base, which ties its result to that field alone. The
  // identical row is the control.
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
    // A fresh graph for each row keeps the warnings of one case from acting as twins in the next.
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
  // The twin stands two places back with a different warning between them, so comparing with the
  // last entry alone would let it through. The empty message shows that the first warning stayed
  // and was not overwritten.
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
  // This push bypasses the check, so a rule that relied on a record of earlier appendGraphWarning
  // calls would not know of it and would accept the twin on the next line.
  items(g.Warnings).push_back({.Code = "b", .Line = 2});
  appendGraphWarning(g, {.Code = "b", .Line = 2, .Message = "twin of one pushed directly"});
  ASSERT_EQ(g.Warnings->size(), 2u);

  // The copy must recognise the twins it inherited, although nothing has yet been appended to it
  // by a call of its own.
  Graph copy = g;
  appendGraphWarning(copy, {.Code = "a", .Line = 1, .Message = "twin in a copy"});
  EXPECT_EQ(copy.Warnings->size(), 2u);

  // After clearing, the same warning is new again. Anything remembered about the old list must not
  // suppress it.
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
  // The list is assigned here and was appended to in g. Equality must depend on the contents, so
  // nothing kept for finding twins may take part in it.
  direct.Warnings = g.Warnings;
  EXPECT_EQ(direct, g);
}

// Many distinct warnings keep their order, and each twin among them is
// dropped wherever its first stands.
TEST(AppendGraphWarning, KeepsOrderOverManyWarnings) {
  Graph g;
  // The names run from 0 to 199 and then start over, so the last 100 calls repeat names 0 to 99.
  // They are dropped, which leaves 200 warnings in the order of their first appearance.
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
  // The position is built from two independent parts. A line above zero adds ":" and the number,
  // even without a file, and zero or less adds nothing. With neither part the position is empty,
  // which leaves two spaces before the dash. The name is quoted, with quotes, backslashes and tabs
  // escaped, but printable UTF-8 passes through as it is.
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
    // This capture has a block of its own so that it ends before the next one starts, and the
    // empty result belongs to the graph without warnings alone.
    test::LogCapture log;
    logGraphWarnings(g);  // no warnings: nothing
    EXPECT_TRUE(log.lines().empty());
  }
  // The warning with the later code and line is added first, so an output sorted by code or by
  // line would fail. The log has to follow the order of the list.
  appendGraphWarning(g, {.Code = "b", .Construct = "k", .File = "f", .Line = 2, .Message = "second"});
  appendGraphWarning(g, {.Code = "a", .Construct = "k", .File = "f", .Line = 1, .Message = "first"});
  test::LogCapture log;
  logGraphWarnings(g);
  EXPECT_THAT(log.messages(), ElementsAre("[graph] silent-loss WARN b (k \"\") f:2 \u2014 second",
                                          "[graph] silent-loss WARN a (k \"\") f:1 \u2014 first"));
  // messages gives the text without the time in front, which can be compared exactly. lines keeps
  // the time, which changes from run to run, so its shape is matched instead.
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    // "YYYY/MM/DD HH:MM:SS " before the message.
    EXPECT_THAT(line, ::testing::MatchesRegex(R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \[graph\] .*)"));
  }
}

// Text that JSON strings must escape: quotes, backslashes, control
// characters, the HTML three, the JavaScript line ends, and UTF-8 both
// valid (two, three and four bytes) and invalid (a stray continuation
// byte, a cut sequence, an overlong form, 0xff).
const std::string kTricky = std::string("q\"b\\c\x01\x1f\x7f\n\r\t\b\f<>&/ \u2028\u2029 \u00e9\u65e5\U0001F600 ") +
                            "\x80|\xe2\x82|\xc0\xaf|\xff|" + std::string(1, '\0') + "end";

// A graph that sets every field of every record, each list with members.
Graph everyField(const std::string& text) {
  // Appends the given text to a field's own word, so the text to escape reaches many fields while
  // their values stay recognisable. With an empty text the plain word remains. Kind, Direction,
  // Relation and Visibility mostly hold fixed words and are set without it.
  auto t = [&](std::string_view name) { return std::string(name) + text; };
  const List<MetadataAnnotation> metadata = std::vector<MetadataAnnotation>{
      {.Name = t("Safety"),
       .Properties = {{t("level"), t("2")}, {"a", ""}},
       .Images = std::vector<MetadataImage>{{.Role = "image", .MIMEType = t("image/png"), .DataURI = t("data:")}}}};
  // One attribute is shared by the node's Attributes, its Parts and the port's EffectiveFeatures,
  // so the same nested record is written at several depths.
  const Attribute attr{.Name = t("mass"), .Type = t("Real"), .Value = t("4"), .Direction = "in",
                       .Relation = "subsetting", .FQN = t("P::A::mass"), .ParentFQN = t("P::A"),
                       .Metadata = metadata, .Reference = true};
  Node n;
  n.ID = t("P::A");
  n.ElementID = t("el");
  // The empty second identifier is deliberate: an empty string inside a list is still a member and
  // must be written as "", unlike an empty string field that is left out.
  n.AliasIDs = std::vector<std::string>{t("old"), ""};
  n.FQN = t("P::A");
  n.Name = t("A");
  n.ShortName = t("a");
  n.Kind = "block";
  n.IsNary = true;
  n.DeclaredType = t("T");
  n.UsageKeyword = t("part def");
  n.DeclaredValue = t("5");
  n.ParentID = t("P");
  // The second attribute has nothing but an empty name. It shows that a bare record follows a full
  // one with the right separator and without fields carried over.
  n.Attributes = std::vector<Attribute>{attr, {.Name = ""}};
  // directionFromConnector stays unset here because it is not written, so a graph read back could
  // not recover it.
  n.Ports = std::vector<Port>{{.Name = t("p"), .Direction = "out", .Type = t("~S"), .Relation = "redefinition",
                               .Reference = true, .Conjugated = true,
                               .EffectiveFeatures = std::vector<Attribute>{attr}}};
  n.State = StateDetails{.EntryActions = std::vector<std::string>{t("e")},
                         .DoActions = std::vector<std::string>{t("d")},
                         .ExitActions = std::vector<std::string>{t("x")}, .IsComposite = true, .IsParallel = true};
  n.Compartments = std::vector<Compartment>{{.Name = t("parts"), .Entries = std::vector<std::string>{t("w")}}};
  n.Metadata = metadata;
  n.PerformActions = std::vector<std::string>{t("drive")};
  n.ExhibitStates = std::vector<std::string>{t("on")};
  n.Doc = t("doc");
  n.HasInternalParts = true;
  n.Parts = std::vector<Attribute>{attr};
  n.Specializes = std::vector<std::string>{t("B")};
  n.Links = std::vector<Link>{{.Kind = "state", .SourceFQN = t("P::A"), .TargetFQN = t("P::S"), .Label = t("l")}};
  n.Lane = t("L");
  n.ActionKind = t("send");
  n.ActionDetail = t("sig");
  n.IsVariation = true;
  n.IsVariant = true;
  n.VariationPoint = t("VP");
  n.Multiplicity = t("1..*");

  Graph g;
  g.Nodes.push_back(n);
  // A second node with most fields at their defaults puts a short record after the full one, with
  // its optional lists absent.
  g.Nodes.push_back(Node{.ID = t("P"), .Name = t("P"), .Kind = "package"});
  g.Edges.push_back({.ID = t("e1"), .Source = t("P::A"), .Target = t("P"), .Kind = "composition", .Label = t("l"),
                     .SourceMultiplicity = t("1"), .TargetMultiplicity = t("0..*"), .SourcePort = t("p"),
                     .TargetPort = t("q"),
                     .Backing = EdgeBacking{.Type = "relationship_block", .Name = t("c"), .FQN = t("P::c"),
                                            .SourceEndName = t("s"), .TargetEndName = t("t")}});
  g.Imports = std::vector<Import>{{.OwnerFQN = t("P"), .TargetFQN = t("Q"), .TargetFile = t("q.sysml"),
                                   .Visibility = "private", .VisibilityImplicit = true, .Wildcard = true,
                                   .Recursive = true, .Kind = "namespace", .File = t("p.sysml"), .Line = 3,
                                   .EndLine = 4, .StartColumn = 5, .EndColumn = 6, .SourceText = t("import Q::*;")}};
  g.FeatureFlows = std::vector<FeatureFlow>{{.OwnerFQN = t("P"), .SourceFQN = t("a"), .TargetFQN = t("b"),
                                             .SourceFeature = t("x"), .TargetFeature = t("y"), .Kind = "flow",
                                             .Label = t("l"), .File = t("f"), .Line = 7}};
  g.FeatureRelationships = std::vector<FeatureRelationship>{{.OwnerFQN = t("P"), .SourceFQN = t("a"),
                                                             .TargetFQN = t("b"), .Target = t("b"),
                                                             .Kind = "subsetting", .File = t("f"), .Line = 8}};
  g.UsageSatisfactions = std::vector<UsageSatisfaction>{
      {.OwnerFQN = t("P"), .Name = t("s"), .RequirementFQN = t("R"), .RequirementType = t("RT"),
       .RequirementTypeFQN = t("P::RT"), .SatisfyingFeatureFQN = t("P::A"), .File = t("f"), .Line = 9}};
  // File and Line are set although the view is written without them. ReadsBackToTheSameGraph has
  // to clear both before it compares.
  g.Views = std::vector<View>{{.Name = t("v"), .FQN = t("P::v"), .Exposes = std::vector<std::string>{t("P::*")},
                               .Filters = std::vector<std::string>{t("@Safety")}, .Rendering = t("asTree"),
                               .Definition = t("VD"), .Viewpoint = t("VP"), .File = t("v.sysml"), .Line = 10}};
  g.Viewpoints = std::vector<Viewpoint>{{.Name = t("vp"), .Concern = t("c")}};
  g.Sequences = std::vector<Sequence>{
      {.Name = t("s"), .FQN = t("P::s"),
       .Participants = std::vector<SequenceParticipant>{{.Name = t("a"), .Type = t("A")}},
       .Messages = std::vector<SequenceMessage>{
           {.Name = t("m"), .From = t("a"), .To = t("b"), .Payload = t("p"), .Occurrence = 1}}}};
  // The same record goes into Annotations and Comments, two lists with the same element type, so
  // both are written with full members.
  const Annotation annotation{.Anchor = t("P::A"), .Kind = "documentation", .ShortName = t("s"), .Name = t("n"),
                              .Locale = t("en"), .Language = t("md"), .ExplicitKeyword = true, .OwnerID = t("P::A"),
                              .Targets = std::vector<AnnotationTarget>{{.Reference = t("r"), .ElementID = t("e"),
                                                                        .NodeID = t("n")}},
                              .TargetsDeclared = true, .Target = t("t"), .TargetID = t("ti"), .Text = t("text"),
                              .BodyText = t("body"), .File = t("f"), .Line = 11,
                              .BodyRange = SourceRange{{1, 2}, {3, 4}}};
  g.Annotations = std::vector<Annotation>{annotation};
  g.Comments = std::vector<Annotation>{annotation};
  g.MaxDepth = 3;
  g.Warnings = std::vector<GraphWarning>{{.Code = t("c"), .Construct = t("k"), .Name = t("n"), .File = t("f"),
                                          .Line = 12, .Message = t("m"), .Details = {{t("key"), t("v")}}}};
  return g;
}

// Every list of every record present and empty.
Graph emptyLists() {
  // Starting from the full graph keeps the other fields filled, so an empty list is met between
  // written neighbours, where a stray or missing comma would show.
  Graph g = everyField("");
  // Both nodes get the same treatment, so the sparse second node also gains a state and present
  // lists.
  for (Node& n : g.Nodes) {
    n.AliasIDs.emplace();
    n.Attributes.emplace();
    n.Ports.emplace();
    n.State = StateDetails{.EntryActions = std::vector<std::string>{}, .DoActions = std::vector<std::string>{},
                           .ExitActions = std::vector<std::string>{}};
    // Lists nested in a record need one record to stand in, so Compartments, Metadata and Parts
    // keep a single member whose inner list is empty. The views, sequences and annotations below
    // keep theirs for the same reason.
    n.Compartments = std::vector<Compartment>{{.Name = "c", .Entries = std::vector<std::string>{}}};
    n.Metadata = std::vector<MetadataAnnotation>{{.Name = "M", .Images = std::vector<MetadataImage>{}}};
    n.PerformActions.emplace();
    n.ExhibitStates.emplace();
    n.Parts = std::vector<Attribute>{{.Name = "w", .Metadata = std::vector<MetadataAnnotation>{}}};
    n.Specializes.emplace();
    n.Links.emplace();
  }
  g.Edges.clear();
  (*g.Views)[0].Exposes.emplace();
  (*g.Views)[0].Filters.emplace();
  (*g.Sequences)[0].Participants.emplace();
  (*g.Sequences)[0].Messages.emplace();
  (*g.Annotations)[0].Targets.emplace();
  g.Imports.emplace();
  g.FeatureFlows.emplace();
  g.FeatureRelationships.emplace();
  g.UsageSatisfactions.emplace();
  g.Viewpoints.emplace();
  g.Comments.emplace();
  g.Warnings.emplace();
  return g;
}

// Every list of every record absent, every omitted field at its zero, the
// optional records present but empty.
Graph absentLists() {
  Graph g;
  // The first node has a state whose lists are absent and the second has no state at all, so null
  // lists inside a record and a missing record are both written. The two edges do the same for
  // Backing.
  g.Nodes.push_back(Node{.ID = "a", .State = StateDetails{}});
  g.Nodes.push_back(Node{});
  g.Edges.push_back(Edge{.Backing = EdgeBacking{}});
  g.Edges.push_back(Edge{});
  g.Views = std::vector<View>{View{}};
  g.Sequences = std::vector<Sequence>{Sequence{}};
  g.Annotations = std::vector<Annotation>{
      {.Targets = std::vector<AnnotationTarget>{AnnotationTarget{}}, .BodyRange = SourceRange{}}};
  // Each of these lists holds one record at its defaults, which leaves just the keys that are
  // written regardless of value.
  g.Imports = std::vector<Import>{Import{}};
  g.FeatureFlows = std::vector<FeatureFlow>{FeatureFlow{}};
  g.FeatureRelationships = std::vector<FeatureRelationship>{FeatureRelationship{}};
  g.UsageSatisfactions = std::vector<UsageSatisfaction>{UsageSatisfaction{}};
  g.Viewpoints = std::vector<Viewpoint>{Viewpoint{}};
  g.Comments = std::vector<Annotation>{Annotation{}};
  g.Warnings = std::vector<GraphWarning>{GraphWarning{}};
  (*g.Sequences)[0].Messages = std::vector<SequenceMessage>{SequenceMessage{}};
  return g;
}

// Integers at both ends of their range, where they are written.
Graph extremeIntegers() {
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  // The body range also carries 9007199254740993, which is 2^53 + 1, the first whole number a
  // double cannot hold. A path through floating point would turn it into ...992. The negative
  // lines and columns show that these are written too: a field is left out at zero, not below it.
  Graph g = everyField("");
  g.MaxDepth = lo;
  (*g.Imports)[0].Line = hi;
  (*g.Imports)[0].EndLine = lo;
  (*g.Imports)[0].StartColumn = -1;
  (*g.Imports)[0].EndColumn = 1'000'000'000'000;
  (*(*g.Sequences)[0].Messages)[0].Occurrence = lo;
  (*g.Annotations)[0].BodyRange = SourceRange{{hi, lo}, {-1, 9'007'199'254'740'993}};
  (*g.Warnings)[0].Line = -7;
  return g;
}

// The graphs the mapping makes of the small models the tests keep, each
// from its source and the model the language server gave of it.
std::vector<std::pair<std::string, Graph>> mappedFixtures() {
  // Both halves of a pair must describe the same model, since the mapping takes the source path
  // together with the decoded answer. When a source changes, its recording has to be made again.
  const std::vector<std::pair<std::string, std::string>> models = {
      {"graph/vehicle.sysml", "graph/vehicle.model.json"},
      {"graph-model/vehicle.sysml", "graph-model-recordings/vehicle.sysml.model.json"},
      {"graph-model/parts.sysml", "graph-model-recordings/parts.sysml.model.json"},
      {"export_report/hostile/hostile.sysml", "export_report-recordings/hostile.sysml.model.json"},
      {"export_report/behaviour/behaviour.sysml", "export_report-recordings/behaviour.sysml.model.json"},
      {"export_report/arranged/arranged.sysml", "export_report-recordings/arranged.sysml.model.json"},
      {"export_report/views/views.sysml", "export_report-recordings/views.sysml.model.json"},
      {"variants-model/cars.sysml", "variants-model-recordings/cars.sysml.model.json"},
  };
  std::vector<std::pair<std::string, Graph>> out;
  // Keeps what the mapping logs out of the test output for as long as the loop runs.
  test::LogCapture log;  // the mapping's warnings
  for (const auto& [source, model] : models) {
    platform::Result<lsp::ModelResult> decoded = platform::decodeJSON<lsp::ModelResult>(test::readFixture(model));
    // gtest allows ASSERT macros just in functions that return void, so the failure is recorded
    // with EXPECT and the continue keeps an empty result from being dereferenced.
    EXPECT_TRUE(decoded) << model;
    if (!decoded) continue;
    platform::Result<Graph> g = ModelToGraph(test::fixturePath(source), &*decoded);
    EXPECT_TRUE(g) << source;
    if (g) out.emplace_back("mapped " + source, std::move(*g));
  }
  return out;
}

// The graphs the tests keep as JSON, read back.
std::vector<std::pair<std::string, Graph>> storedGraphs() {
  std::vector<std::string> names = {"graph/full_graph.json"};
  std::error_code ec;
  // With the error code a missing directory gives an empty range instead of an exception. The
  // count check in SameBytesAsTheDocument then reports that the graphs were not found.
  for (const auto& entry : std::filesystem::directory_iterator(test::fixturePath("svg"), ec)) {
    // Folders without a graph.json are passed over, so the svg fixtures may hold other kinds of
    // case. The order of the directory does not matter here, because each graph is checked alone
    // under its own name.
    if (std::filesystem::exists(entry.path() / "graph.json")) {
      names.push_back("svg/" + entry.path().filename().string() + "/graph.json");
    }
  }
  std::vector<std::pair<std::string, Graph>> out;
  for (const std::string& name : names) {
    platform::Result<Graph> g = readGraphJSON(test::readFixture(name));
    EXPECT_TRUE(g) << name;
    if (g) out.emplace_back("stored " + name, std::move(*g));
  }
  return out;
}

// The text writer answers byte for byte what writing the document gives.
TEST(GraphJSONText, SameBytesAsTheDocument) {
  // The built graphs come first and cover the forms one by one; the fixtures add combinations met
  // in mapped models. A difference in any of them means that a change was made to one writer and
  // not to the other.
  std::vector<std::pair<std::string, Graph>> cases = {
      {"empty graph", Graph{}},
      {"every field, plain text", everyField("")},
      {"every field, text to escape", everyField(kTricky)},
      {"every list present and empty", emptyLists()},
      {"every list absent", absentLists()},
      {"integers at the ends of their range", extremeIntegers()},
  };
  for (auto& c : mappedFixtures()) cases.push_back(std::move(c));
  for (auto& c : storedGraphs()) cases.push_back(std::move(c));
  // The built graphs are 6, the mapped ones 8 and full_graph.json is 1, which makes 15. At least
  // six graphs from the svg folder are therefore needed to pass.
  EXPECT_GT(cases.size(), 20u);  // the fixtures were found
  for (const auto& [name, g] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(writeGraphJSON(g), platform::writeJSON(toJSON(g)));
  }
}

// Long lists are written in shares on several threads: the bytes are those
// of one writer, just under and just over the size that fans out and well
// over it, with text that needs escapes in every share.
TEST(GraphJSONText, SameBytesWrittenInShares) {
  const Graph full = everyField(kTricky);
  ASSERT_FALSE(full.Nodes.empty());
  ASSERT_FALSE(full.Edges.empty());
  struct Case {
    std::size_t nodes;
    std::size_t edges;
  };
  // The sizes come from the writer's own constants, so the cases stay at the borders when those
  // are changed.
  const std::size_t n = kAnswerNodesPerThread;
  const std::size_t e = kAnswerEdgesPerThread;
  // 2 * n - 1 is one short of two full shares and 2 * n is exactly two. The cases with one long
  // list and the other empty or of length 1 make nodes and edges fan out independently, and 9 * n
  // + 5 does not divide evenly.
  const Case cases[] = {
      {2 * n - 1, 2 * e - 1}, {2 * n, 0},   {0, 2 * e},    {2 * n + 1, 2 * e + 1},
      {3 * n - 1, 3 * e - 1}, {9 * n + 5, 1}, {1, 9 * e + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nodes) + " nodes, " + std::to_string(c.edges) + " edges");
    // Copying the full graph keeps its other lists, so the text that follows the long lists is
    // compared as well.
    Graph g = full;
    g.Nodes.clear();
    g.Edges.clear();
    for (std::size_t i = 0; i < c.nodes; ++i) {
      Node node = full.Nodes.front();
      // The number makes every record different, so shares joined in the wrong order, or a record
      // lost or doubled at a border, change the bytes.
      node.ID += std::to_string(i);
      // Records of different length and form alternate, a plain name on one node in three and no
      // backing on every second edge, so the shares are not copies of one another.
      if (i % 3 == 1) node.Name = "plain";
      g.Nodes.push_back(std::move(node));
    }
    for (std::size_t i = 0; i < c.edges; ++i) {
      Edge edge = full.Edges.front();
      edge.ID += std::to_string(i);
      if (i % 2 == 1) edge.Backing.reset();
      g.Edges.push_back(std::move(edge));
    }
    EXPECT_EQ(writeGraphJSON(g), platform::writeJSON(toJSON(g)));
  }
}

TEST(GraphJSONText, EscapesAndOmissionsAsWritten) {
  const std::string text = writeGraphJSON(everyField(kTricky));
  EXPECT_THAT(text, HasSubstr(R"("name":"Aq\"b\\c\u0001\u001f)"
                              "\x7f"
                              R"(\n\r\t\u0008\u000c\u003c\u003e\u0026/ \u2028\u2029 )"
                              "\u00e9\u65e5\U0001F600 "
                              R"(\ufffd|\ufffd\ufffd|\ufffd\ufffd|\ufffd|\u0000end")"));
  // A map key is escaped like any string.
  EXPECT_THAT(text, HasSubstr(R"("properties":{"a":"","levelq\"b\\c)"));
  const std::string absent = writeGraphJSON(absentLists());
  EXPECT_THAT(absent, HasSubstr(R"({"nodes":[{"id":"a","fqn":"","name":"","kind":"","attributes":null,)"
                                R"("ports":null,"state":{"entryActions":null,"doActions":null,"exitActions":null,)"
                                R"("isComposite":false}},)"));
  EXPECT_THAT(absent, HasSubstr(R"("targets":[{}],)"));
  // The smallest 64-bit number has no positive counterpart in the same type, so a writer that
  // negates before printing digits would go wrong here.
  EXPECT_THAT(writeGraphJSON(extremeIntegers()), HasSubstr(R"("maxDepth":-9223372036854775808,)"));
}

// The text writer writes record keys as they stand: each key of every
// record is a plain word that no escape changes. The maps' keys are the
// model's own text and are escaped (see above).
TEST(GraphJSONText, RecordKeysNeedNoEscape) {
  std::vector<std::string> bad;
  std::size_t keys = 0;
  // A lambda cannot name itself, so it receives itself as the first argument in order to recurse.
  // Arrays are passed through, objects have their keys checked, and plain values end the walk.
  auto walk = [&](auto& self, const platform::Json& v) -> void {
    if (v.is_array()) {
      for (const platform::Json& item : v) self(self, item);
      return;
    }
    if (!v.is_object()) return;
    for (auto it = v.begin(); it != v.end(); ++it) {
      ++keys;
      const std::string& key = it.key();
      const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      });
      if (!plain) bad.push_back(key);
      // The keys properties and details are themselves checked, but the walk does not enter them:
      // the keys inside come from the model and may hold any text.
      if (key != "properties" && key != "details") self(self, it.value());
    }
  };
  walk(walk, toJSON(everyField(kTricky)));
  // Without a lower bound the test would also pass on a document with hardly any keys, where
  // nothing had been checked.
  EXPECT_GT(keys, 200u);
  EXPECT_THAT(bad, ::testing::IsEmpty());
}

// Reading the text back gives the graph it was written from, every field
// of every record included.
TEST(GraphJSONText, ReadsBackToTheSameGraph) {
  // The text here is valid UTF-8, unlike kTricky, whose invalid bytes are replaced on writing and
  // could not compare equal afterwards. It still needs escapes for the quote, the backslash, the
  // angle bracket and the line break.
  for (const Graph& g : {everyField(""), everyField("\u00e9\"\\<\n"), extremeIntegers()}) {
    // The expected graph is a copy, so the original is still written with its view files and lines
    // set; just the copy loses them.
    Graph written = g;
    for (View& v : items(written.Views)) {  // never written
      v.File.clear();
      v.Line = 0;
    }
    platform::Result<Graph> back = readGraphJSON(writeGraphJSON(g));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, written);
  }
}

TEST(Kinds, FixedWordLists) {
  // The counts are fixed on purpose: adding or removing a kind fails here until the number is
  // changed with it. The loop below holds node kinds to lower-case letters and underscores.
  EXPECT_EQ(allNodeKinds().size(), 27u);
  EXPECT_EQ(allEdgeKinds().size(), 20u);
  for (std::string_view k : allNodeKinds()) {
    for (char c : k) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << k;
  }
}

}  // namespace
}  // namespace kavor::graph
