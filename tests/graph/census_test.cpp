#include "graph/census.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json.h"

namespace kavor::graph {
namespace {

Node definition(const std::string& fqn, const std::string& kind = "block") {
  Node n;
  n.ID = fqn;
  n.FQN = fqn;
  n.Name = fqn.substr(fqn.rfind(':') == std::string::npos ? 0 : fqn.rfind(':') + 1);
  n.Kind = kind;
  return n;
}

Attribute row(const std::string& name, const std::string& type, const std::string& relation = "typing") {
  Attribute a;
  a.Name = name;
  a.Type = type;
  a.Relation = relation;
  return a;
}

ModelCensus census(const Graph& g, const std::string& revision, const FileByName& files = {}) {
  return BuildCensus(&g, revision, files, 1, 1);
}

std::vector<std::string> summary(const std::vector<ChangeRecord>& records) {
  std::vector<std::string> out;
  for (const ChangeRecord& r : records) {
    out.push_back(std::string(changeKindName(r.Kind)) + " " + r.Category + " " + r.FQN + " " + r.Confidence +
                  (r.Detail.empty() ? "" : " | " + r.Detail));
  }
  return out;
}

const std::string kUnsure = " \u2014 Kavor cannot tell a rename from a removal plus an addition";

TEST(Census, RenameIsAPairedRemovalAndAddition) {
  Graph before, after;
  before.Nodes.push_back(definition("P::A"));
  after.Nodes.push_back(definition("P::B"));
  auto records = DiffCensus(census(before, "r1"), census(after, "r2"));
  ASSERT_EQ(records.size(), 2u);
  const ChangeRecord& removed = records[0];
  const ChangeRecord& added = records[1];
  EXPECT_EQ(summary(records),
            (std::vector<std::string>{"removed element P::A inferred | possibly renamed to B" + kUnsure,
                                      "added element P::B inferred | possibly A renamed" + kUnsure}));
  EXPECT_EQ(removed.ID, ChangeRecordID("r1", "r2", ChangeKind::removed, "element:P::A"));
  EXPECT_EQ(added.ID, ChangeRecordID("r1", "r2", ChangeKind::added, "element:P::B"));
  EXPECT_EQ(removed.PairedWith, added.ID);
  EXPECT_EQ(added.PairedWith, removed.ID);
  EXPECT_EQ(removed.FromRevision, "r1");
  EXPECT_EQ(removed.ToRevision, "r2");
  EXPECT_EQ(removed.Cause, "unknown");
  EXPECT_EQ(removed.Owner, "P");
}

TEST(Census, PairingNeedsOneOfEachWithEqualShapes) {
  struct Case {
    std::string name;
    std::vector<Node> before, after;
    std::vector<std::string> records;
  } cases[] = {
      {"two removed and two added",
       {definition("P::A"), definition("P::B")},
       {definition("P::C"), definition("P::D")},
       {"removed element P::A certain", "removed element P::B certain", "added element P::C certain",
        "added element P::D certain"}},
      {"other owners",
       {definition("P::A")},
       {definition("Q::B")},
       {"removed element P::A certain", "added element Q::B certain"}},
      {"other kinds", {definition("P::A")}, {definition("P::B", "port")},
       {"removed element P::A certain", "added element P::B certain"}},
  };
  for (Case& c : cases) {
    Graph before, after;
    for (Node& n : c.before) before.Nodes.push_back(n);
    for (Node& n : c.after) after.Nodes.push_back(n);
    auto records = DiffCensus(census(before, "r1"), census(after, "r2"));
    EXPECT_EQ(summary(records), c.records) << c.name;
    for (const ChangeRecord& r : records) EXPECT_TRUE(r.PairedWith.empty()) << c.name;
  }
  // Equal kind and owner but another shape (a declared type): not paired.
  Graph before, after;
  before.Nodes.push_back(definition("P::A"));
  Node typed = definition("P::B");
  typed.DeclaredType = "Wheel";
  after.Nodes.push_back(typed);
  EXPECT_EQ(summary(DiffCensus(census(before, "r1"), census(after, "r2"))),
            (std::vector<std::string>{"removed element P::A certain", "added element P::B certain"}));
}

TEST(Census, ChangesOfOneRecord) {
  auto withWheel = [](const std::string& type, const std::string& value = "[4]") {
    Graph g;
    Node car = definition("P::Car");
    Attribute wheels = row("wheels", type);
    wheels.Value = value;
    car.Parts.emplace({wheels});
    g.Nodes.push_back(car);
    return g;
  };
  struct Case {
    std::string name;
    Graph before, after;
    FileByName filesBefore, filesAfter;
    std::vector<std::string> records;
  } cases[] = {
      {"retyped", withWheel("Wheel"), withWheel("Rim"), {}, {},
       {"retyped feature P::Car::wheels certain | typed by Rim instead of Wheel"}},
      // Without a type the row is an attribute, so kind changes too; the
      // type decides the record.
      {"type removed", withWheel("Wheel"), withWheel(""), {}, {},
       {"retyped feature P::Car::wheels certain | no longer typed by Wheel"}},
      {"type added", withWheel(""), withWheel("Wheel"), {}, {},
       {"retyped feature P::Car::wheels certain | now typed by Wheel"}},
      {"multiplicity alone", withWheel("Wheel", "[4]"), withWheel("Wheel", "[6]"), {}, {},
       {"unknown feature P::Car::wheels certain | its declaration changed"}},
      {"moved", withWheel("Wheel"), withWheel("Wheel"), {{"P::Car", "a.sysml"}}, {{"P::Car", "b.sysml"}},
       // A row's signature leaves out its file: it moves with its owner.
       {"moved element P::Car certain | moved from a.sysml to b.sysml"}},
      {"a file now known is no move", withWheel("Wheel"), withWheel("Wheel"), {}, {{"P::Car", "b.sysml"}},
       {"unknown element P::Car certain | its declaration changed"}},
      {"nothing", withWheel("Wheel"), withWheel("Wheel"), {}, {}, {}},
  };
  for (const Case& c : cases) {
    auto records = DiffCensus(census(c.before, "r1", c.filesBefore), census(c.after, "r2", c.filesAfter));
    EXPECT_EQ(summary(records), c.records) << c.name;
  }
}

TEST(Census, KeysAndNames) {
  Graph g;
  Node byID = definition("Loose");
  byID.FQN.clear();
  Attribute ownRow = row("speed", "Real");
  Attribute qualified = row("mass", "Real");
  qualified.FQN = "Elsewhere::mass";
  Attribute nameless = row("", "Real");
  byID.Attributes.emplace({ownRow, qualified, nameless});
  g.Nodes.push_back(byID);
  Node nothing;  // neither identifier nor qualified name
  nothing.Name = "ghost";
  g.Nodes.push_back(nothing);
  // A port and an attribute row with the same feature key: the row wins.
  Node engine = definition("P::Engine");
  Attribute drive = row("drive", "", "");
  Attribute ref = row("holder", "Engine");
  ref.Reference = true;
  engine.Attributes.emplace({drive, ref});
  Port port;
  port.Name = "drive";
  port.Type = "TorquePort";
  engine.Ports.emplace({port});
  g.Nodes.push_back(engine);
  Edge plain;
  plain.Source = "P::Engine";
  plain.Target = "Loose";
  plain.Kind = "dependency";
  Edge backed = plain;
  backed.Kind = "connection";
  backed.Backing = EdgeBacking{"relationship_block", "Link", "Link", "a", "b"};
  Edge labelled = plain;
  labelled.Kind = "flow";
  labelled.Label = "fuel";
  g.Edges = {plain, backed, labelled};
  View v;
  v.Name = "Overview";
  g.Views.emplace({v});

  auto c = census(g, "r");
  std::vector<std::string> rows;
  for (const CensusElement& e : c.Elements) rows.push_back(e.Key + " " + e.Kind + " " + e.Name + " <" + e.Owner + ">");
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "element:Loose block Loose <>",
                      "element:P::Engine block Engine <P>",
                      "feature:Elsewhere::mass feature mass <Loose>",
                      "feature:Loose::speed feature speed <Loose>",
                      "feature:P::Engine::drive attribute drive <P::Engine>",
                      "feature:P::Engine::holder reference holder <P::Engine>",
                      "relation:connection>P::Engine>Loose>Link connection Link <P::Engine>",
                      "relation:dependency>P::Engine>Loose> dependency dependency <P::Engine>",
                      "relation:flow>P::Engine>Loose> flow fuel <P::Engine>",
                      "view:Overview view Overview <>",
                  }));
  EXPECT_EQ(c.Coverage.Elements, 2);
  EXPECT_EQ(c.Coverage.Features, 4);
  EXPECT_EQ(c.Coverage.Relations, 3);
  EXPECT_EQ(c.Coverage.Views, 1);
}

