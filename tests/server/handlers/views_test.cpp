#include "server/handlers/views.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "atomicfile/atomicfile.h"
#include "platform/file.h"
#include "server/handlers/model_layout.h"
#include "support/environment.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("demo/kavor.manifest.json",
               R"({"modelName":"Demo","version":"1.0.0","rootFile":"vehicle.sysml","entryPackage":"Demo"})");
    file = root.write("demo/vehicle.sysml", "package Demo;\n");
    project = std::make_shared<Project>(root.path());
    layoutPath = canonicalLayoutPath(file);
    layoutDocument doc = freshLayoutDocument();
    doc.modelRevision = "r0";
    ASSERT_TRUE(writeLayoutDocumentForView(layoutPath, "Pump/structure", doc));
    structure = read("Rendering/Pump/structure.dazuzavuvarovi");
  }
  void TearDown() override { atomicfile::resetSeam(); }

  server::Response call(const server::Handler& h, const std::string& view, const std::string& newView = "",
                        const std::string& uri = "") {
    server::Request req;
    req.method = "POST";
    req.body = R"({"uri":")" + (uri.empty() ? file : uri) + R"(","view":")" + view + R"(","newView":")" + newView +
               "\"}";
    server::Response res;
    h(req, res);
    return res;
  }
  std::string read(const std::string& rel) { return platform::readFile(root.join("demo/" + rel)).value_or("<missing>"); }
  bool has(const std::string& rel) { return fs::exists(root.join("demo/" + rel)); }

  TempDir root;
  std::string file, layoutPath, structure;
  std::shared_ptr<Project> project;
  test::EnvVar noFailure{"KAVOR_TEST_FAIL_AT", std::nullopt};
};

TEST_F(ViewsTest, DuplicateRenameDelete) {
  test::LogCapture log;
  auto dup = call(DuplicateView(project), "Pump/structure", "Copy");
  ASSERT_EQ(dup.status, 200) << dup.body;
  EXPECT_EQ(dup.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(dup.body, "{\"status\":\"ok\",\"view\":\"Copy\"}\n");
  // The bytes as they were, header line (with its "../") included.
  EXPECT_EQ(read("Rendering/Copy.dazuzavuvarovi"), structure);
  EXPECT_NE(structure.find("../"), std::string::npos);
  EXPECT_EQ(log.text(), "");

  auto ren = call(RenameView(project), "Copy", "Renamed");
  ASSERT_EQ(ren.status, 200) << ren.body;
  EXPECT_EQ(ren.body, "{\"status\":\"ok\",\"view\":\"Renamed\"}\n");
  EXPECT_FALSE(has("Rendering/Copy.dazuzavuvarovi"));
  EXPECT_EQ(read("Rendering/Renamed.dazuzavuvarovi"), structure);

  auto del = call(DeleteView(project), "Renamed");
  ASSERT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(del.body, "{\"status\":\"ok\"}\n");
  EXPECT_FALSE(has("Rendering/Renamed.dazuzavuvarovi"));
  EXPECT_TRUE(has("Rendering/dazuzavuvarovi.v2.schema.json"));
  ASSERT_EQ(call(DeleteView(project), "Pump/structure").status, 200);
  EXPECT_FALSE(has("Rendering/Pump"));
  EXPECT_EQ(tree(root.join("demo/Rendering")), std::vector<std::string>{"dazuzavuvarovi.v2.schema.json"});
}

TEST_F(ViewsTest, Refusals) {
  call(DuplicateView(project), "Pump/structure", "Copy");
  struct Case {
    std::string name;
    server::Handler handler;
    std::string view, newView;
    int status;
    std::string answer;
  };
  auto invalid = [](const std::string& message) {
    return R"({"message":")" + message + R"(","status":"invalid_view"})";
  };
  const std::vector<Case> cases = {
      {"duplicate onto a taken name", DuplicateView(project), "Pump/structure", "Copy", 400,
       invalid("a view with that name already exists")},
      {"duplicate default", DuplicateView(project), "default", "X", 400,
       invalid("default is memory-only and cannot be duplicated")},
      {"duplicate to blank (default)", DuplicateView(project), "Copy", " ", 400,
       invalid("default is memory-only and cannot be duplicated")},
      {"duplicate onto itself", DuplicateView(project), "Pump/structure", "Pump / structure", 400,
       invalid("duplicate view name must differ")},
      {"duplicate a missing view", DuplicateView(project), "Nope", "X", 400, invalid("view not found")},
      {"rename default", RenameView(project), "Copy", "default", 400,
       invalid("default is memory-only and cannot be renamed")},
      {"rename onto itself", RenameView(project), "Copy", "Copy", 400, invalid("new view name must differ")},
      {"rename onto a taken name", RenameView(project), "Copy", "Pump/structure", 400,
       invalid("a view with that name already exists")},
      {"rename a missing view", RenameView(project), "Nope", "X", 400, invalid("view not found")},
      {"delete default", DeleteView(project), "", "", 400, invalid("the default view cannot be deleted")},
  };
  auto before = tree(root.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = call(c.handler, c.view, c.newView);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.answer + "\n");
    EXPECT_EQ(tree(root.path()), before);
  }
  server::Request bad;
  bad.body = "{";
  server::Response res;
  DuplicateView(project)(bad, res);
  EXPECT_EQ(res.body, "{\"message\":\"invalid JSON body\",\"status\":\"invalid_request\"}\n");
}

