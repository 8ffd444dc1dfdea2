/*
 * Tests the per-root memory of model censuses and the endpoint that compares the current model
 * with a remembered census and answers the differences as JSON. The first tests drive the ledger,
 * the choice of a baseline and the map from declared names to files directly, with hand-made
 * values. The endpoint tests run the handler over temporary copies of a model and of its recorded
 * analyses. A fake analyser answers from those recordings, so a test that changes an element has
 * to edit model and recording together. Cache and ledger outlive a request, so the order of
 * requests within a test matters.
 */
#include "server/handlers/model_changes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/json.h"
#include "server/handlers/model_revision.h"
#include "support/fake_analyzer.h"
#include "support/files.h"
#include "support/handler_call.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using test::FakeAnalyzer;
using test::TempDir;

// Fills in nothing but the revision. That is enough here, because the ledger tells censuses apart
// by this string.
graph::ModelCensus censusAt(const std::string& revision) {
  graph::ModelCensus c;
  c.Revision = revision;
  return c;
}

// The ledger keeps eight censuses per root and eight roots, and in both cases the oldest goes
// first. Places are counted by entry, not by distinct revision: r0 holds two of the eight places
// because r1 came between, so r7 pushes out the first r0 while the later one still answers for it.
TEST(ChangeLedger, RemembersTheLastEightOfEightRoots) {
  modelLedger ledger;
  EXPECT_FALSE(ledger.latest("/m"));
  EXPECT_FALSE(ledger.recall("/m", "r0"));
  ledger.observe("/m", censusAt("r0"));
  ledger.observe("/m", censusAt("r0"));  // the same revision again: kept once
  ledger.observe("/m", censusAt("r1"));
  ledger.observe("/m", censusAt("r0"));  // an earlier revision returns: remembered again
  EXPECT_EQ(ledger.latest("/m")->Revision, "r0");
  for (int i = 2; i <= 6; ++i) ledger.observe("/m", censusAt("r" + std::to_string(i)));
  // r0 r1 r0 r2 r3 r4 r5 r6: eight.
  EXPECT_TRUE(ledger.recall("/m", "r1"));
  ledger.observe("/m", censusAt("r7"));  // the first r0 goes
  EXPECT_TRUE(ledger.recall("/m", "r1"));
  EXPECT_TRUE(ledger.recall("/m", "r0")) << "r0 came back later";
  ledger.observe("/m", censusAt("r8"));  // r1 goes
  EXPECT_FALSE(ledger.recall("/m", "r1"));
  EXPECT_TRUE(ledger.recall("/m", "r0"));
  EXPECT_TRUE(ledger.recall("/m", "r8"));
  EXPECT_FALSE(ledger.recall("/m", "R8")) << "revisions are recalled byte for byte";

  // Seven new roots join /m, which makes eight and fills the ledger without pushing anything out.
  for (int i = 1; i < 8; ++i) ledger.observe("/root" + std::to_string(i), censusAt("x"));
  EXPECT_TRUE(ledger.latest("/m")) << "eight roots fit";
  // If this were counted as another root, /m would already be gone at the next check.
  ledger.observe("/root1", censusAt("y"));  // a known root does not count again
  EXPECT_TRUE(ledger.latest("/m"));
  ledger.observe("/root8", censusAt("x"));
  EXPECT_FALSE(ledger.latest("/m")) << "the ninth root pushes out the first remembered";
  // The second census of /root1 became its latest, and the arrival of /root8 cost /m its place,
  // not /root1.
  EXPECT_EQ(ledger.latest("/root1")->Revision, "y");
}

