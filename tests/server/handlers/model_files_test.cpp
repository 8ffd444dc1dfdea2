/*
 * Checks the way a model file takes from an HTTP request to the disk, the analyser, the hub and
 * the answer. The first tests pin the helpers for names and form parsing. The rest call the upload
 * and open handlers directly, mostly through Fixture, and then compare three results: the
 * response, the files on disk and the frames queued for one registered window. The table tests
 * build a new Fixture for each row, because a row may change the files, the project or the
 * analyser. The tests of waiting hold one side back on purpose, with a taken lock or a gated
 * analyser.
 */
#include "server/handlers/model_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "atomicfile/lock.h"
#include "platform/format.h"
#include "platform/json.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/workspace_transaction.h"
#include "support/checking_analyzer.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using test::CheckingAnalyzer;
using test::TempDir;

// A run of characters other than ASCII letters, digits, dot, underscore and hyphen becomes one
// underscore, so "a  b\t&c" gives "a_b_c". Dots, underscores and hyphens are then trimmed from
// both ends, and a name with nothing left becomes "model".
TEST(ModelFileNames, SanitizeWorkspaceName) {
  // The umlaut literal is split in two because a hex escape swallows the hex digits after it:
  // joined up, \xbc would go on into the "be" of "bersicht". Its two bytes end up as one
  // underscore.
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"Vehicle Model", "Vehicle_Model"},
           {"  brakes  ", "brakes"},
           {"a  b\t&c", "a_b_c"},
           {"..hidden..", "hidden"},
           {"_-.", "model"},
           {"", "model"},
           {"Fahrzeug\xc3\xbc" "bersicht", "Fahrzeug_bersicht"},
           {"v1.2-rc_3", "v1.2-rc_3"},
       }) {
    EXPECT_EQ(sanitizeWorkspaceName(in), want) << in;
  }
}

// The folder is named after the sanitised stem while the file keeps its base name as sent, hence
// "Vehicle_Model/Vehicle Model.sysml". Just the last extension is cut, so "a.b.sysml" goes into
// "a.b", and ".sysml" has an empty stem, which falls back to "model".
TEST(ModelFileNames, WorkspacePathsTakeTheBaseNameAfterEitherSeparator) {
  TempDir root;
  for (auto [client, want] : std::vector<std::pair<std::string, std::string>>{
           {"Vehicle Model.sysml", "Vehicle_Model/Vehicle Model.sysml"},
           {"C:\\Users\\me\\Disc.sysml", "Disc/Disc.sysml"},
           {"dir/sub/Parts.kerml", "Parts/Parts.kerml"},
           {".sysml", "model/.sysml"},
           {"a.b.sysml", "a.b/a.b.sysml"},
       }) {
    auto target = ensureWorkspacePaths(root.path(), client);
    ASSERT_TRUE(target) << client;
    EXPECT_EQ(*target, root.join(want)) << client;
    // The call creates the folder as well as naming the target, so a caller can write the file
    // straight away.
    EXPECT_TRUE(fs::is_directory(fs::path(*target).parent_path())) << client;
  }
  // A root that cannot be a folder.
  root.write("file", "x");
  // "file" is a regular file, so no folder can be made beneath it, whatever rights the test runs
  // with.
  auto blocked = ensureWorkspacePaths(root.join("file/sub"), "a.sysml");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("create model directory: ")) << blocked.error().message();
}

// Puts the file name into the part header without escaping, so control characters and backslashes
// reach the parser as they stand. A double quote in the name would end the attribute early.
server::Request uploadRequest(const std::string& filename, const std::string& content) {
  server::Request req;
  req.method = "POST";
  req.path = "/api/file";
  req.headers.set("Content-Type", "multipart/form-data; boundary=b0undary");
  // Delimiter lines carry two hyphens before the boundary named in the header, and the last one
  // two more after it. The CRLF ahead of the closing delimiter belongs to the delimiter, so the
  // content comes back byte for byte.
  req.body = "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
             "\"\r\n\r\n" + content + "\r\n--b0undary--\r\n";
  return req;
}