TEST_F(ViewsTest, OlderFormsAndWorkingNames) {
  // A view stored only in its legacy form is copied from there and stays.
  root.write("demo/Demo.layout.Old.yaml", "modelRevision: legacy\n");
  ASSERT_EQ(call(DuplicateView(project), "Old", "FromOld").status, 200);
  EXPECT_EQ(read("Rendering/FromOld.dazuzavuvarovi"), "modelRevision: legacy\n");
  EXPECT_TRUE(has("Demo.layout.Old.yaml"));

  // A view stored only in its folder form moves, and its emptied folder goes.
  root.write("demo/Rendering/Folded/Demo.dazuzavuvarovi", "modelRevision: folded\n");
  ASSERT_EQ(call(RenameView(project), "Folded", "Unfolded").status, 200);
  EXPECT_EQ(read("Rendering/Unfolded.dazuzavuvarovi"), "modelRevision: folded\n");
  EXPECT_FALSE(has("Rendering/Folded"));

  // Deleting a view stored only in its folder form removes it for good.
  root.write("demo/Rendering/Gone/Demo.dazuzavuvarovi", "modelRevision: gone\n");
  ASSERT_EQ(call(DeleteView(project), "Gone").status, 200);
  EXPECT_FALSE(has("Rendering/Gone"));

  // A new name whose folder form exists is free; the older file stays.
  root.write("demo/Rendering/Taken/Demo.dazuzavuvarovi", "modelRevision: older\n");
  ASSERT_EQ(call(DuplicateView(project), "Pump/structure", "Taken").status, 200);
  EXPECT_EQ(read("Rendering/Taken.dazuzavuvarovi"), structure);
  EXPECT_TRUE(has("Rendering/Taken/Demo.dazuzavuvarovi"));

  // Only "default" itself is the working arrangement's name.
  ASSERT_EQ(call(DuplicateView(project), "Pump/structure", "x/default").status, 200);
  EXPECT_EQ(read("Rendering/x/default.dazuzavuvarovi"), structure);
  ASSERT_EQ(call(RenameView(project), "x/default", "y/default").status, 200);
  EXPECT_EQ(read("Rendering/y/default.dazuzavuvarovi"), structure);
}

TEST_F(ViewsTest, ANameTakenMeanwhileIsNeverReplaced) {
  std::string other = root.join("demo/Rendering/Other.dazuzavuvarovi");
  atomicfile::seam().renameNoReplace = [other](const std::string& from, const std::string& to) {
    std::ofstream(other) << "someone else's view\n";
    return atomicfile::defaultSeam().renameNoReplace(from, to);
  };
  auto ren = call(RenameView(project), "Pump/structure", "Other");
  EXPECT_EQ(ren.status, 400);
  EXPECT_EQ(ren.body, "{\"message\":\"a view with that name already exists\",\"status\":\"invalid_view\"}\n");
  EXPECT_EQ(read("Rendering/Other.dazuzavuvarovi"), "someone else's view\n");
  EXPECT_EQ(read("Rendering/Pump/structure.dazuzavuvarovi"), structure);

  fs::remove(other);
  auto dup = call(DuplicateView(project), "Pump/structure", "Other");
  EXPECT_EQ(dup.status, 400);
  EXPECT_EQ(dup.body, "{\"message\":\"a view with that name already exists\",\"status\":\"invalid_view\"}\n");
  EXPECT_EQ(read("Rendering/Other.dazuzavuvarovi"), "someone else's view\n");
  EXPECT_EQ(tree(root.join("demo/Rendering")),
            (std::vector<std::string>{"Other.dazuzavuvarovi", "Pump", "Pump/structure.dazuzavuvarovi",
                                      "dazuzavuvarovi.v2.schema.json"}));
}

#ifdef KAVOR_TEST_HOOKS
TEST_F(ViewsTest, AFailedCopyLeavesNoFile) {
  test::EnvVar failAt("KAVOR_TEST_FAIL_AT", "views.duplicate-write#*");
  auto dup = call(DuplicateView(project), "Pump/structure", "Copy");
  EXPECT_EQ(dup.status, 500);
  EXPECT_NE(dup.body.find("\"status\":\"duplicate_failed\""), std::string::npos) << dup.body;
  EXPECT_EQ(tree(root.join("demo/Rendering")),
            (std::vector<std::string>{"Pump", "Pump/structure.dazuzavuvarovi", "dazuzavuvarovi.v2.schema.json"}));
}
#endif

TEST_F(ViewsTest, ModelsOutsideTheProjectAreRefused) {
  TempDir outside;
  outside.write("kavor.manifest.json", R"({"modelName":"O","version":"1","rootFile":"o.sysml"})");
  std::string o = outside.write("o.sysml", "package O;\n");
  outside.write("Rendering/v.dazuzavuvarovi", "modelRevision: x\n");
  for (const server::Handler& h : {DuplicateView(project), RenameView(project), DeleteView(project)}) {
    auto res = call(h, "v", "w", o);
    EXPECT_EQ(res.status, 403);
    EXPECT_NE(res.body.find("\"status\":\"outside_project\""), std::string::npos) << res.body;
  }
  EXPECT_EQ(tree(outside.path()), (std::vector<std::string>{"Rendering", "Rendering/v.dazuzavuvarovi",
                                                            "kavor.manifest.json", "o.sysml"}));
}

}  // namespace
}  // namespace kavor::handlers
