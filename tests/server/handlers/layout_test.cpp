/*
 * Tests the endpoints that read, save and list diagram arrangements, each stored as a sidecar file
 * in the model's Rendering folder. The central rule is the guarded save: a read answers the
 * SHA-256 of the sidecar's bytes, the next save sends it back as expectedSha256, and a save based
 * on other content is refused. The fixture supplies a small model, one coordinator shared by the
 * saves of a test, and helpers for this round trip. Sidecars written by successful saves through
 * the helper are collected and validated against the shipped schema when the test ends.
 */
#include "server/handlers/layout.h"

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "atomicfile/atomicfile.h"
#include "atomicfile/lock.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/rendering_public_api.h"
#include "server/handlers/rendering_schema.h"
#include "server/handlers/renderings.h"
#include "support/handler_call.h"
#include "support/log_capture.h"
#include "support/second_reader.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::TempDir;

// Holds the cases that answer and file treat differently. The answer repeats all of it, while the
// sidecar leaves out the "modeler-draft-1" node and the edge whose value is 0.
const char kLayout[] =
    R"({"version":1,"nodes":{"Demo::Vehicle":{"x":10,"y":20},"modeler-draft-1":{"x":0,"y":0}},"edges":{"e1":0,"e2":12}})";

class LayoutEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model lies one level below the project root, so a test can address places that are
    // inside the project and outside the model.
    root.write("demo/kavor.manifest.json", R"({"modelName":"Demo","version":"1.0.0","rootFile":"vehicle.sysml"})");
    file = root.write("demo/vehicle.sysml", "package Demo {\n  part def Vehicle;\n}\n");
    project = std::make_shared<Project>(root.path());
    coordinator = std::make_shared<WorkspaceTransactionCoordinator>();
  }

  server::Response get(server::Handler h, std::vector<server::QueryParam> query) {
    return test::callHandler(h, "GET", std::move(query));
  }
  server::Response read(const std::string& view = "Pump/structure") {
    return get(Layout(), {{"file", file}, {"view", view}});
  }
  // `extra` is pasted into the JSON as it stands, between view and layout, so it has to be empty
  // or end with a comma, as in "expectedSha256":"", for example. An empty `uri` stands for the
  // fixture's file; a test that wants a blank one passes a space.
  server::Response save(const std::string& extra, const std::string& layout = kLayout,
                        const std::string& view = "Pump/structure", std::string uri = "") {
    server::Request req;
    req.method = "POST";
    req.body = R"({"uri":")" + (uri.empty() ? file : uri) + R"(","view":")" + view + "\"," + extra +
               R"("layout":)" + layout + "}";
    server::Response res;
    SaveLayout(coordinator, project)(req, res);
    // The text is read at once because a later save of the same view replaces it. The view name is
    // normalised first, as the handler may store it under another name: "../../etc" ends up as
    // "etc".
    if (res.status == 200) written.push_back(sidecar(normalizeLayoutViewName(view)));
    return res;
  }
  // Every sidecar a save wrote is valid under the shipped schema.
  void TearDown() override {
    // Tests without a successful save have nothing to validate and skip the second reader.
    if (written.empty()) return;
    // All texts go to the second reader in one call, and reading i belongs to written[i].
    auto readings = test::readWithSecondReader(written, root.write("schema.json", renderingSchemaBytes()));
    ASSERT_TRUE(readings) << readings.error();
    for (std::size_t i = 0; i < written.size(); ++i) {
      EXPECT_EQ((*readings)[i].error, "") << written[i];
      EXPECT_TRUE((*readings)[i].schemaErrors.empty())
          << ::testing::PrintToString((*readings)[i].schemaErrors) << "\n" << written[i];
    }
  }
  // Gives "" both for an answer without a digest and for a fresh view, whose digest is the empty
  // string. Tests that need to tell them apart check the status or the body as well.
  static std::string sha(const server::Response& res) {
    auto v = platform::parseJSON(res.body);
    return v && v->contains("sha256") ? (*v)["sha256"].get<std::string>() : "";
  }
  // A slash in the view name becomes a folder: "Pump/structure" is read from
  // demo/Rendering/Pump/structure.dazuzavuvarovi.
  std::string sidecar(const std::string& view = "Pump/structure") {
    return root.read("demo/Rendering/" + view + ".dazuzavuvarovi");
  }

  // Declared first and so destroyed last: the folder outlives the project and the coordinator.
  TempDir root;
  std::string file;
  std::shared_ptr<Project> project;
  std::shared_ptr<WorkspaceTransactionCoordinator> coordinator;
  // Has no lock of its own. A test that saves from a second thread must join it before saving
  // again or ending.
  std::vector<std::string> written;
};