// The baseline is the census named by since if it is remembered, otherwise the latest one,
// otherwise the current census itself. In that last case the model is compared with itself, so the
// difference is empty, and a blind spot has to tell the reader that this does not mean
// "unchanged".
TEST(ChangeLedger, Baselines) {
  modelLedger ledger;
  const graph::ModelCensus current = censusAt("now");
  struct Case {
    std::string name, since, status, from;
    std::vector<std::string> blind;
  };
  // Returns the baseline as well, so that a caller can go on to check the text of its blind spots.
  auto check = [&](const Case& c) {
    ledgerBaseline b = resolveLedgerBaseline(ledger, "/m", c.since, current);
    EXPECT_EQ(b.status, c.status) << c.name;
    EXPECT_EQ(b.census.Revision, c.from) << c.name;
    std::vector<std::string> codes;
    for (const graph::BlindSpot& s : b.blind) codes.push_back(s.Code);
    EXPECT_EQ(codes, c.blind) << c.name;
    return b;
  };
  // Nothing has been observed yet in either of these two looks. The second still gets a first-look
  // baseline, which shows that resolving a baseline does not record the current census; observing
  // is a separate step.
  check({"first look, no since", "", "baseline", "now", {"baseline.unavailable"}});
  auto first = check({"first look, since", "r0", "baseline", "now", {"baseline.unavailable"}});
  EXPECT_EQ(first.blind[0].Message,
            "This is the first look at this model in this session, so there is nothing to compare against yet. An "
            "empty list here means \"not yet watching\", not \"nothing changed\".");
  ledger.observe("/m", censusAt("r0"));
  ledger.observe("/m", censusAt("r1"));
  check({"since remembered", "r0", "ok", "r0", {}});
  check({"no since: the latest", "", "ok", "r1", {}});
  auto gap = check({"since forgotten", "0123456789abcdef", "ok", "r1", {"baseline.gap"}});
  // The subject keeps the whole revision, while the message shows its first 12 characters:
  // 0123456789abcdef becomes 0123456789ab.
  EXPECT_EQ(gap.blind[0].Subject, "0123456789abcdef");
  EXPECT_EQ(gap.blind[0].Message,
            "The revision you last saw (0123456789ab) is older than the 8 the engine still remembers, so this "
            "comparison starts from a later state. Anything changed between them is not listed.");
  // R0 differs from the remembered r0 in case alone and is therefore a gap. It is shorter than 12
  // characters, so the message shows it whole; the 32 characters compared reach just past the
  // closing bracket.
  EXPECT_EQ(check({"short since", "R0", "ok", "r1", {"baseline.gap"}}).blind[0].Message.substr(0, 32),
            "The revision you last saw (R0) i");
}

// Each declaration is entered under its qualified name and, where that is unambiguous, under its
// short name. The member Q::Q lies in q2.sysml while package Q lies in q.sysml, so a short name
// that wrongly replaced the package would show up as the wrong file.
TEST(ChangeLedger, FileByName) {
  manifest::ModelIndex index;
  manifest::Package p;
  p.fqn = "P";
  p.file = "p.sysml";
  p.members = {{"Engine", "part def", "P::Engine", "p.sysml", ""}, {"Shared", "part def", "P::Shared", "p.sysml", ""}};
  manifest::Package q;
  q.fqn = "Q";
  q.file = "q.sysml";
  q.members = {{"Shared", "part def", "Q::Shared", "q.sysml", ""}, {"Q", "part def", "Q::Q", "q2.sysml", ""}};
  index.packages = {p, q};
  EXPECT_EQ(fileByFQN(index), (graph::FileByName{{"Engine", "p.sysml"},
                                                  {"P", "p.sysml"},
                                                  {"P::Engine", "p.sysml"},
                                                  {"P::Shared", "p.sysml"},
                                                  {"Q", "q.sysml"},
                                                  {"Q::Q", "q2.sysml"},
                                                  {"Q::Shared", "q.sysml"}}))
      << "Shared, declared in two files, is left out; the short name Q does not replace the package";
}

// ---------------------------------------------------------------------------
// The endpoint, over a copy of the graph model and of its recordings, both
// edited as the test goes.


