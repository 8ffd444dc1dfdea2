/*
 * Checks how a model folder becomes the graph answer: its files are reduced to a fingerprint, the
 * analysed graph is cached under it, a depth limit may cut the graph, and the finished body is
 * kept for repeated requests. The first group of tests calls these parts directly. The endpoint
 * tests send requests through the handler with a FakeAnalyzer working from recordings. Its
 * modelCalls counter is the main evidence there: an unchanged count means that the answer came
 * from a stored graph, a higher one that the model was analysed again.
 */
#include "server/handlers/model_graph.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/codec.h"
#include "platform/json.h"
#include "support/fake_analyzer.h"
#include "support/files.h"
#include "support/handler_call.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using platform::Json;
using test::FakeAnalyzer;
using test::TempDir;

const char* const kModelFiles[] = {"kavor.manifest.json", "vehicle.sysml", "parts.sysml", "empty.sysml"};

// The prefix is joined to the name as plain text, so a folder has to be passed with its slash, as
// in "model/".
void copyFixture(const TempDir& dir, const std::string& under = "") {
  for (const char* name : kModelFiles) {
    dir.write(under + name, test::readFixture(std::string("graph-model/") + name));
  }
}

// The fingerprint covers the manifest's values and the status of the listed files. Equal input
// must give an equal key, or the cache would not hit.
TEST(ModelGraphParts, Fingerprint) {
  TempDir model;
  model.write("a.sysml", "package A;\n");
  const std::vector<std::string> files = {"a.sysml"};
  const std::string first = fingerprintModel(model.path(), "M", "1", "A", "a.sysml", files);
  EXPECT_EQ(fingerprintModel(model.path(), "M", "1", "A", "a.sysml", files), first);
  EXPECT_NE(fingerprintModel(model.path(), "M", "2", "A", "a.sysml", files), first);
  // The bytes stay the same and just the file's time changes. A new key here shows that the status
  // is hashed, so saving a file unchanged also causes a new analysis.
  model.touch("a.sysml", 5);
  const std::string touched = fingerprintModel(model.path(), "M", "1", "A", "a.sysml", files);
  EXPECT_NE(touched, first);
  // File order does not matter; an unreadable status is "missing".
  EXPECT_EQ(fingerprintModel(model.path(), "M", "1", "A", "a.sysml", {"a.sysml", "gone.sysml"}),
            fingerprintModel(model.path(), "M", "1", "A", "a.sysml", {"gone.sysml", "a.sysml"}));
  // The length is given because a view made from the bare literal would end at the NUL and be
  // empty.
  const std::string_view z("\0", 1);
  // Spells out the hashed text: "model" and the four manifest values separated by NULs, a newline,
  // then for the one file its name, a NUL, its status and a newline. A file that does not exist
  // has the word "missing" as its status.
  std::string fed = std::string("model") + std::string(z) + "M" + std::string(z) + "1" + std::string(z) + "A" +
                    std::string(z) + "a.sysml\ngone.sysml" + std::string(z) + "missing\n";
  const std::string expected = platform::hexU64(platform::fnv1a64(fed));
  EXPECT_EQ(fingerprintModel(model.path(), "M", "1", "A", "a.sysml", {"gone.sysml"}), expected);
  // 64 bits need at most 16 hex digits. Leading zeros are dropped, so a key may be shorter and its
  // length must not be relied on.
  for (const std::string& f : {first, touched, expected}) {
    EXPECT_FALSE(f.empty());
    EXPECT_LE(f.size(), 16u);
    EXPECT_NE(f.front(), '0') << "no leading zeros";
  }
}

