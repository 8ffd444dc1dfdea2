// Every route that writes into a model, with a link inside the model that
// leads out of it: nothing outside changes, and the write is refused or
// lands inside the model.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "platform/file.h"
#include "platform/json.h"
#include "server/handlers/image.h"
#include "server/handlers/model_file_lifecycle.h"
#include "server/handlers/model_files.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/model_new_file.h"
#include "server/handlers/views.h"
#include "support/checking_analyzer.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A model "m" (root file vehicle.sysml, and parts.sysml holding only a
// comment) and beside it "outside", with dir/x.sysml, dir/A.dazuzavuvarovi
// and precious.txt.
struct Scratch {
  // Has to stand before `m` and `outside`, whose initialisers call it; members are initialised in
  // the order of their declaration.
  TempDir tmp;
  std::string m = tmp.join("m");
  std::string outside = tmp.join("outside");
  std::shared_ptr<Project> project;
  std::shared_ptr<test::CheckingAnalyzer> analyzer = std::make_shared<test::CheckingAnalyzer>();
  Scratch() {
    tmp.write("m/kavor.manifest.json",
              R"({"modelName":"Demo","version":"1","rootFile":"vehicle.sysml","entryPackage":"Demo"})");
    tmp.write("m/vehicle.sysml", "package Demo;\n");
    tmp.write("m/parts.sysml", "// nothing yet\n");
    tmp.write("outside/dir/x.sysml", "// kept outside\n");
    // View A exists behind the link, so an operation on it that followed the link would find
    // something to copy, move or delete.
    tmp.write("outside/dir/A.dazuzavuvarovi", "version: 2\n");
    tmp.write("outside/precious.txt", "precious\n");
    // Made once the files are there. The tests plant their links later, so the handlers meet them
    // in a project that is already open.
    project = std::make_shared<Project>(m);
  }
  // `at` is relative to the model, and its parent folder has to exist, which is why some cases
  // create folders first. `target` is an absolute path.
  void link(const std::string& target, const std::string& at) const { fs::create_symlink(target, m + "/" + at); }
};

// Calls the handler directly and gives back only the status. What happened on disk is judged by
// the snapshots in the test.
int post(const server::Handler& h, const std::string& body, std::vector<server::QueryParam> query = {},
         const std::string& contentType = "") {
  server::Request req;
  req.method = "POST";
  req.body = body;
  req.query = std::move(query);
  if (!contentType.empty()) req.headers.set("Content-Type", contentType);
  server::Response res;
  h(req, res);
  return res.status;
}

// The body of an upload with one part. Each delimiter is two hyphens plus the boundary named in
// kForm, and the last one ends in two more; changing the boundary in one place only would make the
// body unreadable.
std::string form(const std::string& filename, const std::string& bytes) {
  return "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename + "\"\r\n\r\n" +
         bytes + "\r\n--b0undary--\r\n";
}

constexpr const char* kForm = "multipart/form-data; boundary=b0undary";

// Brings the result of the view functions, which are called without a handler, to the same scale
// as post(): 200 for success, otherwise the failure's own status.
int viewStatus(const std::expected<std::string, SourceTransactionFailure>& r) {
  return r ? 200 : r.error().httpStatus;
}