struct Workspace {
  // The handler works on these same objects, so a test can edit the two folders between requests,
  // count the analyser's calls through fake and look into the ledger directly.
  TempDir model, recordings;
  std::shared_ptr<Project> project;
  std::shared_ptr<FakeAnalyzer> fake;
  std::shared_ptr<modelGraphCache> cache = std::make_shared<modelGraphCache>();
  std::shared_ptr<modelLedger> ledger = std::make_shared<modelLedger>();
  server::Handler handler;

  // Copies the fixtures first, because the project and the fake analyser are built on the copied
  // folders; the edits of a test then never reach the fixtures themselves.
  Workspace() {
    test::copyFixtureFolder("graph-model", model.path());
    test::copyFixtureFolder("graph-model-recordings", recordings.path());
    project = std::make_shared<Project>(model.path());
    fake = std::make_shared<FakeAnalyzer>(recordings.path());
    handler = ModelChanges(fake, project, cache, ledger);
  }

  // Asks about vehicle.sysml with the extra parameters added, and expects a 200 with a JSON body.
  // A body that cannot be parsed comes back as a null value.
  Json changes(std::vector<server::QueryParam> extra = {}) {
    std::vector<server::QueryParam> query = {{"file", model.join("vehicle.sysml")}};
    for (auto& q : extra) query.push_back(q);
    server::Response res = test::callHandler(handler, "GET", query);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
    auto j = platform::parseJSON(res.body);
    return j ? *j : Json();
  }

  // Replaces text in a model file and in its recording alike.
  void replace(const std::string& file, const std::string& from, const std::string& to) {
    // Both copies have to change: the model file gives the model a new revision, and the recording
    // is what the fake analyser answers from. Changing one alone would give a new revision with
    // old elements, or new elements that the cache hides.
    for (auto [dir, name] : {std::pair{&model, file}, std::pair{&recordings, file + ".model.json"}}) {
      std::string text = dir->read(name);
      // The search goes on behind the inserted text, so a replacement that contains the searched
      // word cannot loop forever.
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
      }
      dir->write(name, text);
    }
  }
};

// The codes of the blind spots in the order of the answer, since the tests compare positions too.
std::vector<std::string> codes(const Json& answer) {
  std::vector<std::string> out;
  for (const Json& b : answer["coverage"]["blind"]) out.push_back(b["code"].get<std::string>());
  return out;
}

// Turns each change into one comparable line such as "added element Vehicles::Spare certain". Ids,
// observation time and cause are left out, so answers to different requests can be compared.
std::vector<std::string> records(const Json& answer) {
  std::vector<std::string> out;
  for (const Json& r : answer["records"]) {
    out.push_back(r["kind"].get<std::string>() + " " + r["category"].get<std::string>() + " " +
                  r["fqn"].get<std::string>() + " " + r["confidence"].get<std::string>());
  }
  return out;
}