// A request's target is also one of its model's files, so the file graph's
// key names it twice. Both names must be read as one look at the file: a key
// taken across a rewrite would belong to neither revision, and the analysis
// done under it would be done again under the next request's key.
TEST(ModelGraphParts, AFileNamedTwiceIsOneLookEvenWhileItIsReplaced) {
  TempDir model;
  // The two texts are 11 and 12 bytes long, so the revisions differ in size even if both files get
  // the same time.
  model.write("one.sysml.txt", "package A;\n");
  model.write("two.sysml.txt", "package AB;\n");
  const std::string target = model.path() + "/a.sysml";
  const std::string staged = model.path() + "/a.sysml.new";
  // Each copy keeps its own inode, size and time, so the target is always
  // one of two revisions, replaced whole as the engine's writer does.
  auto replaceWith = [&](const std::string& copy) {
    // A hard link gives the copy a second name, and the rename then puts it in the target's place
    // in one step. A reader finds one revision or the other, not a gap or a half-written file.
    if (::link((model.path() + "/" + copy).c_str(), staged.c_str()) != 0) return false;
    return std::rename(staged.c_str(), target.c_str()) == 0;
  };
  // The same file once by relative and once by absolute path, as the file graph's key would name
  // it.
  const std::vector<std::string> names = {"a.sysml", target};
  auto key = [&] { return fingerprintModel(model.path(), "M", "1", "A", "a.sysml", names); };
  ASSERT_TRUE(replaceWith("one.sysml.txt"));
  const std::string one = key();
  ASSERT_TRUE(replaceWith("two.sysml.txt"));
  const std::string two = key();
  // If both revisions had one key, a mixed key could not be told from a good one, so the test
  // stops here.
  ASSERT_NE(one, two);

  std::atomic<bool> stop{false};
  std::atomic<int> replaced{0};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // The target holds the second copy at this point, so the loop starts with the first and
      // alternates. Renaming a link over another link to the same file does nothing on POSIX; the
      // staged name would stay behind and the next link call would fail.
      if (!replaceWith(i % 2 == 0 ? "one.sysml.txt" : "two.sysml.txt")) return;
      ++replaced;
    }
  });
  int mixed = 0;
  int taken = 0;
  // Enough keys to straddle many replacements, whatever the scheduling.
  while (taken < 20000 || replaced < 1000) {
    const std::string k = key();
    // A key built from two looks, one before and one after a replacement, matches neither
    // revision.
    if (k != one && k != two) ++mixed;
    // Ends the loop if the writer has given up after a failed replacement; the check on the number
    // of replacements then reports it.
    if (++taken > 2000000) break;
  }
  // Must come before the join, because the writer runs until it sees the flag.
  stop = true;
  writer.join();
  EXPECT_GE(replaced, 1000) << "the writer stopped replacing the file";
  EXPECT_EQ(mixed, 0) << "of " << taken << " keys taken while the file was replaced " << replaced << " times";
}

// Gives the members a name and a kind and leaves their other fields blank; the depth tests depend
// on names and on the package's order.
manifest::Package package(std::int64_t order, std::vector<std::string> names) {
  manifest::Package p;
  p.order = order;
  for (const std::string& n : names) p.members.push_back(manifest::Member{n, "part def", "", "", ""});
  return p;
}

TEST(ModelGraphParts, Depths) {
  manifest::ModelIndex index;
  // "Shared" is listed under orders 2, -1 and 1 and gets 1, the lowest that is reachable. A
  // negative order means unreachable, so "Lost", found nowhere else, gets kUnreachableDepth. The
  // packages are unsorted to show that their sequence has no influence.
  index.packages = {package(2, {"Far", "Shared"}), package(0, {"Near"}), package(-1, {"Lost", "Shared"}),
                    package(1, {"Shared"})};
  auto depths = nodeDepthMap(index);
  EXPECT_EQ(depths,
            (std::map<std::string, std::int64_t>{{"Far", 2}, {"Lost", kUnreachableDepth}, {"Near", 0}, {"Shared", 1}}));
  EXPECT_EQ(maxOrder(depths), 2);
  manifest::ModelIndex unreachable;
  unreachable.packages = {package(-1, {"A"}), package(-3, {"B"})};
  // Unreachable members do not count towards the maximum, so a model made up of them has depth 0,
  // the same as an empty map.
  EXPECT_EQ(maxOrder(nodeDepthMap(unreachable)), 0);
  EXPECT_EQ(maxOrder({}), 0);

  graph::Graph g;
  // "Loose" is missing from the depth map on purpose: a node of unknown depth is kept at every
  // limit tried below.
  for (const char* name : {"Near", "Far", "Loose", "Shared"}) {
    graph::Node n;
    n.ID = std::string("id-") + name;
    n.Name = name;
    g.Nodes.push_back(n);
  }
  // Nodes get their depth by Name, while edges point to them by ID. The differing "id-" strings
  // would expose a mix-up of the two.
  auto edge = [](const char* s, const char* t) {
    graph::Edge e;
    e.ID = std::string(s) + ">" + t;
    e.Source = std::string("id-") + s;
    e.Target = std::string("id-") + t;
    return e;
  };
  g.Edges = {edge("Near", "Far"), edge("Near", "Loose"), edge("Shared", "Near")};
  // The optional parts are filled so that the checks can tell a part that is carried over from one
  // that is dropped.
  g.Views.emplace(1);
  g.Sequences.emplace(1);
  g.Imports.emplace(1);
  g.Comments.emplace(1);
  g.Warnings.emplace(1);
  struct Case {
    std::int64_t limit;
    std::vector<std::string> nodes, edges;
  } cases[] = {
      {0, {"Near", "Loose"}, {"Near>Loose"}},
      {1, {"Near", "Loose", "Shared"}, {"Near>Loose", "Shared>Near"}},
      {2, {"Near", "Far", "Loose", "Shared"}, {"Near>Far", "Near>Loose", "Shared>Near"}},
  };
  // At limit 1, "Far" with depth 2 goes and takes the edge Near>Far with it; "Shared" with depth 1
  // stays. An edge survives when both its ends do, and what is kept stays in its original order.
  for (const Case& c : cases) {
    graph::Graph out = filterGraphByDepth(g, depths, c.limit);
    std::vector<std::string> nodes, edges;
    for (const graph::Node& n : out.Nodes) nodes.push_back(n.Name);
    for (const graph::Edge& e : out.Edges) edges.push_back(e.ID);
    EXPECT_EQ(nodes, c.nodes) << c.limit;
    EXPECT_EQ(edges, c.edges) << c.limit;
    EXPECT_EQ(out.Views, g.Views);
    EXPECT_EQ(out.Sequences, g.Sequences);
    EXPECT_FALSE(out.Imports || out.Comments || out.Warnings) << "not carried";
  }
}

