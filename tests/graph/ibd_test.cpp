/*
 * Checks how a part definition from a semantic model becomes an internal block diagram graph, and
 * how later passes extend that graph. Most tests build a small model in memory, call
 * ModelToIBDGraph with a context name, and compare node identifiers and compact strings for edges
 * and ports. The frame node comes first, then the usages, and ownership edges precede connector
 * edges, so several tests skip the first two edges. Feature flows and satisfactions are attached
 * to a finished graph. The cross-file test instead gathers definitions from several file models
 * and applies them to hand-built nodes.
 */
#include "graph/ibd.h"

#include <gtest/gtest.h>

#include "model_builder.h"

namespace kavor::graph {
namespace {

using testing::el;
using testing::model;
using testing::nodeIDs;
using testing::rel;
using platform::Json;

Json typed(std::string type) { return Json{{"partType", std::move(type)}}; }
// An empty argument leaves its key out altogether, so port("") stands for a port declared with no
// direction, not one whose direction is an empty string.
Json port(std::string direction, std::string type = "") {
  Json j = Json::object();
  if (!direction.empty()) j["direction"] = std::move(direction);
  if (!type.empty()) j["portType"] = std::move(type);
  return j;
}

// "kind source>target sourcePort/targetPort", short identifiers.
std::vector<std::string> edgeSummary(const Graph& g) {
  std::vector<std::string> out;
  // Keeps what follows the last "::", so "ibd::V::a" gives "a". The identifier must contain "::":
  // otherwise rfind returns npos, npos + 2 wraps to 1, and the first character is lost.
  auto shortID = [](const std::string& id) { return id.substr(id.rfind("::") + 2); };
  for (const Edge& e : g.Edges) {
    out.push_back(e.Kind + " " + shortID(e.Source) + ">" + shortID(e.Target) + " " + e.SourcePort + "/" + e.TargetPort);
  }
  return out;
}

// "name:direction" of a node's ports; "!" marks a connector-derived one.
std::vector<std::string> portSummary(const Graph& g, const std::string& id) {
  std::vector<std::string> out;
  const Node* n = testing::findNode(g, id);
  // A missing node and a node without ports both give an empty list, so an empty result does not
  // show that the node exists.
  if (!n || !n->Ports) return out;
  for (const Port& p : *n->Ports) {
    // The "!" comes before the "~" that marks a conjugated port. A conjugated port without a
    // direction reads "free:~".
    out.push_back(p.Name + ":" + p.Direction + (p.directionFromConnector ? "!" : "") + (p.Conjugated ? "~" : ""));
  }
  return out;
}

// part def V { part a : A; part b : B; } with A declaring port p (out) and
// B declaring port q without a direction.
lsp::ModelResult twoUsages(std::vector<lsp::ModelRelationship> relationships = {}) {
  // Relationships belong to the model as a whole, not to V. The usages a and b declare no ports
  // themselves; p and q reach them through their types A and B.
  return model({el("package", "P", Json::object(),
                   {el("part def", "A", Json::object(), {el("port", "p", port("out"))}),
                    el("part def", "B", Json::object(), {el("port", "q", port(""))}),
                    el("part def", "V", Json::object(),
                       {el("part", "a", typed("A")), el("part", "b", typed("B"))})})},
               std::move(relationships));
}

// Each case breaks one precondition: a model must be given, the context must not be blank, and it
// must name a part definition exactly, letter case included.
TEST(IBDGraph, FailuresNameTheirCause) {
  lsp::ModelResult m = twoUsages();
  struct Case {
    const lsp::ModelResult* model;
    std::string context;
    std::string message;
  } cases[] = {
      {nullptr, "V", "no semantic model available"},
      {&m, "  ", "no IBD context part specified"},
      {&m, "Nope", "part \"Nope\" not found"},
      {&m, "v", "part \"v\" not found"},  // names compare exactly
      {&m, "P", "part \"P\" not found"},  // a package has no internal structure
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    auto g = ModelToIBDGraph(c.model, c.context);
    // The fatal assertion stops the test before error() is read from a result that holds a graph.
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error().message(), c.message);
  }
}

TEST(IBDGraph, FrameUsagesAndOwnership) {
  // Depth first, an element before its children: the nested V is taken.
  lsp::ModelResult m = model(
      {el("package", "P", Json::object(),
          {el("part def", "Outer", Json::object(),
              {el("part def", "V", Json::object(),
                  {el("attribute", "mass", Json{{"partType", " Real "}, {"value", 1500}}),
                   el("part", "engine", typed("Engine")), el("item", "", Json::object()),
                   el("port", "ignored", Json::object()), el("action", "notDrawn", Json::object())})})}),
       el("part def", "V", Json::object(), {el("part", "other", Json::object())}),
       el("part def", "Engine", Json::object(),
          {el("port", "drive", port("out", "Torque")), el("part", "c", Json::object()),
           el("perform", "burn", typed("Combust")), el("exhibit", "modes", Json::object())})});
  // The context is padded on purpose: the blanks are trimmed before the lookup and do not show up
  // in the identifiers below.
  auto g = ModelToIBDGraph(&m, "  V ");
  ASSERT_TRUE(g.has_value()) << g.error().message();
  // Only the part and the unnamed item become usage nodes, in declaration order. V's attribute and
  // port go to the frame instead, and the action gives no node. The usage "other" of the second V
  // must not appear.
  EXPECT_EQ(nodeIDs(*g), (std::vector<std::string>{"ibd::V::(self)", "ibd::V::engine", "ibd::V::"}));
  const Node& frame = g->Nodes[0];
  EXPECT_EQ(frame.Kind, "block");
  EXPECT_EQ(frame.FQN, "P::Outer::V");
  EXPECT_EQ(frame.Name, "V");
  ASSERT_EQ(frame.Attributes->size(), 1u);
  // The type loses its surrounding blanks and the JSON number 1500 is turned into the text "1500".
  EXPECT_EQ((*frame.Attributes)[0], (Attribute{.Name = "mass", .Type = "Real", .Value = "1500"}));
  ASSERT_TRUE(frame.Ports.has_value());
  const Node& engine = g->Nodes[1];
  EXPECT_EQ(engine.Name, "engine : Engine");
  EXPECT_EQ(engine.FQN, "P::Outer::V::engine");
  // True because the definition Engine contains the part c; the usage itself has no children in
  // the model.
  EXPECT_TRUE(engine.HasInternalParts);
  // The usage takes its port from its type Engine, together with the port's direction and type.
  EXPECT_EQ(portSummary(*g, "ibd::V::engine"), (std::vector<std::string>{"drive:out"}));
  EXPECT_EQ((*engine.Ports)[0].Type, "Torque");
  EXPECT_TRUE((*engine.Ports)[0].Reference);
  // Performed actions and exhibited states also come from the definition. A typed one reads "name
  // : Type", an untyped one just its name.
  EXPECT_EQ(engine.PerformActions, (List<std::string>{{"burn : Combust"}}));
  EXPECT_EQ(engine.ExhibitStates, (List<std::string>{{"modes"}}));
  // An unnamed usage: the identifier ends in "::" and the FQN is the frame's.
  EXPECT_EQ(g->Nodes[2].FQN, "P::Outer::V");
  EXPECT_EQ(g->Nodes[2].Name, "");
  // The identifier is built from the context and the usage name, so the unnamed item leaves a
  // trailing dash.
  EXPECT_EQ(testing::edgeIDs(*g), (std::vector<std::string>{"ibd-owns-V-engine", "ibd-owns-V-"}));
  EXPECT_EQ(g->Edges[0].Kind, "composition");

  // A definition without usages: the frame alone.
  auto lone = ModelToIBDGraph(&m, "Outer");
  ASSERT_TRUE(lone.has_value());
  EXPECT_EQ(nodeIDs(*lone), (std::vector<std::string>{"ibd::Outer::(self)"}));
  EXPECT_TRUE(lone->Edges.empty());
}

TEST(IBDGraph, SecondSameNamedDefinitionGivesTheFramePorts) {
  lsp::ModelResult m = model({el("part def", "V", Json::object(), {el("part", "a", Json::object())}),
                              el("part def", "V", Json::object(), {el("port", "x", port("in"))})});
  auto g = ModelToIBDGraph(&m, "V");
  ASSERT_TRUE(g.has_value());
  // The first V declares no port, yet the frame shows x from the second one. Ports and usages of
  // the same frame can therefore come from different definitions.
  EXPECT_EQ(portSummary(*g, "ibd::V::(self)"), (std::vector<std::string>{"x:in"}));
  EXPECT_EQ(nodeIDs(*g).size(), 2u);  // the first definition's usage
}

// Covers edges made from model relationships and their effect on ports. A connector makes its
// source port "out" and its target port "in", adding the port if the usage lacks it and filling in
// a direction if none is declared. With a.p to b.s and then b.s to a.p, s is first a target and
// then a source, so it ends as "inout", while p keeps its declared "out".
TEST(IBDGraph, ModelConnections) {
  struct Case {
    std::string name;
    std::vector<lsp::ModelRelationship> relationships;
    std::vector<std::string> edges;  // after the two ownership edges
    std::vector<std::string> aPorts;
    std::vector<std::string> bPorts;
  } cases[] = {
      {"ports added with the connector's directions",
       {rel("connection", "a.p", "b.q", " link "), rel("connection", "a.r", "b.q")},
       {"association a>b p/q", "association a>b r/q"},
       {"p:out", "r:out!"},
       {"q:in!"}},
      {"two equal connections give one edge",
       {rel("connection", "a.r", "b.s"), rel("connection", "a.r", "b.s")},
       {"association a>b r/s"},
       {"p:out", "r:out!"},
       {"q:", "s:in!"}},
      {"a port on both sides of connectors becomes inout; a declared one stays",
       {rel("connection", "a.p", "b.s"), rel("connection", "b.s", "a.p")},
       {"association a>b p/s", "association b>a s/p"},
       {"p:out"},
       {"q:", "s:inout!"}},
      {"ends that name no usage, and other relationship types, are skipped",
       {rel("connection", "x.p", "b.q"), rel("binding", "a.p", "b.q"), rel("connection", "a", "b")},
       {"association a>b /"},
       {"p:out"},
       {"q:"}},
  };
  // Each case gets its own model and graph, so ports added by one case's connectors cannot leak
  // into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lsp::ModelResult m = twoUsages(c.relationships);
    auto g = ModelToIBDGraph(&m, "V");
    ASSERT_TRUE(g.has_value());
    std::vector<std::string> edges = edgeSummary(*g);
    // Drops the ownership edges of a and b. V has exactly these two usages, so both edges are
    // there to erase even when no connection is drawn.
    edges.erase(edges.begin(), edges.begin() + 2);
    EXPECT_EQ(edges, c.edges);
    EXPECT_EQ(portSummary(*g, "ibd::V::a"), c.aPorts);
    EXPECT_EQ(portSummary(*g, "ibd::V::b"), c.bPorts);
  }
  lsp::ModelResult m = twoUsages({rel("connection", "a.p", "b.q", " link ")});
  auto g = ModelToIBDGraph(&m, "V");
  // The number counts from 0 for the connections, not from the edge's place in the graph, which is
  // 2 here. The label " link " is trimmed.
  EXPECT_EQ(g->Edges[2].ID, "ibd-conn-V-0");
  EXPECT_EQ(g->Edges[2].Label, "link");
}

