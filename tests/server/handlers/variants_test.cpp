/*
 * Checks the handlers that read a model's variation points, validate and resolve a selection of
 * variants, and save or delete named configurations in a YAML sidecar. Each test copies the
 * car-line model into temporary folders, builds a handler and calls it with a hand-made request,
 * then compares status and body, mostly from a table of cases. Reading, validating and resolving
 * take a fake analyser that works from recordings; saving and deleting take only the project. In
 * the save and delete test the cases share one sidecar on disk, so their order matters.
 */
#include "server/handlers/variants.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json.h"
#include "support/fake_analyzer.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using test::FakeAnalyzer;
using test::TempDir;

// The committed car-line model in a fresh folder.
void copyFixture(const TempDir& dir, bool withManifest = true) {
  // Leaving the manifest out changes what the handlers do: the answer then has no root, and the
  // sidecar is named after the model file.
  if (withManifest) dir.write("kavor.manifest.json", test::readFixture("variants-model/kavor.manifest.json"));
  dir.write("cars.sysml", test::readFixture("variants-model/cars.sysml"));
}

std::shared_ptr<FakeAnalyzer> analyzer() {
  return std::make_shared<FakeAnalyzer>(test::fixturePath("variants-model-recordings"));
}

// A language server that answers with files but no semantic model.
class ModelessAnalyzer : public FakeAnalyzer {
 public:
  // The analysis itself succeeds, with one entry per path and a null model in each. The failure
  // therefore shows only when a graph is to be assembled, which sets it apart from the modelError
  // case.
  platform::Result<std::vector<lsp::FileModel>> AnalyzeModel(const platform::Context&,
                                                             const std::vector<std::string>& paths) override {
    std::vector<lsp::FileModel> out;
    for (const std::string& p : paths) out.push_back({p, nullptr});
    return out;
  }
};

// Query and body are both set whatever the method is, so a test passes an empty list or leaves the
// body out for the part that its handler does not need.
server::Response call(const server::Handler& handler, const std::string& method, std::vector<server::QueryParam> query,
                      std::string body = "") {
  server::Request req;
  req.method = method;
  req.query = std::move(query);
  req.body = std::move(body);
  server::Response res;
  handler(req, res);
  return res;
}

std::string contentType(const server::Response& res) { return res.headers.get("Content-Type").value_or(""); }

std::string configBody(const std::string& file, const std::string& name, const std::string& selections) {
  // The selections arrive as JSON text and are parsed here, so that they nest as an object and not
  // as a quoted string. They map the id of a variation point to a list of variant names.
  Json j = {{"file", file}, {"configuration", {{"name", name}, {"selections", Json::parse(selections)}}}};
  return j.dump();
}

// The model part expected in each successful answer: engine and seats are alternative groups,
// hitch is optional, and one constraint ties the diesel engine to a hitch. This is a plain
// pointer, so one side of a + next to it must already be a std::string.
const char* kModelJSON =
    R"({"variationPoints":[{"id":"Cars::Vehicle::engine","name":"engine","kind":"part","type":"Engine","group":"alternative","variants":[{"id":"Cars::Vehicle::engine::diesel","name":"diesel","type":"DieselEngine"},{"id":"Cars::Vehicle::engine::petrol","name":"petrol","type":"PetrolEngine"}]},{"id":"Cars::Vehicle::hitch","name":"hitch","kind":"part","type":"Hitch","multiplicity":"0..1","group":"optional","variants":[{"id":"Cars::Vehicle::hitch::towBar","name":"towBar","type":"TowBar"}]},{"id":"Cars::Vehicle::seats","name":"seats","kind":"part","type":"Seat","group":"alternative","variants":[{"id":"Cars::Vehicle::seats::cloth","name":"cloth","type":"Seat"},{"id":"Cars::Vehicle::seats::leather","name":"leather","type":"Seat"}]}],"constraints":[{"name":"dieselNeedsHitch","expression":"engine != engine::diesel or hitch != null"}]})";