TEST_F(LayoutEndpointsTest, ReadsAFreshViewThenSavesGuardedByTheRevision) {
  auto fresh = read();
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.headers.get("Content-Type").value_or(""), "application/json");
  // A view without a sidecar is not an error: it reads as an empty arrangement with an empty
  // digest.
  EXPECT_EQ(fresh.body, "{\"status\":\"ok\",\"layout\":{\"version\":2,\"nodes\":{}},\"sha256\":\"\"}\n");

  LogCapture log;
  auto first = save("");
  ASSERT_EQ(first.status, 200) << first.body;
  auto m = currentModelRevision(file);
  ASSERT_TRUE(m);
  std::string s1 = sha(first);
  // The answer gives the layout as it was sent, with version 1, plus the model revision it was
  // stamped with. The file below is written as version 2.
  EXPECT_EQ(first.body, R"({"status":"ok","layout":{"version":1,"modelRevision":")" + *m +
                            R"(","nodes":{"Demo::Vehicle":{"x":10,"y":20},"modeler-draft-1":{"x":0,"y":0}},)"
                            R"("edges":{"e1":0,"e2":12}},"sha256":")" + s1 + "\"}\n");
  std::string bytes = sidecar();
  // The digest is taken over the sidecar's bytes, not over the JSON of the answer, so it can be
  // recomputed from the file alone.
  EXPECT_EQ(sourceDigest(bytes), s1);
  EXPECT_NE(bytes.find("version: 2\nmodelRevision: " + *m + "\nnodes:\n    Demo::Vehicle:\n"), std::string::npos)
      << bytes;
  EXPECT_EQ(bytes.find("modeler-draft-1"), std::string::npos);
  EXPECT_NE(bytes.find("edges:\n    e2: 12\n"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("    e1:"), std::string::npos);
  // A save also puts the schema beside the sidecars, byte for byte as the program ships it.
  EXPECT_EQ(root.read("demo/Rendering/dazuzavuvarovi.v2.schema.json"), renderingSchemaBytes());
  bool audited = false;
  for (const auto& line : log.messages()) {
    // The audit line carries the view, the size of the file in bytes and its full path, so the
    // text is built from the sidecar just read.
    audited |= line == "[audit] wrote rendering sidecar (Pump/structure, " + std::to_string(bytes.size()) +
                           " bytes): " + root.join("demo/Rendering/Pump/structure.dazuzavuvarovi");
  }
  EXPECT_TRUE(audited);
  // The answer's revision is what the next read answers.
  EXPECT_EQ(sha(read()), s1);

  struct Row {
    std::string extra;
    int status;
    std::string body;  // empty: not checked
  };
  // The view now exists, so leaving the digest out and sending null both count as naming no
  // revision: 400. An empty digest claims that there is no sidecar yet, which is a conflict like
  // any other wrong digest: 409.
  for (const Row& r : std::vector<Row>{
           {"", 400,
            "{\"message\":\"this arrangement already exists — send the revision it was loaded at\","
            "\"status\":\"missing_presentation_revision\"}\n"},
           {R"("expectedSha256":null,)", 400, ""},
           {R"("expectedSha256":"",)", 409, ""},
           {R"("expectedSha256":")" + std::string(64, '0') + "\",", 409,
            "{\"message\":\"the rendering changed since it was loaded\",\"status\":\"presentation_conflict\"}\n"},
       }) {
    auto res = save(r.extra);
    EXPECT_EQ(res.status, r.status) << r.extra;
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
    if (!r.body.empty()) {
      EXPECT_EQ(res.body, r.body);
    }
    EXPECT_EQ(sidecar(), bytes) << "a refused save changes nothing";
  }
  std::string upper = s1;
  // Hex digits are accepted in either case. The inner cast is there because std::toupper is
  // undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto second = save(R"("expectedSha256":")" + upper + "\",");
  EXPECT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(sha(second), sha(read()));
}

