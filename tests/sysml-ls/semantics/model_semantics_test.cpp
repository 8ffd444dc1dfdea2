// The model answer over the workspace: effective kinds and types, `refs`,
// each element's own relationships and the model-wide ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/parsed.h"
#include "analysis/workspace.h"
#include "semantics/library_support.h"

namespace sysmlls::testing {
namespace {

using analysis::Json;

// The language is taken from the URI rather than the text, so the URI of a test document has to be
// one that languageForUri reads as intended.
struct Doc {
  std::string uri;
  std::string text;
};

// Parses all documents into one workspace but answers for the first one alone; the others are
// there for its names to resolve against. The list must not be empty, because front() is read
// unconditionally. When the library is asked for but absent, sharedLibrary() is null and the
// workspace is built as if it had not been asked for, so callers check for it first.
Json modelOf(const std::vector<Doc>& docs, bool library) {
  std::vector<analysis::Workspace::Doc> parsed;
  for (const Doc& d : docs) parsed.push_back({analysis::parseDocument(d.uri, analysis::languageForUri(d.uri), d.text), true});
  // The vector must not be moved into the workspace, since the next line still reads its first
  // entry.
  analysis::Workspace ws(parsed, library ? sharedLibrary() : nullptr);
  return ws.modelAnswer(*parsed.front().parsed);
}

// Elements by "::"-joined path of names (unnamed elements as "_").
void index(const Json& elements, const std::string& prefix, std::map<std::string, Json>& out) {
  for (const Json& e : elements) {
    std::string name = e.at("name").get<std::string>();
    // The separator is "/", because a name can itself contain "::" when the element has a short
    // name: `<V> Vehicle` inside Demo becomes "Demo/V::Vehicle". A top-level element gets no
    // leading separator.
    std::string path = prefix.empty() ? (name.empty() ? "_" : name) : prefix + "/" + (name.empty() ? "_" : name);
    // emplace keeps the first element stored under a path, so of two unnamed siblings only the
    // first is found as "_". The children of the second are still visited under that same path.
    out.emplace(path, e);
    index(e.at("children"), path, out);
  }
}

// The map holds copies of the elements, so it stays valid when the model passed in is a temporary,
// as in the table tests below.
std::map<std::string, Json> elementsOf(const Json& model) {
  std::map<std::string, Json> out;
  index(model.at("elements"), "", out);
  return out;
}

// Writes a relationship list as one line of text in list order, so comparing it checks the order
// as well as the content. A named dependency reads "dependency P::a -> P::b (d)", entries are
// joined by "; ", and an empty list gives "".
std::string rels(const Json& list) {
  std::string out;
  for (const Json& r : list) {
    if (!out.empty()) out += "; ";
    out += r.at("type").get<std::string>() + " " + r.at("source").get<std::string>() + " -> " +
           r.at("target").get<std::string>();
    if (!r.at("name").get<std::string>().empty()) out += " (" + r.at("name").get<std::string>() + ")";
  }
  return out;
}

// `Real` is reached through the private import and so needs the library; the other types are
// declared in the package itself. The short name `<V>` shows up in the element's name,
// "V::Vehicle", but not in qualified names, which read Demo::Vehicle.
const char* kDemo = R"(package Demo {
  private import ScalarValues::*;
  part def <V> Vehicle {
    doc /* A road vehicle. */
    attribute mass : Real = 1500;
    part engine : Engine;
    part wheels : Wheel [4];
    port fuelIn : ~FuelPort;
    perform action drive : Drive;
  }
  part def Engine;
  part def Wheel;
  port def FuelPort { in item fuel : Fuel; }
  item def Fuel;
  action def Drive;
  part def SportsCar :> Vehicle;
  part car : SportsCar;
}
)";