// The cache holds one graph per root. Storing under a new fingerprint replaces the old graph,
// which can no longer be fetched even with its own key.
TEST(ModelGraphParts, Cache) {
  modelGraphCache cache;
  auto graphNamed = [](const std::string& name) {
    auto g = std::make_shared<graph::Graph>();
    // The name marks which graph a later lookup returns.
    g->Nodes.emplace_back().Name = name;
    return GraphPtr(g);
  };
  cache.put("/r0", "f", graphNamed("first"));
  ASSERT_TRUE(cache.get("/r0", "f"));
  EXPECT_FALSE(cache.get("/r0", "g")) << "another fingerprint misses";
  EXPECT_FALSE(cache.get("/other", "f"));
  // Stored again: replaced in place, keeps its first place in the order.
  cache.put("/r0", "g", graphNamed("second"));
  EXPECT_FALSE(cache.get("/r0", "f"));
  EXPECT_EQ((*cache.get("/r0", "g"))->Nodes[0].Name, "second");
  // Seven more roots next to /r0 make eight, which is the limit the next checks rely on.
  for (int i = 1; i < 8; ++i) cache.put("/r" + std::to_string(i), "f", graphNamed("x"));
  ASSERT_TRUE(cache.get("/r0", "g")) << "eight roots fit";
  // The ninth root pushes out /r0. Neither its second put nor the read just above moved it back in
  // the order, so eviction goes by first storing and not by last use.
  cache.put("/r8", "f", graphNamed("x"));
  EXPECT_FALSE(cache.get("/r0", "g")) << "the first stored goes, though just read";
  for (int i = 1; i <= 8; ++i) EXPECT_TRUE(cache.get("/r" + std::to_string(i), "f")) << i;
}