TEST(VariantModelEndpoint, Answers) {
  TempDir model;
  copyFixture(model);
  TempDir loose;  // no manifest: the file stands alone
  copyFixture(loose, false);
  TempDir broken;
  copyFixture(broken);
  broken.write("Car_Line.variants.yaml", "configurations: [\n");
  TempDir saved;
  copyFixture(saved);
  saved.write("Car_Line.variants.yaml", "configurations:\n  - name: Sport\n    selections: {Cars::Vehicle::engine: [petrol]}\n");
  // The project is opened on the first folder alone, yet the cases also read models from the other
  // three. Reading is not limited to the open project, whereas saving and deleting are.
  auto project = std::make_shared<Project>(model.path());

  struct Case {
    std::string name;
    std::function<void(FakeAnalyzer&)> script;  // null: no analyser
    std::vector<server::QueryParam> query;
    int status;
    std::string body;
  };
  // Leaves the analyser as it was built. An empty function would not do instead, because the loop
  // takes that to mean no analyser at all.
  auto plain = [](FakeAnalyzer&) {};
  auto fails = [](FakeAnalyzer& a) { a.modelError = platform::Error("language server is not running"); };
  // A sidecar that cannot be read still gives status 200 with the model and an empty list. This
  // extra member is what lets a client tell that apart from a model with no saved configurations.
  const std::string problem =
      R"("problem":{"code":"configurations_unreadable","message":"The saved configurations could not be read. This is not an empty list: the sidecar file exists and something is wrong with it, so saving now would replace whatever it still holds. Reported cause: parse variants sidecar: line 2, column 1: end of sequence flow not found"})";
  // The statuses separate the causes: 503 without an analyser, 400 for a file parameter that is
  // absent, blank or of another scheme, and 502 when the analysis fails. The root member appears
  // only where a manifest was found.
  const Case cases[] = {
      {"no language server", nullptr, {{"file", model.join("cars.sysml")}}, 503, R"({"status":"lsp_unavailable"})"},
      {"no file", plain, {}, 400, R"({"status":"missing_file"})"},
      {"blank file", plain, {{"file", "   "}}, 400, R"({"status":"missing_file"})"},
      {"other scheme", plain, {{"file", "http://x/a.sysml"}}, 400,
       R"({"message":"unsupported target scheme \"http\"","status":"invalid_file"})"},
      {"analysis fails", fails, {{"file", model.join("cars.sysml")}}, 502,
       R"({"message":"language server is not running","status":"analysis_failed"})"},
      {"with manifest", plain, {{"file", model.join("cars.sysml")}}, 200,
       R"({"status":"ok","root":")" + model.path() + R"(","model":)" + kModelJSON + R"(,"configurations":[]})"},
      {"without manifest", plain, {{"file", loose.join("cars.sysml")}}, 200,
       R"({"status":"ok","model":)" + std::string(kModelJSON) + R"(,"configurations":[]})"},
      {"saved configurations", plain, {{"file", saved.join("cars.sysml")}}, 200,
       R"({"status":"ok","root":")" + saved.path() + R"(","model":)" + kModelJSON +
           R"(,"configurations":[{"name":"Sport","selections":{"Cars::Vehicle::engine":["petrol"]}}]})"},
      {"unreadable sidecar", plain, {{"file", broken.join("cars.sysml")}}, 200,
       R"({"status":"ok","root":")" + broken.path() + R"(","model":)" + kModelJSON + R"(,"configurations":[],)" +
           problem + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<FakeAnalyzer> a;
    if (c.script) {
      a = analyzer();
      c.script(*a);
    }
    // Set up before the handler runs, so that it sees what the call logs, and new for each case,
    // so that messages of one case cannot satisfy the check of another.
    test::LogCapture log;
    server::Response res = call(VariantModel(a, project), "GET", c.query);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body + "\n");
    EXPECT_EQ(contentType(res), "application/json");
    // The case is picked by its name, so whoever renames it in the table has to rename it here
    // too, or the log check no longer runs.
    if (c.name == "unreadable sidecar") {
      EXPECT_THAT(log.messages(), testing::Contains(testing::StartsWith(
                                      "[warn] variants sidecar exists but could not be read: parse variants sidecar: ")));
    }
  }
}

