#include "server/handlers/model_file_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/json.h"
#include "support/handler_call.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using platform::Json;
using test::TempDir;

std::vector<std::string> relativePaths(const std::vector<modelFileEntry>& entries) {
  std::vector<std::string> out;
  for (const modelFileEntry& e : entries) out.push_back(e.relativePath + " @" + e.workspace);
  return out;
}

TEST(WorkspaceListing, WalksWorkspacesAndSkipsToolFolders) {
  TempDir root;
  for (const char* rel : {"a.sysml", "ws/sub/b.kerml", "Build/c.SysML", "x.sysml/d.sysml", "node_modules/n.sysml",
                          ".kavor/k.sysml", "build/e.sysml", "ws/notes.txt", "ws/noext", "linked/l.sysml"}) {
    root.write(rel, "package P;\n");
  }
  std::filesystem::create_directory_symlink(root.join("linked"), root.join("link-to-folder"));
  std::filesystem::create_symlink(root.join("a.sysml"), root.join("z-link.sysml"));
  auto files = listWorkspaceModels(root.path());
  ASSERT_TRUE(files.has_value()) << files.error().message();
  EXPECT_EQ(relativePaths(*files), (std::vector<std::string>{"Build/c.SysML @Build", "a.sysml @a.sysml",
                                                             "linked/l.sysml @linked", "ws/sub/b.kerml @ws",
                                                             "x.sysml/d.sysml @x.sysml", "z-link.sysml @z-link.sysml"}))
      << "a link to a folder is not entered; a link to a file is a file";
  const modelFileEntry& b = (*files)[3];
  EXPECT_EQ(b.path, root.join("ws/sub/b.kerml"));
  EXPECT_EQ(b.filename, "b.kerml");
  EXPECT_TRUE(b.views.empty());
}

TEST(WorkspaceListing, AnUnreadableFolderFailsTheListing) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: every folder is readable; test skipped";
  TempDir root;
  root.write("a.sysml", "package A;\n");
  root.write("locked/b.sysml", "package B;\n");
  ASSERT_EQ(::chmod(root.join("locked").c_str(), 0), 0);
  auto files = listWorkspaceModels(root.path());
  ::chmod(root.join("locked").c_str(), 0755);
  EXPECT_FALSE(files.has_value()) << "no partial list";
}

TEST(WorkspaceListing, ViewsOfTheModel) {
  TempDir root;
  root.write("Drone/kavor.manifest.json",
             R"({"modelName":"Drone Model v1.2","version":"1.0","entryPackage":"D","rootFile":"drone.sysml"})");
  root.write("Drone/drone.sysml", "package D;\n");
  root.write("Drone/more/parts.sysml", "package Parts;\n");
  // The model's base name drops ".2" as an extension: Drone_Model_v1.
  root.write("Drone/Rendering/Drone_Model_v1.dazuzavuvarovi", "");                // working arrangement, flat form
  root.write("Drone/Rendering/Drone_Model_v1.Structure.dazuzavuvarovi", "");      // flat form
  root.write("Drone/Rendering/Drone_Model_v1.default.dazuzavuvarovi", "");        // flat, working
  root.write("Drone/Rendering/Sequence.dazuzavuvarovi", "");                      // current form
  root.write("Drone/Rendering/default.dazuzavuvarovi", "");                       // current, working
  root.write("Drone/Rendering/Other_Model.Flow.dazuzavuvarovi.bak", "");          // not a sidecar
  root.write("Drone/Drone_Model_v1.layout.Flow.yaml", "");                        // oldest form
  root.write("Drone/Drone_Model_v1.layout.yaml", "");                             // oldest, working
  root.write("Drone/Drone_Model_v1.layout.Structure.yaml", "");                   // the same view twice
  root.write("Drone/Drone_Model_v1.layoutAudit.yaml", "");                        // a rest without its dot
  root.write("Drone/Drone_Model_v1.2.layout.Lost.yaml", "");                      // the whole name is not the base
  root.write("lone/solo.sysml", "package S;\n");
  root.write("lone/solo.layout.Plan.yaml", "");
  root.write("lone/Rendering/solo.Map.dazuzavuvarovi", "");

  const std::vector<std::string> drone = {"Audit", "Flow", "Sequence", "Structure"};
  EXPECT_EQ(discoverModelViews(root.join("Drone/drone.sysml")), drone);
  EXPECT_EQ(discoverModelViews(root.join("Drone/more/parts.sysml")), drone) << "views belong to the model";
  EXPECT_EQ(discoverModelViews(root.join("lone/solo.sysml")), (std::vector<std::string>{"Map", "Plan"}));
  EXPECT_TRUE(discoverModelViews(root.join("nowhere/x.sysml")).empty());
}

