#include "server/handlers/session.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "server/handlers/model_layout.h"
#include "support/handler_call.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::TempDir;

TEST(SessionSidecarPath, BesideTheManifestOrTheFile) {
  TempDir dir;
  dir.write("m/kavor.manifest.json", R"({"modelName":"Drone Model","version":"1","rootFile":"a.sysml"})");
  std::string inModel = dir.write("m/sub/a.sysml", "");
  EXPECT_EQ(sessionSidecarPath(inModel), dir.join("m/Drone_Model.dizudururazi"));
  EXPECT_EQ(sessionSidecarPath(dir.write("loose/drone.sysml", "")), dir.join("loose/drone.dizudururazi"));
  EXPECT_EQ(sessionSidecarPath(dir.write("loose/lib.kerml", "")), dir.join("loose/lib.dizudururazi"));
  // Only the exact extensions are replaced.
  EXPECT_EQ(sessionSidecarPath(dir.write("loose/old.SysML", "")), dir.join("loose/old.SysML.dizudururazi"));
}

TEST(SessionSidecarText, KeepsEveryTokenAndLaysOutByTwoBlanks) {
  struct Case {
    std::string raw;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"a": [1, 2]})", "{\n  \"a\": [\n    1,\n    2\n  ]\n}"},
      {R"( {"n":1.50,"e":"\u00e9","x":{},"y":[],"s":"a, b: {c}"} )",
       "{\n  \"n\": 1.50,\n  \"e\": \"\\u00e9\",\n  \"x\": {},\n  \"y\": [],\n  \"s\": \"a, b: {c}\"\n}"},
      {R"({"z":1,"a":2})", "{\n  \"z\": 1,\n  \"a\": 2\n}"},
      {R"("")", R"("")"},
      {"<b>&", ""},
      {R"("<b>&")", R"("<b>&")"},
      {"1e3", "1e3"},
  };
  for (const Case& c : cases) {
    auto got = sessionSidecarText(c.raw);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.raw;
      continue;
    }
    ASSERT_TRUE(got) << c.raw << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.raw;
  }
}

class SessionEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("demo/kavor.manifest.json",
               R"({"modelName":"Demo","version":"1.0.0","rootFile":"vehicle.sysml","entryPackage":"Demo"})");
    file = root.write("demo/vehicle.sysml", "package Demo;\n");
    project = std::make_shared<Project>(root.path());
    sidecar = root.join("demo/Demo.dizudururazi");
  }
  server::Response save(const std::string& body) { return test::callHandler(SaveSession(project), "POST", {}, body); }
  server::Response get() { return test::callHandler(Session(), "GET", {{"file", file}}); }
  std::string stored() { return platform::readFile(sidecar).value_or("<missing>"); }

  TempDir root;
  std::string file, sidecar;
  std::shared_ptr<Project> project;
};

TEST_F(SessionEndpoints, SavesReadsAndDeletes) {
  test::LogCapture log;
  auto res = save(R"({"uri":")" + file + R"(","session":{"a":[1,2]}})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(res.body, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(stored(), "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(stored().size(), 29u);
  EXPECT_NE(log.text().find("[audit] wrote session sidecar (29 bytes): " + sidecar), std::string::npos) << log.text();

  auto read = get();
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(read.body, "{\"status\":\"ok\",\"session\":{\"a\":[1,2]}}\n");

  ASSERT_EQ(save(R"({"uri":")" + file + R"(","session":{"p":1.50,"q":"\u00e9"}})").status, 200);
  EXPECT_EQ(stored(), "{\n  \"p\": 1.50,\n  \"q\": \"\\u00e9\"\n}");
  ASSERT_EQ(save(R"({"uri":")" + file + R"(","session":""})").status, 200);
  EXPECT_EQ(stored(), "\"\"");

  ASSERT_EQ(save(R"({"uri":")" + file + R"(","session":null})").status, 200);
  EXPECT_FALSE(std::filesystem::exists(sidecar));
  EXPECT_EQ(get().body, "{\"session\":null,\"status\":\"ok\"}\n");
  ASSERT_EQ(save(R"({"uri":")" + file + R"("})").status, 200);
}

TEST_F(SessionEndpoints, AStoredSessionIsWrittenByTheJSONWriter) {
  // Stored text the page would take for markup comes back escaped; number
  // text and escapes stay as stored.
  struct Case {
    std::string stored;
    std::string body;
  };
  const std::vector<Case> cases = {
      {R"({"note":"</script><script>alert(1)</script>"})",
       R"({"status":"ok","session":{"note":"\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e"}})"},
      {R"(["a & b", 1.50, "\u00e9"])", R"({"status":"ok","session":["a \u0026 b",1.50,"\u00e9"]})"},
      {"  \"<>\"\n", R"({"status":"ok","session":"\u003c\u003e"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    root.write("demo/Demo.dizudururazi", c.stored);
    auto res = get();
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, c.body + "\n");
    EXPECT_EQ(stored(), c.stored) << "reading leaves the sidecar alone";
  }
}

TEST_F(SessionEndpoints, AnUnreadableSessionReadsAsNullAndStays) {
  root.write("demo/Demo.dizudururazi", "{x");
  EXPECT_EQ(get().body, "{\"session\":null,\"status\":\"ok\"}\n");
  EXPECT_EQ(stored(), "{x");
}

TEST_F(SessionEndpoints, Refusals) {
  TempDir outside;
  std::string o = outside.write("o.sysml", "package O;\n");
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", 400, "invalid_request"},
      {"not an object", "[]", 400, "invalid_request"},
      {"uri not a text", R"({"uri":1,"session":1})", 400, "invalid_request"},
      {"outside the project", R"({"uri":")" + o + R"(","session":{"a":1}})", 403, "outside_project"},
      {"no file", R"({"session":{"a":1}})", 400, "invalid_file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = save(c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_NE(res.body.find("\"status\":\"" + c.code + "\""), std::string::npos) << res.body;
  }
  EXPECT_FALSE(std::filesystem::exists(outside.join("o.dizudururazi")));
  EXPECT_FALSE(std::filesystem::exists(sidecar));
  auto missing = test::callHandler(Session(), "GET", {});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "{\"status\":\"missing_file\"}\n");
  // Only a model file has a session: the sidecar beside any other file is
  // never read.
  outside.write("notes.txt.dizudururazi", R"({"secret":1})");
  for (const std::string& notModel : {outside.write("notes.txt", "x"), std::string("/etc/passwd")}) {
    auto refused = test::callHandler(Session(), "GET", {{"file", notModel}});
    EXPECT_EQ(refused.status, 400) << notModel;
    EXPECT_NE(refused.body.find("\"status\":\"invalid_file\""), std::string::npos) << refused.body;
  }
}

}  // namespace
}  // namespace kavor::handlers
