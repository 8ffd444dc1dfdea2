#include "server/handlers/model_new_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "platform/json.h"
#include "support/checking_analyzer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using test::CheckingAnalyzer;
using test::TempDir;

TEST(NewModelFileName, Rules) {
  const std::string u = "Unsupported, not a tool failure: ";
  struct Case {
    std::string name;
    std::string want;  // the accepted name, or the refusal's message
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{
           {" parts.sysml ", "parts.sysml", true},
           {"x.SYSML", "x.SYSML", true},
           {"  ", u + "a new file needs a name.", false},
           {"a/b.sysml", u + "give the file a name, not a path — a/b.sysml names a folder or leaves the model.", false},
           {"a\\b.sysml", u + "give the file a name, not a path — a\\b.sysml names a folder or leaves the model.", false},
           {"..x.sysml", u + "give the file a name, not a path — ..x.sysml names a folder or leaves the model.", false},
           {"/abs.sysml", u + "give the file a name, not a path — /abs.sysml names a folder or leaves the model.", false},
           {"x?.sysml", u + "x?.sysml cannot be a file name: < > : \" | ? * are not allowed in one.", false},
           {"a\tb.sysml", u + "a file name cannot hold control characters.", false},
           {"x.txt", u + "x.txt is not a .sysml — a model holds SysML source files.", false},
           {".sysml", u + "a new file needs a name in front of its .sysml.", false},
       }) {
    auto got = newModelFileName(c.name);
    if (c.accepted) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().httpStatus, 400) << c.name;
    EXPECT_EQ(got.error().status, "invalid_file") << c.name;
    EXPECT_EQ(got.error().message, c.want) << c.name;
  }
}

TEST(NewModelFileFolder, FollowsTheRootFileInsideTheModel) {
  manifest::Manifest m;
  m.dir = "/m";
  for (auto [root, want] : std::vector<std::pair<std::string, std::string>>{
           {"main.sysml", "/m"},
           {"src/main.sysml", "/m/src"},
           {"src/deep/main.sysml", "/m/src/deep"},
           {"../out/main.sysml", "/m"},
           {"  ", "/m"},
       }) {
    m.rootFile = root;
    EXPECT_EQ(newModelFileFolder(m), want) << root;
  }
}

struct Model {
  TempDir tmp;
  std::shared_ptr<Project> project;
  std::shared_ptr<CheckingAnalyzer> analyzer = std::make_shared<CheckingAnalyzer>();
  std::string m;
  explicit Model(const std::string& rootFile = "vehicle.sysml") {
    tmp.write("m/kavor.manifest.json",
              R"({"modelName": "Demo", "version": "1.0.0", "rootFile": ")" + rootFile + R"("})");
    tmp.write("m/" + rootFile, "package Demo {\n  part def Engine;\n}\n");
    project = std::make_shared<Project>(tmp.path());
    m = tmp.join("m");
  }
};

struct Answer {
  int status = 0;
  Json body;
  std::string contentType;
};

Answer create(const server::Handler& h, const std::string& body) {
  server::Request req;
  req.method = "POST";
  req.body = body;
  server::Response res;
  h(req, res);
  Answer a;
  a.status = res.status;
  if (auto parsed = platform::parseJSON(res.body)) a.body = *parsed;
  a.contentType = res.headers.get("Content-Type").value_or("");
  return a;
}

