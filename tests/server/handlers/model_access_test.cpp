/*
 * Follows a model from its files to the graph an endpoint answers with: file order, the index of
 * names, the joined graph and the warnings added to it. The ModelAccess, GraphSteps and
 * RecoveryNotice tests call the functions directly with hand-built indexes, graphs or temporary
 * folders, while the route table sends requests through whole handlers with FakeAnalyzer standing
 * in for the language server. Two rules recur: a graph that the caller still holds keeps its
 * content, and a graph lacking part of the model carries a warning that says so. Cancelled work
 * gives an error instead of a graph.
 */
#include "server/handlers/model_access.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/json.h"
#include "platform/memory_budget.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/export.h"
#include "server/handlers/graph.h"
#include "server/handlers/project.h"
#include "server/handlers/projection_search.h"
#include "server/handlers/report.h"
#include "server/handlers/workspace_recovery.h"
#include "support/fake_analyzer.h"
#include "support/files.h"
#include "support/handler_call.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::FakeAnalyzer;
using test::TempDir;

// The one file serves both as the package's main file and as its whole file list. A test that
// spreads a package over several files sets p.files afterwards.
manifest::Package package(std::string fqn, std::string file, std::int64_t order,
                          std::vector<manifest::Member> members = {}) {
  manifest::Package p;
  p.fqn = std::move(fqn);
  p.file = file;
  p.files = {file};
  p.order = order;
  p.members = std::move(members);
  return p;
}

manifest::Member member(std::string name, std::string kind, std::string fqn, std::string file) {
  return {std::move(name), std::move(kind), std::move(fqn), std::move(file), ""};
}

TEST(ModelAccess, OrderedModelFiles) {
  manifest::ModelIndex index;
  index.root = "/m";
  index.files = {"a.sysml", "b.sysml", "c.sysml", "d.sysml", "e.sysml", "sub/f.sysml"};
  index.packages = {
      package("A", "a.sysml", 2), package("A2", "a.sysml", 5),    // a file keeps its smallest order
      package("B", "b.sysml", 0),
      package("C", "c.sysml", -1),                                 // negative: last
      package("E", "e.sysml", 2),                                  // ties by path
      package("F", "sub/f.sysml", 7), package("F0", "sub/f.sysml", 1),
  };
  // Smallest orders are b 0, sub/f min(7, 1) = 1, a min(2, 5) = 2 and e 2, with a before e by
  // path. c has order -1 and d has no package at all; both go after the ordered files, again by
  // path.
  EXPECT_EQ(orderedModelFiles(index),
            (std::vector<std::string>{"b.sysml", "sub/f.sysml", "a.sysml", "e.sysml", "c.sysml", "d.sysml"}));
  ModelFileList list = modelFiles(index);
  EXPECT_EQ(list.relative.front(), "b.sysml");
  // The absolute list keeps the order of the relative one, so the same position names the same
  // file in both.
  EXPECT_EQ(list.absolute[1], "/m/sub/f.sysml");
}

