#include "server/handlers/rendering_restamp.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "server/handlers/editor_state.h"
#include "server/handlers/model_revision.h"
#include "support/fake_analyzer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

TEST(ReplaceRecordedModelRevision, RewritesOnlyTheValueOfTheFirstUsableLine) {
  struct Case {
    std::string name;
    std::string in;
    std::string want;
    std::string previous;
  };
  const std::vector<Case> cases = {
      {"YAML", "version: 2\nmodelRevision: abc\nnodes: {}\n", "version: 2\nmodelRevision: NEW\nnodes: {}\n", "abc"},
      {"YAML quoted, blanks around", "modelRevision:   \"abc\"  \n", "modelRevision: \"NEW\"\n", "abc"},
      {"JSON with comma and indentation", "{\n  \"version\": 2,\n  \"modelRevision\": \"abc\" ,\n  \"nodes\": {}\n}",
       "{\n  \"version\": 2,\n  \"modelRevision\": \"NEW\",\n  \"nodes\": {}\n}", "abc"},
      {"CR LF kept", "a: 1\r\n\tmodelRevision: abc\r\nb: 2\r\n", "a: 1\r\n\tmodelRevision: NEW\r\nb: 2\r\n", "abc"},
      {"comment skipped", "# modelRevision: old\n  #modelRevision: older\nmodelRevision: abc\n",
       "# modelRevision: old\n  #modelRevision: older\nmodelRevision: NEW\n", "abc"},
      {"empty values skipped, last line without end", "modelRevision:\nmodelRevision: \"\"\n  modelRevision: x",
       "modelRevision:\nmodelRevision: \"\"\n  modelRevision: NEW", "x"},
      {"key only at the line's start", "note: modelRevision: z\nmodelRevision: y\n", "note: modelRevision: z\nmodelRevision: NEW\n",
       "y"},
  };
  for (const Case& c : cases) {
    auto got = replaceRecordedModelRevision(c.in, "NEW");
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->bytes, c.want) << c.name;
    EXPECT_EQ(got->previous, c.previous) << c.name;
  }
  for (std::string in : {"version: 2\nnodes: {}\n", "modelRevision:   \n# modelRevision: x\n", "modelRevision: ,\n", ""}) {
    auto none = replaceRecordedModelRevision(in, "NEW");
    ASSERT_FALSE(none) << in;
    EXPECT_EQ(none.error().message(), "this arrangement records no modelRevision, so there is nothing to refresh");
  }
}

renderingIdentityIndex index(std::vector<std::string> known, std::vector<std::pair<std::string, relationSignature>> edges) {
  renderingIdentityIndex out;
  out.known.insert(known.begin(), known.end());
  for (auto& [id, sig] : edges) out.edges[id] = sig;
  return out;
}

layoutDocument document(const std::string& json) {
  auto parsed = platform::parseJSON(json);
  EXPECT_TRUE(parsed) << json;
  auto doc = layoutDocumentFromJSON(*parsed);
  EXPECT_TRUE(doc) << doc.error().message();
  return doc ? *doc : layoutDocument{};
}

TEST(RenderingRestampLosses, NamesWhatTheModelNoLongerHas) {
  auto known = index({"P::A", "P::B", "annotation::P::c"}, {{"P::A:flow:P::B:", {"P::A", "P::B", "flow"}},
                                                           {"P::A:dep:P::B:", {"P::A", "P::B", "dependency"}}});
  auto doc = document(R"({
    "nodes": {"P::A": {"x": 1, "y": 2}, "P::Gone": {"x": 1, "y": 2}, "note::1": {"x": 0, "y": 0},
              "code::2": {"x": 0, "y": 0}, "image::3": {"x": 0, "y": 0}, "annotation::P::c": {"x": 0, "y": 0}},
    "sizes": {"note::1": {"width": 1, "height": 1}, "P::Gone": {"width": 1, "height": 1}},
    "elementStyles": {"P::Gone": {}},
    "colors": {"P::Old": "red"},
    "packages": {"nodes": {"P::Pkg": {"x": 0, "y": 0}}},
    "edges": {"P::Edge": {}},
    "viewNodes": {"v2": {"P::Gone": {"x": 1, "y": 1}}, "v1": {"P::B": {"x": 1, "y": 1}}},
    "viewElementIds": {"v1": ["P::A", "P::X"]},
    "viewPortColors": {"v1": {"P::Y": {"p1": "red"}, "P::A": {"p2": "blue"}}},
    "viewPackages": {"v1": null, "v3": {"sizes": {"P::Q": {"width": 1, "height": 1}}}},
    "viewRelationSignatures": {"v1": {
        "P::A:flow:P::B:": {"source": "P::A", "target": "P::B", "kind": "flow"},
        "P::A:dep:P::B:": {"source": "P::B", "target": "P::A", "kind": "dependency"},
        "P::A:gone:P::B:": {"source": "P::A", "target": "P::B", "kind": "gone"},
        "no kind": {"source": "P::A", "target": "P::B"},
        "empty kind": {"source": "P::A", "target": "P::B", "kind": ""},
        "not an object": "P::A"}}
  })");
  std::vector<restampLoss> want = {
      {"", "element", "P::Gone", ""},
      {"", "element", "P::Old", ""},
      {"", "element", "P::Pkg", ""},
      {"v1", "element", "P::X", ""},
      {"v1", "element", "P::Y", ""},
      {"v1", "relation", "P::A:dep:P::B:",
       "drawn as P::B → P::A (dependency), the model now declares P::A → P::B (dependency)"},
      {"v1", "relation", "P::A:gone:P::B:", "the model no longer declares this relation"},
      {"v2", "element", "P::Gone", ""},
      {"v3", "element", "P::Q", ""},
  };
  EXPECT_EQ(renderingRestampLosses(known, doc), want);
  EXPECT_EQ(renderingRestampLosses(known, document(R"({"nodes":{"P::A":{"x":1,"y":1}}})")), std::vector<restampLoss>{});
}

