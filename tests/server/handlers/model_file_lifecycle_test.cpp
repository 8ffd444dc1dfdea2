/*
 * Tests renaming and removing a file of a model, down to the undo when a later step fails. The
 * helpers are tested on their own first: finding the file a request means, looking for names that
 * are still used, listing the remaining files and moving into the trash. The handler tests then
 * post JSON bodies and check the answer, the files on disk, the manifest and the audit log.
 * Failures are planted in two ways, by replacing functions of the atomicfile seam or by naming
 * failure points in an environment variable; both are shared state, so guards put them back.
 */
#include "server/handlers/model_file_lifecycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "atomicfile/atomicfile.h"
#include "atomicfile/lock.h"
#include "platform/context.h"
#include "platform/json.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/model_publish.h"
#include "support/checking_analyzer.h"
#include "support/environment.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using test::EnvVar;
using test::TempDir;

// Exactly 36 bytes (15 + 19 + 2), the size that the audit line of a rename reports.
constexpr const char* kVehicle = "package Demo {\n  part def Engine;\n}\n";

// A project root holding no manifest, with the model in "m" (root file
// vehicle.sysml) and a second file parts.sysml.
struct Model {
  TempDir tmp;
  std::shared_ptr<Project> project;
  std::string m;
  // Writes the files before creating the project. The model lies one level below the project root,
  // which lets the tests tell paths relative to the model from paths relative to the project.
  Model() {
    tmp.write("m/kavor.manifest.json",
              R"({"modelName": "Demo", "version": "1.0.0", "rootFile": "vehicle.sysml", "entryPackage": "Demo"})");
    tmp.write("m/vehicle.sysml", kVehicle);
    tmp.write("m/parts.sysml", "package Parts {\n  part def Motor;\n}\n");
    project = std::make_shared<Project>(tmp.path());
    m = tmp.join("m");
  }
  // Reads the manifest from disk at each call, so it shows what a handler has really written. A
  // manifest that is not JSON gives an empty string.
  std::string manifestRoot() const {
    auto j = platform::parseJSON(tmp.read("m/kavor.manifest.json"));
    return j ? (*j)["rootFile"].get<std::string>() : "";
  }
};

// What the tests need of a response. The body stays null if the response was not JSON.
struct Answer {
  int status = 0;
  Json body;
  std::string contentType;
};

// Calls the handler directly, without a server. The context bounds how long a handler may wait for
// the model's lock; the tests of a busy model pass one with a deadline.
Answer call(const server::Handler& h, const std::string& body, platform::Context ctx = platform::background()) {
  server::Request req;
  req.method = "POST";
  req.body = body;
  req.context = ctx;
  server::Response res;
  h(req, res);
  Answer a;
  a.status = res.status;
  auto parsed = platform::parseJSON(res.body);
  if (parsed) a.body = *parsed;
  a.contentType = res.headers.get("Content-Type").value_or("");
  return a;
}

// Built through the JSON writer so that special characters in a path or name are escaped.
std::string renameBody(const std::string& path, const std::string& name) {
  Json j = Json::object();
  j["path"] = path;
  j["name"] = name;
  return platform::writeJSON(j);
}

// The seam restored when the test ends, whatever it changed.
struct SeamGuard {
  // A replaced function may refer to local variables of its test, so it must not stay in place for
  // the next one. Tests declare the guard before they change the seam.
  ~SeamGuard() { atomicfile::resetSeam(); }
};

TEST(ModelFileTarget, Refusals) {
  Model model;
  // The text file and the folder exist on purpose: notes.txt is refused for its ending, and
  // folder.sysml has the right ending but is no file, so it is reported like a name that is not
  // there.
  model.tmp.write("m/notes.txt", "x");
  model.tmp.mkdir("m/folder.sysml");
  struct Case {
    std::string path;
    int status;
    std::string code;
    std::string message;
  };
  // The last row needs its explicit length: 13 characters for vehicle.sysml, the zero byte and the
  // x make 15. Without it the string would end at the zero byte and name a valid file.
  for (const Case& c : std::vector<Case>{
           {"  ", 400, "invalid_file", "Unsupported, not a tool failure: no file was named."},
           {"../x.sysml", 400, "invalid_file",
            "Unsupported, not a tool failure: ../x.sysml is not inside the model that is open; nothing was changed."},
           {"notes.txt", 400, "invalid_file",
            "Unsupported, not a tool failure: notes.txt is not a .sysml, so it is not one of this model's source "
            "files."},
           {"gone.sysml", 404, "file_missing",
            "Unsupported, not a tool failure: gone.sysml is not a file of this model; nothing was changed."},
           {"folder.sysml", 404, "file_missing",
            "Unsupported, not a tool failure: folder.sysml is not a file of this model; nothing was changed."},
           {std::string("vehicle.sysml\0x", 15), 400, "invalid_file",
            "Unsupported, not a tool failure: a file name cannot hold control characters."},
       }) {
    auto got = resolveModelFileTarget(*model.project, c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().httpStatus, c.status) << c.path;
    EXPECT_EQ(got.error().status, c.code) << c.path;
    EXPECT_EQ(got.error().message, c.message) << c.path;
  }
  // Relative paths are taken from the model folder, not the project root.
  auto rel = resolveModelFileTarget(*model.project, "vehicle.sysml");
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->path, model.m + "/vehicle.sysml");
  EXPECT_EQ(rel->modelRoot, model.m);
  // An absolute path is accepted too and is normalised, so the "/./" is gone from the answer.
  auto abs = resolveModelFileTarget(*model.project, model.m + "/./parts.sysml");
  ASSERT_TRUE(abs);
  EXPECT_EQ(abs->path, model.m + "/parts.sysml");

  // Without a manifest there is no model to resolve a name in, and this is reported before the
  // file itself is looked for.
  TempDir bare;
  Project none(bare.path());
  auto notModel = resolveModelFileTarget(none, "a.sysml");
  ASSERT_FALSE(notModel);
  EXPECT_EQ(notModel.error().status, "not_a_model");
}