TEST(ModelAccess, QualifiedNameIndexOfTheGivenFiles) {
  manifest::ModelIndex index;
  // Run belongs to package P, whose main file is a.sysml, but is declared in b.sysml. Asking for a
  // and c must leave it out and asking for b must find it, so the filter goes by the member's file
  // and not the package's. Engine exists in two packages and gives two entries under one short
  // name. An empty file list gives an empty index, not the whole model.
  index.packages = {
      package("P", "a.sysml", 0,
              {member("Engine", "part def", "P::Engine", "a.sysml"), member("Run", "action def", "P::Run", "b.sysml")}),
      package("Q", "c.sysml", 1, {member("Engine", "state def", "Q::Engine", "c.sysml")}),
  };
  struct Case {
    std::vector<std::string> files;
    graph::FQNIndex want;
  } cases[] = {
      {{"a.sysml", "c.sysml"},
       {{"Engine", {{"P::Engine", "part def"}, {"Q::Engine", "state def"}}}}},
      {{"b.sysml"}, {{"Run", {{"P::Run", "action def"}}}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.size());
    EXPECT_EQ(fqnIndex(index, c.files), c.want);
  }
}

TEST(ModelAccess, QualifiedNameIndexForAFile) {
  TempDir model;
  model.write("kavor.manifest.json", R"({"modelName":"M","version":"1","entryPackage":"P","rootFile":"a.sysml"})");
  model.write("a.sysml", "package P {\n    part def Engine;\n}\n");
  model.write("sub/b.sysml", "package Q {\n    part def Engine;\n    state def Mode;\n}\n");
  TempDir alone;
  alone.write("c.sysml", "package R {\n    part def Engine;\n}\n");
  TempDir broken;
  broken.write("kavor.manifest.json", "{");
  broken.write("d.sysml", "package S {}\n");

  // The first argument is a folder other than the one holding the file, so the index has to come
  // from the manifest above the file itself. That manifest is one level up from sub/b.sysml.
  auto index = fqnIndexForFile(alone.path(), model.join("sub/b.sysml"));
  ASSERT_TRUE(index.has_value());
  // Only sub/b.sysml was asked about, yet P::Engine from a.sysml is listed too: the index covers
  // the whole model the file belongs to.
  EXPECT_EQ((*index)["Engine"], (std::vector<graph::FQNEntry>{{"P::Engine", "part def"}, {"Q::Engine", "part def"}}));
  EXPECT_EQ((*index)["Mode"], (std::vector<graph::FQNEntry>{{"Q::Mode", "state def"}}));
  // Here the first argument does have a manifest, but the file has none above it, so there is no
  // index. A manifest that cannot be parsed gives the same result in the next check, not an index
  // of the lone file.
  EXPECT_FALSE(fqnIndexForFile(model.path(), alone.join("c.sysml")).has_value());
  EXPECT_FALSE(fqnIndexForFile(model.path(), broken.join("d.sysml")).has_value());
}

TEST(ModelAccess, UnifiedGraphNamesFilesWithoutAModel) {
  TempDir model;
  TempDir rec;
  manifest::ModelIndex index;
  index.root = model.path();
  for (const char* name : {"a.sysml", "b.sysml", "c.sysml", "d.sysml"}) {
    std::string pkg = std::string("P") + name[0];
    model.write(name, "package " + pkg + " {\n}\n");
    index.files.push_back(name);
    // c.sysml gets no recording, which leaves the analyzer without a model for that one file.
    if (std::string(name) != "c.sysml") {
      rec.write(std::string(name) + ".model.json",
                R"({"elements":[{"type":"package","name":")" + pkg + R"("}]})");
    }
  }
  FakeAnalyzer fake(rec.path());
  auto unified = unifiedGraph(platform::Context(), fake, index);
  ASSERT_TRUE(unified.has_value()) << unified.error().message();
  ASSERT_TRUE(unified->graph->Warnings.has_value());
  std::vector<graph::GraphWarning> missing;
  // Picks warnings by code, so that others on the same graph do not upset the count.
  for (const graph::GraphWarning& w : *unified->graph->Warnings) {
    if (w.Code == "model.file_not_analyzed") missing.push_back(w);
  }
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].File, "c.sysml");
  EXPECT_EQ(missing[0].Construct, "model");
  EXPECT_EQ(missing[0].Message,
            "The language server did not return a model for 1 of 4 model files, so their elements are missing from "
            "this diagram: c.sysml");
  EXPECT_TRUE(IsIncompleteModel(unified->graph.get()));
  // The file without a model stays in the list, so the list tells what belongs to the model and
  // not what was analysed.
  EXPECT_EQ(unified->relative, (std::vector<std::string>{"a.sysml", "b.sysml", "c.sysml", "d.sysml"}));

  fake.leaveOut.clear();
  // An error for the whole request differs from one missing file: there is nothing to draw from,
  // so the caller gets the analyzer's own message and no graph.
  fake.modelError = platform::Error("no model files could be opened");
  auto failed = unifiedGraph(platform::Context(), fake, index);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "no model files could be opened");

  EXPECT_FALSE(IsIncompleteModel(nullptr));
  // The temporary graph lives until the end of the full expression, so the pointer is valid for
  // the length of the call.
  EXPECT_FALSE(IsIncompleteModel(&*std::make_shared<graph::Graph>()));
  // a.sysml has an entry, and that is enough even though its value is null. The backslash in the
  // other path is part of the file name and not a separator, so the name comes out as x\y.sysml
  // rather than y.sysml.
  EXPECT_EQ(missingModelFiles({"/m/a.sysml", "/m/x\\y.sysml"}, {{"/m/a.sysml", nullptr}}),
            (std::vector<std::string>{"x\\y.sysml"}));
}

