/*
 * Runs the handler that creates a model against a temporary project and checks both its answer and
 * what is left on disk. A request passes the name and folder checks, is staged in the .kavor
 * folder, read there by the analyzer and then moved to its final name. Failures are set off at
 * each of these steps, and the tests look for leftovers afterwards. The fixture's demo model is
 * there from the start and has to remain the project's model. The last tests cover stages that an
 * ended process left behind.
 */
#include "server/handlers/source_new_model.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "atomicfile/atomicfile.h"
#include "platform/file.h"
#include "server/handlers/project.h"
#include "server/handlers/source_stage_cleanup.h"
#include "support/checking_analyzer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::TempDir;

// The language server's verdict on a keyword used as a name, which the
// identifier test lets through.
class KeywordAnalyzer : public test::CheckingAnalyzer {
 public:
  // The base class answers first, and its failure is passed on before the path is recorded, so
  // analysed lists successful calls only. The file is read during the call because the stage may
  // be gone once the request ends.
  platform::Result<lsp::AnalysisResult> AnalyzeFile(const platform::Context& ctx, const std::string& path) override {
    auto out = CheckingAnalyzer::AnalyzeFile(ctx, path);
    if (!out) return out;
    analysed.push_back(path);
    auto text = platform::readFile(path);
    // The blank after "part" ends the word, so a package whose name merely begins with it does not
    // match.
    if (text && text->find("package part ") != std::string::npos) {
      out->Diagnostics.emplace();
      // Severity 2 is a warning and 1 an error in the language server protocol. With the warning
      // first, a handler that reported the first diagnostic would give the wrong message.
      out->Diagnostics->push_back({.Range = {}, .Severity = 2, .Message = "a warning first"});
      out->Diagnostics->push_back({.Range = {}, .Severity = 1, .Message = "unexpected keyword 'part'"});
    }
    return out;
  }
  std::vector<std::string> analysed;
};

// A folder that cannot be opened gives an empty list, not an exception, because of the error code
// argument. The names are sorted since directory order is unspecified. Names with a leading dot
// are included, so .kavor shows up.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the permission bits together with the set-id and sticky bits, and returns 0 when the path
// cannot be read. Links are followed.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class NewModelTest : public ::testing::Test {
 protected:
  // The demo model makes the root a project with a model in it, so a new model has a neighbour
  // that must stay untouched.
  void SetUp() override {
    root.write("demo/kavor.manifest.json",
               R"({"modelName":"Demo","version":"1.0.0","rootFile":"vehicle.sysml","entryPackage":"Demo"})");
    root.write("demo/vehicle.sysml", "package Demo;\n");
    project = std::make_shared<Project>(root.path());
    analyzer = std::make_shared<KeywordAnalyzer>();
  }
  // The seam is shared by the whole process, so a replaced rename would otherwise reach the tests
  // that run later.
  void TearDown() override { atomicfile::resetSeam(); }

  // Calls the handler directly, without a server. The analyzer is passed as a function that the
  // handler can ask, so a test may change the analyzer's behaviour between two calls.
  server::Response create(const std::string& body) {
    server::Request req;
    req.method = "POST";
    req.body = body;
    server::Response res;
    AnalyzerSource source = [this]() -> std::shared_ptr<lsp::Analyzer> { return analyzer; };
    CreateEditableModel(source, project)(req, res);
    return res;
  }
  // The project root holds only the demo model: a refused request leaves
  // nothing, not even the engine's folder it made for the stage.
  void expectNothingLeft() { EXPECT_EQ(entries(root.path()), (std::vector<std::string>{"demo"})); }

  TempDir root;
  std::shared_ptr<Project> project;
  std::shared_ptr<KeywordAnalyzer> analyzer;
};