// Each row breaks one condition of the request and expects its own HTTP status and code. The
// .kerml file and the file outside the project really exist, so those rows are refused for their
// kind and their place, not for being absent.
TEST(ModelChangesEndpoint, Refusals) {
  Workspace w;
  w.model.write("x.kerml", "package X;\n");
  TempDir outside;
  const std::string elsewhere = outside.write("o.sysml", "package O;\n");
  // A model with a file that is listed but cannot be read (a link to
  // nothing), in a project of its own.
  TempDir brokenModel;
  brokenModel.write("kavor.manifest.json", test::readFixture("graph-model/kavor.manifest.json"));
  const std::string broken = brokenModel.write("l.sysml", "package L;\n");
  // A pipe with a model name fails the model revision (a link that leads
  // nowhere is left out of the model instead).
  ASSERT_EQ(::mkfifo(brokenModel.join("pipe.sysml").c_str(), 0600), 0);
  // The pipe gets a project of its own, because inside the workspace model it would make the
  // revision fail for the other rows as well.
  auto brokenProject = std::make_shared<Project>(brokenModel.path());
  const std::string vehicle = w.model.join("vehicle.sysml");
  struct Case {
    std::string name;
    bool analyzer;
    std::function<void(FakeAnalyzer&)> script;
    std::string file;
    int status;
    std::string code;
  } cases[] = {
      {"a .kerml file", true, nullptr, w.model.join("x.kerml"), 400, "invalid_file"},
      {"outside the project", true, nullptr, elsewhere, 403, "outside_project"},
      {"not there", true, nullptr, w.model.join("nope.sysml"), 404, "source_not_found"},
      {"no analyser", false, nullptr, vehicle, 503, "lsp_unavailable"},
      {"no revision", true, nullptr, broken, 500, "model_revision_failed"},
      {"the analysis fails", true, [](FakeAnalyzer& a) { a.modelError = platform::Error("server gone"); }, vehicle,
       502, "analysis_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fake, cache and ledger are new for each row, so a scripted failure cannot leak into the next
    // row and no cached graph can stand in for an analysis. A row without an analyser passes a
    // null pointer to the handler.
    std::shared_ptr<FakeAnalyzer> fake;
    if (c.analyzer) {
      fake = std::make_shared<FakeAnalyzer>(w.recordings.path());
      if (c.script) c.script(*fake);
    }
    auto ledger = std::make_shared<modelLedger>();
    auto h = ModelChanges(fake, c.file == broken ? brokenProject : w.project, std::make_shared<modelGraphCache>(),
                          ledger);
    server::Response res = test::callHandler(h, "GET", {{"file", c.file}});
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
    EXPECT_NE(res.body.find("\"status\":\"" + c.code + "\""), std::string::npos) << res.body;
    if (c.code == "analysis_failed") {
      EXPECT_EQ(res.body, R"({"message":"server gone","status":"analysis_failed"})" "\n");
    }
    EXPECT_FALSE(ledger->latest(w.model.path())) << "a failure leaves the ledger as it was";
  }
}

// A file without a manifest is answered with 200 and an empty comparison rather than an error. The
// body is compared as a whole, so the order of its keys and the final line break count too.
TEST(ModelChangesEndpoint, NoManifest) {
  TempDir lone;
  const std::string solo = lone.write("solo.sysml", "package S;\n");
  auto fake = std::make_shared<FakeAnalyzer>();
  auto h = ModelChanges(fake, std::make_shared<Project>(lone.path()), std::make_shared<modelGraphCache>(),
                        std::make_shared<modelLedger>());
  server::Response res = test::callHandler(h, "GET", {{"file", solo}, {"cause", "gesture"}});
  EXPECT_EQ(res.status, 200);
  auto j = platform::parseJSON(res.body);
  ASSERT_TRUE(j.has_value());
  // The time comes from the clock and cannot be known beforehand, so it is taken out of the answer
  // and put back into the expected text.
  const std::string stamp = (*j)["observedAt"].get<std::string>();
  EXPECT_EQ(res.body,
            R"({"status":"no_manifest","fromRevision":"","toRevision":")" + *currentModelRevision(solo) +
                R"(","observedAt":")" + stamp +
                R"(","cause":"gesture","records":[],"coverage":{"filesScanned":0,"filesTotal":0,"elements":0,"features":0,"relations":0,"views":0,"blind":[{"code":"coverage.no_manifest","message":"This file is open on its own, without a model manifest, so the ledger has no model to compare. Changes are not being tracked."}]}})"
                "\n");
  EXPECT_EQ(fake->fileCalls + fake->modelCalls, 0);
}