// The last row mixes a relative root with an absolute path. No relation between the two can be
// worked out, so the bare file name is answered.
TEST(ModelFileLifecycle, RelativePaths) {
  EXPECT_EQ(modelRelativePath("/m", "/m/a.sysml"), "a.sysml");
  EXPECT_EQ(modelRelativePath("/m", "/m/sub/a.sysml"), "sub/a.sysml");
  EXPECT_EQ(modelRelativePath("/m", "/x/a.sysml"), "../x/a.sysml");
  EXPECT_EQ(modelRelativePath("m", "/x/a.sysml"), "a.sysml");
}

// Renames a file that is not the root file, to a name that differs in case alone. On a file system
// that tells the two apart this is an ordinary rename in one step.
TEST(RenameModelFile, RenamesAndAnswersInOrder) {
  Model model;
  test::LogCapture log;
  auto h = RenameModelFile(nullptr, model.project);
  auto a = call(h, renameBody("parts.sysml", "Parts.sysml"));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.contentType, "application/json");
  // Compares the keys as a list, so their order is checked as well. The list holds no
  // manifestRepaired, because the manifest names vehicle.sysml and needs no repair here.
  std::vector<std::string> keys;
  for (auto it = a.body.begin(); it != a.body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "path", "name", "relativePath", "previousRelativePath",
                                            "modelRoot", "modelRevision"}));
  EXPECT_EQ(a.body["path"], model.m + "/Parts.sysml");
  EXPECT_EQ(a.body["previousRelativePath"], "parts.sysml");
  EXPECT_EQ(a.body["relativePath"], "Parts.sysml");
  EXPECT_EQ(a.body["modelRevision"].get<std::string>().size(), 64u);
  EXPECT_FALSE(fs::exists(model.m + "/parts.sysml"));
  EXPECT_EQ(model.tmp.read("m/Parts.sysml"), "package Parts {\n  part def Motor;\n}\n");
  // On a case-sensitive file system no temporary name is needed.
  for (const auto& e : fs::directory_iterator(model.m)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".kavor-rename-")) << e.path();
  }
  bool audited = false;
  for (const auto& line : log.messages()) {
    // The time or id between the fixed beginning and the paths is left open. The 36 bytes are the
    // size of parts.sysml: 16 + 18 + 2.
    if (line.starts_with("[audit] renamed model file (file rename, 36 bytes, ") &&
        line.ends_with(model.m + "/parts.sysml -> " + model.m + "/Parts.sysml")) {
      audited = true;
    }
  }
  EXPECT_TRUE(audited) << log.text();
  EXPECT_EQ(model.manifestRoot(), "vehicle.sysml");
}

// Here both spellings exist as two separate files. Were the request taken for a mere change of
// case because the folded names are equal, the other file would be overwritten; it has to end as a
// conflict with both files untouched.
TEST(RenameModelFile, NeverReplacesAnotherFileOfTheSameFoldedName) {
  Model model;
  model.tmp.write("m/Vehicle.sysml", "package Other {\n}\n");
  auto a = call(RenameModelFile(nullptr, model.project), renameBody("vehicle.sysml", "Vehicle.sysml"));
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body["status"], "file_exists");
  EXPECT_EQ(a.body["message"],
            "Vehicle.sysml is already a file of this model, and nothing was renamed. Choose another name.");
  EXPECT_EQ(model.tmp.read("m/vehicle.sysml"), kVehicle);
  EXPECT_EQ(model.tmp.read("m/Vehicle.sysml"), "package Other {\n}\n");
}

TEST(RenameModelFile, Refusals) {
  Model model;
  model.tmp.write("m/other.sysml", "package O;\n");
  struct Case {
    std::string body;
    int status;
    std::string code;
    std::string message;  // empty: not compared
  };
  // The rows cover a body that is not JSON, the present name, a name with a folder in it, a name
  // already taken and a file that is not there. All run against one model, since a refusal must
  // change nothing.
  for (const Case& c : std::vector<Case>{
           {"{", 400, "invalid_request", "invalid JSON body"},
           {renameBody("parts.sysml", "parts.sysml"), 400, "invalid_file",
            "Unsupported, not a tool failure: this file is already called parts.sysml; nothing was renamed."},
           {renameBody("parts.sysml", "sub/x.sysml"), 400, "invalid_file", ""},
           {renameBody("parts.sysml", "other.sysml"), 409, "file_exists", ""},
           {renameBody("missing.sysml", "x.sysml"), 404, "file_missing", ""},
       }) {
    auto a = call(RenameModelFile(nullptr, model.project), c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.body["status"], c.code) << c.body;
    if (!c.message.empty()) {
      EXPECT_EQ(a.body["message"], c.message) << c.body;
    }
    EXPECT_EQ(a.contentType, "application/json") << c.body;
  }
  // Checked once after all rows: neither the file to be renamed nor the one whose name was wanted
  // has changed.
  EXPECT_EQ(model.tmp.read("m/parts.sysml"), "package Parts {\n  part def Motor;\n}\n");
  EXPECT_EQ(model.tmp.read("m/other.sysml"), "package O;\n");
}

// The manifest names its root file, so renaming that file without changing the manifest would
// leave the model without an entry. The answer reports the repair, and the manifest's other fields
// must survive it.
TEST(RenameModelFile, RepointsTheManifestForItsRootFile) {
  Model model;
  test::LogCapture log;
  auto a = call(RenameModelFile(nullptr, model.project), renameBody("vehicle.sysml", "car.sysml"));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["manifestRepaired"], true);
  EXPECT_EQ(a.body["repairedRootFile"], "car.sysml");
  EXPECT_EQ(model.manifestRoot(), "car.sysml");
  auto j = platform::parseJSON(model.tmp.read("m/kavor.manifest.json"));
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["entryPackage"], "Demo");
  EXPECT_EQ((*j)["modelName"], "Demo");
  // The repair runs first, so its line comes first.
  auto lines = log.messages();
  auto repointed = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.starts_with("[audit] repointed manifest rootFile to car.sysml: "); });
  auto renamed = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("[audit] renamed model file (file rename, 36 bytes, ");
  });
  ASSERT_NE(repointed, lines.end()) << log.text();
  ASSERT_NE(renamed, lines.end()) << log.text();
  // Both iterators point into the same vector, so comparing them compares the order of the two log
  // lines.
  EXPECT_LT(repointed, renamed);
}