TEST(LinkedWrites, NothingOutsideTheModelChanges) {
  struct Case {
    std::string name;
    // Sets up the link before the snapshot is taken; `write` then makes the attempt and returns
    // the status it got.
    std::function<void(Scratch&)> plant;
    std::function<int(Scratch&)> write;
    int status;
  };
  const std::vector<Case> cases = {
      {"rename through a linked folder", [](Scratch& s) { s.link(s.outside + "/dir", "linked"); },
       [](Scratch& s) {
         // A null coordinator is passed here and in the other handler cases, which make one write
         // at a time.
         return post(RenameModelFile(nullptr, s.project), R"({"path":"linked/x.sysml","name":"y.sysml"})");
       },
       400},
      {"rename of a linked file", [](Scratch& s) { s.link(s.outside + "/dir/x.sysml", "l.sysml"); },
       [](Scratch& s) { return post(RenameModelFile(nullptr, s.project), R"({"path":"l.sysml","name":"y.sysml"})"); },
       400},
      {"delete through a linked folder", [](Scratch& s) { s.link(s.outside + "/dir", "linked"); },
       [](Scratch& s) {
         return post(DeleteModelFile(s.analyzer, nullptr, s.project), R"({"path":"linked/x.sysml","confirm":true})");
       },
       400},
      {"delete into a linked trash",
       [](Scratch& s) {
         // .kavor is a real folder, so the trash alone is linked. The file to delete is an
         // ordinary one, and the failure appears only when it is about to be moved: 500, not the
         // 400 of a refused path.
         fs::create_directories(s.m + "/.kavor");
         s.link(s.outside + "/dir", ".kavor/trash");
       },
       [](Scratch& s) {
         return post(DeleteModelFile(s.analyzer, nullptr, s.project), R"({"path":"parts.sysml","confirm":true})");
       },
       500},
      {"a new file beside a root file in a linked folder",
       [](Scratch& s) {
         s.link(s.outside + "/dir", "linked");
         // Replaces the manifest so that the root file itself is reached through the link. A new
         // file placed beside it would land outside.
         s.tmp.write("m/kavor.manifest.json",
                     R"({"modelName":"Demo","version":"1","rootFile":"linked/x.sysml","entryPackage":"Demo"})");
       },
       [](Scratch& s) {
         // The status alone does not show where the file went, so 200 counts only if n.sysml is in
         // the model. Otherwise the value is negated, and a 200 for a file put elsewhere becomes
         // -200 and fails.
         int status = post(CreateModelFile(s.analyzer, nullptr, s.project), R"({"name":"n.sysml","content":""})");
         return status == 200 && fs::exists(s.m + "/n.sysml") ? 200 : -status;
       },
       200},
      {"an upload into a linked folder", [](Scratch& s) { s.link(s.outside + "/dir", "up"); },
       [](Scratch& s) { return post(FileUpload(s.analyzer, nullptr, s.project, nullptr), form("up.sysml", ""), {}, kForm); },
       403},
      {"an upload over a linked file",
       [](Scratch& s) {
         // The upload of up.sysml goes to up/up.sysml. Here the folder is real and the link is the
         // file at the end of the path, which a check of folders alone would not notice.
         fs::create_directories(s.m + "/up");
         s.link(s.outside + "/dir/x.sysml", "up/up.sysml");
       },
       [](Scratch& s) { return post(FileUpload(s.analyzer, nullptr, s.project, nullptr), form("up.sysml", ""), {}, kForm); },
       403},
      {"a picture into a linked Images folder", [](Scratch& s) { s.link(s.outside + "/dir", "Images"); },
       [](Scratch& s) {
         // The picture's folder is found from the model file in the query, so the link is met only
         // when Images is opened for writing.
         return post(ModelImage(s.project), form("p.png", "\x89PNG"), {{"file", s.m + "/vehicle.sysml"}}, kForm);
       },
       403},
      {"an arrangement into a linked Rendering folder", [](Scratch& s) { s.link(s.outside + "/dir", "Rendering"); },
       [](Scratch& s) {
         // Calls the writing function below the handlers, which reports success or an error
         // without a status; 200 and 500 are assigned here.
         auto w = writeLayoutDocumentForView(canonicalLayoutPath(s.m + "/vehicle.sysml"), "V", freshLayoutDocument());
         return w ? 200 : 500;
       },
       500},
      {"the schema where a link stands",
       [](Scratch& s) {
         fs::create_directories(s.m + "/Rendering");
         // The link has the very name under which the schema is stored. The save succeeds, and the
         // snapshot shows that the schema was not written through the link into precious.txt.
         s.link(s.outside + "/precious.txt", "Rendering/dazuzavuvarovi.v2.schema.json");
       },
       [](Scratch& s) {
         auto w = writeLayoutDocumentForView(canonicalLayoutPath(s.m + "/vehicle.sysml"), "V", freshLayoutDocument());
         return w ? 200 : 500;
       },
       200},
      {"a view duplicated in a linked Rendering folder", [](Scratch& s) { s.link(s.outside + "/dir", "Rendering"); },
       [](Scratch& s) { return viewStatus(duplicateView(s.project.get(), {s.m + "/vehicle.sysml", "A", "B"})); }, 403},
      {"a view renamed in a linked Rendering folder", [](Scratch& s) { s.link(s.outside + "/dir", "Rendering"); },
       [](Scratch& s) { return viewStatus(renameView(s.project.get(), {s.m + "/vehicle.sysml", "A", "B"})); }, 403},
      {"a view deleted in a linked Rendering folder", [](Scratch& s) { s.link(s.outside + "/dir", "Rendering"); },
       [](Scratch& s) {
         // deleteView answers the other way round from its two neighbours: a value means that it
         // was refused.
         auto refused = deleteView(s.project.get(), {s.m + "/vehicle.sysml", "A", ""});
         return refused ? refused->httpStatus : 200;
       },
       403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folders, so no link or changed manifest carries over to the next.
    Scratch s;
    c.plant(s);
    // Taken after the link is planted and before the write, so that a difference can only come
    // from the write.
    auto before = test::treeSnapshot(s.outside);
    EXPECT_EQ(c.write(s), c.status);
    // Checked whatever the status was, since a request can report a refusal and still have changed
    // something on the way.
    EXPECT_EQ(test::treeSnapshot(s.outside), before);
  }
}

}  // namespace
}  // namespace kavor::handlers
