#include "server/handlers/diagnostics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/json.h"
#include "support/handler_call.h"
#include "support/checking_analyzer.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using test::CheckingAnalyzer;
using test::ResidentCheckingAnalyzer;
using test::TempDir;

// A two-file model and a lone file, with verdicts marked in their text.
struct Fixture {
  TempDir model;
  TempDir lone;
  TempDir tmp;  // the system's temporary folder while a test runs
  test::EnvVar tmpdir{"TMPDIR", tmp.path()};
  Fixture() {
    model.write("kavor.manifest.json",
                R"({"modelName":"M","version":"1.0.0","entryPackage":"A","rootFile":"a.sysml"})");
    model.write("a.sysml", "package A {\n  part def X; // !warning\n}\n");
    model.write("sub/b.sysml", "package B;\n");
    lone.write("lone.sysml", "package L; // !hint\n");
  }
  // `text` with $M and $L replaced by the folders.
  std::string expand(std::string text) const {
    for (auto [key, value] : {std::pair<std::string, std::string>{"$M", model.path()}, {"$L", lone.path()}}) {
      for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
      }
    }
    return text;
  }
  bool stagesLeft() const { return !fs::is_empty(tmp.path()); }
};

using test::callHandler;

// The parts of a verdict the rows compare: scope, root, summary, problem
// files, and each entry as "relativePath path uri? count".
Json shape(const std::string &body) {
  auto parsed = platform::parseJSON(body);
  EXPECT_TRUE(parsed.has_value()) << body;
  if (!parsed) return Json();
  Json j = *parsed;
  Json out = Json::object();
  for (const char *key : {"valid", "scope", "root", "summary", "problemFiles"}) {
    if (j.contains(key)) out[key] = j[key];
  }
  if (j.contains("files")) {
    Json files = Json::array();
    for (const Json &e : j["files"]) {
      std::string row = e["relativePath"].get<std::string>() + " " + e["path"].get<std::string>() + " " +
                        (e.contains("uri") ? "uri " : "") + std::to_string(e["diagnostics"].size());
      files.push_back(row);
    }
    out["files"] = files;
  }
  return out;
}

enum class Kind { none, plain, resident, busy, failing };

std::shared_ptr<CheckingAnalyzer> make(Kind kind) {
  std::shared_ptr<CheckingAnalyzer> a;
  switch (kind) {
    case Kind::none:
      return nullptr;
    case Kind::plain:
      a = std::make_shared<CheckingAnalyzer>();
      break;
    case Kind::resident:
      a = std::make_shared<ResidentCheckingAnalyzer>();
      break;
    case Kind::busy:
      a = std::make_shared<ResidentCheckingAnalyzer>();
      a->answerBusy(true);
      break;
    case Kind::failing:
      a = std::make_shared<ResidentCheckingAnalyzer>();
      a->failWith("the language server stopped");
      break;
  }
  return a;
}