// The repair depends on whether the manifest names the very file that is renamed, not on equal
// names after folding case. Vehicle.sysml still exists after the rename, so pointing the manifest
// at car.sysml would change the model's entry.
TEST(RenameModelFile, ManifestNamingAnotherFileOfTheFoldedNameStays) {
  Model model;
  // The manifest names Vehicle.sysml, which is a file of its own here.
  model.tmp.write("m/kavor.manifest.json", R"({"modelName": "Demo", "version": "1.0.0", "rootFile": "Vehicle.sysml"})");
  model.tmp.write("m/Vehicle.sysml", "package V;\n");
  auto a = call(RenameModelFile(nullptr, model.project), renameBody("vehicle.sysml", "car.sysml"));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_FALSE(a.body.contains("manifestRepaired"));
  EXPECT_EQ(model.manifestRoot(), "Vehicle.sysml");
}

// The case-only path as on a case-insensitive mount: the two spellings name
// one file there.
void actAsCaseInsensitive() {
  // Replaces the question whether two paths are one file, so that parts.sysml and Parts.sysml
  // count as the same. The disk itself goes on telling them apart.
  atomicfile::seam().sameFile = [](const std::string& a, const std::string& b) {
    return platform::equalFold(a, b);
  };
}

// Names of the intermediate files a rename in two steps uses. After a finished or undone rename
// the list has to be empty.
std::vector<std::string> renameTemporaries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".kavor-rename-")) out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(RenameModelFile, CaseOnlyRenameOnACaseInsensitiveMount) {
  SeamGuard restore;
  // Clears the failure points for this test, so that a value from the surrounding environment
  // cannot break one of the two steps.
  EnvVar failAt("KAVOR_TEST_FAIL_AT", std::nullopt);
  Model model;
  actAsCaseInsensitive();
  std::vector<std::pair<std::string, std::string>> steps;
  // A copy of the real function, taken before it is replaced. Looking it up inside the replacement
  // would make it call itself.
  auto real = atomicfile::seam().renameNoReplace;
  atomicfile::seam().renameNoReplace = [&](const std::string& from, const std::string& to) {
    steps.emplace_back(fs::path(from).filename().string(), fs::path(to).filename().string());
    return real(from, to);
  };
  auto a = call(RenameModelFile(nullptr, model.project), renameBody("parts.sysml", "Parts.sysml"));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  // With both spellings naming one file, the new name looks taken by the file itself, so the
  // rename goes through a temporary name: parts.sysml to .kavor-rename-….sysml, then on to
  // Parts.sysml. The second step must start from the name the first one ended with.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].first, "parts.sysml");
  EXPECT_TRUE(steps[0].second.starts_with(".kavor-rename-") && steps[0].second.ends_with(".sysml")) << steps[0].second;
  EXPECT_EQ(steps[1], std::make_pair(steps[0].second, std::string("Parts.sysml")));
  EXPECT_TRUE(fs::exists(model.m + "/Parts.sysml"));
  EXPECT_TRUE(renameTemporaries(model.m).empty());
}

// Between the two steps the file carries a temporary name that the user has never seen. If the
// second step fails, the first has to be taken back; if that fails as well, the answer and the
// audit log must say where the file is.
TEST(RenameModelFile, CaseOnlyRenameUndoesItsFirstStep) {
  SeamGuard restore;
  Model model;
  actAsCaseInsensitive();
  {
    EnvVar failAt("KAVOR_TEST_FAIL_AT", "lifecycle.rename-second#*");
    auto a = call(RenameModelFile(nullptr, model.project), renameBody("parts.sysml", "Parts.sysml"));
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body["status"], "write_failed");
    EXPECT_TRUE(a.body["message"].get<std::string>().starts_with(
        "Kavor hit an internal condition: the file could not be renamed: rename "))
        << a.body.dump();
    // The old name is back with its content, and no temporary file remains.
    EXPECT_EQ(model.tmp.read("m/parts.sysml"), "package Parts {\n  part def Motor;\n}\n");
    EXPECT_TRUE(renameTemporaries(model.m).empty());
  }
  {
    // The undo fails too: the answer says where the file is now.
    test::LogCapture log;
    // Two failure points at once: the second step fails and so does the step back. The file
    // therefore stays under its temporary name, which the test reads from the folder and then
    // expects in the message.
    EnvVar failAt("KAVOR_TEST_FAIL_AT", "lifecycle.rename-second#*,lifecycle.rename-back#*");
    auto a = call(RenameModelFile(nullptr, model.project), renameBody("parts.sysml", "Parts.sysml"));
    EXPECT_EQ(a.status, 500);
    auto left = renameTemporaries(model.m);
    ASSERT_EQ(left.size(), 1u);
    std::string message = a.body["message"];
    EXPECT_NE(message.find("and it could not be given its old name back either — it is now " + left[0] +
                           " in the same folder. Rename it back by hand."),
              std::string::npos)
        << message;
    // The content survives even when the undo fails; just the name is wrong.
    EXPECT_EQ(model.tmp.read("m/" + left[0]), "package Parts {\n  part def Motor;\n}\n");
    EXPECT_NE(log.text().find("[audit] a file operation could NOT be undone: "), std::string::npos) << log.text();
  }
}