TEST_F(LayoutEndpointsTest, FirstSaveAcceptsNoDigestOrTheEmptyOneOnly) {
  // A digest for a view that has no sidecar refers to something that is gone, so the save is
  // refused and creates no file.
  EXPECT_EQ(save(R"("expectedSha256":")" + std::string(64, 'a') + "\",", kLayout, "A").status, 409);
  EXPECT_FALSE(fs::exists(root.join("demo/Rendering/A.dazuzavuvarovi")));
  EXPECT_EQ(save(R"("expectedSha256":"",)", kLayout, "A").status, 200);
  // Uses another view because "A" exists by now, and null would be answered with 400.
  EXPECT_EQ(save(R"("expectedSha256":null,)", kLayout, "B").status, 200);
}

TEST_F(LayoutEndpointsTest, AnOlderFormIsReadWithItsDigestAndMovedOnSave) {
  std::string legacy = root.write("demo/Demo.layout.V.yaml", "nodes: {Old: {x: 1, y: 2}}\n");
  auto r = read("V");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"Old\""), std::string::npos);
  // The two offsets agree when the first version key in the body holds 1, the version given to the
  // older form.
  EXPECT_EQ(r.body.find("\"version\":1"), r.body.find("\"version\""));
  // The digest is that of the older file, so the guard works across the move: the save is checked
  // against the old bytes and then writes the new place.
  EXPECT_EQ(sha(r), sourceDigest(root.read("demo/Demo.layout.V.yaml")));
  auto saved = save(R"("expectedSha256":")" + sha(r) + "\",", kLayout, "V");
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The older file has to go, or two files would claim the same view.
  EXPECT_FALSE(fs::exists(legacy));
  auto back = platform::parseJSON(read("V").body);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["layout"]["version"], 2);
  EXPECT_TRUE(std::regex_match((*back)["layout"]["modelRevision"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  // The working arrangement never reads an older form.
  root.write("demo/Demo.layout.yaml", "nodes: {Old: {x: 1, y: 2}}\n");
  // An empty view name means the working arrangement. It reads as fresh although an older file
  // without a view name lies beside the model.
  EXPECT_EQ(read("").body, "{\"status\":\"ok\",\"layout\":{\"version\":2,\"nodes\":{}},\"sha256\":\"\"}\n");
}

TEST_F(LayoutEndpointsTest, ARecordedRawByteRevisionIsAnsweredAsTheContentRevision) {
  // CR LF line ends make the revision over the raw bytes differ from the one over the content; the
  // ASSERT_NE below makes sure of it, as the test would show nothing otherwise.
  root.write("demo/vehicle.sysml", "package Demo {\r\n  part def Vehicle;\r\n}\r\n");
  auto raw = legacyByteModelRevision(file);
  auto content = currentModelRevision(file);
  ASSERT_TRUE(raw && content);
  ASSERT_NE(*raw, *content);
  // R records the raw-byte revision of the current model and is answered with the content
  // revision. S records a value that matches neither and is passed on unchanged. Both files are
  // written directly, since a save would stamp them itself.
  root.write("demo/Rendering/R.dazuzavuvarovi", "version: 2\nmodelRevision: " + *raw + "\nnodes: {}\n");
  root.write("demo/Rendering/S.dazuzavuvarovi", "version: 2\nmodelRevision: abc\nnodes: {}\n");
  EXPECT_NE(read("R").body.find(*content), std::string::npos);
  EXPECT_NE(read("S").body.find("\"modelRevision\":\"abc\""), std::string::npos);
}

TEST_F(LayoutEndpointsTest, TheStampFollowsTheModel) {
  auto first = save("");
  ASSERT_EQ(first.status, 200);
  auto m = currentModelRevision(file);
  root.write("demo/vehicle.sysml", "package Demo {\n  part def Car;\n}\n");
  // A read shows what was recorded; the next save stamps the new revision.
  EXPECT_NE(read().body.find(*m), std::string::npos);
  // The digest from the first save still holds: changing the model does not touch the sidecar, so
  // only the stamp is out of date.
  auto second = save(R"("expectedSha256":")" + sha(first) + "\",");
  ASSERT_EQ(second.status, 200);
  auto m2 = currentModelRevision(file);
  ASSERT_TRUE(m2);
  EXPECT_NE(*m2, *m);
  EXPECT_NE(second.body.find(*m2), std::string::npos);
}

TEST_F(LayoutEndpointsTest, BadInputChangesNothing) {
  TempDir outside;
  // The link lies inside the model but leads out of the project, so comparing path text alone
  // would let y.sysml through.
  fs::create_directory_symlink(outside.path(), root.join("demo/link"));
  struct Row {
    std::string name;
    std::function<server::Response()> call;
    int status;
    // Empty when the exact text is not checked. The 403 rows get their own check in the loop.
    std::string body;
  };
  std::vector<Row> rows = {
      {"no file", [&] { return get(Layout(), {}); }, 400, "{\"status\":\"missing_file\"}\n"},
      {"empty file", [&] { return get(Layout(), {{"file", ""}}); }, 400, "{\"status\":\"missing_file\"}\n"},
      {"list without file", [&] { return get(ListRenderings(), {}); }, 400, "{\"status\":\"missing_file\"}\n"},
      {"other scheme", [&] { return get(Layout(), {{"file", "http://host/x.sysml"}}); }, 400,
       "{\"message\":\"unsupported target scheme \\\"http\\\"\",\"status\":\"invalid_file\"}\n"},
      {"broken body",
       [&] {
         // Built by hand, because save() can only produce a body with its outer braces closed.
         server::Request req;
         req.method = "POST";
         req.body = "{";
         server::Response res;
         SaveLayout(coordinator, project)(req, res);
         return res;
       },
       400, "{\"message\":\"invalid JSON body\",\"status\":\"invalid_request\"}\n"},
      {"typed field of another kind", [&] { return save("", R"({"nodes":{"A":{"x":"1"}}})"); }, 400,
       "{\"message\":\"invalid JSON body\",\"status\":\"invalid_request\"}\n"},
      {"no uri", [&] { return save("", kLayout, "V", " "); }, 400,
       "{\"message\":\"a valid file is required\",\"status\":\"invalid_file\"}\n"},
      {"outside the project", [&] { return save("", kLayout, "V", outside.join("x/y.sysml")); }, 403, ""},
      {"through a link out of the project", [&] { return save("", kLayout, "V", root.join("demo/link/y.sysml")); },
       403, ""},
  };
  for (const Row& r : rows) {
    auto res = r.call();
    EXPECT_EQ(res.status, r.status) << r.name << ": " << res.body;
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json") << r.name;
    if (!r.body.empty()) {
      EXPECT_EQ(res.body, r.body) << r.name;
    }
    if (r.status == 403) {
      EXPECT_NE(res.body.find("\"status\":\"outside_project\""), std::string::npos) << res.body;
      EXPECT_NE(res.body.find("source is outside the active project — the active project is \\u003cpath\\u003e"),
                std::string::npos)
          << res.body;
    }
  }
  // Checked once after all the rows: no refused request may leave a file outside, nor even create
  // the Rendering folder.
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(fs::exists(root.join("demo/Rendering")));

  // Without a project there is no boundary to check the file against, so even the fixture's own
  // model file is refused.
  auto noProject = [&] {
    server::Request req;
    req.method = "POST";
    req.body = R"({"uri":")" + file + R"(","layout":{}})";
    server::Response res;
    SaveLayout(coordinator, nullptr)(req, res);
    return res;
  }();
  EXPECT_EQ(noProject.body,
            "{\"message\":\"there is no active project, so no source can be written\",\"status\":\"outside_project\"}\n");
}

TEST_F(LayoutEndpointsTest, AnUnreadableSidecarFailsTheReadAndASaveWithItsDigestReplacesIt) {
  // A coordinate that is not a number, a key given twice and a list left open: each makes the
  // whole sidecar unreadable.
  for (std::string bad : {"nodes:\n    A: {x: .nan, y: 1}\n", "a: 1\na: 2\n", "edges: [1, 2\n"}) {
    root.write("demo/Rendering/Pump/structure.dazuzavuvarovi", bad);
    auto res = read();
    EXPECT_EQ(res.status, 500) << bad;
    EXPECT_NE(res.body.find("\"status\":\"layout_failed\""), std::string::npos);
    EXPECT_NE(res.body.find("parse layout sidecar: "), std::string::npos) << res.body;
    // The digest needs only the raw bytes, so a sidecar that cannot be parsed can still be named
    // exactly and replaced.
    auto saved = save(R"("expectedSha256":")" + sourceDigest(bad) + "\",");
    EXPECT_EQ(saved.status, 200) << saved.body;
  }
  // An empty file is not the same as no file. It reads as version 1 with the digest of zero bytes,
  // while an absent one has version 2 and the digest "".
  root.write("demo/Rendering/Pump/structure.dazuzavuvarovi", "");
  auto empty = read();
  EXPECT_EQ(empty.body, "{\"status\":\"ok\",\"layout\":{\"version\":1,\"nodes\":{}},\"sha256\":\"" + sourceDigest("") +
                            "\"}\n");
  // The empty sidecar exists, so a save has to name its revision.
  EXPECT_EQ(save("").status, 400);
  EXPECT_EQ(save(R"("expectedSha256":")" + sourceDigest("") + "\",").status, 200);
  // A hostile view name stays inside Rendering.
  ASSERT_EQ(save("", kLayout, "../../etc").status, 200);
  // The climbing parts of the name are dropped and only "etc" is left, directly under Rendering.
  EXPECT_TRUE(fs::exists(root.join("demo/Rendering/etc.dazuzavuvarovi")));
}