TEST(RenderingIdentityIndex, HoldsNodesAnnotationAnchorsAndEdges) {
  graph::Graph g;
  g.Nodes.push_back({});
  g.Nodes.back().ID = "P::A";
  g.Nodes.back().FQN = "P::A";
  g.Nodes.push_back({});
  g.Nodes.back().ID = "a-local-id";
  g.Nodes.back().FQN = "Q::b";
  g.Nodes.push_back({});
  g.Nodes.back().ID = "bare";
  g.Annotations.emplace();
  g.Annotations->push_back({});
  g.Annotations->back().Anchor = "P::c1";
  g.Annotations->push_back({});
  g.Edges.push_back({});
  g.Edges.back().ID = "e";
  g.Edges.back().Source = "P::A";
  g.Edges.back().Target = "Q::b";
  g.Edges.back().Kind = "flow";
  g.Edges.push_back(g.Edges.back());
  g.Edges.back().Kind = "dependency";
  auto idx = newRenderingIdentityIndex(g);
  EXPECT_EQ(idx.known, (std::unordered_set<std::string>{"P::A", "a-local-id", "Q::b", "bare", "annotation::P::c1",
                                                         "comment::P::c1"}));
  ASSERT_EQ(idx.edges.size(), 1u);
  EXPECT_EQ(idx.edges.at("e").kind, "dependency");
}

TEST(RestampAnswer, KeepsItsKeyOrderAndLeavesEmptyKeysOut) {
  restampRenderingResponse ok{200, "ok", "r1", "r0", "s1", {}, ""};
  EXPECT_EQ(platform::writeJSON(toJSON(ok)), R"({"status":"ok","revision":"r1","previousRevision":"r0","sha256":"s1"})");
  restampRenderingResponse lost{409, "arrangement_no_longer_fits", "", "", "", {{"", "element", "P::A", ""}}, "m"};
  EXPECT_EQ(platform::writeJSON(toJSON(lost)),
            R"({"status":"arrangement_no_longer_fits","losses":[{"viewKey":"","kind":"element","id":"P::A"}],"message":"m"})");
}

std::string recording(const std::string& package, const std::vector<std::string>& parts) {
  std::string children;
  for (const std::string& p : parts) {
    if (!children.empty()) children += ",";
    children += R"({"type":"part def","name":")" + p + R"("})";
  }
  return R"({"version":1,"elements":[{"type":"package","name":")" + package + R"(","children":[)" + children +
         "]}]}";
}

class RestampEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("demo/kavor.manifest.json",
               R"({"modelName":"Demo","version":"1.0.0","rootFile":"vehicle.sysml","entryPackage":"Demo"})");
    file = root.write("demo/vehicle.sysml", "package Demo {\n  part def Vehicle;\n}\n");
    for (const char* name : {"a", "b", "c"}) {
      root.write(std::string("demo/") + name + ".sysml", std::string("package ") + name + ";\n");
      recordings.write(std::string(name) + ".sysml.model.json", recording(name, {}));
    }
    recordings.write("vehicle.sysml.model.json", recording("Demo", {"Vehicle"}));
    analyzer = std::make_shared<test::FakeAnalyzer>(recordings.path());
    project = std::make_shared<Project>(root.path());
    layoutPath = canonicalLayoutPath(file);
    layoutDocument doc = freshLayoutDocument();
    doc.nodes = platform::Json::parse(R"({"Demo::Vehicle":{"x":10,"y":20},"note::n1":{"x":0,"y":0}})");
    doc.modelRevision = "r0";
    auto written = writeLayoutDocumentForView(layoutPath, "Pump/structure", doc);
    ASSERT_TRUE(written) << written.error().message();
    sidecar = root.join("demo/Rendering/Pump/structure.dazuzavuvarovi");
  }

  server::Response restamp(const std::string& body, bool withAnalyzer = true) {
    server::Request req;
    req.method = "POST";
    req.body = body;
    server::Response res;
    AnalyzerSource source = [this, withAnalyzer]() -> std::shared_ptr<lsp::Analyzer> {
      return withAnalyzer ? analyzer : nullptr;
    };
    RestampRendering(source, project)(req, res);
    return res;
  }
  std::string body(const std::string& uri, const std::string& view, const std::string& rest) {
    return R"({"uri":")" + uri + R"(","view":")" + view + "\"" + rest + "}";
  }
  std::string withDigest(const std::string& digest) { return R"(,"expectedSha256":")" + digest + "\""; }
  std::string sidecarBytes() { return platform::readFile(sidecar).value_or("<missing>"); }
  std::string sidecarDigest() { return sourceDigest(sidecarBytes()); }
  std::string revision() { return currentModelRevision(file).value_or("<none>"); }

  test::TempDir root;
  test::TempDir recordings;
  std::string file, layoutPath, sidecar;
  std::shared_ptr<test::FakeAnalyzer> analyzer;
  std::shared_ptr<Project> project;
};