// The extension is compared without regard to case and is taken from the base name:
// "dir.sysml\file" has the base name "file" and so no extension. Control characters are refused,
// and the message shows them escaped rather than raw.
TEST(ModelFileNames, ReadUploadedModelRefusals) {
  struct Case {
    std::string filename;
    std::string want;  // empty: accepted
  };
  for (const Case& c : std::vector<Case>{
           {"a.sysml", ""},
           {"A.KerML", ""},
           {"m.txt", "unsupported model extension \".txt\""},
           {"noext", "unsupported model extension \"\""},
           {"dir.sysml\\file", "unsupported model extension \"\""},
           {"a\nb.sysml", "unsupported model file name \"a\\nb.sysml\""},
           {"a\x7f.sysml", "unsupported model file name \"a\\x7f.sysml\""},
       }) {
    auto got = readUploadedModel(uploadRequest(c.filename, "package A;"));
    if (c.want.empty()) {
      ASSERT_TRUE(got) << c.filename << ": " << got.error().message();
      // The name comes back as the client sent it; turning it into a folder name is left to
      // ensureWorkspacePaths.
      EXPECT_EQ(got->clientName, c.filename);
      EXPECT_EQ(got->bytes, "package A;");
    } else {
      ASSERT_FALSE(got) << c.filename;
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
  server::Request notForm;
  notForm.headers.set("Content-Type", "application/x-www-form-urlencoded");
  notForm.body = "x";
  auto got = readUploadedModel(notForm);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "parse multipart form: the body is \"application/x-www-form-urlencoded\", not multipart/form-data");
}

// A model folder with a manifest, a hub with one bare client listening, and
// the upload and open handlers over them.
// Records the admissions taken and the roots recovered; a recovery fails
// when told to.
class RecordingAdmission : public WorkspaceAdmission {
 public:
  // A count rather than a flag, so a second admission or one that was not released shows up as a
  // number.
  int held = 0;
  std::vector<std::pair<std::string, int>> recovered;  // root, admissions held meanwhile
  bool fail = false;
  std::function<void()> admit() override {
    ++held;
    // The release closure holds a bare pointer to this object, so the object must outlive it; the
    // fixture's shared pointer sees to that. It has to run once per admission, as a second run
    // would take the count below zero.
    return [this] { --held; };
  }
  platform::Status recoverAdmitted(const std::string& root) override {
    // Recorded before the failure is returned, so a test can also see a recovery that was told to
    // fail.
    recovered.emplace_back(root, held);
    if (fail) return platform::fail(platform::errorf("an interrupted change could not be finished"));
    return {};
  }
};

// Members are built in the order they are declared, and several depend on that. The files are
// written in the constructor body, before the project is made over their folder.
struct Fixture {
  std::shared_ptr<RecordingAdmission> admission = std::make_shared<RecordingAdmission>();
  TempDir model;
  TempDir tmp;
  // Must stay below tmp, whose path it reads while it is being built.
  test::EnvVar tmpdir{"TMPDIR", tmp.path()};
  std::shared_ptr<CheckingAnalyzer> analyzer = std::make_shared<CheckingAnalyzer>();
  std::shared_ptr<Project> project;
  std::shared_ptr<ws::Hub> hub = std::make_shared<ws::Hub>();
  std::shared_ptr<ws::Client> window = std::make_shared<ws::Client>(16);
  Fixture() {
    model.write("kavor.manifest.json",
                R"({"modelName":"M","version":"1.0.0","entryPackage":"A","rootFile":"a.sysml"})");
    model.write("a.sysml", "package A;\n");
    project = std::make_shared<Project>(model.path());
    hub->start();
    // Registered before a handler can run, so the very first push already has a receiver.
    hub->registerClient(window);
  }
  // A null analyser means the fixture's own, so a test of the missing analyser has to call
  // FileUpload itself. No coordinator is passed here; the test with two uploads supplies one.
  server::Response upload(const std::string& filename, const std::string& content,
                          std::shared_ptr<lsp::Analyzer> a = nullptr) {
    server::Request req = uploadRequest(filename, content);
    server::Response res;
    // The handler is built at the time of the call, so a row can replace the project first and
    // have the upload use the new one.
    FileUpload(a ? a : analyzer, nullptr, project, hub)(req, res);
    return res;
  }
  // Takes the body as raw text, so that malformed JSON can be sent, and the headers as a list,
  // because they decide whether adoption is allowed.
  server::Response open(const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    server::Request req;
    req.method = "POST";
    req.path = "/api/file/open";
    req.body = body;
    for (const auto& [k, v] : headers) req.headers.set(k, v);
    server::Response res;
    OpenModel(analyzer, admission, project, hub)(req, res);
    return res;
  }
  // Empties the window's queue and stops at the first result that is not a message, so a silent
  // handler gives an empty list. A second call returns just what arrived since; keep the result if
  // it is needed twice.
  std::vector<std::string> pushed() {
    std::vector<std::string> out;
    ws::Frame f;
    while (window->take(f) == ws::Client::Taken::message) out.push_back(*f);
    return out;
  }
};

// Uses EXPECT because ASSERT works only in functions returning void. Unreadable text is recorded
// as a failure and gives a null value, so the caller still has something to compare.
Json parsed(const std::string& body) {
  auto j = platform::parseJSON(body);
  EXPECT_TRUE(j) << body;
  return j ? *j : Json();
}

TEST(FileUpload, StoresANewFilePushesThenAnswers) {
  Fixture f;
  const std::string text = "package Brakes {\n    part def Brake;\n}\n";
  server::Response res = f.upload("brakes.sysml", text);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
  Json body = parsed(res.body);
  EXPECT_EQ(body["status"], "ok");
  EXPECT_EQ(body["filename"], "brakes.sysml");
  EXPECT_EQ(body["modelRoot"], f.model.path());
  // A model without findings answers with an empty array, not with null or a missing key.
  EXPECT_EQ(body["diagnostics"], Json::array());
  EXPECT_EQ(body["modelRevision"].get<std::string>().size(), 64u);
  EXPECT_EQ(f.model.read("brakes/brakes.sysml"), text);
  // The push was on the hub before the handler returned, with the answer
  // as its payload.
  auto pushed = f.pushed();
  ASSERT_EQ(pushed.size(), 1u);
  Json message = parsed(pushed[0]);
  EXPECT_EQ(message["type"], "diagnostics");
  EXPECT_EQ(message["payload"], body);
}

// The rows differ in when they stop. Refused forms write nothing, a refused replacement keeps the
// old file, and an analysis that fails after storing leaves the new file in place. A push goes out
// with a 200 and with no other status.
TEST(FileUpload, AnswersEveryRowOfItsTable) {
  struct Case {
    std::string name;
    // Receives the fixture by reference, so a row can prepare files or the analyser and the checks
    // afterwards look at the same folder and window.
    std::function<server::Response(Fixture&)> run;
    int status;
    std::string status_;       // "status" of the answer
    std::string messageStart;  // beginning of "message", when checked
    bool pushes;
    std::string fileAfter;  // brakes/brakes.sysml afterwards ("" : absent)
  };
  const std::string v1 = "package Brakes {\n    part def Brake;\n}\n";
  const std::string v2 = "package Brakes {\n    part def Brake;\n    part def Caliper;\n}\n";
  // The marker comment makes CheckingAnalyzer report an error. It stands on the second line, which
  // is why the refusal below names brakes/brakes.sysml:2.
  const std::string bad = "package Brakes {\n    part def Brake // !error\n";
  // Writes straight to the disk, past the handler, so seeding adds no push to the count.
  auto seeded = [&](Fixture& f) { f.model.write("brakes/brakes.sysml", v1); };
  for (const Case& c : std::vector<Case>{
           {"no analyser",
            [&](Fixture& f) {
              // Built by hand because upload() would swap the null analyser for the fixture's.
              server::Request req = uploadRequest("brakes.sysml", v1);
              server::Response res;
              FileUpload(nullptr, nullptr, f.project, f.hub)(req, res);
              return res;
            },
            503, "lsp_unavailable", "", false, ""},
           {"wrong extension", [&](Fixture& f) { return f.upload("m.txt", v1); }, 400, "invalid_upload",
            "unsupported model extension \".txt\"", false, ""},
           {"no file part",
            [&](Fixture& f) {
              server::Request req = uploadRequest("brakes.sysml", v1);
              // 11 is the length of name="file" with its quotes. The search finds the part's own
              // name, since filename= is followed by a different value.
              req.body.replace(req.body.find("name=\"file\""), 11, "name=\"other\"");
              server::Response res;
              FileUpload(f.analyzer, nullptr, f.project, f.hub)(req, res);
              return res;
            },
            400, "invalid_upload", "no file part named \"file\" in the form", false, ""},
           {"not a form",
            [&](Fixture& f) {
              // The request has no Content-Type at all, so the row checks just the start of the
              // message.
              server::Request req;
              req.body = "x";
              server::Response res;
              FileUpload(f.analyzer, nullptr, f.project, f.hub)(req, res);
              return res;
            },
            400, "invalid_upload", "parse multipart form: ", false, ""},
           {"a control character in the name", [&](Fixture& f) { return f.upload("a\rb.sysml", v1); }, 400,
            "invalid_upload", "unsupported model file name", false, ""},
           {"the same bytes again",
            [&](Fixture& f) {
              // Sending identical bytes counts as a success and is still pushed, so the windows
              // hear of a repeated upload too.
              seeded(f);
              return f.upload("brakes.sysml", v1);
            },
            200, "ok", "", true, v1},
           {"replacing, model stays clean",
            [&](Fixture& f) {
              seeded(f);
              return f.upload("brakes.sysml", v2);
            },
            200, "ok", "", true, v2},
           {"replacing would add errors",
            [&](Fixture& f) {
              // The same text is accepted two rows further down, where no file exists yet. Errors
              // block an upload when it would replace a stored file, not when it adds a new one.
              seeded(f);
              return f.upload("brakes.sysml", bad);
            },
            422, "validation_failed",
            "importing this file would replace brakes.sysml, and the model would then have errors. Nothing was "
            "written \u2014 rename the file you are importing, or fix it first. \u2014 brakes/brakes.sysml:2 ",
            false, v1},
           {"a new file with errors is stored", [&](Fixture& f) { return f.upload("brakes.sysml", bad); }, 200, "ok",
            "", true, bad},
           {"the analysis fails after storing",
            [&](Fixture& f) {
              // With nothing to replace, the file is stored before it is analysed, so the 502
              // comes with the new text already on disk.
              f.analyzer->failWith("language server gone");
              return f.upload("brakes.sysml", v1);
            },
            502, "analysis_failed", "", false, v1},
           {"the validation cannot run",
            [&](Fixture& f) {
              // A replacement is validated before it is written. The same failing analyser
              // therefore leaves v1 here, and v2 does not reach the disk.
              seeded(f);
              f.analyzer->failWith("language server gone");
              return f.upload("brakes.sysml", v2);
            },
            502, "analysis_failed", "", false, v1},
           {"the target is a folder",
            [&](Fixture& f) {
              // A folder sits where the file belongs, so reading the present content fails before
              // a write is tried.
              f.model.mkdir("brakes/brakes.sysml");
              return f.upload("brakes.sysml", v1);
            },
            500, "read_failed", "", false, ""},
           {"the root cannot be made",
            [&](Fixture& f) {
              f.model.write("blocked", "x");
              // The new root lies beneath a regular file and cannot be created. It has to be set
              // before upload() builds its handler.
              f.project = std::make_shared<Project>(f.model.join("blocked/root"));
              return f.upload("brakes.sysml", v1);
            },
            500, "write_failed", "", false, ""},
       }) {
    SCOPED_TRACE(c.name);
    Fixture f;
    server::Response res = c.run(f);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
    Json body = parsed(res.body);
    EXPECT_EQ(body["status"], c.status_);
    if (!c.messageStart.empty()) {
      EXPECT_TRUE(body["message"].get<std::string>().starts_with(c.messageStart)) << body["message"];
    }
    EXPECT_EQ(f.pushed().size(), c.pushes ? 1u : 0u);
    fs::path stored = f.model.join("brakes/brakes.sysml");
    if (c.fileAfter.empty()) {
      // Asks for a regular file rather than for existence, because one row leaves a folder of that
      // name.
      EXPECT_FALSE(fs::is_regular_file(stored));
    } else {
      EXPECT_EQ(f.model.read("brakes/brakes.sysml"), c.fileAfter);
    }
  }
}

// Calls importUploadedModel without the handler, so the test can pass a context with its own
// deadline.
TEST(FileUpload, AnotherWriterHoldingTheModelLockEndsInModelBusy) {
  Fixture f;
  f.model.write("brakes/brakes.sysml", "package Brakes;\n");
  platform::Context background;
  auto unlock = atomicfile::Lock(background, modelLockPathOf(f.model.join("brakes/brakes.sysml")));
  ASSERT_TRUE(unlock);
  // This same thread holds the lock and releases it after the call, so the import cannot get it.
  // The 300 ms deadline ends the wait.
  auto [ctx, cancel] = platform::withTimeout(platform::Context(), std::chrono::milliseconds(300));
  auto got = importUploadedModel(ctx, *f.analyzer, f.project.get(), f.model.path(), "brakes.sysml",
                                 "package Brakes { part def B; }\n");
  // Cancelled and unlocked ahead of the assertions, because a failing ASSERT returns at once and
  // would leave the lock held.
  cancel();
  (*unlock)();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().httpStatus, 409);
  EXPECT_EQ(got.error().status, "model_busy");
  EXPECT_EQ(f.model.read("brakes/brakes.sysml"), "package Brakes;\n");
}