// The file is renamed before the manifest is repaired, so a failed repair leaves a manifest that
// names a file no longer there. The rename is then undone, and both have to be as before.
TEST(RenameModelFile, FailedManifestRepairUndoesTheRename) {
  Model model;
  {
    EnvVar failAt("KAVOR_TEST_FAIL_AT", "lifecycle.manifest#*");
    auto a = call(RenameModelFile(nullptr, model.project), renameBody("vehicle.sysml", "car.sysml"));
    EXPECT_EQ(a.status, 500);
    EXPECT_TRUE(a.body["message"].get<std::string>().starts_with(
        "Kavor hit an internal condition: the model's entry file could not be repointed, so the rename was undone: "))
        << a.body.dump();
    EXPECT_EQ(model.tmp.read("m/vehicle.sysml"), kVehicle);
    EXPECT_FALSE(fs::exists(model.m + "/car.sysml"));
    EXPECT_EQ(model.manifestRoot(), "vehicle.sysml");
  }
  {
    test::LogCapture log;
    // The first rename goes through, the repair fails, and the second rename, which is the undo,
    // fails too. File and manifest now disagree, so the message has to give both names for a
    // repair by hand.
    EnvVar failAt("KAVOR_TEST_FAIL_AT", "lifecycle.manifest#*,lifecycle.rename#2");
    auto a = call(RenameModelFile(nullptr, model.project), renameBody("vehicle.sysml", "car.sysml"));
    EXPECT_EQ(a.status, 500);
    std::string message = a.body["message"];
    EXPECT_TRUE(message.starts_with("Kavor hit an internal condition: the model's entry file could not be repointed ("))
        << message;
    EXPECT_NE(message.find("the file is now called car.sysml and the manifest still names vehicle.sysml. Rename the "
                           "file back or repoint the manifest by hand."),
              std::string::npos)
        << message;
    EXPECT_EQ(model.tmp.read("m/car.sysml"), kVehicle);
    EXPECT_NE(log.text().find("[audit] a file operation could NOT be undone: "), std::string::npos);
  }
}

// Covers the moment between the handler's check of the new name and the rename itself. The name is
// still free at the check, so the answer is stale_revision and not file_exists.
TEST(RenameModelFile, ANameTakenJustBeforeTheRenameIsNotReplaced) {
  SeamGuard restore;
  Model model;
  auto real = atomicfile::seam().renameNoReplace;
  // Creates the other file immediately before the real call. The real function must refuse an
  // existing target; a plain rename would silently replace "theirs".
  atomicfile::seam().renameNoReplace = [&](const std::string& from, const std::string& to) {
    std::FILE* f = std::fopen(to.c_str(), "wb");
    std::fputs("theirs\n", f);
    std::fclose(f);
    return real(from, to);
  };
  auto a = call(RenameModelFile(nullptr, model.project), renameBody("parts.sysml", "x.sysml"));
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body["status"], "stale_revision");
  EXPECT_EQ(a.body["message"],
            "a file of that name appeared in this model while the rename was being prepared; nothing was renamed");
  EXPECT_EQ(model.tmp.read("m/x.sysml"), "theirs\n");
  EXPECT_EQ(model.tmp.read("m/parts.sysml"), "package Parts {\n  part def Motor;\n}\n");
}

// The test holds the model's lock itself, so the handler can do nothing but wait until its 300
// milliseconds are over. It must then answer as busy without having touched the file.
TEST(RenameModelFile, BusyModelIsRefusedAfterTheDeadline) {
  Model model;
  auto unlock = atomicfile::Lock(platform::background(), modelLockPathOf(model.m + "/parts.sysml"));
  ASSERT_TRUE(unlock);
  platform::ScopeExit release(*unlock);
  auto [ctx, cancel] = platform::withTimeout(platform::background(), std::chrono::milliseconds(300));
  platform::ScopeExit stop(cancel);
  auto a = call(RenameModelFile(nullptr, model.project), renameBody("parts.sysml", "x.sysml"), ctx);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body["status"], "model_busy");
  EXPECT_TRUE(fs::exists(model.m + "/parts.sysml"));
}


// ---------------------------------------------------------------------------
// Deletion

TEST(ModelFileDeletion, SourceHoldsNoSysML) {
  // True means that a file can be removed without asking a language server, because it holds
  // nothing but white space and comments. A comment that is never closed runs to the end of the
  // text, while a quoted name counts as content.
  for (auto [text, want] : std::vector<std::pair<std::string, bool>>{
           {"", true},
           {" \t\r\n\v\f", true},
           {"// a note\n/* more\n   lines */\n", true},
           {"// a note\npackage P;\n", false},
           {"/* open comment", true},
           {"'x'", false},
       }) {
    EXPECT_EQ(sourceHoldsNoSysML(text), want) << text;
  }
}

TEST(ModelFileDeletion, WholeFileNameLines) {
  struct Case {
    std::string text;
    std::vector<std::int64_t> want;
  };
  for (const Case& c : std::vector<Case>{
           {"part m : Motor;\n", {1}},
           {"// Motor\npart m : Motor; /* Motor */\n", {2}},
           {"part a : 'Motor';\npart b : Motor; part c : Motor;\n", {1, 2, 2}},
           {"part m : MotorX;\npart n : XMotor;\n", {}},
           {"doc /* x */ part m { attribute s = \"Motor\"; }\n", {}},
           {"part m : 'Big Motor';\n", {}},
       }) {
    EXPECT_EQ(wholeFileNameLines(c.text, "Motor"), c.want) << c.text;
  }
}

