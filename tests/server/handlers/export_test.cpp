// GET /api/export against recorded models of our own language server.
#include "server/handlers/export.h"

#include <filesystem>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "graph/behaviour_view.h"
#include "lsp/rpc_session.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/json.h"
#include "platform/memory_budget.h"
#include "server/handlers/file_graph.h"
#include "server/handlers/graph.h"
#include "server/handlers/model_graph.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/report.h"
#include "support/fake_analyzer.h"
#include "support/files.h"
#include "support/handler_call.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using platform::Json;
using test::FakeAnalyzer;
using test::TempDir;

// Folder of recorded answers that the FakeAnalyzer in Project is built from. The memory test at
// the end works on another model, so it names its own recordings folder.
std::string recordings() { return test::fixturePath("export_report-recordings"); }

// A project holding copies of the demo and the views model.
struct Project {
  // Declared first, so it is built before the members below and destroyed after them: the analyzer
  // and the project pointers are released while the folder still exists.
  TempDir dir;
  // Paths of the main model file in each folder, filled in by the constructor; tests pass them as
  // the "file" parameter.
  std::string demo, views, arranged, behaviour;
  // Shared with each handler that get() and post() make, so a test can set fileError here and the
  // next request meets that error.
  std::shared_ptr<FakeAnalyzer> analyzer = std::make_shared<FakeAnalyzer>(recordings());
  std::shared_ptr<handlers::Project> project;

  // Gives each model a folder of its own with its own manifest, so the models stay apart although
  // they share one temporary root. The demo comes from the source_edit fixtures, the others from
  // the export_report ones.
  Project() {
    for (const char* name : {"kavor.manifest.json", "vehicle.sysml"}) {
      dir.write(std::string("demo/") + name, test::readFixture(std::string("source_edit/demo/") + name));
    }
    for (const char* name : {"kavor.manifest.json", "views.sysml", "other.sysml"}) {
      dir.write(std::string("views/") + name, test::readFixture(std::string("export_report/views/") + name));
    }
    for (const char* name : {"kavor.manifest.json", "arranged.sysml"}) {
      dir.write(std::string("arranged/") + name, test::readFixture(std::string("export_report/arranged/") + name));
    }
    for (const char* name : {"kavor.manifest.json", "behaviour.sysml"}) {
      dir.write(std::string("behaviour/") + name, test::readFixture(std::string("export_report/behaviour/") + name));
    }
    behaviour = dir.join("behaviour/behaviour.sysml");
    demo = dir.join("demo/vehicle.sysml");
    arranged = dir.join("arranged/arranged.sysml");
    views = dir.join("views/views.sysml");
    // The root is the temporary folder itself, not one model's folder, so one project object
    // serves requests for files in all four.
    project = std::make_shared<handlers::Project>(dir.path());
  }

  // Builds a new handler for each call. What one request leaves for the next is therefore in the
  // shared analyzer, the shared project or the files on disk, not in the handler object.
  server::Response get(std::vector<server::QueryParam> query) const {
    return test::callHandler(Export(analyzer, project), "GET", std::move(query));
  }
  // Same as get(), but with a body: the text of the arrangement to draw in place of the saved one.
  server::Response post(std::vector<server::QueryParam> query, std::string body) const {
    return test::callHandler(Export(analyzer, project), "POST", std::move(query), std::move(body));
  }
};

// An answer without a message gives a marker text holding the body rather than an exception, so
// the failing comparison prints what the server really sent.
std::string messageOf(const server::Response& res) {
  auto j = platform::parseJSON(res.body);
  if (!j || !j->contains("message")) return "<no message in " + res.body + ">";
  return (*j)["message"].get<std::string>();
}

// Here "status" is the word for the error, such as "missing_file", not the HTTP number, which
// tests read from res.status.
std::string codeOf(const server::Response& res) {
  auto j = platform::parseJSON(res.body);
  if (!j || !j->contains("status")) return "<no status in " + res.body + ">";
  return (*j)["status"].get<std::string>();
}