// An analyser whose file analysis waits until the test opens the gate.
struct GatedAnalyzer : CheckingAnalyzer {
  // Atomic because the test thread sets it while an upload thread is polling it.
  std::atomic<bool> open{false};
  // Counts analyses that have begun and does not go down again, so it is the number of arrivals
  // rather than of threads now waiting.
  std::atomic<int> waiting{0};
  platform::Result<lsp::AnalysisResult> AnalyzeFile(const platform::Context& ctx, const std::string& path) override {
    // Raised before the wait, which lets the test know that an upload has reached its analysis. A
    // context that is done also ends the wait, so a cancelled request does not hang on a closed
    // gate.
    ++waiting;
    while (!open && !ctx.done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return CheckingAnalyzer::AnalyzeFile(ctx, path);
  }
};

TEST(FileUpload, TwoUploadsOfOneNewNameRunOneAfterTheOther) {
  Fixture f;
  auto gated = std::make_shared<GatedAnalyzer>();
  auto coordinator = std::make_shared<WorkspaceTransactionCoordinator>();
  // Both threads share this handler and its coordinator; the coordinator is what makes the second
  // upload wait.
  server::Handler upload = FileUpload(gated, coordinator, f.project, f.hub);
  const std::string text = "package Twin {\n    part def T;\n}\n";
  auto run = [&](server::Response& res) {
    server::Request req = uploadRequest("twin.sysml", text);
    upload(req, res);
  };
  server::Response first, second;
  std::thread a([&] { run(first); });
  while (gated->waiting == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The first holds the admission while it analyses: the second waits for it.
  std::thread b([&] { run(second); });
  // Gives the second upload time to reach the analyser if it were not held back. On a slow machine
  // the check below may prove less, but it does not fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(gated->waiting, 1);
  // The gate stays open, so the second upload passes it without stopping once it is admitted.
  gated->open = true;
  a.join();
  b.join();
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(f.model.read("twin/twin.sysml"), text);
  // The second upload finds the same bytes already stored and still pushes, which makes two.
  EXPECT_EQ(f.pushed().size(), 2u);
}

// Opening a file needs no special header, but adopting its folder as the project does: a non-blank
// Origin or Sec-Fetch-Site: same-origin passes, while a missing or blank Origin gives 403 and
// leaves the root alone.
TEST(OpenModel, AnswersEveryRowOfItsTable) {
  struct Case {
    std::string name;
    std::string body;  // $F: the lone file, $M: the model's a.sysml, $O: the lone folder
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string exact;  // the whole body, when fixed
    std::string status_;
    std::string rootAfter;  // "$O", "$M" or "" (unchanged)
  };
  for (const Case& c : std::vector<Case>{
           {"empty body", "", {}, 400, "{\"message\":\"invalid JSON body\",\"status\":\"invalid_request\"}\n", "", ""},
           {"not JSON", "nope", {}, 400, "{\"message\":\"invalid JSON body\",\"status\":\"invalid_request\"}\n", "",
            ""},
           {"not a model file", R"({"path":"$O/notes.txt"})", {}, 400,
            "{\"message\":\"path must point to a .sysml or .kerml file\",\"status\":\"invalid_file\"}\n", "", ""},
           {"missing file", R"({"path":"$O/a.sysml"})", {}, 400, "", "invalid_file", ""},
           {"open without adoption", R"({"path":"$F"})", {}, 200, "", "ok", ""},
           {"adoption without the window's headers", R"({"path":"$F","adoptProject":true})", {}, 403, "", "ui_only",
            ""},
           {"adoption with a blank Origin", R"({"path":"$F","adoptProject":true})", {{"Origin", "  "}}, 403, "",
            "ui_only", ""},
           {"adoption from the window, no manifest", R"({"path":"$F","adoptProject":true})",
            {{"Origin", "http://127.0.0.1:8080"}}, 200, "", "ok", "$O"},
           {"adoption from the window, inside a model", R"({"path":"$M","adoptProject":true})",
            {{"Sec-Fetch-Site", "same-origin"}}, 200, "", "ok", "$MODEL"},
       }) {
    SCOPED_TRACE(c.name);
    Fixture f;
    TempDir lone;
    std::string file = lone.write("solo.sysml", "package Solo;\n");
    lone.write("notes.txt", "x");
    // $M expands to this file, one folder below the manifest. Adopting it must therefore find the
    // model's root above and not settle for the file's own folder.
    std::string sub = f.model.write("sub/a.sysml", "package Sub;\n");
    std::string original = f.project->root();
    // $MODEL is replaced before $M, which is its prefix; the other way round it would turn into
    // the file's path followed by "ODEL". The search goes on behind the inserted value, so
    // inserted text is not expanded again for the same key.
    auto expand = [&](std::string s) {
      for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
               {"$MODEL", f.model.path()}, {"$F", file}, {"$M", sub}, {"$O", lone.path()}}) {
        for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size())) {
          s.replace(at, key.size(), value);
        }
      }
      return s;
    };
    server::Response res = f.open(expand(c.body), c.headers);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
    if (!c.exact.empty()) {
      EXPECT_EQ(res.body, c.exact);
    }
    if (!c.status_.empty()) {
      EXPECT_EQ(parsed(res.body)["status"], c.status_);
    }
    // No refusal names a path of this machine.
    if (res.status != 200) {
      EXPECT_EQ(res.body.find(lone.path()), std::string::npos) << res.body;
    }
    EXPECT_EQ(f.project->root(), c.rootAfter.empty() ? original : expand(c.rootAfter));
    auto pushed = f.pushed();
    EXPECT_EQ(pushed.size(), res.status == 200 ? 1u : 0u);
    if (res.status == 200) {
      Json body = parsed(res.body);
      EXPECT_EQ(parsed(pushed[0])["payload"], body);
      // modelRoot appears when the file lies inside a model. The adopted lone folder does become
      // the project's root, yet its answer has no modelRoot, as there is no manifest.
      EXPECT_EQ(body.contains("modelRoot"), c.body.find("$M") != std::string::npos);
    }
  }
}