// The ending is compared without regard to case. Parts::Motorbike must not match Motor, the text
// file has the wrong ending, and drawings already in the trash would otherwise be reported again.
TEST(ModelFileDeletion, DrawingsNamingSkipsTheToolFolder) {
  TempDir tmp;
  tmp.write("Rendering/a/general.dazuzavuvarovi", "nodes:\n  Parts::Motor:\n    x: 1\n");
  tmp.write("Rendering/b/other.DAZUZAVUVAROVI", "nodes:\n  Parts::Motor: {}\n");
  tmp.write("Rendering/c/none.dazuzavuvarovi", "nodes:\n  Parts::Motorbike: {}\n");
  tmp.write(".kavor/trash/old.dazuzavuvarovi", "Motor\n");
  tmp.write("notes.txt", "Motor\n");
  EXPECT_EQ(drawingsNaming(tmp.path(), {"Motor"}),
            (std::vector<std::string>{"Rendering/a/general.dazuzavuvarovi", "Rendering/b/other.DAZUZAVUVAROVI"}));
}

// A sidecar is read as YAML before names are looked for: the keys the
// sidecar writer quotes (a quoted SysML name, a word YAML reads as another
// type) name their elements as plain keys do.
TEST(ModelFileDeletion, DrawingsNamingReadsSidecarKeysAsYaml) {
  struct Case {
    const char* name;
    std::string sidecar;
    std::vector<std::string> removed;
    bool listed;
  };
  // Most rows would read the same to a plain text search, but some need real YAML. The escaped key
  // holds \x6F, which is the letter o, so it names Motor after decoding alone, and a name in a
  // YAML comment must not count. The sidecar with an unclosed list is still listed.
  const Case cases[] = {
      {"plain key", "nodes:\n    Parts::Motor:\n        x: 1\n", {"Motor"}, true},
      {"key quoted for its quoted name", "nodes:\n    \"'Big Pkg'::Motor\":\n        x: 1\n", {"Motor"}, true},
      {"the quoted name itself", "nodes:\n    \"'Big Pkg'::Motor\":\n        x: 1\n", {"Big Pkg"}, true},
      {"key quoted as a YAML word", "nodes:\n    \"On\":\n        x: 1\n", {"On"}, true},
      {"single-quoted key", "nodes:\n    'Parts::Motor': {}\n", {"Motor"}, true},
      {"escaped key", "nodes:\n    \"Parts::M\\x6Ftor\": {}\n", {"Motor"}, true},
      {"a quoted value", "locked:\n    - \"'Big Pkg'::Motor\"\n", {"Motor"}, true},
      {"a view key", "viewNodes:\n    \"internal structure:'Big Pkg'::Car\":\n        Car.motor: {}\n",
       {"Car"}, true},
      {"another name", "nodes:\n    \"'Big Pkg'::Motorbike\": {}\n", {"Motor"}, false},
      {"a name only in a comment", "# Motor was here\nnodes:\n    Parts::Wheel: {}\n", {"Motor"}, false},
      {"a sidecar YAML cannot read", "nodes: [\n    Parts::Motor\n", {"Motor"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so the single sidecar of one row cannot be found by the next.
    TempDir tmp;
    tmp.write("Rendering/general.dazuzavuvarovi", c.sidecar);
    EXPECT_EQ(drawingsNaming(tmp.path(), c.removed),
              c.listed ? std::vector<std::string>{"Rendering/general.dazuzavuvarovi"} : std::vector<std::string>{});
  }
}

// Folders named build or node_modules are skipped on the way down, but the model's own folder must
// not be, whatever its name. B.SYSML counts in spite of its case, d.kerml does not, and a.sysml is
// left out as the file about to be removed.
TEST(ModelFileDeletion, RemainingFilesInAModelFolderNamedBuild) {
  TempDir tmp;
  tmp.write("build/a.sysml", "");
  tmp.write("build/B.SYSML", "");
  tmp.write("build/sub/c.sysml", "");
  tmp.write("build/build/skipped.sysml", "");
  tmp.write("build/node_modules/skipped.sysml", "");
  tmp.write("build/.kavor/trash/skipped.sysml", "");
  tmp.write("build/d.kerml", "");
  std::string root = tmp.join("build");
  EXPECT_EQ(remainingModelFiles(root, root + "/a.sysml"),
            (std::vector<std::string>{root + "/B.SYSML", root + "/sub/c.sysml"}));
}

// The walk sees the model as the model scan does, whatever links and other
// models the folder holds.
TEST(ModelFileDeletion, RemainingFilesAreTheOnesTheModelScanSees) {
  // Each row plants something around a model that otherwise holds a.sysml alone. The result
  // decides whether the last file may be removed and which file becomes the new root file, so a
  // wrongly counted file could leave a model without any source.
  struct Case {
    std::string name;
    std::function<void(TempDir& tmp, const std::string& root, const std::string& outside)> plant;
    std::vector<std::string> remaining;  // relative to the model
  };
  const std::vector<Case> cases = {
      {"a link to its own folder",
       [](TempDir&, const std::string& root, const std::string&) { fs::create_directory_symlink(".", root + "/self"); },
       {}},
      {"two links to its own folder",
       [](TempDir&, const std::string& root, const std::string&) {
         // Two links back to the same folder offer endless paths such as x/y/x. A walk that
         // followed them would see a.sysml again under each of these names.
         fs::create_directory_symlink(".", root + "/x");
         fs::create_directory_symlink(".", root + "/y");
       },
       {}},
      {"a link to a folder outside",
       [](TempDir&, const std::string& root, const std::string& outside) {
         fs::create_directory_symlink(outside, root + "/away");
       },
       {}},
      {"a model of its own inside",
       [](TempDir& tmp, const std::string&, const std::string&) {
         // A folder with its own manifest is a separate model, and its files do not belong to the
         // outer one.
         tmp.write("m/other/kavor.manifest.json", R"({"modelName":"O","version":"1","rootFile":"o.sysml"})");
         tmp.write("m/other/o.sysml", "package O;\n");
       },
       {}},
      {"a file link out and one in",
       [](TempDir& tmp, const std::string& root, const std::string& outside) {
         // A link to a file counts by where it leads: out.sysml ends outside the model and is left
         // out, while in.sysml ends inside and is listed under its own name next to the real file.
         fs::create_symlink(outside + "/x.sysml", root + "/out.sysml");
         tmp.write("m/sub/real.sysml", "package R;\n");
         fs::create_symlink(root + "/sub/real.sysml", root + "/in.sysml");
       },
       {"in.sysml", "sub/real.sysml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.write("m/a.sysml", "package A;\n");
    tmp.write("outside/x.sysml", "package X;\n");
    const std::string root = tmp.join("m");
    c.plant(tmp, root, tmp.join("outside"));
    std::vector<std::string> want;
    for (const std::string& r : c.remaining) want.push_back(root + "/" + r);
    EXPECT_EQ(remainingModelFiles(root, root + "/a.sysml"), want);
  }
}

// Six references are given, so five are written out and the last becomes "(and 1 more)".
TEST(ModelFileDeletion, RefusalNamesFiveReferencesThenCountsTheRest) {
  std::vector<modelFileReference> refs;
  for (int i = 1; i <= 6; ++i) refs.push_back({"Motor", "user.sysml", i});
  EXPECT_EQ(refusalForReferences("parts.sysml", refs),
            "Unsupported, not a tool failure: parts.sysml cannot be removed while the rest of the model still names "
            "what it declares, because Kavor cannot show you a broken reference afterwards. Nothing was removed. "
            "Motor is named in user.sysml line 1; Motor is named in user.sysml line 2; Motor is named in user.sysml "
            "line 3; Motor is named in user.sysml line 4; Motor is named in user.sysml line 5 (and 1 more). Remove or "
            "repoint those references first, then remove this file.");
}

// Both files are called x.sysml, and a trash name is made of a time stamp in seconds and the file
// name. The second move within a second would therefore meet the first one's name and takes a
// counter instead of replacing it.
TEST(ModelFileDeletion, TrashEntriesOfOneSecondTakeACounter) {
  TempDir tmp;
  tmp.write("m/a/x.sysml", "one\n");
  tmp.write("m/b/x.sysml", "two\n");
  std::string root = tmp.join("m");
  std::string first, second;
  // Two moves within one second; a second boundary between them is waited
  // out by trying again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto a = moveToModelTrash(root, root + "/a/x.sysml", "a/x.sysml");
    auto b = moveToModelTrash(root, root + "/b/x.sysml", "b/x.sysml");
    ASSERT_TRUE(a && b);
    first = *a;
    second = *b;
    // The first 15 characters are the time stamp. Equal stamps mean that both moves fell into one
    // second, which the checks below need; otherwise both files go back and the moves are tried
    // again.
    if (fs::path(first).filename().string().substr(0, 15) == fs::path(second).filename().string().substr(0, 15)) break;
    fs::rename(first, root + "/a/x.sysml");
    fs::rename(second, root + "/b/x.sysml");
  }
  std::string stamp = fs::path(first).filename().string().substr(0, 15);
  EXPECT_EQ(first, root + "/.kavor/trash/" + stamp + "-x.sysml");
  EXPECT_EQ(second, root + "/.kavor/trash/" + stamp + "-1-x.sysml");
  EXPECT_EQ(tmp.read("m/.kavor/trash/" + stamp + "-x.sysml"), "one\n");
  EXPECT_EQ(tmp.read("m/.kavor/trash/" + stamp + "-1-x.sysml"), "two\n");
  // The record keeps the path within the model, because the trash name has lost the folder:
  // without it a/x.sysml and b/x.sysml could not be told apart.
  std::string record = tmp.read("m/.kavor/trash/" + stamp + "-1-x.sysml.json");
  EXPECT_TRUE(record.starts_with("{\n  \"relativePath\": \"b/x.sysml\",\n  \"removedAt\": \"")) << record;
  EXPECT_TRUE(record.ends_with("Z\"\n}\n")) << record;
  struct stat st;
  ASSERT_EQ(::stat(tmp.join("m/.kavor/trash").c_str(), &st), 0);
  // The mask leaves the permission bits alone and drops the bits for the file type.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Builds an element of a scripted analysis. Children stays at its default when none are given, so
// a leaf is not turned into an element with an empty list.
lsp::ModelElement element(std::string name, std::vector<lsp::ModelElement> children = {}) {
  lsp::ModelElement e;
  e.Name = std::move(name);
  if (!children.empty()) e.Children = std::move(children);
  return e;
}

lsp::ModelResult modelOf(std::vector<lsp::ModelElement> elements) {
  lsp::ModelResult r;
  r.Elements = std::move(elements);
  return r;
}

// The model of the delete tests: parts.sysml declares Motor (named by
// user.sysml), Shared (declared in user.sysml too) and Spare (named
// nowhere else).
struct DeleteModel : Model {
  // The analyser answers from scripts stored by absolute path, so the scripts have to agree with
  // the files written here. Spare is scripted with quotes although the source has none, and
  // user.sysml mentions it in a comment alone.
  std::shared_ptr<test::CheckingAnalyzer> analyzer = std::make_shared<test::CheckingAnalyzer>();
  DeleteModel() {
    tmp.write("m/parts.sysml", "package Parts {\n  part def Motor;\n  part def Shared;\n  part def Spare;\n}\n");
    tmp.write("m/user.sysml", "package User {\n  part def Car :> Parts::Motor;\n  part def Shared; // Spare\n}\n");
    analyzer->scriptModel(m + "/vehicle.sysml", modelOf({element("Demo", {element("Engine")})}));
    analyzer->scriptModel(m + "/parts.sysml",
                          modelOf({element("Parts", {element("Motor"), element("Shared"), element("'Spare'")})}));
    analyzer->scriptModel(m + "/user.sysml", modelOf({element("User", {element("Car"), element("Shared")})}));
  }
  // Each call makes a new handler over the same analyser and project, so what a test changes in
  // the scripts or on disk is seen by the next request.
  server::Handler handler() { return DeleteModelFile(analyzer, nullptr, project); }
};

// Without confirmation the field is left out altogether. The handler then answers with a plan and
// removes nothing.
std::string deleteBody(const std::string& path, bool confirm) {
  Json j = Json::object();
  j["path"] = path;
  if (confirm) j["confirm"] = true;
  return platform::writeJSON(j);
}

TEST(DeleteModelFile, RefusesWhileAnotherFileNamesWhatItRemoves) {
  DeleteModel model;
  auto a = call(model.handler(), deleteBody("parts.sysml", true));
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body["status"], "file_referenced");
  EXPECT_EQ(a.body["message"],
            "Unsupported, not a tool failure: parts.sysml cannot be removed while the rest of the model still names "
            "what it declares, because Kavor cannot show you a broken reference afterwards. Nothing was removed. "
            "Parts is named in user.sysml line 2; Motor is named in user.sysml line 2. Remove or repoint those "
            "references first, then remove this file.");
  EXPECT_TRUE(fs::exists(model.m + "/parts.sysml"));
}

TEST(DeleteModelFile, PlansThenMovesIntoTheTrash) {
  DeleteModel model;
  model.tmp.write("m/Rendering/User/general.dazuzavuvarovi", "nodes:\n  User::Car: {}\n");
  auto plan = call(model.handler(), deleteBody("user.sysml", false));
  ASSERT_EQ(plan.status, 200) << plan.body.dump();
  EXPECT_EQ(plan.body["status"], "plan");
  EXPECT_EQ(plan.body["path"], model.m + "/user.sysml");
  // The file declares three names but removes two, since Shared is also declared in parts.sysml
  // and stays in the model. The drawing is listed because it names User::Car; it does not prevent
  // the removal.
  EXPECT_EQ(platform::writeJSON(plan.body["impact"]),
            R"({"empty":false,"declares":["User","Car","Shared"],"removes":["User","Car"],"references":[],)"
            R"("drawings":["Rendering/User/general.dazuzavuvarovi"],"unreadable":false})");
  // A plan must leave everything alone, down to not creating the trash folder.
  EXPECT_TRUE(fs::exists(model.m + "/user.sysml"));
  EXPECT_FALSE(fs::exists(model.m + "/.kavor/trash"));

  test::LogCapture log;
  auto done = call(model.handler(), deleteBody("user.sysml", true));
  ASSERT_EQ(done.status, 200) << done.body.dump();
  EXPECT_EQ(done.body["status"], "ok");
  EXPECT_FALSE(done.body.contains("path"));
  std::string trash = done.body["trashPath"];
  EXPECT_TRUE(trash.starts_with(model.m + "/.kavor/trash/") && trash.ends_with("-user.sysml")) << trash;
  EXPECT_FALSE(fs::exists(model.m + "/user.sysml"));
  EXPECT_TRUE(fs::exists(trash));
  EXPECT_TRUE(fs::exists(trash + ".json"));
  EXPECT_EQ(done.body["modelRevision"].get<std::string>().size(), 64u);
  EXPECT_NE(log.text().find("[audit] removed model file (file delete, "), std::string::npos);
  // The audit line carries the same two counts as the plan: three declarations, two of them
  // removed from the model.
  EXPECT_NE(log.text().find(", 3 declaration(s), 2 removed from the model): " + model.m + "/user.sysml -> " + trash),
            std::string::npos)
      << log.text();
}

// After the removal parts.sysml and user.sysml remain, and the first of the sorted list becomes
// the root file. Nothing else names Demo or Engine, so no reference stands in the way.
TEST(DeleteModelFile, RootFileRepointsToTheFirstRemainingFile) {
  DeleteModel model;
  auto a = call(model.handler(), deleteBody("vehicle.sysml", true));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["manifestRepaired"], true);
  EXPECT_EQ(a.body["repairedRootFile"], "parts.sysml");
  EXPECT_EQ(model.manifestRoot(), "parts.sysml");
}

// The file goes into the trash before the manifest is repaired, so a failed repair has to bring it
// back.
TEST(DeleteModelFile, FailedRepairPutsTheFileBack) {
  DeleteModel model;
  {
    EnvVar failAt("KAVOR_TEST_FAIL_AT", "lifecycle.manifest#*");
    auto a = call(model.handler(), deleteBody("vehicle.sysml", true));
    EXPECT_EQ(a.status, 500);
    EXPECT_TRUE(a.body["message"].get<std::string>().starts_with(
        "Kavor hit an internal condition: the model's entry file could not be repointed, so the removal was undone: "))
        << a.body.dump();
    EXPECT_EQ(model.tmp.read("m/vehicle.sysml"), kVehicle);
    // The folder itself stays, but the file and the record written next to it are both gone.
    EXPECT_TRUE(fs::is_empty(model.m + "/.kavor/trash"));
  }
  {
    test::LogCapture log;
    // Now the way back fails as well. The file stays in the trash, and the message has to give its
    // name there, because the stamped name cannot be guessed.
    EnvVar failAt("KAVOR_TEST_FAIL_AT", "lifecycle.manifest#*,lifecycle.move-back#*");
    auto a = call(model.handler(), deleteBody("vehicle.sysml", true));
    EXPECT_EQ(a.status, 500);
    std::string message = a.body["message"];
    EXPECT_TRUE(message.starts_with("Kavor hit an internal condition: the model's entry file could not be repointed ("))
        << message;
    std::string entry;
    for (const auto& e : fs::directory_iterator(model.m + "/.kavor/trash")) {
      // The record ends in .sysml.json, so its extension is .json, and this condition picks the
      // file itself.
      if (e.path().extension() == ".sysml") entry = e.path().filename().string();
    }
    ASSERT_FALSE(entry.empty());
    EXPECT_NE(message.find("it is in the model's trash as " + entry +
                           ". Move it back or repoint the manifest by hand."),
              std::string::npos)
        << message;
    EXPECT_EQ(model.tmp.read("m/.kavor/trash/" + entry), kVehicle);
    EXPECT_NE(log.text().find("[audit] a file operation could NOT be undone: "), std::string::npos);
  }
}

// The record is an extra that helps to restore a file. The file has already been moved when
// writing it fails, so the removal still counts as done.
TEST(DeleteModelFile, AMissingTrashRecordDoesNotFailTheRemoval) {
  DeleteModel model;
  EnvVar failAt("KAVOR_TEST_FAIL_AT", "lifecycle.trash-record#*");
  auto a = call(model.handler(), deleteBody("user.sysml", true));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  std::string trash = a.body["trashPath"];
  EXPECT_TRUE(fs::exists(trash));
  EXPECT_FALSE(fs::exists(trash + ".json"));
}

// A file of comments alone can be planned and removed without an analyser, since it declares
// nothing that could be named elsewhere. For any other file the handler has to know the
// declarations and refuses when it cannot learn them.
TEST(DeleteModelFile, WithoutALanguageServer) {
  DeleteModel model;
  model.tmp.write("m/notes.sysml", "// only a note\n");
  auto noServer = DeleteModelFile(nullptr, nullptr, model.project);
  auto plan = call(noServer, deleteBody("notes.sysml", false));
  ASSERT_EQ(plan.status, 200) << plan.body.dump();
  EXPECT_EQ(plan.body["impact"]["empty"], true);
  auto done = call(noServer, deleteBody("notes.sysml", true));
  EXPECT_EQ(done.status, 200) << done.body.dump();
  EXPECT_FALSE(fs::exists(model.m + "/notes.sysml"));

  auto sysml = call(noServer, deleteBody("user.sysml", true));
  EXPECT_EQ(sysml.status, 502);
  EXPECT_EQ(sysml.body["status"], "analysis_failed");
  EXPECT_EQ(sysml.body["message"],
            "Kavor hit an internal condition: Kavor could not read what user.sysml declares, so it cannot say what "
            "removing it would break. Nothing was removed; try again in a moment.");
  // An analysis that leaves the file out says nothing about it either.
  model.analyzer->leaveOut("user.sysml");
  // The analyser is there this time but does not mention the file. Taking that for "declares
  // nothing" would let the removal break references unnoticed.
  EXPECT_EQ(call(model.handler(), deleteBody("user.sysml", true)).status, 502);
  EXPECT_TRUE(fs::exists(model.m + "/user.sysml"));
}

// A model must keep at least one source file. This is decided from the files on disk before the
// analyser is asked, as the empty list of calls shows.
TEST(DeleteModelFile, TheLastFileStays) {
  TempDir tmp;
  tmp.write("m/kavor.manifest.json", R"({"modelName": "D", "version": "1", "rootFile": "only.sysml"})");
  tmp.write("m/only.sysml", "package Only;\n");
  auto analyzer = std::make_shared<test::CheckingAnalyzer>();
  auto a = call(DeleteModelFile(analyzer, nullptr, std::make_shared<Project>(tmp.path())), deleteBody("only.sysml", true));
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body["status"], "last_model_file");
  EXPECT_TRUE(analyzer->calls().empty());
}

TEST(DeleteModelFile, ALinkToItsOwnFolderDoesNotMakeTheLastFileRemovable) {
  TempDir tmp;
  tmp.write("m/kavor.manifest.json", R"({"modelName": "D", "version": "1", "rootFile": "only.sysml"})");
  tmp.write("m/only.sysml", "package Only;\n");
  // The link leads back to the model folder, so only.sysml can also be reached as self/only.sysml.
  // Counted as a second file, it would allow the last real one to be removed.
  fs::create_directory_symlink(".", tmp.join("m/self"));
  auto analyzer = std::make_shared<test::CheckingAnalyzer>();
  auto a = call(DeleteModelFile(analyzer, nullptr, std::make_shared<Project>(tmp.path())), deleteBody("only.sysml", true));
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body["status"], "last_model_file");
  EXPECT_EQ(tmp.read("m/only.sysml"), "package Only;\n");
}