TEST_F(NewModelTest, MakesTheWholeModelAtOnce) {
  auto res = create(R"({"modelName":"Second","packageName":"Second"})");
  ASSERT_EQ(res.status, 201) << res.body;
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
  std::string dir = root.join("Second");
  EXPECT_EQ(res.body, R"({"file":")" + dir + R"(/model.sysml","root":")" + dir +
                          R"(","sha256":"6fbc8b7996660790d95e97b3b3228ad2d408f515c86b98afb61fdb058f914f4a","status":"ok"})"
                          "\n");
  EXPECT_EQ(root.read("Second/model.sysml"), "package Second {\n}\n");
  EXPECT_EQ(root.read("Second/kavor.manifest.json"),
            "{\n  \"entryPackage\": \"Second\",\n  \"modelName\": \"Second\",\n  \"rootFile\": \"model.sysml\",\n"
            "  \"version\": \"0.1.0\"\n}\n");
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"kavor.manifest.json", "model.sysml"}));
  // The folder and its files must end up with these exact modes, whatever modes they had in the
  // stage.
  EXPECT_EQ(modeOf(dir), 0755u);
  EXPECT_EQ(modeOf(dir + "/model.sysml"), 0644u);
  EXPECT_EQ(modeOf(dir + "/kavor.manifest.json"), 0644u);
  // The stage is moved to the final name and not copied, or it is removed afterwards; in either
  // case nothing of it may remain here.
  EXPECT_EQ(entries(root.join(".kavor")), std::vector<std::string>{});
  // The language server read the model in its stage, never at its name.
  ASSERT_EQ(analyzer->analysed.size(), 1u);
  EXPECT_TRUE(analyzer->analysed[0].starts_with(root.join(".kavor/model-stage-"))) << analyzer->analysed[0];

  // The same request again meets the finished folder and is refused with 409 instead of
  // overwriting it.
  auto again = create(R"({"modelName":"Second","packageName":"Second"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, "{\"message\":\"target model directory already exists\",\"status\":\"model_exists\"}\n");
}

TEST_F(NewModelTest, WithoutPackageOrWithOwnFileNameAndFolder) {
  root.mkdir("models");
  // The folder given lies inside the project, so it is accepted. The file name is trimmed and its
  // extension is accepted in mixed case, but the spelling is kept on disk and in the manifest.
  auto res = create(R"({"directory":")" + root.join("models") + R"(","modelName":"Empty","fileName":" First.SysML "})");
  ASSERT_EQ(res.status, 201) << res.body;
  EXPECT_EQ(root.read("models/Empty/First.SysML"), "");
  EXPECT_EQ(root.read("models/Empty/kavor.manifest.json"),
            "{\n  \"entryPackage\": \"\",\n  \"modelName\": \"Empty\",\n  \"rootFile\": \"First.SysML\",\n"
            "  \"version\": \"0.1.0\"\n}\n");
  EXPECT_NE(res.body.find(R"("sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")"),
            std::string::npos)
      << res.body;
}

TEST_F(NewModelTest, RefusalsLeaveNothingBehind) {
  TempDir outside;
  // The link's own path lies under the project root while its target does not, so comparing the
  // path text alone would let the request through.
  std::filesystem::create_directory_symlink(outside.path(), root.join("link"));
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string answer;
  };
  // Most rows fail before anything is staged. The keyword row is different: "part" passes the
  // identifier test, the model is staged, and the analyzer's error then gives 422, so this row
  // also tests the removal of the stage.
  const std::vector<Case> cases = {
      {"not JSON", "{", 400, R"({"message":"invalid JSON body","status":"invalid_request"})"},
      {"name with a digit first", R"({"modelName":"2x"})", 400,
       R"({"message":"modelName must be a SysML identifier","status":"invalid_name"})"},
      {"name with a hyphen", R"({"modelName":"a-b"})", 400,
       R"({"message":"modelName must be a SysML identifier","status":"invalid_name"})"},
      {"name with a blank", R"({"modelName":"a b"})", 400,
       R"({"message":"modelName must be a SysML identifier","status":"invalid_name"})"},
      {"package name", R"({"modelName":"M2","packageName":"p.q"})", 400,
       R"({"message":"packageName must be a SysML identifier","status":"invalid_name"})"},
      {"file in a folder", R"({"modelName":"M2","fileName":"sub/model.sysml"})", 400,
       R"({"message":"fileName must be a simple .sysml name","status":"invalid_file"})"},
      {"other extension", R"({"modelName":"M2","fileName":"model.txt"})", 400,
       R"({"message":"fileName must be a simple .sysml name","status":"invalid_file"})"},
      {"folder outside", R"({"modelName":"M2","directory":")" + outside.path() + "\"}", 403,
       R"({"message":"new models must be created under the active project","status":"outside_project"})"},
      {"relative folder, taken from the working folder", R"({"modelName":"M2","directory":"rel"})", 403,
       R"({"message":"new models must be created under the active project","status":"outside_project"})"},
      {"link to a folder outside", R"({"modelName":"M2","directory":")" + root.join("link") + "\"}", 403,
       R"({"message":"new models must be created under the active project","status":"outside_project"})"},
      {"keyword as package name", R"({"modelName":"M2","packageName":"part"})", 422,
       R"({"message":"unexpected keyword 'part'","status":"validation_failed"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = create(c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.answer + "\n");
    // Checked after each row, so a file written through the link or into the outside folder is
    // pinned to its request.
    EXPECT_EQ(entries(outside.path()), std::vector<std::string>{});
  }
  // The test's own link has to go first, as the next check accepts nothing but demo in the root.
  // Removing a link leaves its target alone.
  std::filesystem::remove(root.join("link"));
  expectNothingLeft();

  // A missing parent folder is reported as a failed stage, and the handler must not create that
  // parent on its own.
  auto missing = create(R"({"modelName":"M2","directory":")" + root.join("nope") + "\"}");
  EXPECT_EQ(missing.status, 500);
  EXPECT_NE(missing.body.find("\"status\":\"stage_failed\""), std::string::npos) << missing.body;
  EXPECT_FALSE(std::filesystem::exists(root.join("nope")));
}