// Adopting the opened file's folder is the one re-point of the project: under
// the admission, the new root's interrupted work recovered first, and a
// recovery that fails leaves the project where it was.
TEST(OpenModel, AdoptionRepointsLikeTheProjectRoute) {
  for (bool recoveryFails : {false, true}) {
    SCOPED_TRACE(recoveryFails ? "recovery fails" : "recovery succeeds");
    Fixture f;
    f.admission->fail = recoveryFails;
    TempDir lone;
    std::string file = lone.write("solo.sysml", "package Solo;\n");
    std::string original = f.project->root();
    // The path is spliced into the JSON without escaping, which holds as long as the temporary
    // folder's path contains no quote or backslash.
    server::Response res =
        f.open(R"({"path":")" + file + R"(","adoptProject":true})", {{"Origin", "http://127.0.0.1:8080"}});
    // An ASSERT, since the next lines read the first entry. Exactly one recovery is expected, and
    // it is for the folder being adopted, not for the root being left.
    ASSERT_EQ(f.admission->recovered.size(), 1u);
    EXPECT_EQ(f.admission->recovered[0].first, lone.path());
    EXPECT_EQ(f.admission->recovered[0].second, 1) << "recovered under the admission";
    EXPECT_EQ(f.admission->held, 0) << "the admission is released";
    if (recoveryFails) {
      EXPECT_EQ(res.status, 500) << res.body;
      EXPECT_EQ(parsed(res.body)["status"], "recovery_failed");
      EXPECT_EQ(f.project->root(), original);
    } else {
      EXPECT_EQ(res.status, 200) << res.body;
      EXPECT_EQ(f.project->root(), lone.path());
    }
  }
}

}  // namespace
}  // namespace kavor::handlers