server::Response get(const server::Handler& h) { return test::callHandler(h, "GET", {}); }

TEST(WorkspaceListing, Endpoint) {
  TempDir space;
  const std::string root = space.join("missing/project");
  server::Response res = get(ListModelFiles(std::make_shared<Project>(root)));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(res.body, R"({"status":"ok","root":")" + root + R"(","files":[]})" "\n");
  struct stat st{};
  ASSERT_EQ(::stat(root.c_str(), &st), 0) << "a missing root is created";
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  space.write("missing/project/ws/a.sysml", "package A;\n");
  res = get(ListModelFiles(std::make_shared<Project>(root)));
  EXPECT_EQ(res.body, R"({"status":"ok","root":")" + root + R"(","files":[{"path":")" + root +
                          R"(/ws/a.sysml","filename":"a.sysml","relativePath":"ws/a.sysml","workspace":"ws","views":[]}]})"
                          "\n");

  // A root that cannot be created: a file stands in its way.
  space.write("blocker", "");
  res = get(ListModelFiles(std::make_shared<Project>(space.join("blocker/sub"))));
  EXPECT_EQ(res.status, 500);
  EXPECT_NE(res.body.find(R"("status":"read_failed")"), std::string::npos) << res.body;
}

TEST(BundledModels, Answers) {
  const std::string manifest = R"({"modelName":" Greenhouse ","version":"1","entryPackage":"G","rootFile":"g.sysml"})";
  TempDir itself;  // a model, with a model below it that is not looked at
  itself.write("kavor.manifest.json", manifest);
  itself.write("inner/kavor.manifest.json", manifest);
  TempDir broken;  // its own manifest does not load: its sub-folders are not looked at
  broken.write("kavor.manifest.json", "{");
  broken.write("inner/kavor.manifest.json", manifest);
  TempDir parent;  // model sub-folders, in byte order; a broken one and a plain folder skipped
  parent.write("b/kavor.manifest.json", manifest);
  parent.write("A/kavor.manifest.json", R"({"modelName":"Alpha","version":"1","entryPackage":"G","rootFile":"g.sysml"})");
  parent.write("c/kavor.manifest.json", "{");
  parent.write("d/x.sysml", "package X;\n");
  TempDir none;
  none.write("plain/x.sysml", "package X;\n");
  struct Case {
    std::string name, folder, body;
  } cases[] = {
      {"the folder is a model", itself.path(),
       R"({"status":"ok","root":")" + itself.path() + R"(","models":[{"root":")" + itself.path() +
           R"(","modelName":"Greenhouse","rootFilePath":")" + itself.path() + R"(/g.sysml"}]})"},
      {"its manifest does not load", broken.path(),
       R"({"status":"no_manifest","root":")" + broken.path() + R"(","models":null})"},
      {"model sub-folders", parent.path(),
       R"({"status":"ok","root":")" + parent.path() + R"(","models":[{"root":")" + parent.join("A") +
           R"(","modelName":"Alpha","rootFilePath":")" + parent.join("A/g.sysml") + R"("},{"root":")" + parent.join("b") +
           R"(","modelName":"Greenhouse","rootFilePath":")" + parent.join("b/g.sysml") + R"("}]})"},
      {"no model", none.path(), R"({"status":"no_manifest","root":")" + none.path() + R"(","models":[]})"},
      {"a folder that cannot be listed", none.join("gone"),
       R"({"status":"no_manifest","root":")" + none.join("gone") + R"(","models":null})"},
  };
  for (const Case& c : cases) {
    server::Response res = get(BundledModels(std::make_shared<Project>(c.folder)));
    EXPECT_EQ(res.status, 200) << c.name;
    EXPECT_EQ(res.body, c.body + "\n") << c.name;
  }
  EXPECT_FALSE(discoverBundledModels("  ").has_value()) << "a blank folder gives no list";
}

}  // namespace
}  // namespace kavor::handlers
