/*
 * Runs the handlers that create, change and read a model's manifest against real folders, and
 * compares the JSON reply with what is left on disk. The fixture gives each test a new temporary
 * project with one package in a sub-folder and no manifest yet, and call() turns a method, body
 * and query into a parsed Reply. State passes between calls through kavor.manifest.json, so order
 * matters inside a test: a create has to write the file before its home is changed. A failure may
 * still answer 200, so the status member of the body is checked beside the HTTP status.
 */
#include "server/handlers/manifest_endpoints.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "atomicfile/lock.h"
#include "platform/json.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using platform::Json;
using test::TempDir;

struct Reply {
  int status = 0;
  Json body;
};

// Holds error replies to the same form as successes: JSON content type, a trailing newline and a
// body that parses. The checks are EXPECT and not ASSERT because ASSERT needs a function returning
// void; an unreadable body therefore comes back as a null Json.
Reply call(const server::Handler& h, std::string method, std::string body = "",
           std::vector<server::QueryParam> query = {}) {
  server::Request req;
  req.method = std::move(method);
  req.body = std::move(body);
  req.query = std::move(query);
  server::Response res;
  h(req, res);
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_TRUE(res.body.ends_with("\n"));
  auto parsed = platform::parseJSON(res.body);
  EXPECT_TRUE(parsed) << res.body;
  return Reply{res.status, parsed ? *parsed : Json()};
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The path goes through the JSON writer so that it is escaped, while extra is raw member text put
// in before the closing brace: dir "/p" with "clearHome":true gives {"dir":"/p","clearHome":true}.
// This relies on writeJSON ending in that brace.
std::string dirBody(const std::string& dir, const std::string& extra = "") {
  Json j = Json::object();
  j["dir"] = dir;
  std::string text = platform::writeJSON(j);
  if (!extra.empty()) text = text.substr(0, text.size() - 1) + "," + extra + "}";
  return text;
}

class ManifestEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.write("project/plant/pump.sysml", "package Plant { part def Pump; }\n");
    root = tmp.join("project");
    plant = tmp.join("project/plant");
    project = std::make_shared<Project>(root);
  }
  // Declared first, so it is destroyed last, after the project that points into it.
  TempDir tmp;
  test::LogCapture log;
  std::string root, plant;
  std::shared_ptr<Project> project;
};

TEST_F(ManifestEndpoints, CreateThenChangeHome) {
  server::Handler create = CreateManifest(project);
  Reply r = call(create, "POST", dirBody(plant));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["status"], "ok");
  EXPECT_EQ(r.body["root"], plant);
  // The request names only the folder, so the values are derived: modelName from the last part of
  // the path, entryPackage and rootFile from the one package found there.
  EXPECT_EQ(platform::writeJSON(r.body["manifest"]),
            R"({"modelName":"plant","version":"0.1","entryPackage":"Plant","rootFile":"pump.sysml"})");
  const Json& pkg = r.body["index"]["packages"][0];
  EXPECT_EQ(pkg["fqn"], "Plant");
  EXPECT_EQ(pkg["isEntry"], true);
  EXPECT_EQ(pkg["reachable"], true);
  EXPECT_EQ(pkg["order"], 0);
  EXPECT_EQ(pkg["members"][0]["qualifiedName"], "Plant::Pump");
  EXPECT_EQ(pkg["members"][0]["kind"], "part def");
  EXPECT_EQ(platform::writeJSON(r.body["index"]["files"]), R"(["pump.sysml"])");
  EXPECT_EQ(platform::writeJSON(r.body["index"]["warnings"]), "[]");
  // The file is indented where the reply is compact, so its text is compared on its own. It is
  // also kept to show that the second create leaves it as it was.
  const std::string written = tmp.read("project/plant/kavor.manifest.json");
  EXPECT_EQ(written,
            "{\n  \"modelName\": \"plant\",\n  \"version\": \"0.1\",\n  \"entryPackage\": \"Plant\",\n  \"rootFile\": "
            "\"pump.sysml\"\n}\n");

  r = call(create, "POST", dirBody(plant));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["status"], "error");
  EXPECT_EQ(r.body["message"], "a manifest already exists in this folder");
  EXPECT_EQ(tmp.read("project/plant/kavor.manifest.json"), written);

  // The steps share one manifest and run in order, each starting from what the one before wrote.
  // The two clearing steps prove something only because a home was stored just before them.
  struct Step {
    const char* name;
    std::string extra;
    std::string wantHome;  // "" when no home is stored
    // With nullptr the warnings are not looked at, which is weaker than expecting none.
    const char* wantWarning;
  };
  const Step steps[] = {
      {"subject gets the default lens", R"("home":{"subject":"Plant::Pump"})",
       R"({"subject":"Plant::Pump","lens":"structure"})", nullptr},
      {"clear", R"("clearHome":true)", "", nullptr},
      {"home wins over clearHome", R"("home":{"rendering":"x"},"clearHome":true)", R"({"rendering":"x"})",
       "must be under Rendering/"},
      {"an empty home object clears", R"("home":{})", "", nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    r = call(create, "POST", dirBody(plant, s.extra));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body["status"], "ok") << r.body.dump();
    const Json& manifest = r.body["manifest"];
    if (s.wantHome.empty()) {
      EXPECT_FALSE(manifest.contains("home"));
      // The file is read as well, since a reply without a home would not show that the stored one
      // is gone.
      EXPECT_EQ(tmp.read("project/plant/kavor.manifest.json").find("\"home\""), std::string::npos);
    } else {
      EXPECT_EQ(platform::writeJSON(manifest["home"]), s.wantHome);
    }
    const std::string warnings = platform::writeJSON(r.body["index"]["warnings"]);
    if (s.wantWarning) {
      EXPECT_NE(warnings.find(s.wantWarning), std::string::npos) << warnings;
    }
  }
  // The last step cleared the home, so it is set again, this time to see it in the index, also
  // with the default lens filled in.
  r = call(create, "POST", dirBody(plant, R"("home":{"subject":"Plant::Pump"})"));
  EXPECT_EQ(platform::writeJSON(r.body["index"]["home"]), R"({"subject":"Plant::Pump","lens":"structure"})");
}