TEST(VariantValidateEndpoint, Answers) {
  TempDir model;
  copyFixture(model);
  auto project = std::make_shared<Project>(model.path());
  const std::string cars = model.join("cars.sysml");
  struct Case {
    std::string name;
    bool analyser;
    std::string body;
    int status;
    std::string want;  // exact body, or a prefix ending in "..."
  };
  // The first case sends a body that is not JSON and still gets 503, so the analyser is checked
  // before the body is read. In the violated case the engine is diesel and no hitch is chosen, so
  // both sides of the "or" are false; the selection is complete all the same, as the hitch is
  // optional. With nothing selected the constraint is indeterminate, and each of the two
  // alternative groups adds an info issue, which makes the selection incomplete but not invalid.
  const Case cases[] = {
      {"no language server, body not read", false, "nope", 503, R"({"status":"lsp_unavailable"})"},
      {"not JSON", true, "nope", 400, R"({"message":"invalid JSON body","status":"invalid_request"})"},
      {"wrong shape", true, R"({"file":3})", 400, R"({"message":"invalid JSON body","status":"invalid_request"})"},
      {"no file", true, R"({"configuration":{}})", 400, R"({"status":"missing_file"})"},
      {"other scheme", true, R"({"file":"http://x/a.sysml"})", 400,
       R"({"message":"unsupported target scheme \"http\"","status":"invalid_file"})"},
      {"violated", true,
       configBody(cars, "x", R"({"Cars::Vehicle::engine":["diesel"],"Cars::Vehicle::seats":["cloth"]})"), 200,
       R"({"status":"ok","validation":{"valid":false,"complete":true,"issues":[],"constraints":[{"name":"dieselNeedsHitch","expression":"engine != engine::diesel or hitch != null","status":"violated"}],"assertionDiagnostics":[{"code":"assertion.violated","name":"dieselNeedsHitch","expression":"engine != engine::diesel or hitch != null","severity":"error","message":"The asserted constraint is violated by this configuration."}]}})"},
      {"empty selection", true, configBody(cars, "x", "{}"), 200,
       R"({"status":"ok","validation":{"valid":true,"complete":false,"issues":[{"pointId":"Cars::Vehicle::engine","pointName":"engine","group":"alternative","selected":0,"severity":"info","message":"a variant must be selected"},{"pointId":"Cars::Vehicle::seats","pointName":"seats","group":"alternative","selected":0,"severity":"info","message":"a variant must be selected"}],"constraints":[{"name":"dieselNeedsHitch","expression":"engine != engine::diesel or hitch != null","status":"indeterminate"}],"assertionDiagnostics":[]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<FakeAnalyzer> a = c.analyser ? analyzer() : nullptr;
    server::Response res = call(VariantValidate(a, project), "POST", {}, c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.want + "\n");
    EXPECT_EQ(contentType(res), "application/json");
  }
  // Kept out of the table because its cases can only switch the analyser on or off. The message of
  // the analysis error is passed on in the answer.
  auto failing = analyzer();
  failing->modelError = platform::Error("no model files could be analyzed");
  server::Response res = call(VariantValidate(failing, project), "POST", {}, configBody(cars, "x", "{}"));
  EXPECT_EQ(res.status, 502);
  EXPECT_EQ(res.body, R"({"message":"no model files could be analyzed","status":"analysis_failed"})"
                      "\n");
}