TEST(ModelAccess, PublishableGraphGivesListsAndLeavesItsInputAlone) {
  auto input = std::make_shared<graph::Graph>();
  graph::Node n;
  n.ID = "a";
  n.State = graph::StateDetails{};
  input->Nodes.push_back(n);
  input->Views = std::vector<graph::View>{{.Name = "v"}};
  input->Sequences = std::vector<graph::Sequence>{{.Name = "s"}};
  // A copy by value, not a second handle: a handle would change along with the graph and the
  // comparison would prove nothing.
  const graph::Graph before = *input;

  GraphPtr out = publishableGraph(input);
  EXPECT_EQ(*input, before);
  // None of the inner lists was filled in, yet each is written as [] in the result, down to the
  // state, view and sequence.
  EXPECT_EQ(graph::writeGraphJSON(*out),
            R"({"nodes":[{"id":"a","fqn":"","name":"","kind":"","attributes":[],"ports":[],"state":{"entryActions":[],)"
            R"("doActions":[],"exitActions":[],"isComposite":false}}],"edges":[],"views":[{"name":"v","exposes":[]}],)"
            R"("sequences":[{"name":"s","participants":[],"messages":[]}]})");
  EXPECT_EQ(publishableGraph(nullptr), nullptr);
  // Nodes and edges are written even when empty, but views and sequences that were never set stay
  // out of the JSON instead of turning into empty lists.
  EXPECT_EQ(graph::writeGraphJSON(*publishableGraph(std::make_shared<graph::Graph>())), R"({"nodes":[],"edges":[]})");
}

TEST(ModelAccess, IndistinguishableMembers) {
  auto g = std::make_shared<graph::Graph>();
  g->Warnings = std::vector<graph::GraphWarning>{{.Code = "mapping.first", .Construct = "x", .Message = "m"}};
  const graph::Graph before = *g;

  manifest::ModelIndex quiet;
  quiet.packages = {package("P", "a.sysml", 0)};
  manifest::ModelIndex spread;
  // P::E is declared in two files of one package, so its qualified name cannot tell the two apart.
  manifest::Package p = package("P", "a.sysml", 0,
                                {member("E", "part def", "P::E", "a.sysml"), member("E", "part def", "P::E", "b.sysml")});
  p.files = {"a.sysml", "b.sysml"};
  spread.packages = {p};

  // With nothing to add, the same handle comes back and no copy is made. This holds for a null
  // index and for one without clashes; a null graph stays null.
  EXPECT_EQ(attachIndistinguishableMembers(nullptr, g), g);
  EXPECT_EQ(attachIndistinguishableMembers(&quiet, g), g);
  EXPECT_EQ(attachIndistinguishableMembers(&spread, nullptr), nullptr);
  GraphPtr warned = attachIndistinguishableMembers(&spread, g);
  EXPECT_EQ(*g, before);
  ASSERT_EQ(warned->Warnings->size(), 2u);
  // The new warning goes after the one already there, so it sits at position 1.
  const graph::GraphWarning& w = (*warned->Warnings)[1];
  EXPECT_EQ(w.Code, "namespace.indistinguishable_members");
  EXPECT_EQ(w.Construct, "package");
  EXPECT_EQ(w.Message, manifest::IndistinguishableMemberWarnings(spread.packages)[0]);
  // The clash concerns a package and not one place in it, so name, file and line stay unset.
  EXPECT_TRUE(w.Name.empty() && w.File.empty() && w.Line == 0);
}