TEST(IBDGraph, ConnectionOfAnotherDefinitionDrawnByUsageNames) {
  // W's connection joins usages named like V's: V's diagram draws it.
  lsp::ModelResult m = model({el("part def", "V", Json::object(), {el("part", "a", Json::object()), el("part", "b", Json::object())}),
                              el("part def", "W", Json::object(), {el("part", "a", Json::object()), el("part", "b", Json::object())})},
                             {rel("connection", "a.x", "b.y", "inW")});
  auto g = ModelToIBDGraph(&m, "V");
  ASSERT_TRUE(g.has_value());
  // Two ownership edges plus the connection. The assertion has to stop the test here, because
  // index 2 is read next.
  ASSERT_EQ(g->Edges.size(), 3u);
  EXPECT_EQ(edgeSummary(*g)[2], "association a>b x/y");
  EXPECT_EQ(g->Edges[2].Label, "inW");
}

TEST(IBDGraph, AppendRelationshipDropsOnlyEqualEdges) {
  auto edge = [](std::string kind, std::string s, std::string t, std::string sp, std::string tp) {
    Edge e;
    // Both edges of a case carry the same identifier, yet the differing ones are still appended,
    // so an equal identifier alone does not make a duplicate.
    e.ID = "new";
    e.Kind = std::move(kind);
    e.Source = std::move(s);
    e.Target = std::move(t);
    e.SourcePort = std::move(sp);
    e.TargetPort = std::move(tp);
    return e;
  };
  // Direction matters for an association but not for a binding. Even for a reversed binding the
  // ports are compared source to source and target to target: x/x against x/x is a duplicate,
  // while x/y against y/x differs and is appended.
  struct Case {
    std::string name;
    Edge existing;
    Edge added;
    bool appended;
  } cases[] = {
      {"same ends and ports", edge("association", "a", "b", "p", "q"), edge("association", "a", "b", "p", "q"), false},
      {"other kind", edge("association", "a", "b", "p", "q"), edge("flow", "a", "b", "p", "q"), true},
      {"other port", edge("association", "a", "b", "p", "q"), edge("association", "a", "b", "p", "r"), true},
      {"reversed association", edge("association", "a", "b", "p", "p"), edge("association", "b", "a", "p", "p"), true},
      {"reversed binding, ports equal as written", edge("binding", "a", "b", "x", "x"),
       edge("binding", "b", "a", "x", "x"), false},
      {"reversed binding, ports as at the other end", edge("binding", "a", "b", "x", "y"),
       edge("binding", "b", "a", "y", "x"), true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g;
    g.Edges.push_back(c.existing);
    EXPECT_EQ(appendIBDRelationship(g, c.added), c.appended);
    // The returned flag must agree with the graph: a dropped edge leaves the one existing edge, an
    // appended one makes two.
    EXPECT_EQ(g.Edges.size(), c.appended ? 2u : 1u);
  }
}

TEST(IBDGraph, FeatureFlowsAndSatisfactions) {
  lsp::ModelResult m = twoUsages({rel("connection", "a.p", "b.q")});
  auto g = ModelToIBDGraph(&m, "V");
  ASSERT_TRUE(g.has_value());
  // Usages are found by qualified name, while the feature is written "usage.port"; the edge
  // carries just the part after the dot.
  auto flow = [](std::string kind, std::string sf, std::string tf) {
    return FeatureFlow{.OwnerFQN = "P::V", .SourceFQN = "P::V::a", .TargetFQN = "P::V::b", .SourceFeature = std::move(sf),
                       .TargetFeature = std::move(tf), .Kind = std::move(kind), .Label = "fuel"};
  };
  List<FeatureFlow> flows = std::vector<FeatureFlow>{
      flow("association", "a.p", "b.q"),  // the connection again: dropped
      flow("flow", "a.p", "b.q"),         // another kind: drawn
      flow("", "a.t", "b.u"),             // no kind: drawn as "flow"
      {.SourceFQN = "P::V::zz", .TargetFQN = "P::V::b"},  // an unknown end: skipped
  };
  attachFeatureFlowsToIBD(&*g, flows);
  // A null graph is accepted and the call simply returns.
  attachFeatureFlowsToIBD(nullptr, flows);
  std::vector<std::string> edges = edgeSummary(*g);
  EXPECT_EQ(std::vector<std::string>(edges.begin() + 2, edges.end()),
            (std::vector<std::string>{"association a>b p/q", "flow a>b p/q", "flow a>b t/u"}));
  // The number matches the flow's position in the list counted from 0, so the dropped flow before
  // it still uses up a number.
  EXPECT_EQ(g->Edges[3].ID, "ibd-feature-flow-1-ibd::V::a-ibd::V::b");
  EXPECT_EQ(g->Edges[3].Label, "fuel");
  // The port t was not declared on A; the flow adds it as a connector-derived source port, just as
  // a model connection would.
  EXPECT_EQ(portSummary(*g, "ibd::V::a"), (std::vector<std::string>{"p:out", "t:out!"}));

  List<UsageSatisfaction> sats = std::vector<UsageSatisfaction>{
      {.OwnerFQN = "P::V", .Name = "r1", .RequirementFQN = "Req::Mass", .RequirementType = "MassReq",
       .SatisfyingFeatureFQN = "P::V::a"},
      {.OwnerFQN = "P::V", .Name = "r2", .RequirementFQN = "Req::Mass", .SatisfyingFeatureFQN = "P::V::b"},
      {.OwnerFQN = "P::Other", .Name = "r3", .RequirementFQN = "Req::X", .SatisfyingFeatureFQN = "P::V::a"},
      {.OwnerFQN = "P::V", .Name = "r4", .RequirementFQN = "Req::Y", .SatisfyingFeatureFQN = "P::V::none"},
  };
  attachUsageSatisfactionsToIBD(&*g, sats);
  // Frame, a, b and a single requirement node. r1 and r2 name the same requirement and share the
  // node, which is named after r1. r3 has another owner and r4 an unknown satisfying feature, so
  // neither adds a node or an edge.
  ASSERT_EQ(g->Nodes.size(), 4u);
  const Node& req = g->Nodes[3];
  EXPECT_EQ(req.ID, "ibd::V::requirement::r1");
  EXPECT_EQ(req.Kind, "requirement");
  EXPECT_EQ(req.FQN, "Req::Mass");
  EXPECT_EQ(req.DeclaredType, "MassReq");
  // Two ownership edges, one connection, two flows and two satisfactions.
  ASSERT_EQ(g->Edges.size(), 7u);
  EXPECT_EQ(g->Edges[5].ID, "ibd-satisfy-0-ibd::V::a-ibd::V::requirement::r1");
  EXPECT_EQ(g->Edges[6].Source, "ibd::V::b");
  EXPECT_EQ(g->Edges[6].Target, "ibd::V::requirement::r1");
  ASSERT_TRUE(g->Edges[6].Backing.has_value());
  // The node is named after r1, so the backing is where the second usage keeps its own name r2.
  EXPECT_EQ(*g->Edges[6].Backing, (EdgeBacking{.Type = "feature_usage", .Name = "r2", .FQN = "Req::Mass"}));
}

// Statements read from the source text supplement the model's edges. Only the first header
// matching the context counts, and its body is read from the line after the header, so a one-line
// definition gives nothing. A connect adds missing ports such as r, whereas a bind draws its edge
// without adding x to the usage. A statement joining a usage to itself is dropped with its ports,
// and one that repeats an existing edge adds nothing.
TEST(IBDSourceRecovery, StatementsInTheDefinitionBody) {
  struct Case {
    std::string name;
    std::string source;
    std::vector<std::string> edges;  // after the ownership edges
    std::vector<std::string> aPorts;
  } cases[] = {
      {"connect, bind and first/then",
       "part def V {\n  part a : A;\n  part b : B;\n  connect a.r to b.q;\n  bind a.x = b.y;\n  first a then b;\n}\n",
       {"association a>b r/q", "binding a>b x/y", "transition a>b /"},
       {"p:out", "r:out!"}},
      {"a named, typed connection; capital Connect is not read; FIRST/THEN is",
       "part def V {\n connection c : Link connect a.r to b.q;\n Connect a.s to b.q;\n FIRST a THEN b;\n}",
       {"association a>b r/q", "transition a>b /"},
       {"p:out", "r:out!"}},
      {"both ends on one usage", "part def V {\n connect a.p to a.r;\n}", {}, {"p:out"}},
      {"a line repeating the model's connection", "part def V {\n connect a.p to b.q;\n}", {}, {"p:out"}},
      {"the same statement on two lines", "part def V {\n bind a.x = b.y;\n bind a.x = b.y;\n}",
       {"binding a>b x/y"}, {"p:out"}},
      {"brace right after the name", "part def V{\n first a then b;\n}", {"transition a>b /"}, {"p:out"}},
      {"any letter case in the header, quoted name", "ABSTRACT Part Def 'V' :> Base {\n first a then b;\n}",
       {"transition a>b /"}, {"p:out"}},
      {"brace on the next line, no blank after the name", "part def V\n{\n first a then b;\n}", {}, {"p:out"}},
      {"a longer name is another definition", "part def VV {\n first a then b;\n}", {}, {"p:out"}},
      {"one-line definition", "part def V { first a then b; }", {}, {"p:out"}},
      {"a block comment hides a statement", "part def V {\n /* first a\n then b; connect a.r to b.q; */\n"
       " // bind a.x = b.y;\n}", {}, {"p:out"}},
      {"CRLF text", "part def V {\r\n  bind a.x = b.y;\r\n}\r\n", {"binding a>b x/y"}, {"p:out"}},
      {"the first matching header decides", "part def V {\n}\npart def V {\n first a then b;\n}", {}, {"p:out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lsp::ModelResult m = twoUsages({rel("connection", "a.p", "b.q")});
    auto g = ModelToIBDGraph(&m, " V ", c.source);
    ASSERT_TRUE(g.has_value());
    std::vector<std::string> edges = edgeSummary(*g);
    // The model's connection is drawn before the source is read, so it precedes every recovered
    // edge in each case.
    std::vector<std::string> expected = {"association a>b p/q"};
    expected.insert(expected.end(), c.edges.begin(), c.edges.end());
    EXPECT_EQ(std::vector<std::string>(edges.begin() + 2, edges.end()), expected);
    EXPECT_EQ(portSummary(*g, "ibd::V::a"), c.aPorts);
  }
  // Source edges are named by context, kind and body line.
  lsp::ModelResult m = twoUsages();
  auto g = ModelToIBDGraph(&m, "V", "part def V {\n\n  bind a.x = b.y;\n}");
  ASSERT_EQ(g->Edges.size(), 3u);
  // Body lines count from 0 after the header: the blank line is 0 and the bind is 1.
  EXPECT_EQ(g->Edges[2].ID, "ibd-source-V-binding-1");
}

TEST(IBDCrossFile, PortsAndInternalsFromEveryFile) {
  auto file = [](std::string path, lsp::ModelResult m) {
    return lsp::FileModel{std::move(path), std::make_shared<lsp::ModelResult>(std::move(m))};
  };
  std::vector<lsp::FileModel> files = {
      file("/m/a.sysml", model({el("port def", "X", Json::object()),
                                el("part def", "Plug", Json::object(),
                                   {el("port", "pin", port("in", "Pin")), el("port", "out", port("out")),
                                    el("port", "free", port(""))})})),
      {"/m/none.sysml", nullptr},
      file("/m/b.sysml", model({el("part def", "Plug", Json::object(), {el("port", "late", port("in"))}),
                                el("part def", "Car", Json::object(), {el("part", "body", Json::object())})})),
  };
  // Car contains a part, whereas both Plug definitions contain only ports. The file with a null
  // model is passed over.
  EXPECT_EQ(CompositeDefNames(files), (std::set<std::string>{"Car"}));
  auto ports = PortsByDefNames(files);
  // Checked first because operator[] on the map would insert an empty entry for a missing name.
  ASSERT_EQ(ports.count("Plug"), 1u);
  // The three are pin, out and free from the first file. The second Plug's port "late" is not
  // merged in.
  EXPECT_EQ(ports["Plug"].size(), 3u);  // the earlier file decides

  Graph g;
  auto usage = [](std::string id, std::string name) {
    Node n;
    n.ID = std::move(id);
    n.Kind = "usage";
    n.Name = std::move(name);
    return n;
  };
  g.Nodes.push_back(usage("u1", "s : ~Plug"));
  g.Nodes.push_back(usage("u2", "t : Plug"));
  g.Nodes.push_back(usage("u3", "c : Car"));
  g.Nodes.push_back(usage("u4", "Car"));  // untyped
  // One row whose direction was derived from a connector and one with a direction of its own, so
  // that the port resolution below meets both kinds.
  g.Nodes[0].Ports = std::vector<Port>{{.Name = "pin", .Direction = "inout", .directionFromConnector = true},
                                       {.Name = "out", .Direction = "in"}};
  // Set beforehand, although neither node's type is in the set passed below, to show that marking
  // only ever sets the flag.
  g.Nodes[2].HasInternalParts = true;
  g.Nodes[3].HasInternalParts = true;

  MarkUsageInternals(&g, {"Plug"});
  EXPECT_FALSE(g.Nodes[0].HasInternalParts);  // typed "~Plug", as written
  EXPECT_TRUE(g.Nodes[1].HasInternalParts);
  EXPECT_TRUE(g.Nodes[2].HasInternalParts);  // never cleared
  EXPECT_TRUE(g.Nodes[3].HasInternalParts);
  // An empty set and a null graph are both valid input; these calls only have to return.
  MarkUsageInternals(&g, {});
  MarkUsageInternals(nullptr, {"Plug"});

  ResolveUsagePorts(&g, ports);
  // The "~" in the usage's type flips directions: pin is declared "in", so it becomes "out" and
  // loses its connector mark. The row "out" keeps its own "in". The missing port free is added as
  // conjugated, with no direction to flip.
  EXPECT_EQ(portSummary(g, "u1"), (std::vector<std::string>{"pin:out", "out:in", "free:~"}));
  EXPECT_EQ(portSummary(g, "u2"), (std::vector<std::string>{"pin:in", "out:out", "free:"}));
  // The declared direction replaced the connector-derived one; the row
  // already there keeps its own type and conjugation.
  EXPECT_EQ((*g.Nodes[0].Ports)[0].Type, "");
  EXPECT_FALSE((*g.Nodes[0].Ports)[0].Conjugated);
  EXPECT_TRUE((*g.Nodes[0].Ports)[2].Conjugated);
  EXPECT_EQ((*g.Nodes[1].Ports)[0].Type, "Pin");
  // Car declares no port, so the list stays unset instead of becoming an empty one.
  EXPECT_FALSE(g.Nodes[2].Ports.has_value());
}

}  // namespace
}  // namespace kavor::graph