TEST(VariantResolveEndpoint, Answers) {
  TempDir model;
  copyFixture(model);
  auto project = std::make_shared<Project>(model.path());
  const std::string cars = model.join("cars.sysml");

  // The unreadable body does not matter here, since the missing analyser is reported first. The
  // next call sends the same body with an analyser present and gets 400.
  server::Response none = call(VariantResolve(nullptr, project), "POST", {}, "nope");
  EXPECT_EQ(none.status, 503);
  EXPECT_EQ(none.body, "{\"status\":\"lsp_unavailable\"}\n");

  server::Response bad = call(VariantResolve(analyzer(), project), "POST", {}, "nope");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "{\"message\":\"invalid JSON body\",\"status\":\"invalid_request\"}\n");

  server::Response noGraph =
      call(VariantResolve(std::make_shared<ModelessAnalyzer>(), project), "POST", {}, configBody(cars, "x", "{}"));
  // The server could not assemble a graph from what the analysis returned, so this is a 500, while
  // a failed analysis gives 502.
  EXPECT_EQ(noGraph.status, 500);
  EXPECT_EQ(noGraph.body, "{\"message\":\"no semantic models to assemble\",\"status\":\"graph_failed\"}\n");

  // One variant is chosen per point, and the tow bar satisfies the constraint that the diesel
  // engine brings, so the validation in the answer is valid.
  server::Response res = call(VariantResolve(analyzer(), project), "POST", {},
                              configBody(cars, "x",
                                         R"({"Cars::Vehicle::engine":["diesel"],"Cars::Vehicle::hitch":["towBar"],)"
                                         R"("Cars::Vehicle::seats":["cloth"]})"));
  ASSERT_EQ(res.status, 200) << res.body;
  auto answer = platform::parseJSON(res.body);
  ASSERT_TRUE(answer);
  // Collected by iteration to pin the order of the members in the answer as well as their
  // presence.
  std::vector<std::string> keys;
  for (auto it = answer->begin(); it != answer->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "validation", "dropped", "graph"}));
  EXPECT_EQ((*answer)["validation"]["valid"], true);
  std::vector<std::string> dropped = (*answer)["dropped"].get<std::vector<std::string>>();
  // The recorded model maps parts as composition between definitions: the
  // petrol engine goes with the spark plug only it holds.
  EXPECT_EQ(dropped, (std::vector<std::string>{"Cars::PetrolEngine", "Cars::SparkPlug"}));
  // Leather is not selected, but its type is Cars::Seat, which the selected cloth variant uses
  // too. A definition must stay as long as one chosen variant still needs it.
  EXPECT_THAT(dropped, testing::Not(testing::Contains("Cars::Seat")));
  // The prefix also covers whatever is declared inside the diesel engine, so nothing below the
  // chosen variant may be dropped either.
  for (const std::string& id : dropped) EXPECT_FALSE(id.starts_with("Cars::DieselEngine")) << id;
  const Json& g = (*answer)["graph"];
  ASSERT_TRUE(g["nodes"].is_array());
  ASSERT_TRUE(g["edges"].is_array());
  // The dropped list and the graph have to agree. The edges are checked at both ends, because an
  // edge left behind would point to a node that is gone.
  for (const Json& n : g["nodes"]) EXPECT_THAT(dropped, testing::Not(testing::Contains(n["id"].get<std::string>())));
  for (const Json& e : g["edges"]) {
    EXPECT_THAT(dropped, testing::Not(testing::Contains(e["source"].get<std::string>())));
    EXPECT_THAT(dropped, testing::Not(testing::Contains(e["target"].get<std::string>())));
  }
  // Being absent from the dropped list does not prove that the node is in the graph, so its
  // presence is checked on its own.
  bool seatKept = false;
  for (const Json& n : g["nodes"]) seatKept = seatKept || n["id"] == "Cars::Seat";
  EXPECT_TRUE(seatKept);

  // Selecting every variant leaves nothing to remove. Engine and seats get two variants each
  // although their groups are alternative, and the request is still answered with 200.
  server::Response all = call(VariantResolve(analyzer(), project), "POST", {},
                              configBody(cars, "x",
                                         R"({"Cars::Vehicle::engine":["diesel","petrol"],"Cars::Vehicle::hitch":["towBar"],)"
                                         R"("Cars::Vehicle::seats":["cloth","leather"]})"));
  ASSERT_EQ(all.status, 200);
  // With nothing to drop the member is an empty array, not null and not left out.
  EXPECT_EQ((*platform::parseJSON(all.body))["dropped"], Json::array());
}