TEST_F(NewModelTest, StageGoesOnEveryLaterRefusal) {
  // The analyzer now fails on a model that is already staged, so both the stage and the .kavor
  // folder made for it must disappear.
  analyzer->failWith("the language server stopped");
  auto failed = create(R"({"modelName":"M2"})");
  EXPECT_EQ(failed.status, 502);
  EXPECT_NE(failed.body.find("\"status\":\"analysis_failed\""), std::string::npos) << failed.body;
  expectNothingLeft();

  auto none = [](server::Request& req, server::Response& res) {
    // Here the function returns no analyzer, so the handler learns of its absence at the request
    // and answers 503.
    CreateEditableModel(AnalyzerSource([] { return std::shared_ptr<lsp::Analyzer>(); }),
                        std::make_shared<Project>("/"))(req, res);
  };
  server::Request req;
  req.body = R"({"modelName":"M2"})";
  server::Response res;
  none(req, res);
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(res.body, "{\"status\":\"lsp_unavailable\"}\n");
}

// The engine's folder is removed only if the request made it. Here it existed before with a file
// inside, so only the stage goes.
TEST_F(NewModelTest, AnEngineFolderThatWasThereStays) {
  root.write(".kavor/keep", "x");
  analyzer->failWith("the language server stopped");
  EXPECT_EQ(create(R"({"modelName":"M2"})").status, 502);
  EXPECT_EQ(entries(root.join(".kavor")), std::vector<std::string>{"keep"});
}

TEST_F(NewModelTest, ALinkedEngineFolderCarriesNoStageOutside) {
  TempDir outside;
  // A stage made through this link would land outside the project. The request has to fail before
  // the analyzer is called, which the empty analysed list shows.
  std::filesystem::create_directory_symlink(outside.path(), root.join(".kavor"));
  auto res = create(R"({"modelName":"M2","packageName":"P"})");
  EXPECT_EQ(res.status, 500) << res.body;
  EXPECT_NE(res.body.find("\"status\":\"stage_failed\""), std::string::npos) << res.body;
  EXPECT_TRUE(analyzer->analysed.empty()) << "nothing was staged outside to be read";
  EXPECT_FALSE(std::filesystem::exists(root.join("M2")));
}