TEST_F(LayoutEndpointsTest, AFailedWriteKeepsThePreviousSidecar) {
  auto first = save("");
  ASSERT_EQ(first.status, 200);
  std::string before = sidecar();
  // Removed so that the save has reason to write the schema again; the check below shows that this
  // write fails as well.
  fs::remove(root.join("demo/Rendering/dazuzavuvarovi.v2.schema.json"));
  // The seam is shared by the whole process. Every rename through it fails until it is reset.
  atomicfile::seam().rename = [](const std::string&, const std::string&) -> platform::Status {
    return std::unexpected(platform::Error("disk refused"));
  };
  LogCapture log;
  auto res = save(R"("expectedSha256":")" + sha(first) + "\",");
  // Comes before the checks, so that no outcome of this test leaves the failing rename in place
  // for the next one.
  atomicfile::resetSeam();
  EXPECT_EQ(res.status, 500);
  EXPECT_NE(res.body.find("\"status\":\"write_failed\""), std::string::npos);
  EXPECT_EQ(sidecar(), before);
  EXPECT_FALSE(fs::exists(root.join("demo/Rendering/dazuzavuvarovi.v2.schema.json")));
  // An audit line claims that a file was written, so a failed save must not log one.
  for (const auto& line : log.messages()) EXPECT_FALSE(line.starts_with("[audit]")) << line;
}