// Every step that adds to a graph on its way to an answer. Each changes a
// graph that only the handle passed to it holds, so that a chain of them
// copies a large model's graph once instead of once per step, and never
// changes a graph held elsewhere (a cache's).
TEST(GraphSteps, ChangeAGraphOnlyTheirHandleHoldsAndNeverOneHeldElsewhere) {
  TempDir root;
  root.mkdir(".kavor/transactions-unresolved/r1");  // a record that cannot be read: a notice
  manifest::ModelIndex spread;
  manifest::Package p = package("P", "a.sysml", 0,
                                {member("E", "part def", "P::E", "a.sysml"), member("E", "part def", "P::E", "b.sysml")});
  p.files = {"a.sysml", "b.sysml"};
  spread.packages = {p};
  const struct {
    std::string name;
    std::function<GraphPtr(GraphPtr)> run;
  } steps[] = {
      {"element identity", [&](GraphPtr g) { return attachElementIdentity(root.path(), std::move(g)); }},
      {"ledger identity",
       [&](GraphPtr g) { return attachLedgerIdentity(root.path(), identity::Ledger{}, std::move(g), {}); }},
      {"indistinguishable members", [&](GraphPtr g) { return attachIndistinguishableMembers(&spread, std::move(g)); }},
      {"recovery notice", [&](GraphPtr g) { return attachQuarantinedRecoveryWarnings(root.path(), std::move(g)); }},
      {"publishable lists", [&](GraphPtr g) { return publishableGraph(std::move(g)); }},
  };
  // Builds an equal graph on each call, which lets one before value serve both halves of the loop.
  // The node carries a qualified name to give the identity steps something to work on.
  auto fresh = [] {
    auto g = std::make_shared<graph::Graph>();
    g->Nodes.push_back({.ID = "P::a", .FQN = "P::a", .Name = "a"});
    return g;
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    GraphPtr held = fresh();
    const graph::Graph before = *held;
    // Passing held copies the handle, so two owners exist while the step runs and it has to work
    // on a copy.
    GraphPtr out = step.run(held);
    EXPECT_EQ(*held, before);
    EXPECT_NE(*out, before) << "the step adds nothing to this graph, so the table does not try it";

    GraphPtr only = fresh();
    // A raw pointer is taken because it does not count as an owner, and because only is empty
    // after the move. From there the handle must be moved at each hand-over; one copy left alive
    // on the way would make a second owner and force the graph to be copied.
    const graph::Graph* address = only.get();
    out = step.run(std::move(only));
    EXPECT_EQ(out.get(), address) << "a graph nothing else holds was copied";
    EXPECT_NE(*out, before);
  }
}