TEST(ModelSemantics, WorkedExample) {
  // This has to come before the model is built: without the library the typing of `mass` could not
  // lead to ScalarValues::Real. The macro returns from the test when it skips or fails.
  SYSML_LS_REQUIRE_LIBRARY();
  const Json model = modelOf({{"file:///m/demo.sysml", kDemo}}, true);
  auto els = elementsOf(model);
  struct Row {
    const char* path;
    Json attributes;
    std::string own;
  };
  // `mass` has a typing to a library element but no "refs", while `engine` has both, since its
  // type lies in the workspace. `fuelIn` keeps the "~" in its port type and loses it in "refs" and
  // in the typing. "Demo/_" is the unnamed import.
  const std::vector<Row> rows = {
      {"Demo", Json::object(), ""},
      {"Demo/_", {{"modifier", "private"}, {"importTarget", "ScalarValues::*"}}, ""},
      {"Demo/V::Vehicle", {{"documentation", "A road vehicle."}, {"shortName", "V"}}, ""},
      {"Demo/V::Vehicle/mass", {{"partType", "Real"}, {"value", "1500"}}, "typing Demo::Vehicle::mass -> ScalarValues::Real"},
      {"Demo/V::Vehicle/engine", {{"partType", "Engine"}, {"refs", "Demo::Engine"}}, "typing Demo::Vehicle::engine -> Demo::Engine"},
      {"Demo/V::Vehicle/wheels", {{"partType", "Wheel"}, {"multiplicity", "4"}, {"refs", "Demo::Wheel"}},
       "typing Demo::Vehicle::wheels -> Demo::Wheel"},
      {"Demo/V::Vehicle/fuelIn", {{"portType", "~FuelPort"}, {"refs", "Demo::FuelPort"}},
       "typing Demo::Vehicle::fuelIn -> Demo::FuelPort"},
      {"Demo/V::Vehicle/drive", {{"partType", "Drive"}, {"refs", "Demo::Drive"}}, "typing Demo::Vehicle::drive -> Demo::Drive"},
      {"Demo/FuelPort/fuel", {{"partType", "Fuel"}, {"direction", "in"}, {"refs", "Demo::Fuel"}},
       "typing Demo::FuelPort::fuel -> Demo::Fuel"},
      {"Demo/SportsCar", {{"specializes", "Vehicle"}, {"refs", "Demo::Vehicle"}},
       "subclassification Demo::SportsCar -> Demo::Vehicle"},
      {"Demo/car", {{"partType", "SportsCar"}, {"refs", "Demo::SportsCar"}}, "typing Demo::car -> Demo::SportsCar"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    // Checked before the lookups below, because operator[] on the map would insert a null value
    // for a missing path, and at() on that would throw instead of naming the row.
    ASSERT_TRUE(els.count(r.path));
    // The whole attribute object is compared, so an unexpected extra attribute fails the row too.
    EXPECT_EQ(els[r.path].at("attributes"), r.attributes);
    EXPECT_EQ(rels(els[r.path].at("relationships")), r.own);
  }
  // The typings of Vehicle's members and of FuelPort's item appear in their own lists above but
  // not here; the list holds just the relationships of elements directly in the package.
  EXPECT_EQ(rels(model.at("relationships")),
            "subclassification Demo::SportsCar -> Demo::Vehicle; typing Demo::car -> Demo::SportsCar");
}

// A usage written without a kind or a type takes them from the feature it redefines or subsets,
// while "refs" still names just the direct target. These cases run without the library, so their
// names must resolve inside the text.
TEST(ModelSemantics, EffectiveKindsAndTypes) {
  struct Case {
    const char* name;
    std::string text;
    const char* path;
    std::string type;
    Json attributes;
  };
  // In the two-level case `x` subsets B's `wheels`, which has neither keyword nor type and gets
  // both from A's, so `x` becomes a part of type Wheel. The [4] written in A is not passed on, and
  // "refs" stops at P::B::wheels. A usage with no name of its own is found under the name it
  // redefines, as in "P/Car/mass".
  const std::vector<Case> cases = {
      {"a redefined attribute lends its kind",
       "package P { part def Base { attribute mass; } part def Car :> Base { :>> mass = 1200; } }", "P/Car/mass",
       "attribute", {{"value", "1200"}, {"redefines", "mass"}, {"refs", "P::Base::mass"}}},
      {"a redefined reference lends its type",
       "package P { part def Driver; part def V { ref part driver : Driver; } part def W :> V { ref part :>> driver; } }",
       "P/W/driver", "ref", {{"partType", "Driver"}, {"modifier", "ref"}, {"redefines", "driver"}, {"refs", "P::V::driver"}}},
      {"an unresolved redefinition stays a reference", "package P { part def C { :>> nothing; } }", "P/C/nothing", "ref",
       {{"redefines", "nothing"}, {"refs", "nothing"}}},
      {"a subsetted part lends kind and type through two levels",
       "package P { part def Wheel; part def A { part wheels : Wheel[4]; } part def B :> A { :>> wheels; } "
       "part def C :> B { x :> wheels; } }",
       "P/C/x", "part", {{"partType", "Wheel"}, {"subsets", "wheels"}, {"refs", "P::B::wheels"}}},
      {"a written keyword is kept", "package P { part def A { attribute m; } part def B :> A { part :>> m; } }", "P/B/m", "part",
       {{"redefines", "m"}, {"refs", "P::A::m"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto els = elementsOf(modelOf({{"file:///m/m.sysml", c.text}}, false));
    ASSERT_TRUE(els.count(c.path));
    EXPECT_EQ(els[c.path].at("type"), c.type);
    EXPECT_EQ(els[c.path].at("attributes"), c.attributes);
  }
}

// The value of "refs" is one string, compared whole, so the order of the names counts. A name
// reached more than once is listed at its first appearance: in the view case `M::Base` gives "M,
// M::Base", and `M::V::**` then adds just M::V.
TEST(ModelSemantics, RefsNameWorkspaceElementsOnly) {
  struct Case {
    const char* name;
    std::vector<Doc> docs;
    const char* path;
    std::string refs;  // "" when absent
    // Set in the rows whose text uses library names; the rest leave it out and run without the
    // corpus.
    bool library = false;
  };
  // Placed second in the rows that use it, since modelOf answers for the first document.
  const Doc vehicles{"file:///m/v.sysml", "package Vehicles { part def Car; }"};
  // The chain `engine.drive` shows how steps resolve: `engine` is found in Car, and `drive` is
  // then looked up in its type Engine, giving Demo::Car::engine and Demo::Engine::drive. A prefix
  // that resolves is still named when the last part does not, as in "Vehicles, Vehicles::Nope".
  const std::vector<Case> cases = {
      {"a feature chain names each segment",
       {{"file:///m/m.sysml",
         "package Demo { action def Drive; part def Engine { action drive : Drive; } part def Car { part engine : Engine; perform engine.drive; } }"}},
       "Demo/Car/drive", "Demo::Car::engine, Demo::Engine::drive"},
      {"an import of a workspace package", {{"file:///m/m.sysml", "package M { private import Vehicles::*; }"}, vehicles},
       "M/_", "Vehicles"},
      {"a qualified name names each resolved prefix", {{"file:///m/m.sysml", "package M { part c : Vehicles::Car; }"}, vehicles},
       "M/c", "Vehicles, Vehicles::Car"},
      {"an unresolved reference as written", {{"file:///m/m.sysml", "package M { part c : Vehicles::Nope; }"}, vehicles},
       "M/c", "Vehicles, Vehicles::Nope"},
      {"never a member's references", {{"file:///m/m.sysml", "package M { part def A; part def B { part a : A; } }"}}, "M/B", ""},
      {"never a library element",
       {{"file:///m/m.sysml", "package M { private import ScalarValues::*; attribute x : ScalarValues::Real; attribute y : Real; }"}},
       "M/x", "", true},
      {"a chain in a value resolves through the features before each step",
       {{"file:///m/m.sysml",
         "package M { part def Engine { attribute power; } part def V { part engine : Engine; attribute p = engine.power; } }"}},
       "M/V/p", "M::V::engine, M::Engine::power"},
      {"a qualified name in a multiplicity", {{"file:///m/m.sysml", "package M { attribute n = 4; part def W; part w : W[M::n]; }"}},
       "M/w", "M::W, M, M::n"},
      {"a step after a cast counts as written",
       {{"file:///m/m.sysml", "package M { metadata def S { attribute on; } part def P { attribute ok = (p as S).on; part p; } }"}},
       "M/P/ok", "M::P::p, M::S, on"},
      {"a view names what its exposes, filters and rendering name",
       {{"file:///m/m.sysml",
         "package M { part def V { part e; } metadata def S { attribute on; } rendering def R; view def Vw : M::Base { "
         "expose M::V::**; expose V::e[@S]; filter @S and (as S).on; render rendering r : R; } view def Base; }"}},
       "M/Vw", "M, M::Base, M::V, M::V::e, M::S, on, M::R"},
      {"metadata that annotates the element from its body",
       {{"file:///m/m.sysml", "package M { package A { metadata def S; metadata def T; } part p { @A::S; metadata A::T; } }"}},
       "M/p", "M::A, M::A::S, M::A::T"},
      {"an import's filter",
       {{"file:///m/m.sysml", "package M { metadata def S { attribute on; } package Q { private import M::*[@S and (as S).on]; } }"}},
       "M/Q/_", "M, M::S, on"},
      {"a view's library rendering is never named",
       {{"file:///m/m.sysml", "package M { private import Views::*; view def Vw { expose M::*; render asTreeDiagram; } }"}}, "M/Vw", "M", true},
      {"a library name in an expression is never named",
       {{"file:///m/m.sysml", "package M { private import ScalarValues::*; attribute x : Real = 2 * M::y; attribute y = 1; }"}},
       "M/x", "M, M::y", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Skips this row alone; SYSML_LS_REQUIRE_LIBRARY would leave the test and drop the rows that
    // need no library.
    if (c.library && !sharedLibrary()) continue;
    auto els = elementsOf(modelOf(c.docs, c.library));
    ASSERT_TRUE(els.count(c.path));
    const Json& attrs = els[c.path].at("attributes");
    // The default makes an absent "refs" equal to the empty string that the table uses for it.
    EXPECT_EQ(attrs.value("refs", ""), c.refs) << attrs.dump();
  }
}

// `inner` and `n` are members of B, so their typing and subsetting must stay out of the model-wide
// list. For `satisfy r by a` the source is the satisfying element, P::a, and the target is the
// requirement, the reverse of the written order.
TEST(ModelSemantics, ModelWideRelationshipsAreNodeLevel) {
  const Json model = modelOf({{"file:///m/m.sysml", R"(package P {
  part def A;
  part def B :> A { part inner : A; attribute n :> inner; }
  part a : A;
  part b :> a;
  part c :>> a;
  requirement def R;
  requirement r : R;
  satisfy r by a;
  dependency d from a to b;
})"}},
                             false);
  EXPECT_EQ(rels(model.at("relationships")),
            "subclassification P::B -> P::A; typing P::a -> P::A; subsetting P::b -> P::a; redefinition P::c -> P::a; "
            "typing P::r -> P::R; satisfy P::a -> P::r; dependency P::a -> P::b (d)");
}

// Connections written inside Car do reach the model-wide list, unlike the typings of Car's parts.
// Their ends stay as written, `engine.drive`, while the allocation's ends are qualified names.
TEST(ModelSemantics, ConnectionsAllocationsAndViews) {
  const Json model = modelOf({{"file:///m/m.sysml", R"(package P {
  part def Engine { port drive; }
  part def Wheel { port hub; }
  part def Car {
    part engine : Engine;
    part wheels : Wheel[4];
    connect engine.drive to wheels.hub;
    connection shaft connect engine to wheels;
  }
  part logical;
  part physical;
  allocation alloc allocate logical to physical;
  view def VD { expose P::**; filter @Safety; render asTreeDiagram; }
  view v : VD { expose P::Car; expose P::*[@Safety]; render rendering r : TreeR; }
  rendering def TreeR;
})"}},
                             false);
  EXPECT_EQ(rels(model.at("relationships")),
            "connection engine.drive -> wheels.hub; connection engine -> wheels (shaft); allocation P::logical -> P::physical "
            "(alloc); typing P::v -> P::VD");
  auto els = elementsOf(model);
  // No library is loaded, so `Safety` and `asTreeDiagram` stay unresolved and are listed in "refs"
  // as written. "exposeTargets" keeps the wildcard of `P::**`, whereas "refs" names just the
  // package P.
  EXPECT_EQ(els["P/VD"].at("attributes"),
            (Json{{"refs", "P, Safety, asTreeDiagram"},
                  {"exposeTargets", "P::**"},
                  {"viewFilters", "@Safety"},
                  {"viewRendering", "asTreeDiagram"}}));
  EXPECT_EQ(els["P/v"].at("attributes").value("exposeTargets", ""), "P::Car, P::*[@Safety]");
  // For a rendering declared in place the attribute gives its type, TreeR, and not its own name
  // `r`.
  EXPECT_EQ(els["P/v"].at("attributes").value("viewRendering", ""), "TreeR");
}

// The source of a verify record is the verification definition, not the objective that contains
// the statement. A requirement declared in place, `r : MassReq`, is recorded by its type
// P::MassReq, while `verify mass` is recorded by the requirement it names, P::mass.
TEST(ModelSemantics, VerifyRecordsComeFromTheVerificationCase) {
  const Json model = modelOf({{"file:///m/m.sysml", R"(package P {
  requirement def MassReq;
  requirement mass : MassReq;
  verification def MassTest {
    objective { verify requirement r : MassReq; }
  }
  verification def Other {
    objective { verify mass; }
  }
})"}},
                             false);
  std::string verify;
  // Other relationship types are passed over, so this test does not depend on which typings are
  // listed beside the verify records.
  for (const Json& r : model.at("relationships"))
    if (r.at("type") == "verify") verify += r.at("source").get<std::string>() + ">" + r.at("target").get<std::string>() + " ";
  EXPECT_EQ(verify, "P::MassTest>P::MassReq P::Other>P::mass ");
}

// `idle` takes part in no message and is not a participant. Message ends are cut to the part, so
// `a.x` and `a.z` both give "a", and m3 runs from a to itself. The payload is the type, "Ping",
// even where it is named `p`.
TEST(ModelSemantics, SequenceOrderFollowsSuccessions) {
  const Json model = modelOf({{"file:///m/m.sysml", R"(package P {
  item def Ping;
  part def A;
  occurrence def Talk {
    part a : A;
    part b;
    part idle;
    message m1 of Ping from a.x to b.y;
    message m2 of p : Ping from b.y to a.x;
    message m3 from a.x to a.z;
    first m2 then m1;
  }
})"}},
                             false);
  // The messages stay in written order, and "occurrence" carries the sequence: `first m2 then m1`
  // gives m2 1 and m1 2, and the unconstrained m3 follows with 3.
  EXPECT_EQ(model.at("sequenceDiagrams"), Json::parse(R"([{"name":"Talk",
    "participants":[{"name":"a","type":"A"},{"name":"b","type":""}],
    "messages":[{"name":"m1","from":"a","to":"b","payload":"Ping","occurrence":2},
                {"name":"m2","from":"b","to":"a","payload":"Ping","occurrence":1},
                {"name":"m3","from":"a","to":"a","payload":"","occurrence":3}]}])"));
}

TEST(ModelSemantics, SequenceOrderFollowsTheOrderOfItsEvents) {
  struct Case {
    std::string name, ordering, order;
  };
  // The expected orders match taking, at each step, the earliest written message whose
  // predecessors have all been drawn. With `first m3 then m1`, m1 has to wait, so m2 goes first,
  // then m3, then m1. Events listed on a lifeline without `then` impose no order.
  const Case cases[] = {
      {"no order written", "", "m1 m2 m3"},
      {"messages", "first m3 then m1;", "m2 m3 m1"},
      {"message events", "first m2.targetEvent then m1.sourceEvent;", "m2 m1 m3"},
      {"events of one message to another", "succession first m3.sourceEvent then m2.sourceEvent;", "m1 m3 m2"},
      {"lifeline events in turn",
       "part c { event m2.sourceEvent; then event m1.sourceEvent; then event m3.targetEvent; }", "m2 m1 m3"},
      {"lifeline events without then", "part c { event m3.sourceEvent; event m1.sourceEvent; }", "m1 m2 m3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json model = modelOf({{"file:///m/m.sysml", R"(package P {
  item def Order;
  occurrence def Talk {
    part a;
    part b;
    message m1 of Order from a.x to b.y;
    message m2 from b.y to a.x;
    message m3 of o : Order from a.x to b.y;
    )" + c.ordering + R"(
  }
})"}},
                               false);
    // Guards the [0] below; indexing a const value with a missing key or position is not checked.
    ASSERT_EQ(model.at("sequenceDiagrams").size(), 1u);
    // The occurrence comes first in the pair so that the default comparison sorts by it.
    std::vector<std::pair<std::int64_t, std::string>> drawn;
    for (const Json& m : model["sequenceDiagrams"][0]["messages"]) {
      drawn.emplace_back(m["occurrence"].get<std::int64_t>(), m["name"].get<std::string>());
      // m2 is written without `of` and has an empty payload; m3 names its payload `o` and still
      // reports the type Order.
      EXPECT_EQ(m["payload"].get<std::string>(), m["name"] == "m2" ? "" : "Order") << m["name"];
    }
    std::sort(drawn.begin(), drawn.end());
    std::string order;
    for (const auto& [occurrence, name] : drawn) order += (order.empty() ? "" : " ") + name;
    EXPECT_EQ(order, c.order);
  }
}

TEST(ModelSemantics, CorpusSequenceDiagrams) {
  SYSML_LS_REQUIRE_LIBRARY();
  // Dereferencing is fine here because the library is loaded from a folder below the corpus root,
  // so getting past the macro means the root exists.
  const auto root = *corpusRoot() / "sysml" / "src";
  const auto events = root / "training" / "27. Occurrences" / "Event Occurrence Example.sysml";
  const auto interaction = root / "training" / "27. Occurrences" / "Interaction Example-1.sysml";
  const auto pubsub = root / "validation" / "17-Sequence Modeling" / "17b-Sequence-Modeling.sysml";
  // The interaction file must come first, as the answer is for that document; the events file is
  // there for names to resolve against.
  const Json a = modelOf({{"file:///c/interaction.sysml", readWhole(interaction)}, {"file:///c/events.sysml", readWhole(events)}}, true);
  EXPECT_EQ(a.at("sequenceDiagrams"), Json::parse(R"([{"name":"CruiseControlInteraction",
    "participants":[{"name":"driver","type":"Driver"},{"name":"vehicle","type":"Vehicle"}],
    "messages":[{"name":"setSpeedMessage","from":"driver","to":"vehicle","payload":"SetSpeed","occurrence":1},
                {"name":"sensedSpeedMessage","from":"vehicle","to":"vehicle","payload":"SensedSpeed","occurrence":2},
                {"name":"fuelCommandMessage","from":"vehicle","to":"vehicle","payload":"FuelCommand","occurrence":3}]}])"));
  const Json b = modelOf({{"file:///c/pubsub.sysml", readWhole(pubsub)}}, true);
  ASSERT_EQ(b.at("sequenceDiagrams").size(), 1u);
  std::string ends;
  for (const Json& m : b["sequenceDiagrams"][0]["messages"])
    ends += m["name"].get<std::string>() + ":" + m["from"].get<std::string>() + ">" + m["to"].get<std::string>() + " ";
  // This is the order of the message list, where publish comes first; the occurrences checked
  // below put subscribe first.
  EXPECT_EQ(ends, "publish_message:producer>server subscribe_message:consumer>server deliver_message:server>consumer ");
  // The server's lifeline orders its events: subscribe, publish, deliver.
  std::map<std::int64_t, std::string> byOccurrence;
  // The map iterates by ascending occurrence. Two messages with the same number would overwrite
  // each other, and the missing name would then fail the comparison.
  for (const Json& m : b["sequenceDiagrams"][0]["messages"])
    byOccurrence[m["occurrence"].get<std::int64_t>()] = m["name"].get<std::string>();
  std::string order;
  for (const auto& [occurrence, name] : byOccurrence) order += name + " ";
  EXPECT_EQ(order, "subscribe_message publish_message deliver_message ");
}

}  // namespace
}  // namespace sysmlls::testing