TEST_F(NewModelTest, StagesLeftByAnEarlierRunAreReclaimedAtStart) {
  root.write("demo/.kavor/model.lock", "");
  auto now = std::chrono::system_clock::now();
  // Sets the access and modification times the given number of minutes before now and returns the
  // path, so a folder can be made and aged in one expression. The flag applies the times to a link
  // itself and not to its target.
  auto aged = [&](const std::string& path, std::chrono::minutes m) {
    auto t = std::chrono::system_clock::to_time_t(now - m);
    struct timespec times[2] = {{t, 0}, {t, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    return path;
  };
  std::string old = aged(root.mkdir(".kavor/model-stage-aaaaaa"), std::chrono::minutes(61));
  root.write(".kavor/model-stage-aaaaaa/model.sysml", "package P;\n");
  // Writing a file into the folder renewed its modification time, so the age has to be set again.
  aged(old, std::chrono::minutes(61));
  // The name prefix and the age decide together: this stage is only five minutes old, and
  // publications below is old but has another name, so both stay.
  std::string young = aged(root.mkdir(".kavor/model-stage-bbbbbb"), std::chrono::minutes(5));
  std::string inModel = aged(root.mkdir("demo/.kavor/model-stage-cccccc"), std::chrono::minutes(90));
  std::string other = aged(root.mkdir(".kavor/publications"), std::chrono::minutes(90));
  // The same now that set the ages is passed in, so the result does not depend on how long the
  // test takes. Two stages are removed, one under the root's .kavor and one under the demo
  // model's.
  auto [removed, failed] = ReclaimAbandonedModelStages(root.path(), now);
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(failed, 0);
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_FALSE(std::filesystem::exists(inModel));
  EXPECT_TRUE(std::filesystem::exists(young)) << "a stage in use by another engine stays";
  EXPECT_TRUE(std::filesystem::exists(other));

  // A linked engine folder is not followed.
  TempDir outside;
  std::string away = aged(outside.mkdir("model-stage-dddddd"), std::chrono::minutes(90));
  // The real folder has to go first, because a link cannot be made under a name that is taken. The
  // stage behind the link is old enough to be removed, so its survival shows that the link was not
  // followed.
  std::filesystem::remove_all(root.join(".kavor"));
  std::filesystem::create_directory_symlink(outside.path(), root.join(".kavor"));
  EXPECT_EQ(ReclaimAbandonedModelStages(root.path(), now).first, 0);
  EXPECT_TRUE(std::filesystem::exists(away));
}

TEST_F(NewModelTest, FolderMadeUnderTheNameMeanwhileIsNeverReplaced) {
  std::string target = root.join("M2");
  // Takes the name at the last moment, after the handler found it free, and then runs the real
  // rename. A plain POSIX rename would replace an empty folder without complaint, so the variant
  // that refuses an existing target is needed here.
  atomicfile::seam().renameNoReplace = [target](const std::string& from, const std::string& to) {
    std::filesystem::create_directory(target);
    return atomicfile::defaultSeam().renameNoReplace(from, to);
  };
  auto res = create(R"({"modelName":"M2","packageName":"P"})");
  EXPECT_EQ(res.status, 500);
  EXPECT_NE(res.body.find("\"status\":\"write_failed\""), std::string::npos) << res.body;
  // The other party's folder stays empty and the stage is cleared away, so the failed move leaves
  // no part of the model in either place.
  EXPECT_EQ(entries(target), std::vector<std::string>{});
  EXPECT_EQ(entries(root.join(".kavor")), std::vector<std::string>{});
}

#if defined(KAVOR_CRASH_DRIVER) && defined(KAVOR_TEST_HOOKS)
// A model stage left by a killed engine lies where no scan looks: the
// project's model and its manifest stay the ones the engine acted on.
TEST_F(NewModelTest, StageLeftByAKillIsNeverTakenForTheModel) {
  // Fixes the starting point, so that the same check after the kill shows the stage changed
  // nothing.
  ASSERT_EQ(locateManifestDir(root.path(), ""), root.join("demo"));
  platform::ProcessOptions o;
  o.program = KAVOR_CRASH_DRIVER;
  o.args = {root.path(), "create", "Aaa"};
  // The driver is killed at the point named here, once the model is staged but not yet moved.
  // SIGKILL cannot be caught, so no cleanup code runs and the stage stays on disk.
  o.env = {{"KAVOR_TEST_CRASH_AT", "create.staged"}, {"KAVOR_TEST_FAIL_AT", ""}};
  auto run = test::runProgram(o);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status.signal, SIGKILL) << run->out << run->err;
  EXPECT_FALSE(std::filesystem::exists(root.join("Aaa")));
  auto left = entries(root.join(".kavor"));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("model-stage-")) << left[0];
  EXPECT_EQ(root.read(".kavor/" + left[0] + "/model.sysml"), "package Aaa {\n}\n");
  EXPECT_EQ(locateManifestDir(root.path(), ""), root.join("demo"));

  // The second run does not stop at that point. It has to succeed although the old stage still
  // lies in .kavor, so leftovers may not block a new request for the same name.
  o.env = {{"KAVOR_TEST_CRASH_AT", ""}, {"KAVOR_TEST_FAIL_AT", ""}};
  auto again = test::runProgram(o);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->out.starts_with("ok ")) << again->out << again->err;
  EXPECT_EQ(root.read("Aaa/model.sysml"), "package Aaa {\n}\n");
}
#endif

}  // namespace
}  // namespace kavor::handlers