TEST_F(LayoutEndpointsTest, ASaveWaitsForTheAdmissionAndForTheModelLock) {
  std::atomic<bool> done{false};
  // Admit() hands back a function that ends the admission. While it is held, the save in the
  // thread cannot proceed.
  auto release = coordinator->Admit();
  std::thread t([&] {
    EXPECT_EQ(save("").status, 200);
    done = true;
  });
  // Leaves a save that ignored the admission enough time to finish and set `done`.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  // Must come before join(), which would otherwise wait for a save that is itself waiting.
  release();
  t.join();
  EXPECT_TRUE(done.load());

  // Another holder of the model write lock: the save ends with model_busy
  // when its own deadline (here the client going away) comes first.
  platform::Context background;
  auto unlock = atomicfile::Lock(background, modelLockPathOf(file));
  ASSERT_TRUE(unlock);
  // Bounds the wait for the lock to 300 ms. saveLayout is called directly, not through the
  // handler, so that the test can pass in this context.
  auto [ctx, cancel] = platform::withTimeout(platform::Context(), std::chrono::milliseconds(300));
  saveLayoutRequest req;
  req.uri = file;
  req.view = "Pump/structure";
  // The thread has already saved this view, so the request names the current digest. It is then
  // acceptable in itself, and the lock is what stops it.
  req.expectedSha256 = sha(read());
  auto busy = saveLayout(ctx, coordinator.get(), project.get(), req);
  cancel();
  (*unlock)();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().status, "model_busy");
  EXPECT_EQ(busy.error().message,
            "another Kavor window is writing this model and did not finish in time; your arrangement was not saved");
}