TEST(ModelGraphParts, AnswersLiveWithTheirGraph) {
  modelGraphCache cache;
  // Two graphs with equal content but separate pointers: a kept answer belongs to the stored
  // object, not to one that merely looks the same.
  auto first = std::make_shared<const graph::Graph>();
  auto other = std::make_shared<const graph::Graph>();
  auto body = [&](const GraphPtr& g, const std::string& fingerprint, const std::string& variant) {
    auto kept = cache.answer("/r", fingerprint, g, variant);
    return kept ? *kept : std::string("(none)");
  };
  // Without a stored graph there is no entry to attach the body to, so the call has no effect.
  cache.keepAnswer("/r", "f", first, "all", "not stored yet");
  EXPECT_EQ(body(first, "f", "all"), "(none)") << "no graph stored: nothing kept";
  cache.put("/r", "f", first);
  cache.keepAnswer("/r", "f", first, "all", "whole");
  cache.keepAnswer("/r", "f", first, "0", "cut");
  cache.keepAnswer("/r", "f", other, "all", "from a graph served but not stored");
  cache.keepAnswer("/r", "g", first, "all", "under another fingerprint");
  EXPECT_EQ(body(first, "f", "all"), "whole");
  EXPECT_EQ(body(first, "f", "0"), "cut");
  EXPECT_EQ(body(other, "f", "all"), "(none)");
  EXPECT_EQ(body(first, "g", "all"), "(none)");
  // A bounded set: past the bound it starts afresh with the new body.
  for (std::size_t i = 0; i < modelGraphCache::kAnswersPerGraph; ++i) {
    // Two bodies are kept already, so adding kAnswersPerGraph more must pass the bound. The set is
    // then emptied, which loses "all", and the newest body is still found.
    cache.keepAnswer("/r", "f", first, "v" + std::to_string(i), "b");
  }
  EXPECT_EQ(body(first, "f", "all"), "(none)");
  EXPECT_EQ(body(first, "f", "v" + std::to_string(modelGraphCache::kAnswersPerGraph - 1)), "b");
  // A graph stored again under a new fingerprint drops the old answers.
  cache.keepAnswer("/r", "f", first, "all", "whole");
  // The graph object is the same, yet the new fingerprint starts an entry without answers, and the
  // old fingerprint finds nothing either.
  cache.put("/r", "g", first);
  EXPECT_EQ(body(first, "g", "all"), "(none)");
  EXPECT_EQ(body(first, "f", "all"), "(none)");
}

server::Response get(const server::Handler& h, std::vector<server::QueryParam> query) {
  return test::callHandler(h, "GET", std::move(query));
}

std::string recordings() { return test::fixturePath("graph-model-recordings"); }