TEST(VariantConfigEndpoints, SaveAndDelete) {
  TempDir root;
  copyFixture(root);
  // A complete model with its own manifest, so that the only reason to refuse it is its place
  // outside the open project.
  TempDir outside;
  copyFixture(outside);
  TempDir bare;  // a project without a manifest
  copyFixture(bare, false);
  const std::string cars = root.join("cars.sysml");
  const std::string sidecar = root.join("Car_Line.variants.yaml");
  auto project = std::make_shared<Project>(root.path());
  // The folder without a manifest needs a project of its own, because the first project would
  // refuse it as outside.
  auto bareProject = std::make_shared<Project>(bare.path());
  const std::string outsideRefusal =
      R"({"message":"Unsupported, not a tool failure: that model is outside the open project; nothing was written.","status":"outside_project"})";

  struct Case {
    std::string name;
    bool save;  // else delete
    std::shared_ptr<Project> project;
    std::string body;
    int status;
    std::string want;
  };
  // The cases run in this order on one sidecar and build on each other. Sport is saved with its
  // name trimmed, Base is then listed before it, deleting an unknown name succeeds and changes
  // nothing, and deleting Sport leaves Base. A case added or moved in between changes the lists
  // expected after it. Without a project, a save is refused with the same 403 as for a model
  // outside.
  const Case cases[] = {
      {"save: not JSON", true, project, "nope", 400, R"({"message":"invalid JSON body","status":"invalid_request"})"},
      {"save: no file", true, project, R"({"configuration":{"name":"a"}})", 400, R"({"status":"missing_file"})"},
      {"save: other scheme", true, project, R"({"file":"http://x/a.sysml","configuration":{"name":"a"}})", 400,
       R"({"message":"unsupported target scheme \"http\"","status":"invalid_file"})"},
      {"save: blank name", true, project, configBody(cars, "  ", "{}"), 400,
       R"({"message":"configuration name is required","status":"save_failed"})"},
      {"save: outside the project", true, project, configBody(outside.join("cars.sysml"), "a", "{}"), 403, outsideRefusal},
      {"save: no project", true, nullptr, configBody(cars, "a", "{}"), 403, outsideRefusal},
      {"save: trimmed name", true, project, configBody(cars, " Sport ", R"({"Cars::Vehicle::engine":["petrol"]})"), 200,
       R"({"status":"ok","configurations":[{"name":"Sport","selections":{"Cars::Vehicle::engine":["petrol"]}}]})"},
      {"save: sorted by name", true, project, configBody(cars, "Base", "{}"), 200,
       R"({"status":"ok","configurations":[{"name":"Base","selections":{}},{"name":"Sport","selections":{"Cars::Vehicle::engine":["petrol"]}}]})"},
      {"delete: not JSON", false, project, "nope", 400, R"({"message":"invalid JSON body","status":"invalid_request"})"},
      {"delete: empty file", false, project, R"({"file":"","name":"Sport"})", 400, R"({"status":"missing_file"})"},
      {"delete: other scheme", false, project, R"({"file":"http://x/a.sysml","name":"a"})", 400,
       R"({"message":"unsupported target scheme \"http\"","status":"invalid_file"})"},
      {"delete: outside the project", false, project, Json({{"file", outside.join("cars.sysml")}, {"name", "a"}}).dump(),
       403, outsideRefusal},
      {"delete: absent name", false, project, Json({{"file", cars}, {"name", "Nope"}}).dump(), 200,
       R"({"status":"ok","configurations":[{"name":"Base","selections":{}},{"name":"Sport","selections":{"Cars::Vehicle::engine":["petrol"]}}]})"},
      {"delete: present name", false, project, Json({{"file", cars}, {"name", "Sport"}}).dump(), 200,
       R"({"status":"ok","configurations":[{"name":"Base","selections":{}}]})"},
      {"save: no manifest, sidecar beside the file", true, bareProject, configBody(bare.join("cars.sysml"), "a", "{}"),
       200, R"({"status":"ok","configurations":[{"name":"a","selections":{}}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new handler is built for each case, so what one case saved can reach the next only through
    // the project or the file.
    server::Handler h = c.save ? VariantSaveConfig(c.project) : VariantDeleteConfig(c.project);
    server::Response res = call(h, "POST", {}, c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.want + "\n");
    EXPECT_EQ(contentType(res), "application/json");
  }
  EXPECT_TRUE(fs::exists(sidecar));
  // Without a manifest the sidecar takes its name from the model file: cars.sysml gives
  // cars.variants.yaml.
  EXPECT_TRUE(fs::exists(bare.join("cars.variants.yaml")));
  // Refusals wrote nothing anywhere.
  EXPECT_FALSE(fs::exists(outside.join("Car_Line.variants.yaml")));
  // This relative path is looked up in the working directory of the test run. A sidecar built from
  // an empty folder and an empty file name would have this name.
  EXPECT_FALSE(fs::exists(".variants.yaml"));

  // A sidecar that cannot be read or written stays as it is.
  root.write("Car_Line.variants.yaml", "configurations: [\n");
  // Saving has to read the existing configurations before it can add one, so the parse error ends
  // the request before anything is written. The checks on the body pin its start and its end and
  // leave the parser's own wording free.
  server::Response unparsable = call(VariantSaveConfig(project), "POST", {}, configBody(cars, "a", "{}"));
  EXPECT_EQ(unparsable.status, 400);
  EXPECT_THAT(unparsable.body, testing::StartsWith(R"({"message":"parse variants sidecar: line 2)"));
  EXPECT_THAT(unparsable.body, testing::EndsWith(R"(","status":"save_failed"})"
                                                 "\n"));
  // Deleting reads the same file first and fails in the same way, but reports its own status, so a
  // client can tell which action was refused.
  server::Response undeletable = call(VariantDeleteConfig(project), "POST", {}, Json({{"file", cars}, {"name", "a"}}).dump());
  EXPECT_EQ(undeletable.status, 400);
  EXPECT_THAT(undeletable.body, testing::EndsWith(R"(","status":"delete_failed"})"
                                                  "\n"));
  // The text must be unchanged after both attempts, so that a user can still repair the file by
  // hand.
  EXPECT_EQ(root.read("Car_Line.variants.yaml"), "configurations: [\n");

  // A read-only sidecar is refused with its path, which the answer hides.
  root.write("Car_Line.variants.yaml", "version: 1\nconfigurations: []\n");
  // Mode 0444 takes the write permission away from the file alone; the folder stays writable. If
  // the mode could not be set, the checks below would mean nothing, so the test stops here.
  ASSERT_EQ(::chmod(sidecar.c_str(), 0444), 0);
  server::Response readOnly = call(VariantSaveConfig(project), "POST", {}, configBody(cars, "a", "{}"));
  EXPECT_EQ(readOnly.status, 400);
  EXPECT_EQ(readOnly.body, R"({"message":"variants sidecar is read-only: \u003cpath\u003e","status":"save_failed"})"
                           "\n");
  // The refusal must leave the content as it was, with no configuration added.
  EXPECT_EQ(root.read("Car_Line.variants.yaml"), "version: 1\nconfigurations: []\n");
}

}  // namespace
}  // namespace kavor::handlers