// Saves of two contents while readers poll: every read pairs a document
// with the digest of the very bytes it came from.
TEST_F(LayoutEndpointsTest, AReadNeverPairsOneContentWithAnothersRevision) {
  const std::string a = R"({"nodes":{"A":{"x":1,"y":1}}})";
  const std::string b = R"({"nodes":{"B":{"x":2,"y":2}}})";
  ASSERT_EQ(save("", a).status, 200);
  // The model does not change during the test, so saving `a` again gives the same bytes, and this
  // digest identifies content A throughout.
  std::string digestA = sha(read());
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::thread reader([&] {
    while (!stop) {
      auto r = read();
      if (r.status != 200) continue;
      // "A" in quotes can only be the node name of content A, so it tells which of the two
      // contents was answered.
      bool isA = r.body.find("\"A\"") != std::string::npos;
      // The digest answered must be that of the content answered.
      if (isA != (sha(r) == digestA)) ++mismatches;
    }
  });
  std::string current = digestA;
  for (int i = 0; i < 40; ++i) {
    // `a` is stored at the start, so even rounds write `b` and odd ones `a`: each save changes the
    // content. Each also carries the digest of the one before it, and so has to succeed.
    auto res = save(R"("expectedSha256":")" + current + "\",", i % 2 == 0 ? b : a);
    ASSERT_EQ(res.status, 200);
    current = sha(res);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(LayoutEndpointsTest, ListsNamedRenderings) {
  // A file called default is not listed, neither at the top nor in a folder.
  root.write("demo/Rendering/default.dazuzavuvarovi", "");
  root.write("demo/Rendering/a/default.dazuzavuvarovi", "");
  root.write("demo/Rendering/Pump/structure/overview.dazuzavuvarovi", "");
  // A file named after the model is listed under its folder, so this one appears as "Sketch".
  root.write("demo/Rendering/Sketch/Demo.dazuzavuvarovi", "");
  // A dot in the name does not make a folder: the name is listed whole.
  root.write("demo/Rendering/Demo.Flat.dazuzavuvarovi", "");
  root.write("demo/Rendering/notes.txt", "");
  root.write("demo/Demo.layout.Legacy.yaml", "");
  // The link leads back to its own parent, so following it would go round and list the same names
  // again under loop/.
  fs::create_directory_symlink(root.join("demo/Rendering"), root.join("demo/Rendering/loop"));
  auto res = get(ListRenderings(), {{"file", file}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
  // Names come sorted and without the extension. The text file and the older form beside the model
  // are left out.
  EXPECT_EQ(res.body,
            "{\"status\":\"ok\",\"renderings\":[\"Demo.Flat\",\"Pump/structure/overview\",\"Sketch\"]}\n");
  TempDir empty;
  // A folder with neither a model nor a Rendering folder gives an empty list, not an error.
  EXPECT_EQ(get(ListRenderings(), {{"file", empty.join("x.sysml")}}).body, "{\"status\":\"ok\",\"renderings\":[]}\n");
}

TEST(RenderingPublicApi, SchemaAndCapabilities) {
  server::Request req;
  server::Response schema;
  RenderingSchema()(req, schema);
  EXPECT_EQ(schema.status, 200);
  EXPECT_EQ(schema.headers.get("Content-Type").value_or(""), "application/schema+json");
  EXPECT_EQ(schema.body, renderingSchemaBytes());

  server::Response caps;
  RenderingCapabilities()(req, caps);
  EXPECT_EQ(caps.headers.get("Content-Type").value_or(""), "application/json");
  auto v = platform::parseJSON(caps.body);
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  for (auto it = v->begin(); it != v->end(); ++it) keys.push_back(it.key());
  // Clients see these keys in this order, so the order is compared too, not only the presence of
  // each.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "renderingVersion", "modelAuthority", "presentation", "export",
                                            "capture", "presentationFields"}));
  EXPECT_EQ((*v)["renderingVersion"], 2);
  EXPECT_EQ((*v)["presentation"]["write"], "POST /api/layout with {uri, view, layout}");
  // The size with the first and last names pins down both ends of the list; adding a field means
  // changing these lines.
  EXPECT_EQ((*v)["presentationFields"].size(), 36u);
  EXPECT_EQ((*v)["presentationFields"][0], "codeBoxes");
  EXPECT_EQ((*v)["presentationFields"][35], "viewpoint");
}

}  // namespace
}  // namespace kavor::handlers