TEST(ModelGraphEndpoint, Answers) {
  // The project points at the parent of the model folder, so a request without a file has to find
  // the model below the root.
  TempDir space;
  copyFixture(space, "model/");
  TempDir broken;
  copyFixture(broken);
  // Overwrites the copied manifest with an incomplete object. The row expects status 200 with an
  // error in the body, not an HTTP failure.
  broken.write("kavor.manifest.json", "{");
  TempDir lone;
  lone.write("solo.sysml", "package S;\n");
  auto project = std::make_shared<Project>(space.path());
  struct Case {
    std::string name;
    bool analyzer;
    std::function<void(FakeAnalyzer&)> script;
    std::vector<server::QueryParam> query;
    int status;
    std::string body;  // exact; empty: a graph
  };
  const std::string vehicle = space.join("model/vehicle.sysml");
  const Case cases[] = {
      {"no analyser", false, nullptr, {{"file", vehicle}}, 503, R"({"status":"lsp_unavailable"})"},
      {"no manifest", true, nullptr, {{"file", lone.join("solo.sysml")}}, 200, R"({"status":"no_manifest"})"},
      {"a manifest that is not JSON",
       true,
       nullptr,
       {{"file", broken.join("vehicle.sysml")}},
       200,
       R"({"status":"error","message":"parse kavor.manifest.json: invalid JSON at line 1, column 2: syntax error while parsing object key - unexpected end of input; expected string literal"})"},
      {"the analysis fails",
       true,
       [](FakeAnalyzer& a) { a.modelError = platform::Error("server gone"); },
       {{"file", vehicle}},
       502,
       R"({"message":"server gone","status":"analysis_failed"})"},
      {"a file's model", true, nullptr, {{"file", vehicle}}, 200, ""},
      {"no file: the project's first model", true, nullptr, {}, 200, ""},
      {"a file URI", true, nullptr, {{"file", "file://" + vehicle}}, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays null when the row wants no analyser, which is what makes the handler answer 503.
    std::shared_ptr<FakeAnalyzer> fake;
    if (c.analyzer) {
      fake = std::make_shared<FakeAnalyzer>(recordings());
      if (c.script) c.script(*fake);
    }
    // Each row gets its own cache, so none can be answered with a graph that another row stored.
    auto h = ModelGraph(fake, project, std::make_shared<modelGraphCache>());
    server::Response res = get(h, c.query);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
    if (!c.body.empty()) {
      EXPECT_EQ(res.body, c.body + "\n");
      continue;
    }
    auto g = platform::parseJSON(res.body);
    ASSERT_TRUE(g.has_value()) << res.body;
    EXPECT_EQ((*g)["maxDepth"], 1);
    std::vector<std::string> names;
    for (const Json& n : (*g)["nodes"]) names.push_back(n["name"].get<std::string>());
    // Vehicle belongs to the entry package and Engine to an imported one. Finding both shows that
    // the answer covers the whole model, not just the requested file.
    EXPECT_NE(std::find(names.begin(), names.end(), "Engine"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Vehicle"), names.end());
  }
}

TEST(ModelGraphEndpoint, CacheAndDepth) {
  TempDir model;
  copyFixture(model);
  auto fake = std::make_shared<FakeAnalyzer>(recordings());
  // The handler and its cache live through the whole test, so the counts of modelCalls below build
  // on one another.
  auto h = ModelGraph(fake, std::make_shared<Project>(model.path()), std::make_shared<modelGraphCache>());
  const std::string vehicle = model.join("vehicle.sysml");

  server::Response whole = get(h, {{"file", vehicle}});
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_EQ(fake->modelCalls, 1);
  // Unchanged files: served from the cache, the same bytes.
  EXPECT_EQ(get(h, {{"file", vehicle}}).body, whole.body);
  EXPECT_EQ(fake->modelCalls, 1);
  // Depths outside 0..maxDepth-1 are ignored; 0 keeps the entry package's
  // members and drops the imported ones.
  for (const char* depth : {"1", "-1", "x", "", " 1 "}) {
    // The model's depth is 1, so a limit of 1 has nothing to cut. Text that is not a number and
    // negative values are ignored as well, and the body stays byte for byte the same.
    EXPECT_EQ(get(h, {{"file", vehicle}, {"depth", depth}}).body, whole.body) << depth;
  }
  // Blanks around the number are trimmed, so this is a limit of 0.
  auto cut = platform::parseJSON(get(h, {{"file", vehicle}, {"depth", " 0 "}}).body);
  ASSERT_TRUE(cut.has_value());
  // Still the depth of the whole model, not of the part left after the cut.
  EXPECT_EQ((*cut)["maxDepth"], 1);
  std::vector<std::string> names;
  for (const Json& n : (*cut)["nodes"]) names.push_back(n["name"].get<std::string>());
  EXPECT_NE(std::find(names.begin(), names.end(), "Vehicle"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "Engine"), names.end());
  // The cut was made from the stored graph, so it cost no analysis.
  EXPECT_EQ(fake->modelCalls, 1);

  // Touching a file (same bytes) analyses again.
  model.touch("parts.sysml", 5);
  EXPECT_EQ(get(h, {{"file", vehicle}}).body, whole.body);
  EXPECT_EQ(fake->modelCalls, 2);

  // A file without a model: answered with the warning, not kept.
  fake->leaveOut.insert("parts.sysml");
  // A different time gives a new fingerprint. Without it the complete graph already stored would
  // be served, and the missing file would go unnoticed.
  model.touch("parts.sysml", 10);
  for (int round = 0; round < 2; ++round) {
    server::Response partial = get(h, {{"file", vehicle}});
    EXPECT_NE(partial.body.find("model.file_not_analyzed"), std::string::npos) << partial.body;
  }
  // Two analyses came before, and each of the two rounds added one. Had the partial graph been
  // stored, the count would have stopped at 3.
  EXPECT_EQ(fake->modelCalls, 4);
}

// A repeated request is answered from the kept body only while the ledger
// bytes, the cut and the recovery notice are what it was built from.
TEST(ModelGraphEndpoint, KeptAnswersFollowLedgerAndNotice) {
  TempDir model;
  copyFixture(model);
  auto fake = std::make_shared<FakeAnalyzer>(recordings());
  auto h = ModelGraph(fake, std::make_shared<Project>(model.path()), std::make_shared<modelGraphCache>());
  const std::string vehicle = model.join("vehicle.sysml");
  // Returns a different placeholder for an unreadable body, a missing node and a node without an
  // id, so a failed comparison shows which of them happened.
  auto vehicleId = [](const std::string& body) {
    auto j = platform::parseJSON(body);
    if (!j) return std::string("(unreadable)");
    for (const Json& n : (*j)["nodes"]) {
      if (n.value("fqn", "") == "Vehicles::Vehicle") return n.value("elementId", std::string("(none)"));
    }
    return std::string("(no node)");
  };
  const std::string derived = get(h, {{"file", vehicle}}).body;
  ASSERT_NE(vehicleId(derived), "(no node)") << derived;
  // Both bodies exist before the ledger is written, so the handler has earlier answers for the
  // whole graph and for the cut that must not be repeated.
  const std::string cut = get(h, {{"file", vehicle}, {"depth", "0"}}).body;
  ASSERT_NE(cut, derived);

  model.write("kavor.identity.json",
              R"({"version": 1, "elements": [{"id": "e-recorded", "fqn": "Vehicles::Vehicle"}]})" "\n");
  // The first round has to build the answers anew; the second repeats the requests and must not
  // fall back to the earlier bodies.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(vehicleId(get(h, {{"file", vehicle}}).body), "e-recorded") << round;
    EXPECT_EQ(vehicleId(get(h, {{"file", vehicle}, {"depth", "0"}}).body), "e-recorded") << round;
  }
  model.write("kavor.identity.json",
              R"({"version": 1, "elements": [{"id": "e-changed", "fqn": "Vehicles::Vehicle"}]})" "\n");
  EXPECT_EQ(vehicleId(get(h, {{"file", vehicle}}).body), "e-changed");
  // A ledger that cannot be parsed does not fail the request; the graph is still answered, with a
  // notice in it.
  model.write("kavor.identity.json", "{");
  const std::string unreadable = get(h, {{"file", vehicle}}).body;
  EXPECT_NE(unreadable.find("could not be read"), std::string::npos) << unreadable;

  model.mkdir(".kavor/transactions-unresolved/t1");
  // With the ledger gone again, the refused recovery is the one difference from the state at the
  // start.
  std::filesystem::remove(model.join("kavor.identity.json"));
  for (int round = 0; round < 2; ++round) {
    EXPECT_NE(get(h, {{"file", vehicle}}).body.find("workspace.recovery_refused"), std::string::npos) << round;
  }
  std::filesystem::remove_all(model.join(".kavor/transactions-unresolved"));
  // Ledger and notice are both gone, so the answers must equal the first ones byte for byte.
  EXPECT_EQ(get(h, {{"file", vehicle}}).body, derived);
  EXPECT_EQ(get(h, {{"file", vehicle}, {"depth", "0"}}).body, cut);
  // One analysis served the whole test: neither the ledger nor the notice is part of the graph's
  // fingerprint, and both are applied to the stored graph.
  EXPECT_EQ(fake->modelCalls, 1);
}

TEST(ModelGraphEndpoint, ADepthCutReportsNoIdentityOfWhatItLeavesOut) {
  TempDir model;
  copyFixture(model);
  auto fake = std::make_shared<FakeAnalyzer>(recordings());
  auto h = ModelGraph(fake, std::make_shared<Project>(model.path()), std::make_shared<modelGraphCache>());
  const std::string vehicle = model.join("vehicle.sysml");
  // Parts::Engine exists in the model but falls away at depth 0; Parts::Gone exists nowhere in it.
  model.write("kavor.identity.json",
              R"({"version": 1, "elements": [{"id": "e-engine", "fqn": "Parts::Engine"},)"
              R"( {"id": "e-gone", "fqn": "Parts::Gone"}]})" "\n");
  // Puts two facts into one string: whether Engine is in the graph, then the names that the
  // warning lists as unresolved.
  const auto unresolved = [&](const std::string& depth) {
    auto j = platform::parseJSON(get(h, {{"file", vehicle}, {"depth", depth}}).body);
    if (!j) return std::string("(unreadable)");
    bool shown = false;
    for (const Json& n : (*j)["nodes"]) shown = shown || n.value("fqn", "") == "Parts::Engine";
    std::string out = shown ? "shown:" : "cut:";
    for (const Json& w : j->value("warnings", Json::array())) {
      if (w.value("code", "") == "identity.unresolved_element") out += w["details"].value("unresolved", "");
    }
    return out;
  };
  EXPECT_EQ(unresolved(""), "shown:Parts::Gone");
  // Engine is cut here and still not reported. Ledger entries are resolved against the whole
  // model, so the cut does not make an existing element look lost.
  EXPECT_EQ(unresolved("0"), "cut:Parts::Gone");
}

}  // namespace
}  // namespace kavor::handlers