TEST_F(ManifestEndpoints, CreateRefusals) {
  server::Handler create = CreateManifest(project);
  TempDir outside;
  outside.write("m/x.sysml", "package X { }");
  // The link's own path lies under the project, so comparing path text would let it through; only
  // resolving it shows that it leads out. Without the link the case would try a missing folder
  // instead, hence ASSERT.
  ASSERT_EQ(::symlink(outside.join("m").c_str(), tmp.join("project/link").c_str()), 0);
  const std::string outsideMessage =
      "Unsupported, not a tool failure: that folder is outside the open project; nothing was written.";
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string wantStatus;
    std::string wantRoot;
    std::string wantMessage;
  };
  const Case cases[] = {
      {"not JSON", "nope", 400, "invalid_request", "", "invalid JSON body"},
      {"wrong type", R"({"dir":3})", 400, "invalid_request", "", "invalid JSON body"},
      // A refusal, not a success: a 4xx status, and the folder asked for is
      // not echoed back.
      {"outside the project", dirBody(outside.join("m")), 403, "outside_project", "", outsideMessage},
      {"home outside the project", dirBody(outside.join("m"), R"("clearHome":true)"), 403, "outside_project", "",
       outsideMessage},
      {"relative climb out", dirBody("../../.."), 403, "outside_project", "", outsideMessage},
      {"a link out of the project", dirBody(tmp.join("project/link")), 403, "outside_project", "", outsideMessage},
      {"clearHome without a manifest above", dirBody(plant, R"("clearHome":true)"), 200, "no_manifest", plant, ""},
      {"no packages", dirBody(tmp.mkdir("project/empty")), 200, "error", tmp.join("project/empty"),
       "no SysML packages found under \"empty\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = call(create, "POST", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body["status"], c.wantStatus);
    // value() falls back to "", so an absent member and an empty one both match an expected "".
    EXPECT_EQ(r.body.value("root", ""), c.wantRoot);
    EXPECT_EQ(r.body.value("message", ""), c.wantMessage);
  }
  EXPECT_FALSE(exists(outside.join("m/kavor.manifest.json")));
  EXPECT_EQ(call(create, "GET").status, 405);
}

TEST_F(ManifestEndpoints, EmptyBodyCreatesInTheProjectRoot) {
  TempDir other;
  other.write("Plant/a.sysml", "package A { }");
  // The model name comes from the folder name, so the project is opened on a folder named here
  // rather than on the temporary one.
  auto p = std::make_shared<Project>(other.join("Plant"));
  Reply r = call(CreateManifest(p), "POST", "");
  EXPECT_EQ(r.body["status"], "ok");
  EXPECT_EQ(r.body["manifest"]["modelName"], "Plant");
  EXPECT_TRUE(exists(other.join("Plant/kavor.manifest.json")));
}