TEST(Census, EmptyGraph) {
  const Graph empty;
  for (const Graph* g : {static_cast<const Graph*>(nullptr), &empty}) {
    ModelCensus c = BuildCensus(g, "r", {}, 2, 1);
    EXPECT_TRUE(c.Elements.empty());
    EXPECT_EQ(c.Coverage.FilesScanned, 2);
    EXPECT_EQ(c.Coverage.FilesTotal, 2) << "never less than the scanned files";
    EXPECT_EQ(c.Coverage.Elements + c.Coverage.Features + c.Coverage.Relations + c.Coverage.Views, 0);
    ASSERT_EQ(c.Coverage.Blind.size(), 2u);
    EXPECT_EQ(c.Coverage.Blind[0].Code, "rename.no_stable_identity");
    EXPECT_EQ(c.Coverage.Blind[1].Code, "granularity.intra_element");
  }
}

TEST(Census, CausesAndIDs) {
  struct Case {
    std::string text, cause;
  } cases[] = {{" Save ", "save"}, {"gesture", "gesture"}, {"EXTERNAL", "external"}, {"commit", "unknown"},
               {"", "unknown"}};
  for (const Case& c : cases) EXPECT_EQ(ParseChangeCause(c.text), c.cause) << c.text;
  // SHA-256 of "a\0b\0added\0element:P::A", first 16 hex digits.
  EXPECT_EQ(ChangeRecordID("a", "b", ChangeKind::added, "element:P::A"),
            ChangeRecordID("a", "b", ChangeKind::added, "element:P::A"));
  EXPECT_EQ(ChangeRecordID("a", "b", ChangeKind::added, "element:P::A").size(), 16u);
  EXPECT_NE(ChangeRecordID("a", "b", ChangeKind::added, "element:P::A"),
            ChangeRecordID("a", "b", ChangeKind::removed, "element:P::A"));
  EXPECT_NE(ChangeRecordID("ab", "", ChangeKind::added, "k"), ChangeRecordID("a", "b", ChangeKind::added, "k"))
      << "the NUL separators keep the fields apart";
  std::vector<ChangeRecord> records(3);
  StampChangeRecords(records, "2026-01-02T03:04:05Z", "save");
  for (const ChangeRecord& r : records) {
    EXPECT_EQ(r.ObservedAt, "2026-01-02T03:04:05Z");
    EXPECT_EQ(r.Cause, "save");
  }
}