// The handler checks the model first and takes the lock afterwards, so the model may change in
// between. It must compare again once it holds the lock, and for the whole model: here the file to
// be removed stays the same and a different one changes.
TEST(DeleteModelFile, AnotherFileChangingBeforeTheLockMakesItStale) {
  DeleteModel model;
  auto unlock = atomicfile::Lock(platform::background(), modelLockPathOf(model.m + "/user.sysml"));
  ASSERT_TRUE(unlock);
  Answer a;
  // Runs in a second thread because the call cannot return while this one holds the lock.
  std::thread request([&] { a = call(model.handler(), deleteBody("user.sysml", true)); });
  // The request reads the model, then waits for the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  model.tmp.write("m/vehicle.sysml", "package Demo {\n  part def Engine2;\n}\n");
  (*unlock)();
  // The other thread writes the answer, so it may be read after the join and not before.
  request.join();
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body["status"], "stale_revision");
  EXPECT_EQ(a.body["message"],
            "another file of this model changed while the action was being validated, so what was checked is no "
            "longer the model; nothing was written");
  EXPECT_TRUE(fs::exists(model.m + "/user.sysml"));
}

// The same rule as for renaming: a removal that cannot get the lock within its deadline gives up
// with model_busy, and the file stays where it is.
TEST(DeleteModelFile, BusyModelIsRefusedAfterTheDeadline) {
  DeleteModel model;
  auto unlock = atomicfile::Lock(platform::background(), modelLockPathOf(model.m + "/user.sysml"));
  ASSERT_TRUE(unlock);
  platform::ScopeExit release(*unlock);
  auto [ctx, cancel] = platform::withTimeout(platform::background(), std::chrono::milliseconds(300));
  platform::ScopeExit stop(cancel);
  auto a = call(model.handler(), deleteBody("user.sysml", true), ctx);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body["status"], "model_busy");
  EXPECT_TRUE(fs::exists(model.m + "/user.sysml"));
}

}  // namespace
}  // namespace kavor::handlers