TEST(Export, AnswersAndRefusals) {
  Project p;
  struct Case {
    std::string name;
    std::vector<server::QueryParam> query;
    int status;
    // This field also picks the branch in the loop below: an empty code means the row expects a
    // drawing, anything else a JSON refusal.
    std::string code;     // empty for an SVG answer
    std::string message;  // exact, when given
    std::string holds;    // a text the SVG holds
  };
  // The rows fix how values are read: " SVG " passes, so blanks and case don't count, and "PNG" is
  // refused as "png", already lowered. A name that isn't found is treated by kind: an unknown
  // sequence is a 404, an unknown view falls back to the general view with 200, and an unknown
  // context is a 422.
  const std::vector<Case> cases = {
      {"no file", {}, 400, "missing_file", "query parameter 'file' is required", ""},
      {"png", {{"file", p.demo}, {"format", "PNG"}}, 400, "unsupported_format",
       "format \"png\" is not supported — only 'svg' (PNG remains an in-app export for now)", ""},
      {"svg with blanks", {{"file", p.demo}, {"format", " SVG "}}, 200, "", "", "general view"},
      {"empty package overview", {{"file", p.demo}, {"packageOverview", ""}}, 400, "invalid_package_overview",
       "query parameter \"packageOverview\" must be true or false", ""},
      {"package overview T", {{"file", p.demo}, {"packageOverview", "T"}}, 200, "", "", "<svg"},
      {"unknown sequence", {{"file", p.demo}, {"sequence", "Nope"}}, 404, "sequence_not_found",
       "no sequence \"Nope\" in model", ""},
      {"a sequence", {{"file", p.views}, {"sequence", " Drive "}}, 200, "", "", "start"},
      {"no view of that name", {{"file", p.demo}, {"view", "Nope"}}, 200, "", "", "general view"},
      {"another host", {{"file", "http://x/y.sysml"}}, 400, "invalid_file", "", ""},
      {"a view by name", {{"file", p.views}, {"view", "Parts"}}, 200, "", "", "Parts"},
      {"a view by qualified name", {{"file", p.views}, {"view", "Views::Parts"}}, 200, "", "", "Views::Parts"},
      {"a view only the whole model has", {{"file", p.views}, {"view", "CrossFile"}}, 200, "", "", "CrossFile"},
      {"a view of packages only", {{"file", p.views}, {"view", "OnlyPackage"}}, 422, "view_empty",
       "view \"OnlyPackage\" exposes only packages, and a diagram draws elements rather than packages — expose "
       "what is inside them (for example `expose Inner::**`) so the view has something to show",
       ""},
      {"a view of nothing", {{"file", p.views}, {"view", "Nothing"}}, 422, "view_empty",
       "view \"Nothing\" exposes no resolvable elements in this scope — for cross-file exposes the model needs an "
       "kavor.manifest.json",
       ""},
      {"no such definition", {{"file", p.demo}, {"context", "Nope"}}, 422, "ibd_failed", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server::Response res = p.get(c.query);
    // The body is cut to 300 characters because a drawing can be long and would bury the failure
    // text.
    EXPECT_EQ(res.status, c.status) << res.body.substr(0, 300);
    if (c.code.empty()) {
      EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "image/svg+xml; charset=utf-8");
      EXPECT_NE(res.body.find(c.holds), std::string::npos) << c.holds;
      // None of the rows asks for a download, so the browser must be left to show the image;
      // DownloadNamesAreQuoted covers the other case.
      EXPECT_FALSE(res.headers.has("Content-Disposition"));
      continue;
    }
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(codeOf(res), c.code);
    // Rows such as "another host" leave the message empty, so only their status and code are fixed
    // and the wording may change.
    if (!c.message.empty()) {
      EXPECT_EQ(messageOf(res), c.message);
    }
  }
  // Keys sorted, the message first, and always present.
  EXPECT_EQ(p.get({}).body, "{\"message\":\"query parameter 'file' is required\",\"status\":\"missing_file\"}\n");
  // A find() result of 0 means the body starts with this text; the tests below use the same idiom
  // to check a prefix.
  EXPECT_EQ(p.get({{"file", p.views}, {"view", "Nothing"}}).body.find("{\"message\":"), 0u);
}