// The requests build on each other: the first look records r0, the repeated one compares r0 with
// itself, and the renamed model is compared with r0 because that is the latest census. The last
// two requests name their baseline.
TEST(ModelChangesEndpoint, FirstLookThenChanges) {
  Workspace w;
  Json first = w.changes();
  EXPECT_EQ(first["status"], "baseline");
  EXPECT_EQ(first["fromRevision"], first["toRevision"]);
  EXPECT_TRUE(first["records"].empty());
  EXPECT_EQ(codes(first), (std::vector<std::string>{"baseline.unavailable", "rename.no_stable_identity",
                                                    "granularity.intra_element"}));
  EXPECT_EQ(first["coverage"]["filesScanned"], 3);
  EXPECT_EQ(first["coverage"]["filesTotal"], 3);
  const std::string r0 = first["toRevision"].get<std::string>();

  Json same = w.changes();
  EXPECT_EQ(same["status"], "ok");
  EXPECT_EQ(same["fromRevision"], r0);
  EXPECT_TRUE(same["records"].empty());
  EXPECT_EQ(w.fake->modelCalls, 1) << "the unchanged model comes from the cache";

  w.replace("parts.sysml", "Cylinder", "Piston");
  // The cause is trimmed and put in lower case before it is compared with the known ones, so "
  // Save " is answered as "save".
  Json renamed = w.changes({{"cause", " Save "}});
  EXPECT_EQ(renamed["status"], "ok");
  EXPECT_EQ(renamed["fromRevision"], r0);
  EXPECT_NE(renamed["toRevision"], r0);
  const std::string r1 = renamed["toRevision"].get<std::string>();
  std::vector<std::string> pair;
  Json removed, added, retyped;
  // A rename has no identity of its own to follow, so it appears as a removed and an added element
  // that point at each other by id. The feature typed by the renamed element gives a third record.
  for (const Json& r : renamed["records"]) {
    if (r["category"] == "element" && r["kind"] == "removed") removed = r;
    if (r["category"] == "element" && r["kind"] == "added") added = r;
    if (r["fqn"] == "Parts::Engine::cylinders" && r["kind"] == "retyped") retyped = r;
    EXPECT_EQ(r["observedAt"], renamed["observedAt"]);
    EXPECT_EQ(r["cause"], "save");
  }
  EXPECT_EQ(removed["fqn"], "Parts::Cylinder");
  EXPECT_EQ(added["fqn"], "Parts::Piston");
  EXPECT_EQ(removed["confidence"], "inferred");
  EXPECT_EQ(removed["pairedWith"], added["id"]);
  EXPECT_EQ(added["pairedWith"], removed["id"]);
  EXPECT_TRUE(removed["detail"].get<std::string>().starts_with("possibly renamed to Piston")) << removed;
  EXPECT_EQ(retyped["detail"], "typed by Piston instead of Cylinder");
  EXPECT_TRUE(renamed["observedAt"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(renamed["cause"], "save");

  // Named baselines: the first census is still remembered; an unknown one
  // is a gap that compares with the latest.
  Json sinceFirst = w.changes({{"since", r0}});
  EXPECT_EQ(sinceFirst["fromRevision"], r0);
  // Without since, the renamed model was compared with the latest census, which was r0 then.
  // Naming r0 now has to give the same changes, although r1 has become the latest.
  EXPECT_EQ(records(sinceFirst), records(renamed));
  // The latest census r1 is also the current state, so the comparison is empty and the gap alone
  // warns the reader. "commit" is not a known cause and is answered as "unknown".
  Json gap = w.changes({{"since", "deadbeef"}, {"cause", "commit"}});
  EXPECT_EQ(gap["fromRevision"], r1);
  EXPECT_TRUE(gap["records"].empty());
  EXPECT_EQ(gap["cause"], "unknown");
  EXPECT_EQ(codes(gap)[0], "baseline.gap");
  EXPECT_NE(gap["coverage"]["blind"][0]["message"].get<std::string>().find("(deadbeef)"), std::string::npos);
}

// Nine different texts of one file give nine revisions, numbered 0 to 8. With eight places the
// ledger then holds 1 to 8.
TEST(ModelChangesEndpoint, NineRevisionsForgetTheFirst) {
  Workspace w;
  std::vector<std::string> revisions;
  for (int i = 0; i < 9; ++i) {
    w.model.write("empty.sysml", "// revision " + std::to_string(i) + "\n");
    revisions.push_back(w.changes()["toRevision"].get<std::string>());
  }
  // This request sees revision 8 again. As that is already the latest, it takes no new place and
  // revision 1 is not pushed out by the asking.
  EXPECT_EQ(w.changes({{"since", revisions[1]}})["fromRevision"], revisions[1]);
  Json forgotten = w.changes({{"since", revisions[0]}});
  EXPECT_EQ(forgotten["fromRevision"], revisions[8]);
  EXPECT_EQ(codes(forgotten)[0], "baseline.gap");
}

TEST(ModelChangesEndpoint, AnIncompleteGraphIsNeitherComparedNorRemembered) {
  Workspace w;
  // (1) A complete census A.
  const std::string a = w.changes()["toRevision"].get<std::string>();
  EXPECT_EQ(w.fake->modelCalls, 1);

  // (2) The language server skips one file: a first look that is not kept.
  w.fake->leaveOut.insert("parts.sysml");
  // Gives the model a new revision. Otherwise the complete graph of step (1) would come from the
  // cache and the analyser would not be asked at all.
  w.model.write("empty.sysml", "// touched\n");
  // The second round is the real proof: had the first partial census been remembered, this one
  // would be answered "ok" with a baseline instead of as another first look.
  for (int round = 0; round < 2; ++round) {
    Json partial = w.changes();
    EXPECT_EQ(partial["status"], "baseline");
    EXPECT_EQ(partial["fromRevision"], partial["toRevision"]);
    EXPECT_NE(partial["toRevision"], a);
    EXPECT_TRUE(partial["records"].empty());
    EXPECT_EQ(partial["coverage"]["filesScanned"], 2);
    EXPECT_EQ(partial["coverage"]["filesTotal"], 3);
    EXPECT_EQ(codes(partial), (std::vector<std::string>{"rename.no_stable_identity", "granularity.intra_element",
                                                        "mapper.silent_loss"}));
    EXPECT_NE(partial["coverage"]["blind"][2]["message"].get<std::string>().find("parts.sysml"), std::string::npos);
  }
  // One call for the complete graph and one for each of the two rounds.
  EXPECT_EQ(w.fake->modelCalls, 3) << "an incomplete graph is not cached: each request analyses again";
  EXPECT_EQ(w.ledger->latest(w.model.path())->Revision, a) << "not remembered";

  // (3) One element added in another file, every file analysed: compared
  // with A, exactly that addition.
  w.fake->leaveOut.clear();
  // Inserted before the last closing brace, so the new part becomes a member of the package and is
  // named Vehicles::Spare.
  std::string source = w.model.read("vehicle.sysml");
  source.insert(source.rfind('}'), "    part def Spare;\n");
  w.model.write("vehicle.sysml", source);
  auto vehicle = platform::parseJSON(w.recordings.read("vehicle.sysml.model.json"));
  ASSERT_TRUE(vehicle.has_value());
  Json& members = (*vehicle)["elements"][0]["children"];
  Json spare = Json::object();
  spare["type"] = "part def";
  spare["name"] = "Spare";
  // The range is borrowed from the last recorded member so that the entry has the same shape as
  // its neighbours.
  spare["range"] = members.back()["range"];
  spare["children"] = Json::array();
  spare["attributes"] = Json::object();
  spare["relationships"] = Json::array();
  members.push_back(spare);
  w.recordings.write("vehicle.sysml.model.json", platform::writeJSON(*vehicle));
  Json after = w.changes();
  EXPECT_EQ(after["status"], "ok");
  EXPECT_EQ(after["fromRevision"], a);
  // The comment written into empty.sysml changed the revision too, but it declares nothing and so
  // gives no record.
  EXPECT_EQ(records(after), (std::vector<std::string>{"added element Vehicles::Spare certain"}));
}

}  // namespace
}  // namespace kavor::handlers
