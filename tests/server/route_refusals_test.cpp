// Every mounted route refuses in one shape: the HTTP status, then one JSON
// object with "message" (left out when empty) before "status", and a
// newline; a path in the message reaches the client only as "<path>".
#include <algorithm>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/json.h"
#include "server/handlers/source_edits.h"
#include "server/router.h"
#include "support/fake_analyzer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::server {
namespace {

TEST(RouteRefusals, OneShapeForEveryRoute) {
  test::TempDir model, outside;
  model.write("demo/kavor.manifest.json",
              R"({"modelName":"Demo","version":"1.0.0","rootFile":"vehicle.sysml","entryPackage":"Demo"})");
  const std::string vehicle = model.write("demo/vehicle.sysml", "package Demo;\n");
  const std::string stray = outside.write("stray.sysml", "package Stray;\n");
  // Files a hostile request names to be read as models: a secret that is no
  // model, a device, a pipe and a folder behind model names, and a model
  // file past the cap (sparse: no disk is spent).
  const std::string secret = outside.write("secret.txt", "root:x:0:0:secret\n");
  const std::string device = outside.join("zero.sysml");
  ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
  const std::string pipe = outside.join("pipe.sysml");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string folder = outside.mkdir("folder.kerml");
  const std::string huge = outside.write("huge.SysML", "");
  ASSERT_EQ(::truncate(huge.c_str(), (32 << 20) + 1), 0);
  const std::string notRegular = R"({"message":"open \u003cpath\u003e: not a regular file","status":"invalid_file"})";

  Shared shared;
  auto analyzer = std::make_shared<test::FakeAnalyzer>();
  analyzer->fileError = platform::Error("open " + vehicle + ": input/output error");
  shared.analyzer = analyzer;
  shared.workspace = std::make_shared<handlers::WorkspaceTransactionCoordinator>();
  shared.coordinator = shared.workspace;
  shared.activeProject = std::make_shared<handlers::Project>(model.path());
  shared.startupProject = std::make_shared<handlers::Project>(model.path());
  Handler router = makeRouter(shared, engineRoutes(), [](Request&, Response& res) { res.status = 418; });

  const std::string outsideMessage =
      "source is outside the active project \u2014 the active project is \\u003cpath\\u003e and this file is "
      "\\u003cpath\\u003e";
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::vector<QueryParam> query;
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"graph without a file", "GET", "/api/graph", {}, "", 400, R"({"status":"missing_file"})"},
      {"graph of another scheme", "GET", "/api/graph", {{"file", "http://x/a.sysml"}}, "", 400,
       R"({"message":"unsupported target scheme \"http\"","status":"invalid_file"})"},
      {"graph of a file that is no model", "GET", "/api/graph", {{"file", secret}}, "", 400,
       R"({"message":"only .sysml and .kerml model files can be read","status":"invalid_file"})"},
      {"graph of a file URI that is no model", "GET", "/api/graph", {{"file", "file://" + secret}}, "", 400,
       R"({"message":"only .sysml and .kerml model files can be read","status":"invalid_file"})"},
      {"graph of a device behind a model name", "GET", "/api/graph", {{"file", device}}, "", 400, notRegular},
      {"graph of a pipe behind a model name", "GET", "/api/graph", {{"file", pipe}}, "", 400, notRegular},
      {"graph of a folder behind a model name", "GET", "/api/graph", {{"file", folder}}, "", 400, notRegular},
      {"graph of a model file past the cap", "GET", "/api/graph", {{"file", huge}}, "", 400,
       R"({"message":"open \u003cpath\u003e: larger than the 32 MiB model file cap","status":"invalid_file"})"},
      {"graph of a path cut by NUL", "GET", "/api/graph", {{"file", vehicle + std::string("\0.txt", 5)}}, "", 400,
       R"({"message":"the file name holds a control character","status":"invalid_file"})"},
      {"graph of a file URI with an encoded NUL", "GET", "/api/graph", {{"file", "file://" + vehicle + "%00.txt"}},
       "", 400, R"({"message":"the file name holds a control character","status":"invalid_file"})"},
      {"graph of a path with a line feed", "GET", "/api/graph", {{"file", vehicle + "\n"}}, "", 400,
       R"({"message":"the file name holds a control character","status":"invalid_file"})"},
      {"graph whose scheme is 70 KB", "GET", "/api/graph", {{"file", std::string(70000, 's') + ":x"}}, "", 400,
       R"({"message":"unsupported target scheme \")" + std::string(40, 's') +
           "\u2026" R"(\"","status":"invalid_file"})"},
      {"edit naming a path cut by NUL", "POST", "/api/model/edit", {},
       R"({"file":")" + vehicle + R"(\u0000.txt"})", 400,
       R"({"message":"a valid file is required","status":"invalid_file"})"},
      {"edit whose text is not UTF-8", "POST", "/api/model/edit", {},
       R"({"file":")" + vehicle + R"(","edits":[{"newText":")" + "\xff\xfe" + R"(","expectedText":""}]})", 400,
       R"({"message":"the request is not valid UTF-8; nothing was written","status":"invalid_request"})"},
      {"manifest of a folder outside the project", "POST", "/api/manifest", {},
       R"({"dir":")" + outside.path() + R"("})", 403,
       R"({"message":"Unsupported, not a tool failure: that folder is outside the open project; nothing was written.","status":"outside_project"})"},
      {"graph whose analysis fails", "GET", "/api/graph", {{"file", vehicle}}, "", 502,
       R"({"message":"open \u003cpath\u003e: input/output error","status":"analysis_failed"})"},
      {"source revision outside the project", "GET", "/api/model/source-revision", {{"file", stray}}, "", 403,
       R"({"message":")" + outsideMessage + R"(","status":"outside_project"})"},
      {"edit outside the project", "POST", "/api/model/edit", {}, R"({"file":")" + stray + R"("})", 403,
       R"({"message":")" + outsideMessage + R"(","status":"outside_project"})"},
      {"edit that is not JSON", "POST", "/api/model/edit", {}, "{", 400,
       R"({"message":"invalid JSON body","status":"invalid_request"})"},
      {"edit of a changed source", "POST", "/api/model/edit", {},
       R"({"file":")" + vehicle +
           R"(","expectedSha256":"0","edits":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"newText":"x","expectedText":""}]})",
       409, R"({"message":"the source changed since it was loaded","status":"source_conflict"})"},
      {"undo outside the project", "POST", "/api/model/history/undo", {}, R"({"file":")" + stray + R"("})", 403,
       R"({"message":")" + outsideMessage + R"(","status":"outside_project"})"},
      {"redo without a step", "POST", "/api/model/history/redo", {},
       R"({"file":")" + vehicle + R"(","expectedSha256":")" + handlers::sourceDigest("package Demo;\n") + R"("})",
       409, R"({"message":"no source history step is available","status":"history_empty"})"},
      {"re-point to a missing folder", "POST", "/api/project", {}, R"({"path":")" + outside.join("absent") + R"("})",
       400, R"({"message":"stat \u003cpath\u003e: no such file or directory","status":"invalid_path"})"},
      {"manifest body that is not JSON", "POST", "/api/manifest", {}, "[", 400,
       R"({"message":"invalid JSON body","status":"invalid_request"})"},
      {"client log that is not JSON", "POST", "/api/client-log", {}, "{", 400,
       R"({"message":"invalid JSON body","status":"invalid_request"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    Request req;
    req.method = c.method;
    req.path = c.path;
    req.query = c.query;
    req.body = c.body;
    req.headers.set("Origin", "http://127.0.0.1:8080");
    Response res;
    router(req, res);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.answer + "\n");
    EXPECT_EQ(res.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(res.body.find("secret"), std::string::npos) << "a file outside the model reached the answer";
    auto parsed = platform::parseJSON(res.body);
    ASSERT_TRUE(parsed && parsed->is_object()) << res.body;
    std::vector<std::string> keys;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
    EXPECT_TRUE(keys == std::vector<std::string>{"status"} || keys == (std::vector<std::string>{"message", "status"}))
        << res.body;
    EXPECT_EQ(res.body.find(model.path()), std::string::npos) << "a path reached the answer";
    EXPECT_EQ(res.body.find(outside.path()), std::string::npos) << "a path reached the answer";
  }
}