// The page keeps the definition's frame under an id ending in "(self)", as the "internal
// structure" row further down shows. That id must not come through as text in the image, while the
// parts inside the definition must.
TEST(Export, InternalStructureHasNoBoxForTheDefinitionItself) {
  Project p;
  server::Response res = p.get({{"file", p.demo}, {"context", "Vehicle"}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find("interconnection view"), std::string::npos);
  EXPECT_NE(res.body.find("engine"), std::string::npos);
  EXPECT_EQ(res.body.find("(self)"), std::string::npos);
}

// The x and y attributes of a box's rectangle, in the units of the SVG. Tests compare differences
// between two boxes, so a shift of the whole drawing doesn't matter.
struct BoxPlace {
  double x = 0, y = 0;
};

// The drawn boxes of an SVG by name: a rectangle, its kind, its name.
std::map<std::string, BoxPlace> boxesOf(const std::string& svg) {
  // Matches only a group that opens with the rectangle followed at once by two texts; the first
  // text, the kind, is skipped and the second is captured as the name. If the renderer changes
  // that order or puts an element between them, boxes vanish from the map instead of raising an
  // error. Static, so the pattern is compiled once.
  static const std::regex box(
      R"re(<g><rect x="([-\d.]+)" y="([-\d.]+)"[^>]*/><text[^>]*>[^<]*</text><text[^>]*>([^<]+)</text>)re");
  std::map<std::string, BoxPlace> out;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), box); it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[3];
    // A typed name is keyed by its first part: "engine : Engine" becomes "engine". Without " : "
    // find() returns npos and substr keeps the whole name. If two boxes share a name, the later
    // one replaces the earlier.
    out[name.substr(0, name.find(" : "))] = {std::stod((*it)[1]), std::stod((*it)[2])};
  }
  return out;
}