TEST(CreateModelFile, CreatesAFileTheModelAccepts) {
  Model model;
  test::LogCapture log;
  auto h = CreateModelFile(model.analyzer, nullptr, model.project);
  auto a = create(h, R"({"name":"parts.sysml","content":"package Parts {\n  part def Motor;\n}\n"})");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.contentType, "application/json");
  std::vector<std::string> keys;
  for (auto it = a.body.begin(); it != a.body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "path", "name", "relativePath", "modelRoot", "modelRevision",
                                            "diagnostics"}));
  EXPECT_EQ(a.body["path"], model.m + "/parts.sysml");
  EXPECT_EQ(a.body["relativePath"], "parts.sysml");
  EXPECT_EQ(a.body["modelRoot"], model.m);
  EXPECT_EQ(a.body["modelRevision"].get<std::string>().size(), 64u);
  EXPECT_EQ(a.body["diagnostics"]["errors"], 0);
  EXPECT_EQ(model.tmp.read("m/parts.sysml"), "package Parts {\n  part def Motor;\n}\n");
  struct stat st;
  ASSERT_EQ(::stat((model.m + "/parts.sysml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_NE(log.text().find("[audit] wrote model file (new file, 1 of 1, 36 bytes, absent -> "), std::string::npos)
      << log.text();

  auto again = create(h, R"({"name":"parts.sysml","content":"package Parts {\n}\n"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["status"], "file_exists");
  EXPECT_EQ(again.body["message"],
            "parts.sysml is already a file of this model, and nothing was changed. Choose another name.");
  EXPECT_EQ(model.tmp.read("m/parts.sysml"), "package Parts {\n  part def Motor;\n}\n");
}

TEST(CreateModelFile, RefusesAModelWithErrorsAndWritesNothing) {
  Model model;
  auto a = create(CreateModelFile(model.analyzer, nullptr, model.project),
                  R"({"name":"bad.sysml","content":"part def ; // !error\n"})");
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.body["status"], "validation_failed");
  EXPECT_TRUE(a.body["message"].get<std::string>().starts_with(
      "adding bad.sysml would leave this model with errors. Nothing was created — bad.sysml:1 "))
      << a.body.dump();
  EXPECT_FALSE(fs::exists(model.m + "/bad.sysml"));
}

TEST(CreateModelFile, OmittedContentAndRootFileInASubfolder) {
  Model model("src/main.sysml");
  auto a = create(CreateModelFile(model.analyzer, nullptr, model.project), R"({"name":"empty.sysml"})");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["relativePath"], "src/empty.sysml");
  EXPECT_EQ(model.tmp.read("m/src/empty.sysml"), "");
}

TEST(CreateModelFile, Refusals) {
  Model model;
  TempDir bare;
  auto noModel = std::make_shared<Project>(bare.path());
  struct Case {
    server::Handler handler;
    std::string body;
    int status;
    std::string code;
    std::string message;  // empty: not compared (or no message)
  };
  for (const Case& c : std::vector<Case>{
           {CreateModelFile(nullptr, nullptr, model.project), "{", 503, "lsp_unavailable", ""},
           {CreateModelFile(model.analyzer, nullptr, model.project), "{", 400, "invalid_request", "invalid JSON body"},
           {CreateModelFile(model.analyzer, nullptr, model.project), R"({"name":"x.txt"})", 400, "invalid_file", ""},
           {CreateModelFile(model.analyzer, nullptr, noModel), R"({"name":"x.sysml"})", 400, "not_a_model",
            "Unsupported, not a tool failure: this folder is not a model yet, so there is nothing for a new file to "
            "belong to. Turn it into a model first, then add files to it."},
       }) {
    auto a = create(c.handler, c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.body["status"], c.code) << c.body;
    EXPECT_EQ(a.contentType, "application/json") << c.body;
    if (!c.message.empty()) {
      EXPECT_EQ(a.body["message"], c.message) << c.body;
    }
    if (c.code == "lsp_unavailable") {
      EXPECT_EQ(a.body.size(), 1u);
    }
  }
  model.analyzer->failWith("the server is gone");
  auto failed = create(CreateModelFile(model.analyzer, nullptr, model.project), R"({"name":"x.sysml"})");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body["status"], "analysis_failed");
  EXPECT_FALSE(fs::exists(model.m + "/x.sysml"));
}

TEST(CreateModelFile, AFileAppearingDuringTheCheckIsKept) {
  Model model;
  model.analyzer->block();
  Answer a;
  std::thread request([&] {
    a = create(CreateModelFile(model.analyzer, nullptr, model.project), R"({"name":"x.sysml","content":"package X;\n"})");
  });
  model.analyzer->waitBlocked();
  model.tmp.write("m/x.sysml", "theirs\n");
  model.analyzer->release();
  request.join();
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body["status"], "stale_revision");
  EXPECT_EQ(a.body["message"],
            "a file of that name appeared in this model while this import was being checked; nothing was written");
  EXPECT_EQ(model.tmp.read("m/x.sysml"), "theirs\n");
}

}  // namespace
}  // namespace kavor::handlers