// A method a path is not registered for is refused by the router in the same
// JSON shape as every other refusal, naming each registered method in an
// "Allow" field, for every row of the route table.
TEST(RouteRefusals, WrongMethodIsRefusedWithJSONAndAllowOnEveryRow) {
  test::TempDir model;
  Shared shared;
  shared.analyzer = std::make_shared<test::FakeAnalyzer>();
  shared.workspace = std::make_shared<handlers::WorkspaceTransactionCoordinator>();
  shared.coordinator = shared.workspace;
  shared.activeProject = std::make_shared<handlers::Project>(model.path());
  shared.startupProject = std::make_shared<handlers::Project>(model.path());
  const std::vector<Route> table = engineRoutes();
  Handler router = makeRouter(shared, table, [](Request&, Response& res) { res.status = 418; });

  std::vector<std::pair<std::string, std::vector<std::string>>> paths;  // pattern, its methods in order
  for (const Route& r : table) {
    auto it = std::find_if(paths.begin(), paths.end(), [&](const auto& p) { return p.first == r.pattern; });
    if (it == paths.end()) {
      paths.push_back({r.pattern, {r.method}});
    } else {
      it->second.push_back(r.method);
    }
  }
  ASSERT_FALSE(paths.empty());
  for (const auto& [pattern, methods] : paths) {
    std::string path = pattern;
    for (std::string param : {"{projectId}", "{elementId}"}) {
      if (size_t at = path.find(param); at != std::string::npos) path.replace(at, param.size(), "x");
    }
    std::vector<std::string> wrong = {"PUT", "DELETE", "PATCH"};
    if (std::find(methods.begin(), methods.end(), "POST") == methods.end()) wrong.push_back("POST");
    for (const std::string& method : wrong) {
      SCOPED_TRACE(method + " " + path);
      Request req;
      req.method = method;
      req.path = path;
      Response res;
      router(req, res);
      EXPECT_EQ(res.status, 405);
      EXPECT_EQ(res.body, "{\"status\":\"method_not_allowed\"}\n");
      EXPECT_EQ(res.headers.get("Content-Type"), "application/json");
      EXPECT_EQ(res.headers.values("Allow"), methods);
    }
  }
}

}  // namespace
}  // namespace kavor::server
