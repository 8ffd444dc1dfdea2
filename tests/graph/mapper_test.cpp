/*
 * Exercises the Mapper that builds a graph while keeping indexes beside it. Each node has two
 * records, an element of graph.Nodes that is written out and a separate one in nodesByID, and
 * syncNode carries a fixed set of fields between them, at once or at the end of a batch. Attribute
 * and part rows are merged by key through findRow, and edges are kept unique by identifier. Many
 * tests run at several sizes and compare the indexes with a plain scan, including after a list was
 * changed behind them.
 */
#include "graph/mapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "graph/model_members.h"

namespace kavor::graph {

// Readable failure output for nodes and edges.
void PrintTo(const Node& n, std::ostream* os) { *os << platform::writeJSON(toJSON(n)); }
// GoogleTest finds these by argument-dependent lookup, so they must stay in the namespace of Node
// and Edge. In the unnamed namespace below they would not be found.
void PrintTo(const Edge& e, std::ostream* os) { *os << platform::writeJSON(toJSON(e)); }

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Keeps list order, so the comparisons check where an edge was added as well as whether it was.
std::vector<std::string> edgeIDs(const Mapper& m) {
  std::vector<std::string> ids;
  for (const Edge& e : m.graph.Edges) ids.push_back(e.ID);
  return ids;
}

TEST(EnsureNamedNode, CreatesOnceAndKeepsTheFirstKind) {
  Mapper m;
  // Creation returns the element in graph.Nodes, but asking for the same path again returns the
  // record in nodesByID. The name and kind of the later call are ignored. Callers must know which
  // record they hold, since writes to one reach the other through syncNode.
  Node& first = m.ensureNamedNode("Wheel", nodekind::Usage, {"Car", "Wheel"});
  EXPECT_EQ(&first, &m.graph.Nodes.front());  // a new node: its Nodes element
  Node& second = m.ensureNamedNode("Other", nodekind::Block, {"Car", "Wheel"});
  ASSERT_EQ(m.graph.Nodes.size(), 1u);
  EXPECT_EQ(&second, m.nodesByID.at("Car::Wheel"));  // existing: the indexed record
  EXPECT_NE(&second, &first);
  EXPECT_EQ(second.ID, "Car::Wheel");
  EXPECT_EQ(second.Name, "Wheel");
  EXPECT_EQ(second.Kind, "usage");
  EXPECT_EQ(m.graph.Nodes.front(), second);  // both records start equal
  // Both lists exist and are empty, not absent. The ASSERT also guards the dereferences that
  // follow.
  ASSERT_TRUE(second.Attributes && second.Ports);
  EXPECT_TRUE(second.Attributes->empty());
  EXPECT_TRUE(second.Ports->empty());
}

TEST(EnsureNamedNode, NameIndexes) {
  Mapper m;
  // The list of all nodes by name is itself absent until a node is created.
  EXPECT_FALSE(m.nodesByNameAll);
  m.ensureNamedNode("Wheel", nodekind::Usage, {"Car", "Wheel"});
  m.ensureNamedNode("Wheel", nodekind::Usage, {"Bike", "Wheel"});
  m.ensureNamedNode("Wheel", nodekind::Usage, {"Car", "Wheel"});  // existing: not listed again
  // nodesByName keeps the first node of a name, while nodesByNameAll lists the nodes in order of
  // creation, each once.
  EXPECT_EQ(m.nodesByName.at("Wheel")->ID, "Car::Wheel");
  ASSERT_TRUE(m.nodesByNameAll);
  std::vector<std::string> ids;
  for (const Node* n : m.nodesByNameAll->at("Wheel")) ids.push_back(n->ID);
  EXPECT_THAT(ids, ElementsAre("Car::Wheel", "Bike::Wheel"));
}

// The node indexes at any size, against a plain scan of the nodes made:
// each identifier finds its first record, each name its first node, and a
// name finds the one identifier ending in it or none when several do,
// whether asked as the nodes come or after all of them.
TEST(EnsureNamedNode, IndexesFindWhatAScanFindsAtAnySize) {
  for (const std::size_t count : {1u, 2u, 7u, 8u, 9u, 100u, 3000u}) {
    SCOPED_TRACE(count);
    Mapper m;
    std::vector<std::pair<std::string, std::string>> made;  // identifier, name, in order
    // Returns the name recorded for an identifier. An empty result can stand for "not made"
    // because the names used here are not empty.
    auto scanByID = [&](const std::string& id) -> std::string {
      for (const auto& [i, n] : made) {
        if (i == id) return n;
      }
      return "";
    };
    // The reference answer for uniqueNodeEndingIn: there must be text before the "::", and a
    // second hit makes the name ambiguous, which counts as not found.
    auto scanSuffix = [&](const std::string& name) -> std::string {
      std::string found;
      int hits = 0;
      for (const auto& [i, n] : made) {
        if (i.size() > name.size() + 2 && i.ends_with("::" + name)) {
          ++hits;
          found = i;
        }
      }
      return hits == 1 ? found : "";
    };
    for (std::size_t i = 0; i < count; ++i) {
      // Names shared by several packages, some only once, and every
      // identifier asked for twice.
      const std::string name = i % 5 == 0 ? "Only" + std::to_string(i) : "Shared" + std::to_string(i % 3);
      // For i = 6 the name is "Shared0" and the identifier "P3::Shared0". Numbers divisible by
      // five get a name of their own, so both unique and ambiguous suffixes occur.
      const std::vector<std::string> path = {"P" + std::to_string(i / 2), name};
      const std::string id = path[0] + "::" + name;
      // Looked up before the calls below, so that made gets an identifier once, with its first
      // name.
      const bool known = !scanByID(id).empty();
      m.ensureNamedNode(name, nodekind::Block, path);
      // A different name and kind for the same path must change nothing; the checks after the loop
      // compare both with the first call.
      m.ensureNamedNode("again", nodekind::Usage, path);
      if (!known) made.emplace_back(id, name);
      // Asking while nodes are still being added shows that an early answer does not stick: a
      // suffix that is unique now may become ambiguous a few nodes later.
      if (i % 97 == 0) {
        const std::string got = m.uniqueNodeEndingIn(name) ? m.uniqueNodeEndingIn(name)->ID : "";
        EXPECT_EQ(got, scanSuffix(name)) << name;
      }
    }
    ASSERT_EQ(m.nodesByID.size(), made.size());
    for (const auto& [id, name] : made) {
      ASSERT_TRUE(m.nodesByID.contains(id)) << id;
      EXPECT_EQ(m.nodesByID.at(id)->ID, id);
      EXPECT_EQ(m.nodesByID.at(id)->Name, name);
      EXPECT_EQ(m.nodesByID.at(id)->Kind, nodekind::Block);
      const auto first = std::find_if(made.begin(), made.end(), [&](const auto& e) { return e.second == name; });
      EXPECT_EQ(m.nodesByName.at(name)->ID, first->first);
      const std::string got = m.uniqueNodeEndingIn(name) ? m.uniqueNodeEndingIn(name)->ID : "";
      EXPECT_EQ(got, scanSuffix(name)) << name;
    }
    // The steps leading to a node are just part of its identifier; "P0" as a package has no node
    // of its own.
    EXPECT_FALSE(m.nodesByID.contains("P0"));
    EXPECT_EQ(m.uniqueNodeEndingIn("Nothing"), nullptr);
  }
}

TEST(EnsureNamedNode, IdentifierIsThePathAsGiven) {
  struct Case {
    std::vector<std::string> path;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"A"}, "A"},
      {{"P", "Q", "R"}, "P::Q::R"},
      {{" P ", "'q r'"}, " P ::'q r'"},  // steps are neither trimmed nor unquoted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Mapper m;
    // The steps are joined with "::" and the name "n" plays no part. An empty path gives the empty
    // identifier, which is indexed like the rest.
    EXPECT_EQ(m.ensureNamedNode("n", nodekind::Block, c.path).ID, c.want);
    EXPECT_TRUE(m.nodesByID.contains(c.want));
  }
}