TEST(Census, Golden) {
  Graph g;
  Node engine = definition("P::Engine");
  engine.UsageKeyword = "part";
  engine.Specializes = std::vector<std::string>{"Base", "Motor"};
  engine.Multiplicity = "[1]";
  Attribute cyl = row("cylinders", "Cylinder");
  cyl.Value = "[4]";
  engine.Parts.emplace({cyl});
  Attribute rpm = row("rpm", "Real");
  rpm.Direction = "in";
  engine.Attributes.emplace({rpm});
  Port drive;
  drive.Name = "drive";
  drive.Type = "TorquePort";
  drive.Direction = "out";
  engine.Ports.emplace({drive});
  g.Nodes.push_back(engine);
  g.Nodes.push_back(definition("P::Cylinder"));
  Edge e;
  e.Source = "P::Engine";
  e.Target = "P::Cylinder";
  e.Kind = "composition";
  e.Label = "cylinders";
  e.TargetMultiplicity = "4";
  e.Backing = EdgeBacking{"feature_usage", "cylinders", "P::Engine::cylinders", "engine", "cyl"};
  g.Edges = {e};
  View v;
  v.Name = "Top";
  v.FQN = "P::Top";
  v.Definition = "GeneralView";
  v.Exposes = std::vector<std::string>{"P::*", "Q::*"};
  g.Views.emplace({v});
  GraphWarning w;
  w.Code = "model.file_not_analyzed";
  w.Construct = "model";
  w.Message = "missing: b.sysml";
  g.Warnings.emplace({w});

  ModelCensus c = BuildCensus(&g, "rev", {{"P::Engine", "p.sysml"}, {"P::Top", "v.sysml"}}, 1, 2);
  // As the API writes it: ">" escaped, 0x1F as \u001f.
  const std::string got = platform::writeJSON(toJSON(c));
  const std::string expected =
      R"({"revision":"rev","elements":[)"
      R"({"key":"element:P::Cylinder","category":"element","fqn":"P::Cylinder","name":"Cylinder","kind":"block","owner":"P","signature":"Cylinder\u001fblock\u001f\u001f\u001f\u001f\u001f","shape":"block\u001f\u001f\u001f\u001f\u001f"},)"
      R"({"key":"element:P::Engine","category":"element","fqn":"P::Engine","name":"Engine","kind":"block","owner":"P","file":"p.sysml","signature":"Engine\u001fblock\u001fpart\u001f\u001fBase,Motor\u001f[1]\u001fp.sysml","shape":"block\u001fpart\u001f\u001fBase,Motor\u001f[1]\u001fp.sysml"},)"
      R"({"key":"feature:P::Engine::cylinders","category":"feature","fqn":"P::Engine::cylinders","name":"cylinders","kind":"feature","owner":"P::Engine","file":"p.sysml","type":"Cylinder","signature":"cylinders\u001ffeature\u001fCylinder\u001f[4]\u001f\u001ftyping","shape":"feature\u001fCylinder\u001f[4]\u001f\u001ftyping"},)"
      R"({"key":"feature:P::Engine::drive","category":"feature","fqn":"P::Engine::drive","name":"drive","kind":"port","owner":"P::Engine","file":"p.sysml","type":"TorquePort","signature":"drive\u001fport\u001fTorquePort\u001fout\u001f","shape":"port\u001fTorquePort\u001fout\u001f"},)"
      R"({"key":"feature:P::Engine::rpm","category":"feature","fqn":"P::Engine::rpm","name":"rpm","kind":"feature","owner":"P::Engine","file":"p.sysml","type":"Real","signature":"rpm\u001ffeature\u001fReal\u001f\u001fin\u001ftyping","shape":"feature\u001fReal\u001f\u001fin\u001ftyping"},)"
      R"({"key":"relation:composition\u003eP::Engine\u003eP::Cylinder\u003eP::Engine::cylinders","category":"relation","fqn":"P::Engine::cylinders","name":"cylinders","kind":"composition","owner":"P::Engine","file":"p.sysml","signature":"composition\u001fP::Engine\u001fP::Cylinder\u001fcylinders\u001f\u001f4\u001fengine\u003ecyl","shape":"composition\u001fP::Engine\u001fP::Cylinder\u001f\u001f4"},)"
      R"({"key":"view:P::Top","category":"view","fqn":"P::Top","name":"Top","kind":"view","owner":"P","file":"v.sysml","type":"GeneralView","signature":"Top\u001fGeneralView\u001f\u001f\u001fP::*,Q::*\u001f","shape":"GeneralView\u001f\u001f\u001fP::*,Q::*\u001f"}],)"
      R"("coverage":{"filesScanned":1,"filesTotal":2,"elements":2,"features":3,"relations":1,"views":1,"blind":[)"
      R"({"code":"rename.no_stable_identity","message":"Rename cannot be detected. An element's identity in Kavor is its qualified name and the language server reports no permanent id, so a renamed element is indistinguishable from one removed and another added. The pair is reported as such, marked \"inferred\" when a rename is plausible. This becomes exact once elements carry stable identity."},)"
      R"({"code":"granularity.intra_element","message":"Changes inside an element that the census does not record — documentation text, compartment prose, imports and sequence messages — are not reported. Elements, named features, relations and views are."},)"
      R"({"code":"mapper.silent_loss","subject":"model","message":"The model reader detected this construct but could not fully parse it, so changes to it cannot be reported: missing: b.sysml"}]}})";
  EXPECT_EQ(got, expected);
  EXPECT_EQ(BuildCensus(&g, "rev", {{"P::Engine", "p.sysml"}, {"P::Top", "v.sysml"}}, 1, 2), c)
      << "the same inputs give the same census";
}

}  // namespace
}  // namespace kavor::graph