TEST(DiagnosticsEndpoints, Refusals) {
  Fixture f;
  auto project = std::make_shared<Project>(f.model.path());
  struct Case {
    std::string name;
    Kind kind;
    bool validate;
    std::vector<server::QueryParam> query;
    std::string body;
    int status;
    std::string answer;
  };
  const std::string a = f.model.join("a.sysml");
  const Case cases[] = {
      {"diagnostics without analyser", Kind::none, false, {{"file", a}}, "", 503, R"({"status":"lsp_unavailable"})"},
      {"validate without analyser", Kind::none, true, {}, "nope", 503, R"({"status":"lsp_unavailable"})"},
      {"no file", Kind::plain, false, {}, "", 400, R"({"status":"missing_file"})"},
      {"a blank file", Kind::plain, false, {{"file", "  "}}, "", 400, R"({"status":"missing_file"})"},
      {"validate with nothing named",
       Kind::plain,
       true,
       {},
       R"({"file":" ","path":""})",
       400,
       R"({"status":"missing_file"})"},
      {"validate with an empty query file", Kind::plain, true, {{"file", ""}}, "", 400, R"({"status":"missing_file"})"},
      {"a body that is not JSON",
       Kind::plain,
       true,
       {{"file", a}},
       "nope",
       400,
       R"({"message":"invalid JSON body","status":"invalid_request"})"},
      {"another scheme",
       Kind::plain,
       false,
       {{"file", "http://x/a.sysml"}},
       "",
       400,
       R"({"message":"unsupported target scheme \"http\"","status":"invalid_file"})"},
      {"a file that is no model",
       Kind::plain,
       false,
       {{"file", "/etc/passwd"}},
       "",
       400,
       R"({"message":"only .sysml and .kerml model files can be read","status":"invalid_file"})"},
      {"validate of a device",
       Kind::plain,
       true,
       {{"file", "/dev/zero"}},
       "",
       400,
       R"({"message":"only .sysml and .kerml model files can be read","status":"invalid_file"})"},
      {"a lone file that is gone",
       Kind::plain,
       false,
       {{"file", f.lone.join("gone.sysml")}},
       "",
       404,
       R"({"message":"Kavor could not read that file, so the model could not be analysed — check that it still exists and is readable: open \u003cpath\u003e: no such file or directory","status":"file_unreadable"})"},
      {"the language server fails",
       Kind::failing,
       false,
       {{"file", a}},
       "",
       502,
       R"({"message":"the language server stopped","status":"analysis_failed"})"},
      {"the language server fails on a candidate",
       Kind::failing,
       true,
       {},
       R"({"file":")" + a + R"(","text":""})",
       502,
       R"({"message":"the language server stopped","status":"analysis_failed"})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto analyzer = make(c.kind);
    server::Handler h = c.validate ? Validate(analyzer, project) : Diagnostics(analyzer, project);
    server::Response res = callHandler(h, c.validate ? "POST" : "GET", c.query, c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(res.body, c.answer + "\n");
    EXPECT_FALSE(f.stagesLeft());
  }
}

TEST(DiagnosticsEndpoints, Verdicts) {
  Fixture f;
  auto project = std::make_shared<Project>(f.model.path());
  const std::string a = f.model.join("a.sysml");
  const std::string b = f.model.join("sub/b.sysml");
  const std::string lone = f.lone.join("lone.sysml");
  auto body = [](const std::string &file, std::optional<std::string> text, const char *key = "file") {
    Json j = Json::object();
    j[key] = file;
    if (text) j["text"] = *text;
    return platform::writeJSON(j);
  };
  struct Case {
    std::string name;
    Kind kind;
    bool validate;
    std::vector<server::QueryParam> query;
    std::string body;
    std::string shape;      // $M, $L: the folders
    std::string firstCall;  // the kind of the analyser's first call
  };
  const std::string summaryWarn =
      R"({"errors":0,"warnings":1,"information":0,"hint":0,"files":2,"filesWithProblems":1})";
  const Case cases[] = {
      {"the stored model, in model order",
       Kind::resident,
       false,
       {{"file", b}},
       "",
       R"({"scope":"model","root":"$M","summary":)" + summaryWarn +
           R"(,"files":["a.sysml $M/a.sysml uri 1","sub/b.sysml $M/sub/b.sysml uri 0"]})",
       "model"},
      {"a lone file: its hint is a problem, not an error",
       Kind::plain,
       false,
       {{"file", lone}},
       "",
       R"({"scope":"file","summary":{"errors":0,"warnings":0,"information":0,"hint":1,"files":1,"filesWithProblems":1},"files":["lone.sysml $L/lone.sysml uri 1"]})",
       "file"},
      {"validate as stored has no files",
       Kind::resident,
       true,
       {},
       body(a, std::nullopt),
       R"({"valid":true,"scope":"model","root":"$M","summary":)" + summaryWarn + R"(,"problemFiles":["a.sysml"]})",
       "model"},
      {"an empty file names the path",
       Kind::resident,
       true,
       {},
       R"({"file":"","path":")" + a + R"("})",
       R"({"valid":true,"scope":"model","root":"$M","summary":)" + summaryWarn + R"(,"problemFiles":["a.sysml"]})",
       "model"},
      {"an empty body takes the query's file",
       Kind::resident,
       true,
       {{"file", lone}},
       "",
       R"({"valid":true,"scope":"file","summary":{"errors":0,"warnings":0,"information":0,"hint":1,"files":1,"filesWithProblems":1},"problemFiles":["lone.sysml"]})",
       "file"},
      {"a candidate in memory",
       Kind::resident,
       true,
       {},
       body(b, "package B; // !error\n// !unrated\n"),
       R"({"valid":false,"scope":"model","root":"$M","summary":{"errors":2,"warnings":1,"information":0,"hint":0,"files":2,"filesWithProblems":2},"problemFiles":["a.sysml","sub/b.sysml"],"files":["a.sysml $M/a.sysml 1","sub/b.sysml $M/sub/b.sysml 2"]})",
       "candidate"},
      {"an empty candidate is a candidate",
       Kind::resident,
       true,
       {},
       body(a, ""),
       R"({"valid":true,"scope":"model","root":"$M","summary":{"errors":0,"warnings":0,"information":0,"hint":0,"files":2,"filesWithProblems":0},"problemFiles":[],"files":["a.sysml $M/a.sysml 0","sub/b.sysml $M/sub/b.sysml 0"]})",
       "candidate"},
      {"documents held: a staged copy",
       Kind::busy,
       true,
       {},
       body(b, "package B; // !error\n"),
       R"({"valid":false,"scope":"model","root":"$M","summary":{"errors":1,"warnings":1,"information":0,"hint":0,"files":2,"filesWithProblems":2},"problemFiles":["a.sysml","sub/b.sysml"],"files":["a.sysml $M/a.sysml 1","sub/b.sysml $M/sub/b.sysml 1"]})",
       "candidate"},
      {"no in-memory check: a staged copy",
       Kind::plain,
       true,
       {},
       body(a, "package A;\n"),
       R"({"valid":true,"scope":"model","root":"$M","summary":{"errors":0,"warnings":0,"information":0,"hint":0,"files":2,"filesWithProblems":0},"problemFiles":[],"files":["a.sysml $M/a.sysml 0","sub/b.sysml $M/sub/b.sysml 0"]})",
       "model"},
      {"a candidate of a file of no model",
       Kind::resident,
       true,
       {},
       body(lone, "package L; // !error\n"),
       R"({"valid":false,"scope":"file","summary":{"errors":1,"warnings":0,"information":0,"hint":0,"files":1,"filesWithProblems":1},"problemFiles":["lone.sysml"],"files":["lone.sysml $L/lone.sysml 1"]})",
       "model"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto analyzer = make(c.kind);
    server::Handler h = c.validate ? Validate(analyzer, project) : Diagnostics(analyzer, project);
    server::Response res = callHandler(h, c.validate ? "POST" : "GET", c.query, c.body);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(shape(res.body), *platform::parseJSON(f.expand(c.shape)));
    auto calls = analyzer->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().kind, c.firstCall);
    if (c.firstCall == "candidate") {
      EXPECT_TRUE(calls.front().resident) << "documents kept open";
    }
    // Nothing written, nothing staged left behind.
    EXPECT_EQ(f.model.read("a.sysml"), "package A {\n  part def X; // !warning\n}\n");
    EXPECT_EQ(f.model.read("sub/b.sysml"), "package B;\n");
    EXPECT_FALSE(f.stagesLeft());
  }
}

TEST(DiagnosticsEndpoints, ExactAnswer) {
  Fixture f;
  auto analyzer = std::make_shared<CheckingAnalyzer>();
  server::Response res = callHandler(Diagnostics(analyzer, std::make_shared<Project>(f.lone.path())), "GET",
                              {{"file", f.lone.join("lone.sysml")}});
  EXPECT_EQ(res.body,
            f.expand(R"({"status":"ok","scope":"file","summary":{"errors":0,"warnings":0,"information":0,"hint":1,)"
                     R"("files":1,"filesWithProblems":1},"files":[{"path":"$L/lone.sysml","relativePath":"lone.sysml",)"
                     R"("uri":"file://$L/lone.sysml","diagnostics":[{"range":{"start":{"line":0,"character":0},)"
                     R"("end":{"line":0,"character":0}},"severity":4,"message":"marked hint"}]}]})") +
                "\n");
}

// Requests for the verdict on the same stored files that run at once share
// one check, on each endpoint and for a model as for a lone file: clients
// reading the verdict after a change ask the language server once. A
// changed file is checked again.
TEST(DiagnosticsEndpoints, RequestsThatRunAtOnceShareOneCheck) {
  constexpr int kRequests = 6;
  using Make = server::Handler (*)(std::shared_ptr<lsp::Analyzer>, std::shared_ptr<Project>,
                                   std::shared_ptr<platform::SingleFlight>);
  struct Endpoint {
    const char *name;
    const char *method;
    Make make;
  };
  const Endpoint endpoints[] = {{"GET /api/diagnostics", "GET", &Diagnostics}, {"POST /api/validate", "POST", &Validate}};
  for (const Endpoint &e : endpoints) {
    for (bool model : {true, false}) {
      SCOPED_TRACE(std::string(e.name) + (model ? ", a file of a model" : ", a lone file"));
      Fixture f;
      const std::string file = model ? f.model.join("a.sysml") : f.lone.join("lone.sysml");
      auto ask = [&](const server::Handler &h) {
        if (std::string(e.method) == "GET") return callHandler(h, "GET", {{"file", file}});
        Json body = Json::object();
        body["file"] = file;
        return callHandler(h, "POST", {}, platform::writeJSON(body));
      };
      auto analyzer = std::make_shared<CheckingAnalyzer>();
      analyzer->blockFiles();
      analyzer->block();
      auto checks = std::make_shared<platform::SingleFlight>();
      server::Handler handler = e.make(analyzer, std::make_shared<Project>(f.model.path()), checks);
      std::vector<server::Response> answers(kRequests);
      std::vector<std::thread> requests;
      for (int i = 0; i < kRequests; ++i) requests.emplace_back([&, i] { answers[i] = ask(handler); });
      // Every request has come as far as it goes while the check is held:
      // into the analyser, or waiting for another request's check.
      test::waitFor([&] { return analyzer->blocked() + static_cast<int>(checks->waiting()) == kRequests; });
      analyzer->release();
      for (std::thread &t : requests) t.join();
      EXPECT_EQ(analyzer->calls().size(), 1u);
      for (const server::Response &answer : answers) {
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body, answers.front().body);
      }

      if (model) {
        f.model.write("sub/b.sysml", "package B; // !error\n");
      } else {
        f.lone.write("lone.sysml", "package L; // !error\n");
      }
      server::Response changed = ask(handler);
      EXPECT_EQ(analyzer->calls().size(), 2u) << "a changed file is checked again";
      EXPECT_NE(changed.body, answers.front().body);
    }
  }
}

}  // namespace
}  // namespace kavor::handlers