TEST(EnsureNamedNode, ReferencesStayValidWhileNodesAreAdded) {
  Mapper m;
  Node& first = m.ensureNamedNode("First", nodekind::Block, {"First"});
  for (int i = 0; i < 10000; ++i) m.ensureNamedNode("N", nodekind::Block, {"N" + std::to_string(i)});
  // Writing through the reference taken before ten thousand additions and finding the text in the
  // output proves that growth left the element in place.
  first.Doc = "written late";
  EXPECT_EQ(m.graph.Nodes.size(), 10001u);
  EXPECT_THAT(writeGraphJSON(m.graph), HasSubstr(R"("id":"First","fqn":"","name":"First","kind":"block",)"
                                                 R"("attributes":[],"ports":[],"doc":"written late"})"));
}

TEST(TwoRecords, DocReachesTheOutputOnlyThroughTheNodesElement) {
  Mapper m;
  Node& created = m.ensureNamedNode("A", nodekind::Block, {"A"});
  created.Doc = "through the element";
  Node& existing = m.ensureNamedNode("B", nodekind::Block, {"B"});
  // The first call for "B" made the element and this one returns the indexed record. The doc text
  // written to it has no way into the output, as the JSON is made from graph.Nodes.
  Node& again = m.ensureNamedNode("B", nodekind::Block, {"B"});
  EXPECT_NE(&existing, &again);
  again.Doc = "through the indexed record";
  m.syncNode(again);  // Doc is not among the copied fields
  std::string json = writeGraphJSON(m.graph);
  EXPECT_THAT(json, HasSubstr("through the element"));
  EXPECT_THAT(json, Not(HasSubstr("through the indexed record")));
}

// One field of Node: set gives it a value that a new node does not have, and synced tells whether
// syncNode must carry it to the other record. A setter that left the field as it was would make
// its case prove nothing.
struct FieldCase {
  std::string field;
  std::function<void(Node&)> set;
  bool synced;
};

std::vector<FieldCase> nodeFieldCases() {
  StateDetails state;
  state.IsComposite = true;
  return {
      {"ID", [](Node& n) { n.ID = "Other"; }, false},
      {"ElementID", [](Node& n) { n.ElementID = "e-1"; }, false},
      {"AliasIDs", [](Node& n) { n.AliasIDs = {"old"}; }, false},
      {"FQN", [](Node& n) { n.FQN = "P::X"; }, false},
      {"Name", [](Node& n) { n.Name = "Y"; }, false},
      {"ShortName", [](Node& n) { n.ShortName = "x"; }, false},
      {"Kind", [](Node& n) { n.Kind = "usage"; }, true},
      {"IsNary", [](Node& n) { n.IsNary = true; }, true},
      {"DeclaredType", [](Node& n) { n.DeclaredType = "T"; }, true},
      {"UsageKeyword", [](Node& n) { n.UsageKeyword = "part"; }, true},
      {"DeclaredValue", [](Node& n) { n.DeclaredValue = "5"; }, true},
      {"ParentID", [](Node& n) { n.ParentID = "P"; }, true},
      {"Attributes", [](Node& n) { items(n.Attributes).push_back({.Name = "a"}); }, true},
      {"Ports", [](Node& n) { items(n.Ports).push_back({.Name = "p"}); }, true},
      {"State", [state](Node& n) { n.State = state; }, true},
      {"Compartments", [](Node& n) { items(n.Compartments).push_back({.Name = "c"}); }, true},
      {"Metadata", [](Node& n) { items(n.Metadata).push_back({.Name = "M"}); }, false},
      {"PerformActions", [](Node& n) { n.PerformActions = {"run"}; }, true},
      {"ExhibitStates", [](Node& n) { n.ExhibitStates = {"on"}; }, true},
      {"Doc", [](Node& n) { n.Doc = "d"; }, false},
      {"HasInternalParts", [](Node& n) { n.HasInternalParts = true; }, false},
      {"Parts", [](Node& n) { items(n.Parts).push_back({.Name = "w"}); }, true},
      {"Specializes", [](Node& n) { n.Specializes = {"Base"}; }, true},
      {"Links", [](Node& n) { items(n.Links).push_back({.Kind = "state"}); }, false},
      {"Lane", [](Node& n) { n.Lane = "l"; }, false},
      {"ActionKind", [](Node& n) { n.ActionKind = "send"; }, false},
      {"ActionDetail", [](Node& n) { n.ActionDetail = "x"; }, false},
      {"IsVariation", [](Node& n) { n.IsVariation = true; }, false},
      {"IsVariant", [](Node& n) { n.IsVariant = true; }, false},
      {"VariationPoint", [](Node& n) { n.VariationPoint = "V"; }, false},
      {"Multiplicity", [](Node& n) { n.Multiplicity = "1"; }, false},
  };
}