TEST_F(ManifestEndpoints, ReadCases) {
  // b is written before a, yet the case without a file expects a, so the order of creation does
  // not decide which model comes first.
  tmp.write("project/b/kavor.manifest.json", R"({"modelName":"B","version":"1","rootFile":"b.sysml"})");
  tmp.write("project/a/kavor.manifest.json", R"({"modelName":"A","version":"1","rootFile":"a.sysml"})");
  tmp.write("project/a/a.sysml", "package A { }");
  tmp.write("project/broken/kavor.manifest.json", R"({"modelName":"X"})");
  tmp.write("project/broken/x.sysml", "");
  TempDir outside;
  outside.write("kavor.manifest.json", R"({"modelName":"O","version":"1","rootFile":"o.sysml"})");
  outside.write("o.sysml", "package O { }");

  server::Handler get = ModelManifest(project);
  struct Case {
    const char* name;
    std::string file;  // "" for no argument
    std::string wantStatus;
    std::string wantRoot;
  };
  const Case cases[] = {
      {"no file: first model sub-folder", "", "ok", tmp.join("project/a")},
      {"file inside a model", tmp.join("project/a/a.sysml"), "ok", tmp.join("project/a")},
      {"file URI", "file://" + tmp.join("project/a/a.sysml"), "ok", tmp.join("project/a")},
      {"file below the root without a manifest above", tmp.join("project/plant/pump.sysml"), "no_manifest", root},
      {"file outside the project", outside.join("o.sysml"), "no_manifest", root},
      {"manifest that does not load", tmp.join("project/broken/x.sysml"), "error", tmp.join("project/broken")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<server::QueryParam> query;
    // The padding checks that the handler trims the argument before using it as a path or URI.
    if (!c.file.empty()) query.push_back({"file", "  " + c.file + " "});
    Reply r = call(get, "GET", "", query);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body["status"], c.wantStatus) << r.body.dump();
    EXPECT_EQ(r.body["root"], c.wantRoot);
    if (c.wantStatus == "ok") {
      EXPECT_TRUE(r.body.contains("manifest") && r.body.contains("index"));
      EXPECT_FALSE(r.body.contains("message"));
    }
    if (c.wantStatus == "error") {
      EXPECT_EQ(r.body["message"], "manifest \"kavor.manifest.json\": version is required");
    }
  }
  EXPECT_EQ(call(get, "POST").status, 405);
  // Only a model file names a model, as for the graph; nothing else is
  // looked at.
  for (const std::string& notModel : {outside.write("notes.txt", "x"), std::string("/etc/shadow"),
                                      std::string("/dev/zero")}) {
    SCOPED_TRACE(notModel);
    // Reading /dev/zero never comes to an end, so a handler that read the content before judging
    // the name would hang here.
    Reply r = call(get, "GET", "", {{"file", notModel}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["status"], "invalid_file") << r.body.dump();
  }
}

TEST_F(ManifestEndpoints, AFolderNameHoldingAControlCharacterIsRefused) {
  Reply r = call(CreateManifest(project), "POST", R"({"dir":")" + plant + R"(\u0000x"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["status"], "invalid_directory") << r.body.dump();
  struct stat st {};
  EXPECT_NE(::stat(tmp.join("project/plant/kavor.manifest.json").c_str(), &st), 0);
}

TEST_F(ManifestEndpoints, HomeChangeWaitsForTheModelLock) {
  ASSERT_EQ(call(CreateManifest(project), "POST", dirBody(plant)).body["status"], "ok");
  const std::string before = tmp.read("project/plant/kavor.manifest.json");
  // Lock gives back a callable that releases the lock. It has to be called before the join below,
  // because the waiting thread cannot finish until then.
  auto held = atomicfile::Lock(platform::Context(), atomicfile::modelLockPath(plant));
  ASSERT_TRUE(held);

  // With the bound shortened, the change gives up and writes nothing.
  Reply r = call(CreateManifest(project, std::chrono::milliseconds(50)), "POST",
                 dirBody(plant, R"("home":{"subject":"Plant::Pump"})"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["status"], "error");
  EXPECT_EQ(r.body["root"], plant);
  EXPECT_FALSE(r.body.value("message", "").empty());
  EXPECT_EQ(tmp.read("project/plant/kavor.manifest.json"), before);

  // With the full bound it waits for the holder and then writes.
  std::atomic<bool> done{false};
  // Written by the thread and read only after join, so it needs no lock; done is atomic because it
  // is read while the thread may still be running.
  Reply later;
  std::thread t([&] {
    later = call(CreateManifest(project), "POST", dirBody(plant, R"("home":{"subject":"Plant::Pump"})"));
    done = true;
  });
  // Gives the thread time to reach the lock. If it starts late, done is still false, so a slow
  // machine does not fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done) << "the home change went ahead while the lock was held";
  EXPECT_EQ(tmp.read("project/plant/kavor.manifest.json"), before);
  (*held)();
  t.join();
  EXPECT_EQ(later.body["status"], "ok");
  EXPECT_EQ(later.body["manifest"]["home"]["subject"], "Plant::Pump");
}

}  // namespace
}  // namespace kavor::handlers