// Every behaviour diagram kind exports its own diagram: the nodes of its
// subject and no others, framed as what it is, placed as the page saved it.
TEST(Export, EveryBehaviourDiagramKindDrawsItsOwnDiagram) {
  Project p;
  struct Row {
    std::string subject;
    std::vector<std::string> drawn, notDrawn;
  };
  // Keyed by the kind's name, which is also the query parameter that asks for the diagram. The
  // notDrawn names belong to the same file, so finding one would mean the export went beyond its
  // subject.
  const std::map<std::string_view, Row> rows = {
      {"state", {"Plant::Modes", {"off", "on"}, {"Pump", "prime", "Run"}}},
      {"activity", {"Plant::Run", {"prime", "pumpOut"}, {"Pump", "off", "Modes"}}},
  };
  // The file's diagram with no subject asked for. A kind whose parameter was ignored would return
  // this same body, which the comparison in the loop catches.
  const std::string general = p.get({{"file", p.behaviour}}).body;
  // Walks the kinds the program itself lists, so adding a kind there fails here until it gets a
  // row above.
  for (const graph::BehaviourDiagramKind& kind : graph::behaviourDiagramKinds()) {
    SCOPED_TRACE(kind.name);
    auto row = rows.find(kind.name);
    ASSERT_NE(row, rows.end()) << "no row for this diagram kind";
    const Row& r = row->second;
    // The blanks around the subject check that it is trimmed before the lookup.
    server::Response res = p.get({{"file", p.behaviour}, {std::string(kind.name), " " + r.subject + " "}});
    ASSERT_EQ(res.status, 200) << res.body.substr(0, 300);
    EXPECT_NE(res.body, general);
    EXPECT_NE(res.body.find(std::string(kind.title)), std::string::npos) << kind.title;
    const std::map<std::string, BoxPlace> boxes = boxesOf(res.body);
    for (const std::string& name : r.drawn) EXPECT_TRUE(boxes.contains(name)) << name;
    for (const std::string& name : r.notDrawn) EXPECT_FALSE(boxes.contains(name)) << name;

    // Both the code and the message are built from the kind: "state" gives "state_not_found",
    // while the message uses the kind's title.
    server::Response missing = p.get({{"file", p.behaviour}, {std::string(kind.name), "Plant::Nope"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(codeOf(missing), std::string(kind.name) + "_not_found");
    EXPECT_EQ(messageOf(missing), platform::format("no %s \"Plant::Nope\" in this file", kind.title));
  }

  // The page's arrangement of the state machine, under its own key, places
  // the export's boxes.
  layoutDocument doc;
  // The outer key is the kind and the qualified subject joined by a colon, the inner keys are
  // qualified node names. The initial node is placed as well, so that every position is given and
  // no warning is due.
  doc.viewNodes = Json{{"state:Plant::Modes", Json{{"Plant::Modes::off", Json{{"x", 40.0}, {"y", 50.0}}},
                                                   {"Plant::Modes::on", Json{{"x", 440.0}, {"y", 650.0}}},
                                                   {"Plant::Modes::initial", Json{{"x", 60.0}, {"y", 0.0}}}}}};
  ASSERT_TRUE(writeLayoutDocumentForView(canonicalLayoutPath(p.behaviour), "default", doc));
  server::Response placed = p.get({{"file", p.behaviour}, {"state", "Plant::Modes"}});
  ASSERT_EQ(placed.status, 200);
  // What follows << runs only when the check fails, which is just when the header exists, so the
  // dereference has a value to read.
  EXPECT_FALSE(placed.headers.has("X-Kavor-Export-Warnings")) << *placed.headers.get("X-Kavor-Export-Warnings");
  const std::map<std::string, BoxPlace> boxes = boxesOf(placed.body);
  ASSERT_TRUE(boxes.contains("off") && boxes.contains("on")) << placed.body.substr(0, 2000);
  // From the places above: 440 - 40 = 400 across and, on the next line, 650 - 50 = 600 down.
  EXPECT_DOUBLE_EQ(boxes.at("on").x - boxes.at("off").x, 400);
  EXPECT_DOUBLE_EQ(boxes.at("on").y - boxes.at("off").y, 600);
}

TEST(Export, LanguageServerFailures) {
  Project p;
  // The stopped-server error is wrapped with %w inside another one, so the handler has to look
  // through the wrapping to choose "language_server_stopped".
  p.analyzer->fileError = platform::errorf("analyse: %w", lsp::ErrServerStopped());
  server::Response stopped = p.get({{"file", p.demo}});
  EXPECT_EQ(stopped.status, 502);
  EXPECT_EQ(codeOf(stopped), "language_server_stopped");

  // Replaces the first error on the shared analyzer. A plain error is a 502 too, but with the
  // general code, and the sequence parameter takes the request through the sequence export this
  // time.
  p.analyzer->fileError = platform::Error("the server answered nonsense");
  server::Response failed = p.get({{"file", p.demo}, {"sequence", "Drive"}});
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(codeOf(failed), "analysis_failed");

  // Without a language server the cheap checks still come first.
  server::Handler none = Export(nullptr, p.project);
  EXPECT_EQ(codeOf(test::callHandler(none, "GET", {{"file", p.demo}, {"format", "png"}})), "unsupported_format");
  EXPECT_EQ(codeOf(test::callHandler(none, "GET", {{"file", p.demo}, {"packageOverview", "yes"}})),
            "invalid_package_overview");
  server::Response unavailable = test::callHandler(none, "GET", {{"file", p.demo}});
  EXPECT_EQ(unavailable.status, 503);
  EXPECT_EQ(unavailable.body, "{\"message\":\"language server not available\",\"status\":\"lsp_unavailable\"}\n");
}

TEST(Export, DownloadNamesAreQuoted) {
  Project p;
  struct Case {
    std::string download;
    std::optional<std::string> disposition;
  };
  // A quote gets a backslash, and a carriage return or line feed becomes a backslash and a letter,
  // so the name can't end the header line and begin another. A name of blanks only counts as no
  // download.
  for (const Case& c : std::vector<Case>{{"demo.svg", "attachment; filename=\"demo.svg\""},
                                         {"a\"b.svg", "attachment; filename=\"a\\\"b.svg\""},
                                         {"x\r\nSet-Cookie: y.svg", "attachment; filename=\"x\\r\\nSet-Cookie: y.svg\""},
                                         {"  ", std::nullopt}}) {
    server::Response res = p.get({{"file", p.demo}, {"download", c.download}});
    ASSERT_EQ(res.status, 200);
    // Compares optionals, so nullopt demands that the header is absent, not merely empty.
    EXPECT_EQ(res.headers.get("Content-Disposition"), c.disposition) << c.download;
  }
}

// Positions for every drawable node of the file's graph but `leftOut`, and
// the picture under "images".
layoutDocument arrangementLeavingOut(const Project& p, std::string& leftOut) {
  // Builds the graph directly with the same analyzer and root, because the arrangement is keyed by
  // node ids and those come from the graph. The check is an EXPECT since gtest's ASSERT macros
  // can't be used in a function that returns a value.
  auto graph = buildFileGraph(platform::background(), *p.analyzer, {p.arranged, "", p.project->root()});
  EXPECT_TRUE(graph);
  layoutDocument doc = freshLayoutDocument();
  double y = 0;
  for (const graph::Node& n : (*graph)->Nodes) {
    // Packages and boundaries get no place and can't be the one left out, so the expected warning
    // counts exactly one element.
    if (n.Kind == "package" || n.Kind == "boundary") continue;
    // Takes the first drawable node and relies on leftOut being empty on entry; with a name
    // already in it, every drawable node would be placed.
    if (leftOut.empty()) {
      leftOut = n.Name;
      continue;
    }
    // y grows before it is stored, so the boxes stand in one column at 200, 400, 600 and so on.
    doc.nodes[n.ID] = Json{{"x", 40.0}, {"y", y += 200}};
  }
  // The path is relative to the model file's folder: the test writes the picture to
  // arranged/Images/Photo.png, beside arranged.sysml.
  doc.images = Json{{"pic", Json{{"path", "Images/Photo.png"}, {"x", 600.0}, {"y", 40.0}}}};
  return doc;
}

TEST(Export, ElementsWithoutASavedPlaceAreWarnedOf) {
  Project p;
  std::string leftOut;
  layoutDocument doc = arrangementLeavingOut(p, leftOut);
  ASSERT_FALSE(leftOut.empty());
  // Four plain bytes are enough, as the image is embedded and not decoded: "PNG1" in base64 is the
  // "UE5HMQ==" looked for below.
  p.dir.write("arranged/Images/Photo.png", "PNG1");
  ASSERT_TRUE(writeLayoutDocumentForView(canonicalLayoutPath(p.arranged), "default", doc));

  // Has to exist before the request, since the warning is logged while the export runs.
  test::LogCapture log;
  // The package overview must be off here: with it on, the element without a place would be laid
  // out and nothing would be warned of, as the end of this test shows.
  server::Response res = p.get({{"file", p.arranged}, {"packageOverview", "false"}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto header = res.headers.get("X-Kavor-Export-Warnings");
  ASSERT_TRUE(header);
  // The header holds a JSON array of strings, one for each warning.
  auto warnings = platform::parseJSON(*header);
  ASSERT_TRUE(warnings && warnings->size() == 1) << *header;
  std::string warning = (*warnings)[0].get<std::string>();
  EXPECT_EQ(warning.find("1 element(s) are in this diagram but not in the saved arrangement"), 0u) << warning;
  EXPECT_NE(warning.find(leftOut), std::string::npos) << warning;
  EXPECT_NE(log.text().find(platform::format("[export] %s: 1 element(s) are", p.arranged)), std::string::npos)
      << log.text();
  EXPECT_NE(res.body.find("data:image/png;base64,UE5HMQ=="), std::string::npos);

  // The package overview (on by default, as the file has a package) lays
  // out what has no saved place.
  server::Response overview = p.get({{"file", p.arranged}});
  ASSERT_EQ(overview.status, 200);
  EXPECT_FALSE(overview.headers.has("X-Kavor-Export-Warnings")) << *overview.headers.get("X-Kavor-Export-Warnings");
}

TEST(Export, AnUnreadableArrangementIsWarnedOfAMissingOneIsNot) {
  Project p;
  // No arrangement has been saved yet at this point, so this is the "missing" half of the test and
  // must come before the file is written below.
  EXPECT_FALSE(p.get({{"file", p.demo}}).headers.has("X-Kavor-Export-Warnings"));
  std::string sidecar = renderingSidecarPathForView(canonicalLayoutPath(p.demo), "default");
  // TempDir::write takes a path below its folder, so the full sidecar path is made relative first.
  // The bracket that is never closed makes the text unparseable.
  p.dir.write(std::filesystem::relative(sidecar, p.dir.path()).string(), "nodes: [unclosed\n");
  server::Response res = p.get({{"file", p.demo}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto header = res.headers.get("X-Kavor-Export-Warnings");
  ASSERT_TRUE(header);
  // This compares the raw header, not the parsed array, which is why the quotes around the name
  // appear with their JSON backslashes. The open parenthesis is where the parser's own words
  // begin, and those are left unchecked.
  EXPECT_EQ(header->find("[\"the saved arrangement \\\"default\\\" could not be read ("), 0u) << *header;
  // The arrangement sent is drawn, and the unreadable saved one still told of.
  server::Response sent = p.post({{"file", p.demo}}, "{\"version\": 2, \"nodes\": {}}");
  ASSERT_EQ(sent.status, 200) << sent.body;
  auto told = sent.headers.get("X-Kavor-Export-Warnings");
  ASSERT_TRUE(told);
  EXPECT_EQ(told->find("[\"the saved arrangement \\\"default\\\" could not be read ("), 0u) << *told;
  EXPECT_NE(told->find("shows the arrangement on the page, which is not saved"), std::string::npos) << *told;
}

// A sequence's lifelines and messages moved by hand are exported where
// they were put, whether the arrangement was saved or sent with the
// request; places are kept in the page's sequence coordinates.
TEST(Export, ASequenceIsDrawnWithItsMovedLifelinesAndMessages) {
  Project p;
  // Finds the lifeline heads by their fixed shape, a rectangle at y 18.0 and 158 wide, and maps
  // each name to its left edge. A change to either figure in the renderer leaves the map empty.
  const auto heads = [](const std::string& svg) {
    std::map<std::string, double> out;
    static const std::regex head(
        R"re(<rect x="([-0-9.]+)" y="18\.0" width="158"[^>]*/><text [^>]*>([^<]+)</text>)re");
    for (std::sregex_iterator it(svg.begin(), svg.end(), head), end; it != end; ++it) {
      out[(*it)[2]] = std::stod((*it)[1]);
    }
    return out;
  };
  // Heights of the lines that end in the sequence arrow marker, in the order they are drawn; other
  // lines, such as the lifelines, lack that marker and are passed over.
  const auto messageHeights = [](const std::string& svg) {
    std::vector<double> out;
    static const std::regex arrow(R"re(<line x1="[^"]*" y1="([-0-9.]+)"[^>]*marker-end="url\(#seq-arrow\)"/>)re");
    for (std::sregex_iterator it(svg.begin(), svg.end(), arrow), end; it != end; ++it) out.push_back(std::stod((*it)[1]));
    return out;
  };
  const std::vector<server::QueryParam> query = {{"file", p.views}, {"sequence", "Drive"}};
  server::Response plain = p.get(query);
  ASSERT_EQ(plain.status, 200) << plain.body;
  // Measured from an export without an arrangement, because the image's coordinates need not equal
  // the page's. The later checks compare against these values and so test only the movement.
  const auto before = heads(plain.body);
  const auto beforeY = messageHeights(plain.body);
  ASSERT_TRUE(before.contains("engine") && before.contains("wheel")) << plain.body;
  ASSERT_EQ(beforeY.size(), 1u) << plain.body;

  // The wheel's lifeline 300 to the right of where the page first puts it
  // (337), the message 200 below its first place (130).
  const std::string moved =
      "{\"version\": 2, \"nodes\": {}, \"viewSurfaces\": {\"sequence:Drive\": {\"sequence\": {\"x\": 0, \"y\": 0, "
      "\"scale\": 1, \"participantX\": {\"wheel\": 637}, \"messageY\": {\"start\": 330}}}}}";
  const std::string sidecar = renderingSidecarPathForView(canonicalLayoutPath(p.views), "default");
  // Sent before the sidecar is written, so the check on the next line can tell whether the export
  // itself created the file. The same text is then saved, to show that both ways give the same
  // picture.
  server::Response sent = p.post(query, moved);
  EXPECT_FALSE(std::filesystem::exists(sidecar)) << "export wrote " << sidecar;
  p.dir.write(std::filesystem::relative(sidecar, p.dir.path()).string(), moved);
  server::Response saved = p.get(query);
  for (const auto& [name, res] : {std::pair{"sent", &sent}, std::pair{"saved", &saved}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_FALSE(res->headers.has("X-Kavor-Export-Warnings")) << *res->headers.get("X-Kavor-Export-Warnings");
    const auto after = heads(res->body);
    ASSERT_TRUE(after.contains("engine") && after.contains("wheel")) << res->body;
    // The engine has no entry in participantX and must stay where it was; moving one lifeline
    // doesn't push the others.
    EXPECT_DOUBLE_EQ(after.at("engine"), before.at("engine"));
    EXPECT_DOUBLE_EQ(after.at("wheel"), before.at("wheel") + 300);
    const auto afterY = messageHeights(res->body);
    ASSERT_EQ(afterY.size(), 1u);
    EXPECT_DOUBLE_EQ(afterY[0], beforeY[0] + 200);
    // The lifeline moved right still lies inside the image.
    std::smatch width;
    ASSERT_TRUE(std::regex_search(res->body, width, std::regex(R"re(<svg [^>]*width="([0-9.]+)")re")));
    // 158 is the width of a lifeline's head, so this compares the image's width with the head's
    // right edge.
    EXPECT_GT(std::stod(width[1]), after.at("wheel") + 158);
  }
}

// The arrangement sent with the request is the one drawn, for every kind
// of diagram that has one, and the saved one is neither read nor written:
// each row places two boxes the way the page writes them (boxes inside
// the internal structure's frame relative to it, under the diagram's own
// key) and finds them exported that far apart.
TEST(Export, TheArrangementSentIsDrawnAndNothingIsWritten) {
  Project p;
  struct Row {
    std::string name;
    std::string file;
    std::vector<server::QueryParam> query;
    std::string arrangement;  // the body, with the places of "one" and "two"
    std::string one, two;     // the two boxes' names
  };
  // A third box, where a diagram has one, is placed out of their way.
  const auto place = [](std::string_view a, std::string_view b, std::string_view c = "") {
    std::string third = c.empty() ? "" : platform::format(", \"%s\": {\"x\": 900, \"y\": 0}", c);
    return platform::format("{\"%s\": {\"x\": 40, \"y\": 50}, \"%s\": {\"x\": 440, \"y\": 650}%s}", a, b, third);
  };
  // Each kind reads its places from another part of the document: the general view from "nodes",
  // state and activity from "viewNodes" under their own key, and the internal structure from
  // "viewPackages", with only its frame in "viewNodes". A place put under the wrong part would not
  // be found.
  const std::vector<Row> rows = {
      {"general", p.views, {{"packageOverview", "false"}},
       "{\"version\": 2, \"nodes\": " + place("Views::A", "Views::B") + "}", "A", "B"},
      {"internal structure", p.views, {{"context", "Drive"}},
       "{\"version\": 2, \"nodes\": {}, \"viewNodes\": {\"internal structure:Drive\": {\"ibd::Drive::(self)\": "
       "{\"x\": 0, \"y\": 0}}}, \"viewPackages\": {\"internal structure:Drive\": {\"nodes\": " +
           place("ibd::Drive::engine", "ibd::Drive::wheel") + "}}}",
       "engine", "wheel"},
      {"state", p.behaviour, {{"state", "Plant::Modes"}},
       "{\"version\": 2, \"nodes\": {}, \"viewNodes\": {\"state:Plant::Modes\": " +
           place("Plant::Modes::off", "Plant::Modes::on", "Plant::Modes::initial") + "}}",
       "off", "on"},
      {"activity", p.behaviour, {{"activity", "Plant::Run"}},
       "{\"version\": 2, \"nodes\": {}, \"viewNodes\": {\"activity:Plant::Run\": " +
           place("Plant::Run::prime", "Plant::Run::pumpOut", "Plant::Run::start") + "}}",
       "prime", "pumpOut"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The row is const, so its query is copied before the file is added; the same copy then serves
    // the POST and the later GET.
    std::vector<server::QueryParam> query = r.query;
    query.push_back({"file", r.file});
    const std::string sidecar = renderingSidecarPathForView(canonicalLayoutPath(r.file), "default");
    server::Response res = p.post(query, r.arrangement);
    ASSERT_EQ(res.status, 200) << res.body.substr(0, 300);
    EXPECT_FALSE(res.headers.has("X-Kavor-Export-Warnings")) << *res.headers.get("X-Kavor-Export-Warnings");
    const std::map<std::string, BoxPlace> boxes = boxesOf(res.body);
    ASSERT_TRUE(boxes.contains(r.one) && boxes.contains(r.two)) << res.body.substr(0, 3000);
    EXPECT_DOUBLE_EQ(boxes.at(r.two).x - boxes.at(r.one).x, 400);
    EXPECT_DOUBLE_EQ(boxes.at(r.two).y - boxes.at(r.one).y, 600);
    // Also guards the rows after this one: a file written for behaviour.sysml by the state row
    // would still be there for the activity row.
    EXPECT_FALSE(std::filesystem::exists(sidecar)) << "export wrote " << sidecar;
    // The saved arrangement is not what is drawn.
    EXPECT_NE(p.get(query).body, res.body);
  }
}

TEST(Export, AnArrangementThatCannotBeReadIsRefused) {
  Project p;
  struct Case {
    std::string name, body, message;
  };
  // The last row is well-formed JSON with a text where x needs a number, so a document that parses
  // can still be refused. The messages are prefixes, because the parser's details follow them.
  const std::vector<Case> cases = {
      {"empty", "  \n", "the request body must hold the arrangement to draw; nothing was exported"},
      {"not a document", "nodes: [unclosed\n", "the arrangement sent with the export could not be read (parse layout"},
      {"a place of the wrong kind", "{\"nodes\": {\"A\": {\"x\": \"left\", \"y\": 1}}}",
       "the arrangement sent with the export could not be read (parse layout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The demo exports without trouble on a GET, so the 400 can only come from the body: a bad
    // arrangement isn't replaced by an automatic layout.
    server::Response res = p.post({{"file", p.demo}}, c.body);
    EXPECT_EQ(res.status, 400) << res.body;
    EXPECT_EQ(codeOf(res), "invalid_arrangement");
    EXPECT_EQ(messageOf(res).find(c.message), 0u) << messageOf(res);
  }
}

// An image and a report take the memory of their drawings before making
// them: under a limit that holds exactly what the graph they draw takes (as
// the graph's own route shows), they are refused instead of drawn.
TEST(DrawingMemory, ImagesAndReportsAreRefusedPastTheLimitOfTheirGraph) {
  // Uses its own folder, model and recordings instead of Project, as it needs handlers other than
  // Export as well.
  TempDir dir;
  for (const char* name : {"kavor.manifest.json", "vehicle.sysml", "parts.sysml", "empty.sysml"}) {
    dir.write(name, test::readFixture(std::string("graph-model/") + name));
  }
  const std::string file = dir.join("vehicle.sysml");
  auto analyzer = std::make_shared<FakeAnalyzer>(test::fixturePath("graph-model-recordings"));
  auto project = std::make_shared<handlers::Project>(dir.path());
  struct Row {
    const char* name;
    server::Handler drawing;
    server::Handler graph;  // answers the graph the drawing is made of, taking what it takes
  };
  // Each drawing is paired with the route for the graph it is made of: one file's graph for the
  // image, the whole model's for the report.
  const Row rows[] = {
      {"an image", Export(analyzer, project), Graph(analyzer, project)},
      {"a report", Report(analyzer, project), ModelGraph(analyzer, project, std::make_shared<modelGraphCache>())},
  };
  // One request under `limit` bytes: its answer's status, how much it took
  // and whether it was refused.
  struct Charged {
    int status;
    std::uint64_t held;
    bool refused;
  };
  // Each call gets a new budget and a new charge, so nothing taken by one request counts against
  // the next. The charge reaches the handler through the request's context and is kept here, so it
  // can still be read after the handler returns.
  auto run = [&](const server::Handler& handler, std::uint64_t limit) {
    auto charge = std::make_shared<platform::MemoryCharge>(std::make_shared<platform::MemoryBudget>(limit, limit));
    server::Request req;
    req.method = "GET";
    req.query = {{"file", file}};
    req.context = platform::withMemoryCharge(platform::Context(), charge);
    server::Response res;
    handler(req, res);
    return Charged{res.status, charge->held(), charge->refusal().has_value()};
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // 2 to the power 40 bytes, one tebibyte: far more than these small models take, so the first
    // run measures and is not refused.
    const std::uint64_t unlimited = std::uint64_t{1} << 40;
    Charged graph = run(row.graph, unlimited);
    ASSERT_EQ(graph.status, 200);
    // A figure of zero would make the limit below meaningless, so the test stops here.
    ASSERT_GT(graph.held, 0u);
    // Taking exactly the limit must be allowed. This shows that the refusal at the end comes from
    // the drawing's share and not from the graph's.
    Charged fits = run(row.graph, graph.held);
    EXPECT_FALSE(fits.refused) << "the graph alone fits its own figure";
    Charged drawn = run(row.drawing, unlimited);
    ASSERT_EQ(drawn.status, 200);
    // If the graph took 1000 bytes, the drawing must take more than 1000, and so be refused under
    // a limit of 1000 in the next check.
    EXPECT_GT(drawn.held, graph.held) << "the drawing takes its share beside the graph's";
    EXPECT_TRUE(run(row.drawing, graph.held).refused) << "a drawing past the limit is refused";
  }
}

}  // namespace
}  // namespace kavor::handlers