TEST(SyncNode, CopiesExactlyTheSynchronisedFields) {
  std::vector<FieldCase> cases = nodeFieldCases();
  // The two counts stop a row from being dropped or switched unnoticed: 14 fields are copied and
  // the other 17 stay with their record. A field newly added to Node needs its own row here.
  ASSERT_EQ(cases.size(), 31u);
  int synced = 0;
  for (const FieldCase& c : cases) synced += c.synced ? 1 : 0;
  ASSERT_EQ(synced, 14);

  for (bool fromIndexed : {true, false}) {
    for (const FieldCase& c : cases) {
      SCOPED_TRACE(c.field + (fromIndexed ? " set on the indexed record" : " set on the Nodes element"));
      Mapper m;
      m.ensureNamedNode("X", nodekind::Block, {"P", "X"});
      Node& indexed = *m.nodesByID.at("P::X");
      Node& element = m.graph.Nodes.front();
      // Taken before either record is touched. The expected node is this copy, with the same
      // change applied if the field is synced, and comparing whole nodes also catches a field
      // copied by mistake.
      const Node baseline = element;
      Node& source = fromIndexed ? indexed : element;
      Node& other = fromIndexed ? element : indexed;
      // For "ID" the change comes before the sync, so syncNode looks for "Other", finds no such
      // node and leaves the other record alone.
      c.set(source);
      m.syncNode(source);
      Node want = baseline;
      if (c.synced) c.set(want);
      EXPECT_EQ(other, want);
    }
  }
}

// A sync writes only what differs, list by list and row by row: whatever
// the other record held (longer, shorter, absent, rows changed in the
// middle), it ends equal to the synced one.
TEST(SyncNode, ListsOfEveryShapeEndEqual) {
  const Attribute a{.Name = "a", .Type = "T"};
  const Attribute a2{.Name = "a", .Type = "U"};
  const Attribute b{.Name = "b"};
  const Attribute c{.Name = "c", .Value = "1"};
  // An absent list and an empty one are separate shapes and must not be confused. The rest differ
  // in length, in order or in a single row, such as a and a2, which share a name but not a type.
  const std::vector<List<Attribute>> shapes = {
      std::nullopt, std::vector<Attribute>{}, std::vector<Attribute>{a}, std::vector<Attribute>{a2},
      std::vector<Attribute>{a, b}, std::vector<Attribute>{b, a}, std::vector<Attribute>{a, b, c},
      std::vector<Attribute>{c, b, a2, a}};
  for (std::size_t from = 0; from < shapes.size(); ++from) {
    for (std::size_t to = 0; to < shapes.size(); ++to) {
      SCOPED_TRACE("from shape " + std::to_string(from) + " over shape " + std::to_string(to));
      Mapper m;
      m.ensureNamedNode("X", nodekind::Block, {"X"});
      Node& indexed = *m.nodesByID.at("X");
      Node& element = m.graph.Nodes.front();
      // Attributes and parts get the shapes crosswise, so a single sync covers the pair in both
      // directions. Specializes varies in length the same way, with different text on each side.
      indexed.Attributes = shapes[to];
      indexed.Parts = shapes[from];
      indexed.Specializes = std::vector<std::string>(to, "S");
      element.Attributes = shapes[from];
      element.Parts = shapes[to];
      element.Specializes = std::vector<std::string>(from, "G");
      m.syncNode(element);
      EXPECT_EQ(indexed.Attributes, shapes[from]);
      EXPECT_EQ(indexed.Parts, shapes[to]);
      EXPECT_EQ(indexed.Specializes, std::vector<std::string>(from, "G"));
      EXPECT_TRUE(syncedFieldsEqual(indexed, element));
    }
  }
}

TEST(SyncNode, FromACopyReachesBothRecords) {
  Mapper m;
  m.ensureNamedNode("X", nodekind::Block, {"X"});
  m.ensureNamedNode("Y", nodekind::Block, {"Y"});
  // The copy is neither of the two records. syncNode goes by its identifier, so both records of
  // "Y" take the type, while Doc stays behind and "X" is not touched.
  Node copy = *m.nodesByID.at("Y");
  copy.DeclaredType = "T";
  copy.Doc = "not copied";
  m.syncNode(copy);
  EXPECT_EQ(m.nodesByID.at("Y")->DeclaredType, "T");
  EXPECT_EQ(m.graph.Nodes[1].DeclaredType, "T");
  EXPECT_EQ(m.graph.Nodes[1].Doc, "");
  EXPECT_EQ(m.graph.Nodes[0].DeclaredType, "");

  Node stranger;
  stranger.ID = "Nowhere";
  stranger.Kind = "usage";
  m.syncNode(stranger);  // in neither place: nothing changes
  EXPECT_EQ(m.graph.Nodes.size(), 2u);
  EXPECT_FALSE(m.nodesByID.contains("Nowhere"));
}

TEST(SyncNode, FindsElementsAppendedOrMovedBehindItsIndex) {
  Mapper m;
  m.ensureNamedNode("A", nodekind::Block, {"A"});
  m.ensureNamedNode("B", nodekind::Block, {"B"});
  m.syncNode(*m.nodesByID.at("A"));  // builds the index
  // A caller reorders the list; the index must not write into the wrong node.
  std::swap(m.graph.Nodes[0], m.graph.Nodes[1]);
  Node& b = *m.nodesByID.at("B");
  b.UsageKeyword = "part";
  m.syncNode(b);
  // The index remembered "B" at position 1, which now holds "A". A place must be checked against
  // the identifier before writing, or "A" would get the keyword.
  EXPECT_EQ(m.graph.Nodes[0].ID, "B");
  EXPECT_EQ(m.graph.Nodes[0].UsageKeyword, "part");
  EXPECT_EQ(m.graph.Nodes[1].UsageKeyword, "");
}