TEST(RecoveryNotice, Table) {
  // Joins the text without escaping, so the three values must not hold quotes or backslashes.
  auto record = [](std::string source, std::string reason, std::string at) {
    return R"({"operationId":"op","phase":"prepared","sourcePath":")" + source +
           R"(","layoutPath":"","layoutExists":false,"quarantineReason":")" + reason + R"(","quarantinedAt":")" + at +
           R"("})";
  };
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> records;  // folder -> transaction.json ("" for none)
    bool withFolder;
    std::string messageStart;  // empty: no warning
    // Compared in full, so a key that should be absent counts as much as one that is present. An
    // empty time leaves out "at". A blank reason is kept as " " here, while the message falls back
    // to standard wording. With two records, reason and at come from the one named first: b.sysml
    // from r2, not z.sysml from r1.
    std::map<std::string, std::string> details;
  } cases[] = {
      {"no folder", {}, false, "", {}},
      {"an empty folder", {}, true, "", {}},
      {"one record",
       {{"r1", record("/m/vehicle.sysml", "the file had changed", "2026-01-31T09:05:00Z")}},
       true,
       "Kavor was interrupted while saving vehicle.sysml and did NOT put it back: the file had changed. Your file was "
       "left exactly as it is on disk. The contents Kavor had recorded are kept in .kavor/transactions-unresolved "
       "\u2014 open them if you are missing work, or delete that folder to stop this notice.",
       {{"records", "1"}, {"reason", "the file had changed"}, {"at", "2026-01-31T09:05:00Z"}}},
      {"a blank reason",
       {{"r1", record("/m/a.sysml", " ", "")}},
       true,
       "Kavor was interrupted while saving a.sysml and did NOT put it back: the file had changed since Kavor recorded "
       "it. Your file",
       {{"records", "1"}, {"reason", " "}}},
      {"two records, named in source order",
       {{"r1", record("/m/z.sysml", "late", "2")}, {"r2", record("/m/b.sysml", "early", "1")}},
       true,
       "Kavor was interrupted while saving 2 file(s) and did NOT put any of them back: b.sysml, z.sysml. Your files "
       "were left exactly as they are on disk.",
       {{"records", "2"}, {"reason", "early"}, {"at", "1"}}},
      {"an unreadable record",
       {{"r1", ""}},
       true,
       "Kavor was interrupted while saving r1 and did NOT put it back: its own record could not be read.",
       {{"records", "1"}, {"reason", "its own record could not be read"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    if (c.withFolder) std::filesystem::create_directories(root.join(".kavor/transactions-unresolved"));
    for (const auto& [folder, text] : c.records) {
      root.mkdir(".kavor/transactions-unresolved/" + folder);
      // Without a transaction.json there is no source path to name, so the message uses the folder
      // name, r1.
      if (!text.empty()) root.write(".kavor/transactions-unresolved/" + folder + "/transaction.json", text);
    }
    auto input = std::make_shared<graph::Graph>();
    input->Warnings = std::vector<graph::GraphWarning>{{.Code = "first", .Construct = "x", .Message = "m"}};
    const graph::Graph before = *input;
    GraphPtr out = attachQuarantinedRecoveryWarnings(root.path(), input);
    EXPECT_EQ(*input, before);
    if (c.messageStart.empty()) {
      // Pointer equality: with no record to report, the input handle itself is returned.
      EXPECT_EQ(out, input);
      continue;
    }
    ASSERT_EQ(out->Warnings->size(), 2u);
    const graph::GraphWarning& w = out->Warnings->back();
    EXPECT_EQ(w.Code, "workspace.recovery_refused");
    EXPECT_EQ(w.Construct, "workspace transaction");
    // Points at the folder holding the records and not at the file that was being saved.
    EXPECT_EQ(w.File, root.join(".kavor/transactions-unresolved"));
    EXPECT_TRUE(w.Message.starts_with(c.messageStart)) << w.Message;
    EXPECT_EQ(w.Details, c.details);
  }
  // A blank root gives no warnings, and a null graph comes back as null.
  EXPECT_TRUE(quarantinedRecoveryWarnings("  ").empty());
  EXPECT_EQ(attachQuarantinedRecoveryWarnings("/", nullptr), nullptr);
}

// The graph endpoints each meet every way a graph comes out partial: each
// answers with what it can draw and a warning naming what is missing, never a
// silently different answer, and the route that keeps its graphs asks the
// language server again on the next request.
TEST(PartialGraphs, EveryRouteSaysWhatIsMissing) {
  enum class Route { graph, internalStructure, exportImage, report, search };
  struct Row {
    PartialGraph kind;
    Route route;
    bool manifest;  // the file sits in its model; else it stands alone
  };
  // The modelLinks rows all have a manifest, since a file standing alone has no rest of the model
  // to lose.
  const Row rows[] = {
      {PartialGraph::fileOutline, Route::graph, true},
      {PartialGraph::fileOutline, Route::graph, false},
      {PartialGraph::fileOutline, Route::exportImage, true},
      {PartialGraph::fileOutline, Route::report, false},
      {PartialGraph::fileOutline, Route::search, false},
      {PartialGraph::modelLinks, Route::graph, true},
      {PartialGraph::modelLinks, Route::internalStructure, true},
      {PartialGraph::modelLinks, Route::exportImage, true},
      {PartialGraph::missingFiles, Route::graph, true},
      {PartialGraph::missingFiles, Route::internalStructure, true},
      {PartialGraph::missingFiles, Route::exportImage, true},
      {PartialGraph::missingFiles, Route::report, true},
      {PartialGraph::missingFiles, Route::search, true},
  };
  // How the language server fails for each, and what the warning says.
  auto failure = [](PartialGraph kind, FakeAnalyzer& a) {
    switch (kind) {
      case PartialGraph::missingFiles: a.leaveOut = {"parts.sysml"}; return;
      case PartialGraph::fileOutline: a.noFileModel = true; return;
      case PartialGraph::modelLinks: a.modelError = platform::Error("the model request failed"); return;
    }
  };
  auto phrase = [](PartialGraph kind) -> std::string {
    switch (kind) {
      // The fixture model has three files: vehicle, parts and empty. Leaving out parts.sysml gives
      // the 1 of 3.
      case PartialGraph::missingFiles: return "did not return a model for 1 of 3 model files";
      case PartialGraph::fileOutline: return "so this diagram is drawn from its outline";
      case PartialGraph::modelLinks: return "could not analyse the rest of the model";
    }
    return "";
  };
  // Goes through the full list of kinds, so a new kind without a row fails here instead of going
  // unnoticed.
  for (PartialGraph kind : kPartialGraphs) {
    EXPECT_TRUE(std::any_of(std::begin(rows), std::end(rows), [&](const Row& r) { return r.kind == kind; }))
        << "no route is checked for partial graph " << partialGraphCode(kind);
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(platform::format("%s, route %d, %s", phrase(row.kind), static_cast<int>(row.route),
                                  row.manifest ? "in its model" : "alone"));
    TempDir dir;
    for (const char* name : {"kavor.manifest.json", "vehicle.sysml", "parts.sysml", "empty.sysml"}) {
      // A file standing alone gets neither the manifest nor its neighbours, so no model can be
      // found for it.
      if (row.manifest || std::string_view(name) == "vehicle.sysml") {
        dir.write(name, test::readFixture(std::string("graph-model/") + name));
      }
    }
    const std::string file = dir.join("vehicle.sysml");
    auto fake = std::make_shared<FakeAnalyzer>(test::fixturePath("graph-model-recordings"));
    // Set before the first request. The handler shares this same object, which is also how its
    // call counters can be read further down.
    failure(row.kind, *fake);
    auto project = std::make_shared<Project>(dir.path());
    // New for each row, so that a graph kept for one kind of failure cannot answer for another.
    auto cache = std::make_shared<modelGraphCache>();
    server::Handler handler;
    std::vector<server::QueryParam> query{{"file", file}};
    switch (row.route) {
      case Route::graph: handler = Graph(fake, project, kGraphRequestDeadline, cache); break;
      case Route::internalStructure:
        handler = Graph(fake, project, kGraphRequestDeadline, cache);
        // Internal structure is the graph route with a context parameter, not a handler of its
        // own.
        query.push_back({"context", "Vehicle"});
        break;
      case Route::exportImage: handler = Export(fake, project); break;
      case Route::report: handler = Report(fake, project); break;
      case Route::search:
        handler = Search(fake, project, cache);
        query.push_back({"q", "Vehicle"});
        break;
    }
    server::Response res = test::callHandler(handler, "GET", query);
    // A partial graph is still an answer, so the status is 200; the lack shows only in the
    // warnings.
    ASSERT_EQ(res.status, 200) << res.body.substr(0, 400);

    // The routes carry warnings in different places: the export in a response header because its
    // body is the image, the report in its own text, and the others in a JSON list.
    std::string said;  // every warning the answer carries, one text
    if (row.route == Route::exportImage) {
      said = res.headers.get("X-Kavor-Export-Warnings").value_or("");
    } else if (row.route == Route::report) {
      said = res.body;
    } else {
      auto json = platform::parseJSON(res.body);
      ASSERT_TRUE(json.has_value());
      if (json->contains("warnings")) {
        for (const platform::Json& w : (*json)["warnings"]) {
          said += w["code"].get<std::string>() + ": " + w["message"].get<std::string>() + "\n";
        }
      }
    }
    EXPECT_NE(said.find(phrase(row.kind)), std::string::npos) << said;
    // The code is looked for on the graph routes alone; the other routes are held to the phrase.
    if (row.route == Route::graph || row.route == Route::internalStructure) {
      EXPECT_NE(said.find(partialGraphCode(row.kind)), std::string::npos) << said;
      // The counts are copied before the same request is sent again. They are added up because
      // which of the two calls is repeated depends on the route and the failure; one more of
      // either shows that the analyzer was asked again.
      const int files = fake->fileCalls, models = fake->modelCalls;
      ASSERT_EQ(test::callHandler(handler, "GET", query).status, 200);
      EXPECT_GT(fake->fileCalls + fake->modelCalls, files + models) << "a partial graph is not kept as the answer";
    }
  }
}

// A failure that stops the work is refused, never drawn from less.
TEST(PartialGraphs, StoppedWorkIsRefusedNotDrawnFromTheOutline) {
  auto [ctx, cancel] = platform::withCancel(platform::Context());
  cancel();
  lsp::AnalysisResult analysis;
  // Outline and model are both present, though empty, so the refusal can come only from the
  // cancelled context and not from missing input.
  analysis.Symbols = std::vector<lsp::DocumentSymbol>{};
  analysis.Model = std::make_shared<lsp::ModelResult>();
  auto g = fileGraphOfAnalysis(ctx, "/m/a.sysml", analysis);
  EXPECT_FALSE(g.has_value());
  // Once the context is cancelled, even an ordinary error stops the work. With a live context the
  // kind of error decides: running over the memory budget stops it, while a failed model request
  // does not. That last message is the one the modelLinks rows inject, and there a partial graph
  // is drawn.
  EXPECT_TRUE(stopsTheWork(ctx, platform::Error("any")));
  EXPECT_TRUE(stopsTheWork(platform::Context(), platform::errOverMemoryBudget()));
  EXPECT_FALSE(stopsTheWork(platform::Context(), platform::Error("the model request failed")));
}

}  // namespace
}  // namespace kavor::handlers