TEST_F(RestampEndpoint, StampsTheCheckedRevisionAndNothingElse) {
  test::LogCapture log;
  std::string s0 = sidecarBytes();
  std::string r1 = revision();
  auto res = restamp(body(file, "Pump/structure", withDigest(sidecarDigest())));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
  std::string s1 = sidecarBytes();
  EXPECT_EQ(res.body, R"({"status":"ok","revision":")" + r1 + R"(","previousRevision":"r0","sha256":")" +
                          sourceDigest(s1) + "\"}\n");
  std::string expected = s0;
  expected.replace(expected.find("modelRevision: r0"), 17, "modelRevision: " + r1);
  EXPECT_EQ(s1, expected);
  EXPECT_EQ(log.text().find("[audit]"), std::string::npos) << log.text();

  struct stat before {};
  ::stat(sidecar.c_str(), &before);
  auto again = restamp(body(file, "Pump/structure", withDigest(sourceDigest(s1))));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.body, R"({"status":"already_current","revision":")" + r1 + R"(","previousRevision":")" + r1 +
                            R"(","sha256":")" + sourceDigest(s1) + "\"}\n");
  struct stat after {};
  ::stat(sidecar.c_str(), &after);
  EXPECT_EQ(sidecarBytes(), s1);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(RestampEndpoint, RecordedRevisionInAnotherLetterCaseIsCurrent) {
  std::string upper = revision();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string bytes = sidecarBytes();
  bytes.replace(bytes.find("modelRevision: r0"), 17, "modelRevision: " + upper);
  root.write("demo/Rendering/Pump/structure.dazuzavuvarovi", bytes);
  auto res = restamp(body(file, "Pump/structure", withDigest(sourceDigest(bytes))));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find(R"("status":"already_current")"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find(R"("previousRevision":")" + upper), std::string::npos) << res.body;
  EXPECT_EQ(sidecarBytes(), bytes);
}

TEST_F(RestampEndpoint, RefusalsLeaveTheSidecarAlone) {
  std::string s0 = sidecarBytes();
  std::string h0 = sourceDigest(s0);
  std::string loose = root.write("loose.sysml", "package Loose;\n");
  test::TempDir outside;
  outside.write("kavor.manifest.json", R"({"modelName":"O","version":"1","rootFile":"o.sysml"})");
  std::string outsideFile = outside.write("o.sysml", "package O;\n");
  outside.write("Rendering/v.dazuzavuvarovi", "modelRevision: x\n");
  struct Case {
    std::string name;
    std::string body;
    bool analyzer;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"no digest", body(file, "Pump/structure", ""), true, 400,
       R"({"message":"this arrangement already exists — send the revision it was loaded at","status":"missing_presentation_revision"})"},
      {"null digest", body(file, "Pump/structure", R"(,"expectedSha256":null)"), true, 400,
       R"({"message":"this arrangement already exists — send the revision it was loaded at","status":"missing_presentation_revision"})"},
      {"wrong digest", body(file, "Pump/structure", withDigest(std::string(64, 'a'))), true, 409,
       R"({"message":"the rendering changed since it was loaded","status":"presentation_conflict"})"},
      {"no such view", body(file, "nope", withDigest(h0)), true, 404,
       R"({"message":"there is no saved arrangement under that name to re-stamp","status":"no_such_rendering"})"},
      {"not JSON", "{", true, 400, R"({"message":"invalid JSON body","status":"invalid_request"})"},
      {"empty body", "", true, 400, R"({"message":"invalid JSON body","status":"invalid_request"})"},
      {"no manifest", body(loose, "v", withDigest(h0)), true, 400,
       R"({"message":"only a manifest-defined model carries a model revision, so only one of those can be re-stamped","status":"no_manifest"})"},
      {"no language server", body(file, "Pump/structure", withDigest(h0)), false, 503,
       R"({"message":"the language server is not running, so nothing can say whether this arrangement still fits the model","status":"lsp_unavailable"})"},
      {"outside the project", body(outsideFile, "v", withDigest(h0)), true, 403, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = restamp(c.body, c.analyzer);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
    if (!c.answer.empty()) {
      EXPECT_EQ(res.body, c.answer + "\n");
    }
    EXPECT_EQ(sidecarBytes(), s0);
  }
  EXPECT_EQ(*platform::readFile(outside.join("Rendering/v.dazuzavuvarovi")), "modelRevision: x\n");
  // Refused before anything is read or analysed.
  int analyses = analyzer->modelCalls.load();
  auto out = restamp(body(outsideFile, "v", withDigest(h0)));
  EXPECT_NE(out.body.find("\"status\":\"outside_project\""), std::string::npos) << out.body;
  EXPECT_EQ(analyzer->modelCalls.load(), analyses);
}

TEST_F(RestampEndpoint, ModelWithoutAnElementItPlacesIsNotStamped) {
  recordings.write("vehicle.sysml.model.json", recording("Demo", {"Car"}));
  root.write("demo/vehicle.sysml", "package Demo {\n  part def Car;\n}\n");
  std::string s0 = sidecarBytes();
  auto res = restamp(body(file, "Pump/structure", withDigest(sourceDigest(s0))));
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(res.body,
            R"({"status":"arrangement_no_longer_fits","losses":[{"viewKey":"","kind":"element","id":"Demo::Vehicle"}],)"
            R"("message":"this arrangement places elements or routes relations the model no longer has, so re-stamping )"
            R"(it would claim it still draws a model it does not. Open the board and redraw it instead."})"
            "\n");
  EXPECT_EQ(sidecarBytes(), s0);
}

TEST_F(RestampEndpoint, FileWithoutAnalysisMakesTheModelIncomplete) {
  // Three of four files analysed; the missing one holds nothing the
  // arrangement names.
  analyzer->leaveOut.insert("c.sysml");
  std::string s0 = sidecarBytes();
  auto res = restamp(body(file, "Pump/structure", withDigest(sourceDigest(s0))));
  EXPECT_EQ(res.status, 502);
  EXPECT_EQ(res.body,
            R"({"message":"the language server did not return every file of this model, so an element it is missing )"
            R"(would read as one this arrangement lost","status":"model_incomplete"})"
            "\n");
  EXPECT_EQ(sidecarBytes(), s0);
}

TEST_F(RestampEndpoint, ModelChangedDuringTheCheckIsNotStamped) {
  std::string s0 = sidecarBytes();
  for (bool change : {true, false}) {
    SCOPED_TRACE(change ? "changed meanwhile" : "unchanged");
    analyzer->hold();
    server::Response res;
    std::thread request([&] { res = restamp(body(file, "Pump/structure", withDigest(sidecarDigest()))); });
    analyzer->waitHeld();
    if (change) root.write("demo/b.sysml", "package b;\n// changed\n");
    analyzer->release();
    request.join();
    if (change) {
      EXPECT_EQ(res.status, 409);
      EXPECT_EQ(res.body,
                R"({"message":"the model changed while this arrangement was being checked, so it was not re-stamped; )"
                R"(nothing was written — try again","status":"stale_revision"})"
                "\n");
      EXPECT_EQ(sidecarBytes(), s0);
    } else {
      EXPECT_EQ(res.status, 200) << res.body;
      EXPECT_NE(sidecarBytes().find("modelRevision: " + revision()), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kavor::handlers