// A row added again is merged into the first row of its key, also when the
// list was changed behind the row index: rows appended by another hand,
// rows removed, rows reordered, or the node's other record used.
TEST(FindRow, MergesIntoTheFirstRowOfItsKeyWhateverChangedTheList) {
  // One way of changing the lists between the two rounds of adding. The change is given the
  // indexed record and touches its lists directly, so nothing tells the row index about it.
  struct Case {
    const char* name;
    std::function<void(Mapper&, Node&)> change;  // between adding a and b and adding them again
  };
  const Case cases[] = {
      {"nothing", [](Mapper&, Node&) {}},
      {"rows appended by another hand",
       [](Mapper&, Node& n) {
         Attribute x;
         x.Name = "x";
         x.FQN = "P::x";
         items(n.Parts).push_back(x);
         items(n.Attributes).push_back(x);
       }},
      {"the last row removed",
       [](Mapper&, Node& n) {
         n.Parts->pop_back();
         n.Attributes->pop_back();
       }},
      {"the rows reordered",
       [](Mapper&, Node& n) {
         std::swap((*n.Parts)[0], (*n.Parts)[1]);
         std::swap((*n.Attributes)[0], (*n.Attributes)[1]);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mapper m;
    // The first round adds through the indexed record and the second through this element. Rows
    // remembered for one record must therefore be found in the list of the other as well.
    Node& element = m.ensureNamedNode("P", nodekind::Block, {"P"});
    Node& record = *m.nodesByID.at("P");
    for (const char* name : {"a", "b"}) {
      addPart(m, record, name, "T", "", false, "", "", {});
      addAttribute(m, record, name, "Real", "", "");
    }
    c.change(m, record);
    // The change was made on one record alone; without this sync the second round would start from
    // an element that still has the old lists.
    m.syncNode(record);
    const std::size_t parts = record.Parts->size();
    const std::size_t attributes = record.Attributes->size();
    for (const char* name : {"a", "b"}) {
      addPart(m, element, name, "T", "", false, "in", "", {});
      addAttribute(m, element, name, "Real", "1", "out");
    }
    ASSERT_TRUE(syncedFieldsEqual(element, record));
    // Where the last row was removed, "b" is gone and has to be added afresh, one row more. In the
    // other cases both rows are still there and the second round merges into them, so the size
    // stays.
    EXPECT_EQ(record.Parts->size(), parts + (c.name == std::string("the last row removed") ? 1 : 0));
    EXPECT_EQ(record.Attributes->size(), attributes + (c.name == std::string("the last row removed") ? 1 : 0));
    // Rows "a" and "b" take the direction of the second round. "x" was not added again, so a value
    // on it would mean that a row was merged into the wrong place.
    for (const Attribute& row : *record.Parts) EXPECT_EQ(row.Direction, row.Name == "x" ? "" : "in") << row.Name;
    for (const Attribute& row : *record.Attributes) {
      EXPECT_EQ(row.Value, row.Name == "x" ? "" : "1") << row.Name;
      EXPECT_EQ(row.Direction, row.Name == "x" ? "" : "out") << row.Name;
    }
  }
}

// A row is found where a scan of the list finds it (the first row of its
// key) at any size: short lists are looked through, longer ones indexed,
// and a list that shrinks and grows again, is reordered or is emptied
// behind the index is still read right.
TEST(FindRow, FindsWhatAScanFindsAtAnySize) {
  using Rows = std::vector<Attribute>;
  using Step = std::function<void(Rows&)>;
  // Makes a step that adds one row. Name and FQN are both set because attributes are looked up by
  // name and parts by qualified name.
  auto append = [](int key) {
    return Step([key](Rows& rows) {
      Attribute row;
      row.Name = "k" + std::to_string(key);
      row.FQN = "P::" + row.Name;
      rows.push_back(row);
    });
  };
  // The modulo makes keys repeat: with 23, key 0 lands at positions 0, 23 and 46, and the first of
  // them is the one to find.
  auto appendAll = [&](std::vector<Step>& steps, int from, int to, int modulo) {
    for (int key = from; key < to; ++key) steps.push_back(append(key % modulo));
  };
  const Step pop = [](Rows& rows) { rows.pop_back(); };
  auto swap = [](std::size_t a, std::size_t b) { return Step([a, b](Rows& rows) { std::swap(rows[a], rows[b]); }); };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Adds the whole range in a single step. No lookup happens in between, so the index meets the
  // list already grown and cannot follow it row by row.
  auto appendAtOnce = [&](int from, int to) {
    std::vector<Step> rows;
    appendAll(rows, from, to, 1000);
    return Step([rows](Rows& list) {
      for (const Step& row : rows) row(list);
    });
  };
  std::vector<Case> cases(6);
  cases[0].name = "grown a row at a time past the short lists, keys repeated";
  appendAll(cases[0].steps, 0, 60, 23);
  cases[1].name = "shrunk to a short list and grown past its old size";
  appendAll(cases[1].steps, 0, 40, 100);
  // Leaves 8 of the 40 rows. The next sixty steps bring the list to 68, past its old size, so
  // places remembered from before the shrinking are filled again by other keys.
  for (int i = 0; i < 32; ++i) cases[1].steps.push_back(pop);
  appendAll(cases[1].steps, 50, 110, 100);
  cases[2].name = "reordered while indexed";
  appendAll(cases[2].steps, 0, 30, 100);
  // Exchanges positions 0 to 9 with 29 down to 20 while the ten rows in the middle stay, so part
  // of the remembered places are right and part are wrong.
  for (std::size_t i = 0; i < 10; ++i) cases[2].steps.push_back(swap(i, 29 - i));
  appendAll(cases[2].steps, 0, 10, 100);
  cases[3].name = "emptied and grown again";
  appendAll(cases[3].steps, 0, 30, 100);
  cases[3].steps.push_back([](Rows& rows) { rows.clear(); });
  appendAll(cases[3].steps, 40, 80, 100);
  cases[4].name = "changed while short, then grown";
  appendAll(cases[4].steps, 0, 10, 100);
  // The swap moves key 0 to the end and the pop removes it. When keys 0 to 39 are appended to the
  // nine rows left, key 0 is first found at position 9, while keys 1 to 9 keep their earlier rows.
  cases[4].steps.push_back(swap(0, 9));
  cases[4].steps.push_back(pop);
  appendAll(cases[4].steps, 0, 40, 100);
  cases[5].name = "shrunk to a short list, then grown past its old size at once";
  appendAll(cases[5].steps, 0, 40, 100);
  for (int i = 0; i < 32; ++i) cases[5].steps.push_back(pop);
  // Goes from 8 to 48 rows in one step, above the old 40, so the length alone does not reveal that
  // the list had shrunk in between.
  cases[5].steps.push_back(appendAtOnce(60, 100));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One mapper serves all steps of a case. A fresh one for each step would have no index left
    // over from the previous list, which is what is being tested.
    Mapper m;
    Rows rows;
    for (std::size_t step = 0; step < c.steps.size(); ++step) {
      c.steps[step](rows);
      for (Mapper::RowList list : {Mapper::RowList::attributes, Mapper::RowList::parts}) {
        // The newest keys first: a stale place is met before an old key's
        // look has the list indexed afresh.
        for (int key = 109; key >= -1; --key) {
          const std::string name = "k" + std::to_string(key);
          const std::string wanted = list == Mapper::RowList::parts ? "P::" + name : name;
          auto scanned = std::find_if(rows.begin(), rows.end(), [&](const Attribute& row) {
            return (list == Mapper::RowList::parts ? row.FQN : row.Name) == wanted;
          });
          const Attribute* want = scanned == rows.end() ? nullptr : &*scanned;
          // Pointers are compared, so the result has to be the very row in this list; an equal row
          // elsewhere does not pass. ASSERT ends the test at the first difference, since later
          // steps build on the same index.
          ASSERT_EQ(m.findRow(list, "P", rows, wanted), want)
              << "step " << step << ", " << rows.size() << " rows, key " << wanted;
        }
      }
    }
  }
}

// Inside a batch the rows wait on the record they were added to; the
// outermost batch's end brings every held-back node to its other record,
// from the record it was last synced from.
TEST(SyncNode, ABatchSyncsEachHeldNodeWhenTheOutermostBatchEnds) {
  Mapper m;
  m.ensureNamedNode("A", nodekind::Block, {"A"});
  m.ensureNamedNode("B", nodekind::Block, {"B"});
  // The two nodes are changed through opposite records, "A" through the indexed one and "B"
  // through its element, so the end of the batch has to copy in both directions.
  Node& a = *m.nodesByID.at("A");
  Node& bElement = m.graph.Nodes[1];
  {
    // The braces decide when each batch ends: the inner one closes first and must leave the work
    // to this one.
    Mapper::SyncBatch outer(m);
    {
      Mapper::SyncBatch inner(m);
      addAttribute(m, a, "mass", "Real", "", "");
      addAttribute(m, a, "power", "Real", "", "");
      bElement.DeclaredType = "T";
      m.syncNode(bElement);
    }
    EXPECT_EQ(m.graph.Nodes[0].Attributes->size(), 0u) << "an inner batch's end syncs nothing";
    EXPECT_EQ(m.nodesByID.at("B")->DeclaredType, "");
    // "mass" is merged on the record that is still waiting, so there are two rows and not three
    // once the batch has ended, and the first of them has the direction.
    addAttribute(m, a, "mass", "Real", "", "out");
  }
  ASSERT_EQ(m.graph.Nodes[0].Attributes->size(), 2u);
  EXPECT_EQ((*m.graph.Nodes[0].Attributes)[0].Direction, "out");
  EXPECT_TRUE(syncedFieldsEqual(a, m.graph.Nodes[0]));
  EXPECT_EQ(m.nodesByID.at("B")->DeclaredType, "T");

  // Once the batch has ended, syncs are immediate again.
  addAttribute(m, a, "torque", "Real", "", "");
  // The reference a is still good here, and the third row reaches the element without a batch end.
  EXPECT_EQ(m.graph.Nodes[0].Attributes->size(), 3u);
}

// Within a batch a node is synced from the record it was given last,
// however the calls for it and for other nodes interleave, and a batch
// ended earlier leaves nothing behind for the next.
TEST(SyncNode, ABatchTakesTheRecordGivenLastInAnyOrder) {
  // Names what is passed to syncNode: either record of node "A", or a different node whose call
  // just comes between those for "A".
  enum Given { record, element, other };
  struct Case {
    const char* name;
    std::vector<std::vector<Given>> batches;  // the syncs of each batch, one batch after another
    std::string declaredType;                 // what both records of A hold in the end
  };
  const Case cases[] = {
      {"the record twice", {{record, record}}, "R"},
      {"the record, then the element", {{record, element}}, "E"},
      {"the element, then the record twice", {{element, record, record}}, "R"},
      {"another node in between", {{element, other, record}}, "R"},
      {"the record, another node, the element", {{record, other, element}}, "E"},
      {"the same record in two batches", {{record}, {record}}, "R"},
      {"the record, then the element in a later batch", {{record}, {element}}, "E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mapper m;
    m.ensureNamedNode("A", nodekind::Block, {"A"});
    m.ensureNamedNode("B", nodekind::Block, {"B"});
    Node& aRecord = *m.nodesByID.at("A");
    Node& aElement = m.graph.Nodes[0];
    Node& bRecord = *m.nodesByID.at("B");
    for (const std::vector<Given>& syncs : c.batches) {
      // Each batch starts from records that disagree.
      aRecord.DeclaredType = "R";
      aElement.DeclaredType = "E";
      // Declared after the values are reset and inside the loop body, so it ends with each round,
      // before the next reset. Had an entry from the first batch survived, {{record}, {element}}
      // could end with "R" and not "E".
      Mapper::SyncBatch batch(m);
      for (Given g : syncs) {
        if (g == record) m.syncNode(aRecord);
        if (g == element) m.syncNode(aElement);
        if (g == other) {
          bRecord.DeclaredType = "B";
          m.syncNode(bRecord);
        }
      }
    }
    // Both records are checked, as the batch must have copied the winner over the loser. With
    // {element, other, record} the last call for "A" decides, so both hold "R".
    EXPECT_EQ(aRecord.DeclaredType, c.declaredType);
    EXPECT_EQ(aElement.DeclaredType, c.declaredType);
  }
}

// However many rows a node has, a row added again merges into the first
// row of its key: while the index grows past its first sizes, after rows
// of the same key were appended by another hand, and after the list was
// reversed behind it.
TEST(FindRow, EveryKeyFindsItsFirstRowAtAnyListLength) {
  // The row counts run from 1 to 300, and the two flags combine at 9 rows, where twins are
  // appended first and the whole list is then reversed.
  struct Case {
    std::size_t rows;
    bool twins;     // a second row of every key appended by another hand
    bool reversed;  // the list reversed between the two rounds
  };
  const Case cases[] = {{1, false, false}, {4, false, false}, {5, true, false},  {8, false, true},
                        {9, true, true},   {17, false, false}, {300, true, false}, {300, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, twins " << c.twins << ", reversed " << c.reversed);
    Mapper m;
    m.ensureNamedNode("P", nodekind::Block, {"P"});
    Node& record = *m.nodesByID.at("P");
    auto name = [](std::size_t i) { return "row" + std::to_string(i); };
    for (std::size_t i = 0; i < c.rows; ++i) {
      addPart(m, record, name(i), "T", "", false, "", "", {});
      addAttribute(m, record, name(i), "Real", "", "");
    }
    if (c.twins) {
      for (std::size_t i = 0; i < c.rows; ++i) {
        Attribute twin;
        twin.Name = name(i);
        twin.FQN = "P::" + name(i);
        // Marks the hand-made rows, so the checks below can tell a twin from a row made by addPart
        // or addAttribute.
        twin.Value = "twin";
        record.Parts->push_back(twin);
        record.Attributes->push_back(twin);
      }
    }
    // With twins the list is originals, then twins; reversed, every twin stands ahead of its
    // original and becomes the first row of its key.
    if (c.reversed) {
      std::reverse(record.Parts->begin(), record.Parts->end());
      std::reverse(record.Attributes->begin(), record.Attributes->end());
    }
    for (std::size_t i = 0; i < c.rows; ++i) {
      addPart(m, record, name(i), "T", "", false, "in", "", {});
      addAttribute(m, record, name(i), "Real", "1", "out");
    }
    // The second round may add nothing: each key already has a row, so the lists keep their size
    // whether twins are there or not.
    const std::size_t expected = c.twins ? 2 * c.rows : c.rows;
    ASSERT_EQ(record.Parts->size(), expected);
    ASSERT_EQ(record.Attributes->size(), expected);
    // The first row of each key in list order took the second round.
    std::set<std::string> seen;
    for (const Attribute& row : *record.Parts) {
      // insert() reports true for the first row of a key and false for later ones, so a direction
      // is expected on the first row alone.
      EXPECT_EQ(row.Direction, seen.insert(row.FQN).second ? "in" : "") << row.FQN;
    }
    seen.clear();
    for (const Attribute& row : *record.Attributes) {
      const bool first = seen.insert(row.Name).second;
      EXPECT_EQ(row.Direction, first ? "out" : "") << row.Name;
      // A value is only set where the row has none: a twin ahead of its
      // original keeps its own.
      const bool twinFirst = c.twins && c.reversed;
      // Normally the original comes first, its empty value becomes "1" and the later twin keeps
      // "twin". When the twin is first it keeps "twin", and the original behind it stays empty
      // because the merge went to the row ahead.
      const char* value = first ? (twinFirst ? "twin" : "1") : (twinFirst ? "" : "twin");
      EXPECT_EQ(row.Value, value) << row.Name;
    }
  }
}

// Rows of several owners looked up in any order stay with their owner.
TEST(FindRow, EachOwnerKeepsItsRowsWhateverTheOrderOfOwners) {
  Mapper m;
  for (const char* id : {"A", "B", "C"}) m.ensureNamedNode(id, nodekind::Block, {id});
  struct Step {
    const char* owner;
    const char* name;
    const char* value;
  };
  // Owners alternate and share row names, so an index that forgot the owner would mix them up. "x"
  // of "A" starts empty and takes "1" later; "x" of "B" has "2" already, so the "6" is not taken.
  const Step steps[] = {{"A", "x", ""},  {"B", "x", "2"}, {"A", "x", "1"}, {"A", "y", "3"},
                        {"C", "y", ""},  {"B", "y", "4"}, {"C", "y", "5"}, {"B", "x", "6"}};
  for (const Step& s : steps) addAttribute(m, *m.nodesByID.at(s.owner), s.name, "", s.value, "");
  auto rows = [&](const char* id) {
    std::vector<std::string> out;
    // The qualified name is part of the text, which shows the owner a row was made for as well as
    // the list it is in.
    for (const Attribute& a : *m.nodesByID.at(id)->Attributes) out.push_back(a.Name + "=" + a.Value + " " + a.FQN);
    return out;
  };
  EXPECT_EQ(rows("A"), (std::vector<std::string>{"x=1 A::x", "y=3 A::y"}));
  EXPECT_EQ(rows("B"), (std::vector<std::string>{"x=2 B::x", "y=4 B::y"}));
  EXPECT_EQ(rows("C"), (std::vector<std::string>{"y=5 C::y"}));
}

TEST(LineText, Table) {
  Mapper m;
  // Lines count from 0 and are trimmed, tabs included. A number before the first line or past the
  // last gives empty text, both by number and through a symbol, where the start of its range is
  // used.
  m.lines = {"  part a;  ", "", "\tend"};
  struct Case {
    std::int64_t line;
    std::string want;
  };
  const std::vector<Case> cases = {{0, "part a;"}, {1, ""}, {2, "end"}, {3, ""}, {-1, ""}, {1000, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(m.lineText(c.line), c.want);
    lsp::DocumentSymbol s;
    s.Range.Start.Line = c.line;
    EXPECT_EQ(m.lineText(s), c.want);
  }
}

TEST(ResolveMemberType, Table) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> paths;  // nodes to create, each named by its last step + "_n"
    std::vector<std::string> named;               // nodes whose name is the query itself, by identifier
    std::string query;
    std::string want;                             // "" = not found
  };
  // The order of lookup is the node's name, then the exact identifier, then a single identifier
  // ending in "::" plus the query. Two candidates in the last step give no result, as a pick
  // between them would depend on order.
  const std::vector<Case> cases = {
      {"two suffix matches", {{"P", "Engine"}, {"Q", "Engine"}}, {}, "Engine", ""},
      {"one suffix match", {{"P", "Engine"}}, {}, "Engine", "P::Engine"},
      {"by identifier", {{"Engine"}, {"P", "Engine"}}, {}, "Engine", "Engine"},
      {"by name first", {{"Engine"}}, {"Z::Motor"}, " Engine ", "Z::Motor"},
      {"blank", {{"P", "Engine"}}, {}, "  ", ""},
      {"suffix needs the separator", {{"PEngine"}}, {}, "Engine", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mapper m;
    // The "_n" keeps these nodes out of the lookup by name, so a hit has to come from their
    // identifier.
    for (const auto& path : c.paths) m.ensureNamedNode(path.back() + "_n", nodekind::Block, path);
    for (const std::string& id : c.named) m.ensureNamedNode("Engine", nodekind::Block, {id});
    Node* got = m.resolveMemberType(c.query);
    EXPECT_EQ(got ? got->ID : "", c.want);
    if (got) {
      // The result must be the indexed record, not the element in graph.Nodes.
      EXPECT_EQ(got, m.nodesByID.at(c.want));
    }
  }
}

TEST(ResolveTargetNodeInScope, TriesIdentifiersInnermostFirstThenTheName) {
  struct Case {
    std::string name;
    std::vector<std::string> ids;  // existing nodes, named "n"
    std::vector<std::string> namedB;  // existing nodes named "B"
    std::string query;
    std::string want;
    bool created;
  };
  // With the scope P, Q the identifiers tried for "B" are "B", "P::Q::B" and "P::B": steps are
  // taken off the end. "Q::B" is not among them, so in "created as a block" it does not help, and
  // a node "B" is made.
  const std::vector<Case> cases = {
      {"bare identifier first", {"B", "P::Q::B", "P::B"}, {}, "B", "B", false},
      {"innermost scope", {"P::Q::B", "P::B"}, {}, "B", "P::Q::B", false},
      {"outer scope", {"P::B", "Q::B"}, {}, "B", "P::B", false},
      {"by name", {}, {"X::B"}, "B", "X::B", false},
      {"trimmed", {"P::B"}, {}, "  B ", "P::B", false},
      {"created as a block", {"Q::B"}, {}, "B", "B", true},
      {"qualified name kept whole", {}, {}, "A::B", "A::B", true},
      {"qualified name in scope", {"P::A::B"}, {}, "A::B", "P::A::B", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mapper m;
    // Named "n" so that they can be found by identifier alone; the ones in namedB are there for
    // the fallback by name.
    for (const std::string& id : c.ids) m.ensureNamedNode("n", nodekind::Usage, {id});
    for (const std::string& id : c.namedB) m.ensureNamedNode("B", nodekind::Usage, {id});
    std::size_t before = m.graph.Nodes.size();
    Node& got = m.resolveTargetNodeInScope(c.query, {"P", "Q"});
    EXPECT_EQ(got.ID, c.want);
    EXPECT_EQ(m.graph.Nodes.size(), before + (c.created ? 1 : 0));
    if (c.created) {
      EXPECT_EQ(got.Kind, "block");
      // A new node comes back as its graph.Nodes element, in line with ensureNamedNode.
      EXPECT_EQ(&got, &m.graph.Nodes.back());
    }
  }
}

TEST(Edges, IdentifiersAndDuplicates) {
  Mapper m;
  m.addEdge("A", "B", edgekind::Dependency, "");
  // The identifier is source, kind, target and label, so this is a duplicate of the edge before
  // it. It is dropped whole, and its backing is not handed to the first edge.
  m.addEdge("A", "B", edgekind::Dependency, "", EdgeBacking{.Type = "relationship_block", .Name = "d"});
  EdgeBacking first{.Type = "relationship_block", .Name = "first"};
  m.addEdge("A", "C", edgekind::Dependency, "x", first);
  m.addEdge("A", "C", edgekind::Dependency, "x", EdgeBacking{.Type = "feature_usage", .Name = "second"});
  m.addEdge("A", "C", edgekind::Flow, "x");
  m.addPortEdge("a", "p", "b", "q", edgekind::Association, "");
  m.addPortEdge("a", "p", "b", "q", edgekind::Association, "");
  m.addRelationshipEdge("S", "T", edgekind::Dependency, "  feeds ", " 1 ", "");
  m.addRelationshipEdge("S", "T", edgekind::Dependency, "feeds", "1", "  ");
  // The multiplicities are part of the identifier: "feeds [1] [0..*]" is a different edge from
  // "feeds [1]". The two calls before this one differ just in blanks and give one edge.
  m.addRelationshipEdge("S", "T", edgekind::Dependency, "feeds", "1", "0..*");
  m.addRelationshipEdge("S", "T", edgekind::Dependency, "", "", "");

  EXPECT_THAT(edgeIDs(m), ElementsAre("A:dependency:B:", "A:dependency:C:x", "A:flow:C:x", "a.p:association:b.q:",
                                      "S:dependency:T:feeds [1]", "S:dependency:T:feeds [1] [0..*]",
                                      "S:dependency:T:"));
  // Eleven calls leave seven edges, and the index has to agree with the list.
  EXPECT_EQ(m.edgesByID.size(), 7u);
  const Edge& backed = m.graph.Edges[1];
  EXPECT_EQ(backed.Backing, first);
  EXPECT_FALSE(m.graph.Edges[0].Backing);
  const Edge& port = m.graph.Edges[3];
  EXPECT_EQ(port.Source, "a");
  EXPECT_EQ(port.SourcePort, "p");
  EXPECT_EQ(port.TargetPort, "q");
  const Edge& rel = m.graph.Edges[4];
  // The label keeps the trimmed text without the multiplicities, which have fields of their own;
  // the joined form appears in the identifier.
  EXPECT_EQ(rel.Label, "feeds");
  EXPECT_EQ(rel.SourceMultiplicity, "1");
  EXPECT_EQ(rel.TargetMultiplicity, "");
}

TEST(Edges, RemovedEdgesCanBeAddedAgain) {
  Mapper m;
  m.addEdge("A", "B", edgekind::Dependency, "one");
  m.addEdge("A", "B", edgekind::Dependency, "two");
  m.addEdge("A", "C", edgekind::Dependency, "three");
  // Returns how many edges went. The index must lose them too, otherwise adding "two" again below
  // would be refused as a duplicate.
  EXPECT_EQ(m.removeEdgesIf([](const Edge& e) { return e.Target == "B"; }), 2u);
  EXPECT_THAT(edgeIDs(m), ElementsAre("A:dependency:C:three"));
  EXPECT_FALSE(m.edgesByID.contains("A:dependency:B:one"));
  m.addEdge("A", "B", edgekind::Dependency, "two");
  m.addEdge("A", "C", edgekind::Dependency, "three");  // still a duplicate
  EXPECT_THAT(edgeIDs(m), ElementsAre("A:dependency:C:three", "A:dependency:B:two"));
  EXPECT_EQ(m.removeEdgesIf([](const Edge&) { return false; }), 0u);
}

// The edge index at any size: every identifier added again is refused,
// every new one is taken, and a removed one can come back, as a plain
// ordered set of the identifiers says.
TEST(Edges, TheIndexKeepsIdentifiersUniqueAtAnySize) {
  for (const std::size_t count : {1u, 2u, 15u, 16u, 17u, 100u, 3000u}) {
    SCOPED_TRACE(count);
    Mapper m;
    std::set<std::string> known;
    std::vector<std::string> want;
    // Gives the edge to the mapper and to a plain set alike. An identifier new to the set goes to
    // the end of want, which is where the mapper should have put its edge.
    auto add = [&](std::size_t i, std::string_view label) {
      const std::string source = "P::n" + std::to_string(i);
      m.addEdge(source, "P::T", edgekind::Composition, label);
      const std::string id = source + ":composition:P::T:" + std::string(label);
      if (known.insert(id).second) want.push_back(id);
    };
    // Short identifiers and long ones, each given twice.
    for (std::size_t i = 0; i < count; ++i) add(i, i % 2 ? "" : "a label long enough to leave the string");
    for (std::size_t i = 0; i < count; ++i) add(i, i % 2 ? "" : "a label long enough to leave the string");
    ASSERT_EQ(edgeIDs(m), want);
    EXPECT_EQ(m.edgesByID.size(), want.size());

    // Every third edge removed, then everything asked again: only the
    // removed ones come back, at the end, in the order asked.
    m.removeEdgesIf([](const Edge& e) { return std::stoul(e.Source.substr(4)) % 3 == 0; });
    std::vector<std::string> kept;
    for (const std::string& id : want) {
      if (std::stoul(id.substr(4)) % 3 == 0) {
        // Taken out of the set as well, so that add() accepts the identifier again and expects its
        // edge at the end, after the kept ones.
        known.erase(id);
      } else {
        kept.push_back(id);
      }
    }
    want = kept;
    for (std::size_t i = 0; i < count; ++i) add(i, i % 2 ? "" : "a label long enough to leave the string");
    EXPECT_EQ(edgeIDs(m), want);
    EXPECT_EQ(m.edgesByID.size(), want.size());
    for (const std::string& id : want) EXPECT_TRUE(m.edgesByID.contains(id)) << id;
    // An identifier without its last colon and label is a mere prefix and must not be found.
    EXPECT_FALSE(m.edgesByID.contains("P::n0:composition:P::T"));
  }
}

TEST(EdgeLabel, Table) {
  struct Case {
    std::string name;
    std::string type;
    std::string want;
  };
  // The multiplicity is taken from the brackets of the type and the rest of the type is left out:
  // "wheels" with "Wheel[4]" gives "wheels [4]". With an empty name the brackets stand alone,
  // without a leading space.
  const std::vector<Case> cases = {
      {"wheels", "Wheel[4]", "wheels [4]"},
      {"", "Wheel[0..*]", "[0..*]"},
      {"wheels", "Wheel", "wheels"},
      {" wheels ", "Wheel[ 2 ]", "wheels [2]"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "/" + c.type);
    EXPECT_EQ(edgeLabel(c.name, c.type), c.want);
  }
}

TEST(ParseMultiplicity, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The text inside the first pair of brackets is taken and trimmed, so "Wheel[4][5]" gives "4".
  // Empty or blank brackets give the same result as none.
  const std::vector<Case> cases = {
      {"Wheel[ 0..* ]", "0..*"}, {"Wheel[4][5]", "4"}, {"Wheel[]", ""}, {"Wheel", ""}, {"[ ]x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseMultiplicity(c.in), c.want);
  }
}

TEST(IsPortSymbol, Table) {
  struct Case {
    std::string in;
    bool want;
  };
  // The word is searched for anywhere and without regard to case, which is why "Transport" counts
  // as a port.
  const std::vector<Case> cases = {
      {"port def", true}, {"PORT", true}, {"Transport", true}, {"part", false}, {"", false}, {"po rt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(isPortSymbol(c.in), c.want);
  }
}

TEST(RelationshipIdentityLabel, Table) {
  struct Case {
    std::string label, source, target, want;
  };
  // Each multiplicity gets its own brackets after the label. Parts that are blank after trimming
  // are left out together with their space, so a lone "*" gives "[*]".
  const std::vector<Case> cases = {
      {"feeds", "1", "0..*", "feeds [1] [0..*]"},
      {"", "", "", ""},
      {" feeds ", " 1 ", "  ", "feeds [1]"},
      {"", "", "*", "[*]"},
      {"", "1", "2", "[1] [2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(relationshipIdentityLabel(c.label, c.source, c.target), c.want);
  }
}

TEST(ParseGeneralizationTarget, Table) {
  struct Case {
    std::string line;
    std::string want;
  };
  // A ":>" that begins ":>>" is no marker, so that line gives nothing unless a plain one follows.
  // The target ends at a brace or semicolon even without a space before it: ":>Base{" gives
  // "Base".
  const std::vector<Case> cases = {
      {"part def Car :> Vehicle {", "Vehicle"},
      {"part def Car specializes Vehicle;", "Vehicle"},
      {"PART DEF Car SPECIALIZES Vehicle;", "Vehicle"},
      {"part def Car extends Vehicle {", "Vehicle"},
      {"part def C :> {", ""},
      {"attribute x :>> y;", ""},
      {"attribute x :>> y :> Z;", "Z"},  // a later plain ":>" still counts
      {"part def C :> {} specializes D", "D"},  // an empty result moves on to the next marker
      {"part def C :>Base{", "Base"},
      {"generalization g subclassifier A specializes B;", "B"},  // markers in order, not by position
      {"  part def Car :> 'Big Vehicle' {", "'Big"},
      {"part def Car;", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parseGeneralizationTarget(c.line), c.want);
  }
}

}  // namespace
}  // namespace kavor::graph
