/*
 * Pins how per-view layout sidecars are named, parsed, serialised, written and restored, together
 * with the schema that describes them. The serialiser tests feed JSON through docFromJSON and
 * serialized, and writtenValue parses the resulting YAML back, so they compare values while the
 * golden test compares bytes. Tests that touch disk each work in their own temporary directory.
 * The failed-write test also swaps a hook in the atomicfile seam and must put it back before later
 * writes can succeed.
 */
#include "server/handlers/model_layout.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "atomicfile/atomicfile.h"
#include "support/log_capture.h"
#include "platform/yaml.h"
#include "server/handlers/editor_state.h"
#include "server/handlers/rendering_schema.h"
#include "server/handlers/rendering_transient.h"
#include "server/handlers/source_edits.h"
#include "support/second_reader.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using platform::Json;

const char kManifest[] = R"({"modelName": "%s", "version": "1.0.0", "rootFile": "drone.sysml"})";

// Fills the placeholder by plain text replacement rather than formatting. The name goes into the
// JSON unescaped, so it must not contain a quote or a backslash.
std::string manifestNamed(const std::string& name) {
  std::string m = kManifest;
  m.replace(m.find("%s"), 2, name);
  return m;
}

// A refused document is recorded as a test failure and replaced by a default one. A function that
// returns a value cannot use the ASSERT macros, so the calling test goes on running.
layoutDocument docFromJSON(std::string_view json) {
  auto v = platform::parseJSON(json);
  EXPECT_TRUE(v);
  auto doc = layoutDocumentFromJSON(*v);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().message());
  return doc ? *doc : layoutDocument{};
}

// The view does not select any content here; it reaches the header, whose schema reference depends
// on how deep the view is nested. A failed serialisation yields an empty string, which callers can
// test for.
std::string serialized(std::string_view json, std::string_view view = "default") {
  auto bytes = serializeLayoutDocumentForView(view, docFromJSON(json));
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().message());
  return bytes ? *bytes : "";
}

// The YAML body of a sidecar as JSON, header skipped.
Json writtenValue(std::string_view json) {
  // Uses the default view, so this suits checks on content only. The header needs no cutting off
  // because its lines are YAML comments.
  auto yaml = platform::parseYAML(serialized(json));
  EXPECT_TRUE(yaml);
  return yaml ? yaml->value : Json();
}

TEST(RenderingNames, SanitiseStripAndNormalise) {
  struct Row {
    std::string in, want;
  };
  // Runs of unwanted characters become underscores, and separators left at either end are trimmed.
  // In "Über:Car" the Ü is replaced and then trimmed away as a leading separator, while the colon
  // survives as the underscore in "ber_Car". A name with nothing usable comes out empty, so
  // callers need their own fallback.
  for (const Row& r : std::vector<Row>{{"Drone Model v1.2", "Drone_Model_v1.2"},
                                       {"  ..Pump-", "Pump"},
                                       {"Über:Car", "ber_Car"},
                                       {"\xff" "x", "x"},
                                       {"***", ""}}) {
    EXPECT_EQ(sanitizeFileComponent(r.in), r.want) << r.in;
  }
  // Whatever follows the last dot of the last path component is cut, known extension or not, so
  // "v1.2" loses its ".2". Dots in folder names do not count, and a backslash separates folders
  // just as a slash does. A name that is nothing but a suffix leaves only the folder.
  for (const Row& r : std::vector<Row>{{"/m/Drone_Model_v1.2", "/m/Drone_Model_v1"},
                                       {"/m/drone.sysml", "/m/drone"},
                                       {"/m.d/drone", "/m.d/drone"},
                                       {"C:\\m.d\\drone", "C:\\m.d\\drone"},
                                       {"/m/.hidden", "/m/"}}) {
    EXPECT_EQ(stripModelExt(r.in), r.want) << r.in;
  }
  // Each segment is cleaned by itself and empty segments vanish, so "../../etc" shrinks to "etc".
  // Inner spaces become dashes, while dots, colons and backslashes are dropped outright. "%20"
  // stays as it is, which shows that nothing is percent-decoded. If no segment survives, the name
  // becomes "default".
  for (const Row& r : std::vector<Row>{{"  My view / Main ", "My-view/Main"},
                                       {"../x", "x"},
                                       {"../../etc", "etc"},
                                       {"   ", "default"},
                                       {"///", "default"},
                                       {"...", "default"},
                                       {"", "default"},
                                       {"a:b\\c.d", "abcd"},
                                       {"Pump/structure/overview", "Pump/structure/overview"},
                                       {"_x_/%20-", "x/%20"}}) {
    EXPECT_EQ(normalizeLayoutViewName(r.in), r.want) << r.in;
    // A name may be normalised by a caller and again by the path functions; both passes must lead
    // to the same file.
    EXPECT_EQ(normalizeLayoutViewName(r.want), r.want) << "idempotent: " << r.want;
  }
  // The last segment decides, after normalising: a blank name turns into "default" and counts,
  // while "default" as a parent folder does not.
  EXPECT_TRUE(isWorkingArrangement("a/default"));
  EXPECT_TRUE(isWorkingArrangement(" "));
  EXPECT_FALSE(isWorkingArrangement("default/a"));
}

// The four forms differ in where the model name and the view go. The current form leaves the model
// name out, the folder form makes the view a directory, the flat form prefixes the view with the
// model name, and the legacy form sits beside the model instead of under Rendering. For the
// default view, the flat and legacy forms omit the view name. A slash in a view creates a
// directory in each form.
TEST(RenderingNames, PathsOfEachForm) {
  const std::string a = "/m/Drone";
  struct Row {
    std::string view, current, folder, flat, legacy;
  };
  for (const Row& r : std::vector<Row>{
           {"default", "/m/Rendering/default.dazuzavuvarovi", "/m/Rendering/default/Drone.dazuzavuvarovi",
            "/m/Rendering/Drone.dazuzavuvarovi", "/m/Drone.layout.yaml"},
           {"Pump/structure", "/m/Rendering/Pump/structure.dazuzavuvarovi",
            "/m/Rendering/Pump/structure/Drone.dazuzavuvarovi", "/m/Rendering/Drone.Pump/structure.dazuzavuvarovi",
            "/m/Drone.layout.Pump/structure.yaml"},
       }) {
    EXPECT_EQ(renderingSidecarPathForView(a, r.view), r.current);
    EXPECT_EQ(folderRenderingSidecarPathForView(a, r.view), r.folder);
    EXPECT_EQ(flatRenderingSidecarPathForView(a, r.view), r.flat);
    EXPECT_EQ(legacyLayoutSidecarPathForView(a, r.view), r.legacy);
  }
  EXPECT_EQ(renderingDir(a), "/m/Rendering");
  // The path functions normalise the view themselves, so a raw name with parent references still
  // lands inside the Rendering folder.
  EXPECT_EQ(renderingSidecarPathForView(a, "../../etc"), "/m/Rendering/etc.dazuzavuvarovi");
}

TEST(RenderingNames, CanonicalAndVariantsPaths) {
  test::TempDir dir;
  // The three cases are a manifest with a usable name, one whose name sanitises to nothing, and a
  // folder without a manifest.
  dir.write("named/kavor.manifest.json", manifestNamed("Drone Model v1.2"));
  dir.write("blank/kavor.manifest.json", manifestNamed("***"));
  std::string file = dir.write("named/sub/drone.sysml", "package Drone;\n");
  // The manifest is found from a subfolder, and the result is the manifest's folder plus the
  // sanitised model name. "***" sanitises to an empty string, so "model" stands in. Without a
  // manifest the file's own path comes back, extension included. The blank and loose model files
  // are never created, so the path is worked out without them.
  EXPECT_EQ(canonicalLayoutPath(file), dir.join("named/Drone_Model_v1.2"));
  EXPECT_EQ(canonicalLayoutPath(dir.join("blank/x.sysml")), dir.join("blank/model"));
  EXPECT_EQ(canonicalLayoutPath(dir.join("loose/a.sysml")), dir.join("loose/a.sysml"));
  // Two files without a manifest in one folder share one Rendering folder
  // and one working arrangement.
  EXPECT_EQ(renderingSidecarPathForView(canonicalLayoutPath(dir.join("loose/a.sysml")), ""),
            renderingSidecarPathForView(canonicalLayoutPath(dir.join("loose/b.kerml")), ""));
  // The ".2" of a model name must survive here, so this cannot cut at the last dot as
  // stripModelExt does. The match on ".sysml" is case-sensitive: "a.SysML" keeps its ending.
  EXPECT_EQ(variantsSidecarPath(file), dir.join("named/Drone_Model_v1.2.variants.yaml"));
  EXPECT_EQ(variantsSidecarPath(dir.join("loose/a.sysml")), dir.join("loose/a.variants.yaml"));
  EXPECT_EQ(variantsSidecarPath(dir.join("loose/a.SysML")), dir.join("loose/a.SysML.variants.yaml"));
}

TEST(RenderingHeader, PointsAtTheSchemaFromTheSidecarsFolder) {
  struct Row {
    std::string view, first;
  };
  // The schema lies at the top of the Rendering folder, so the reference climbs one level for each
  // slash in the view: two slashes in "Pump/structure/overview" give "../../".
  for (const Row& r : std::vector<Row>{{"default", "# yaml-language-server: $schema=dazuzavuvarovi.v2.schema.json"},
                                       {"Pump/structure/overview",
                                        "# yaml-language-server: $schema=../../dazuzavuvarovi.v2.schema.json"}}) {
    std::string header = renderingHeader(r.view);
    EXPECT_EQ(header.substr(0, header.find('\n')), r.first);
    // Three newlines mean three complete lines, so the YAML body starts on a line of its own.
    EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 3);
  }
}

TEST(LayoutRead, ParsesVersionsAndRefusesWithTheLine) {
  struct Row {
    std::string text;
    std::int64_t version;  // 0: refused
    std::string error;
  };
  // A text without a version counts as version 1, even when it is empty or only a comment. JSON is
  // accepted because it is read as YAML flow syntax. Refusals give the line and the key path: in
  // the .nan row the value stands on the fourth line, under nodes, then A, then x. A quoted "1" is
  // refused and not converted.
  for (const Row& r : std::vector<Row>{
           {"", 1, ""},
           {"# only\n", 1, ""},
           {"nodes: {}\n", 1, ""},
           {"version: 3\n", 3, ""},
           {R"({"version": 2, "nodes": {"A": {"x": 1, "y": 2}}})", 2, ""},
           {"version: 2\nnodes:\n    A:\n        x: .nan\n", 0, "parse layout sidecar: line 4: nodes.A.x: a number must be finite"},
           {"version: 2\nnodes:\n    A:\n        x: \"1\"\n", 0, "line 4: nodes.A.x: expected a number"},
           {"version: 2\nnodes: {}\nnodes: {}\n", 0, "line 3: key \"nodes\" repeated"},
           {"edges: [1, 2\n", 0, "parse layout sidecar: line"},
           {"notes:\n    n: {x: .inf}\n", 0, "line 2: notes.n.x: a number must be finite"},
           {"extractLevels: {A: 1.5}\n", 0, "expected an integer"},
           {"- 1\n", 0, "expected a mapping"},
       }) {
    auto doc = parseLayoutDocument(r.text);
    if (r.version == 0) {
      ASSERT_FALSE(doc) << r.text;
      // Only a part of the message is compared, so a row may leave out the prefix or the parser's
      // own wording.
      EXPECT_NE(doc.error().message().find(r.error), std::string::npos) << doc.error().message();
      continue;
    }
    ASSERT_TRUE(doc) << r.text << ": " << doc.error().message();
    EXPECT_EQ(doc->version, r.version) << r.text;
    // Both groups are objects even when the text mentions neither, so code that looks up a node or
    // an edge needs no null check first.
    EXPECT_TRUE(doc->nodes.is_object());
    EXPECT_TRUE(doc->edges.is_object());
  }
}

TEST(LayoutRead, FallsBackToOlderFormsButNeverForTheWorkingArrangement) {
  test::TempDir dir;
  const std::string a = dir.join("Drone");
  dir.write("Drone.layout.yaml", "nodes: {Old: {x: 1, y: 1}}\n");
  dir.write("Drone.layout.V.yaml", "nodes: {Legacy: {x: 1, y: 1}}\n");
  // The older default file on disk is ignored. The result is a fresh document and not that file:
  // the file has no version and would have been read as version 1.
  auto working = readLayoutDocumentForView(a, "default");
  ASSERT_TRUE(working);
  EXPECT_TRUE(working->nodes.empty());
  EXPECT_EQ(working->version, 2);
  auto snap = readLayoutSnapshot(a, "default");
  ASSERT_TRUE(snap);
  // The snapshot ignores the older file as well, and an absent sidecar has an empty digest.
  EXPECT_EQ(layoutSnapshotDigest(*snap), "");

  // From here each step adds a newer form while the older files stay in place, so each check
  // proves precedence and not mere presence: legacy, then flat, then folder, then current.
  auto legacy = readLayoutDocumentForView(a, "V");
  ASSERT_TRUE(legacy);
  EXPECT_TRUE(legacy->nodes.contains("Legacy"));
  dir.write("Rendering/Drone.V.dazuzavuvarovi", "nodes: {Flat: {x: 1, y: 1}}\n");
  EXPECT_TRUE(readLayoutDocumentForView(a, "V")->nodes.contains("Flat"));
  dir.write("Rendering/V/Drone.dazuzavuvarovi", "nodes: {Folder: {x: 1, y: 1}}\n");
  EXPECT_TRUE(readLayoutDocumentForView(a, "V")->nodes.contains("Folder"));
  dir.write("Rendering/V.dazuzavuvarovi", "nodes: {Current: {x: 1, y: 1}}\n");
  EXPECT_TRUE(readLayoutDocumentForView(a, "V")->nodes.contains("Current"));
}

TEST(LayoutSerialize, DropsTransientKeysPerGroupOfFields) {
  struct Row {
    std::string json;
    std::string key;   // top-level key to inspect
    Json want;         // its written value; null: left out
  };
  // Keys starting with "modeler-draft-" and keys holding "::type::" are transient, but the depth
  // of the check varies by group. In portColors and frames only the outer key is tested, so an
  // inner draft key stays; viewNodes, viewPortColors and viewElementIds are filtered inside each
  // view too. For plain nodes the marker must come first, so "x-modeler-draft-1" is kept, yet in a
  // view key it also counts further in, as "d:x-modeler-draft-1" shows. A container emptied by
  // this remains, like "sizes" here.
  for (const Row& r : std::vector<Row>{
           {R"({"nodes":{"modeler-draft-7":{"x":1,"y":1},"x-modeler-draft-1":{"x":2,"y":2}}})", "nodes",
            Json::parse(R"({"x-modeler-draft-1":{"x":2,"y":2}})")},
           {R"({"colors":{"Pump::type::Motor":"#fff","Pump":"#000"}})", "colors", Json::parse(R"({"Pump":"#000"})")},
           {R"({"portColors":{"modeler-draft-1":{"p":"#fff"},"A":{"modeler-draft-2":"#000"}}})", "portColors",
            Json::parse(R"({"A":{"modeler-draft-2":"#000"}})")},
           {R"({"locked":["modeler-draft-7","A","x::type::y","B"]})", "locked", Json::parse(R"(["A","B"])")},
           {R"({"packages":{"nodes":{"modeler-draft-1":{"x":1,"y":1},"P":{"x":1,"y":1}}}})", "packages",
            Json::parse(R"({"nodes":{"P":{"x":1,"y":1}}})")},
           {R"({"frames":{"definition:modeler-draft-3":{"x":1},"definition:A":{"modeler-draft-1":1}}})", "frames",
            Json::parse(R"({"definition:A":{"modeler-draft-1":1}})")},
           {R"({"viewPackages":{"d:modeler-draft-3":{},"d:A":{"sizes":{"modeler-draft-1":{"width":1,"height":1}}}}})",
            "viewPackages", Json::parse(R"({"d:A":{"sizes":{}}})")},
           {R"({"viewElementIds":{"d:x-modeler-draft-1":["A"],"d:A":["modeler-draft-1","B"]}})", "viewElementIds",
            Json::parse(R"({"d:A":["B"]})")},
           {R"({"viewNodes":{"definition:modeler-draft-3":{"A":{"x":1,"y":1}},"d:A":{"modeler-draft-1":{"x":1,"y":1},"x-modeler-draft-1":{"x":1,"y":1}}}})",
            "viewNodes", Json::parse(R"({"d:A":{"x-modeler-draft-1":{"x":1,"y":1}}})")},
           {R"({"viewPortColors":{"d:A":{"modeler-draft-1":{"p":"#f"},"N":{"p":"#0"}}}})", "viewPortColors",
            Json::parse(R"({"d:A":{"N":{"p":"#0"}}})")},
       }) {
    Json written = writtenValue(r.json);
    if (r.want.is_null()) {
      EXPECT_FALSE(written.contains(r.key)) << r.json;
    } else {
      // Re-parsing both sides into nlohmann::json, whose objects sort their keys, takes key order
      // out of the comparison.
      EXPECT_EQ(nlohmann::json::parse(written[r.key].dump()), nlohmann::json::parse(r.want.dump())) << r.json;
    }
  }
}

// Zero in either sign, an empty string, an empty object and null all mean no routing and are
// dropped. False and an empty array are kept, so a general test for emptiness would be wrong here.
// A zero under viewEdges must be written.
TEST(LayoutSerialize, DropsEmptyRoutingOnlyFromSharedEdges) {
  Json written = writtenValue(
      R"({"edges":{"a":0,"b":"","c":{},"d":null,"e":12,"f":false,"g":0.0,"h":-0.0,"i":[]},"viewEdges":{"d:A":{"z":0}}})");
  EXPECT_EQ(nlohmann::json::parse(written["edges"].dump()), nlohmann::json::parse(R"({"e":12,"f":false,"i":[]})"));
  EXPECT_EQ(written["viewEdges"]["d:A"]["z"], 0);
}

TEST(LayoutSerialize, MergesViewKeysThatDifferOnlyInCase) {
  struct Row {
    std::string name;
    std::string viewNodes;
    std::string want;
  };
  const std::string p = R"({"x":1,"y":1})";
  // Gives each entry of a bucket the same x, so the x of a merged entry tells which bucket it came
  // from.
  auto bucket = [&](std::vector<std::string> keys, int x = 1) {
    std::string out = "{";
    for (std::size_t i = 0; i < keys.size(); ++i)
      out += (i ? "," : "") + ("\"" + keys[i] + "\":{\"x\":" + std::to_string(x) + ",\"y\":1}");
    return out + "}";
  };
  // The winning spelling is chosen by having any capital, then by more entries, then by byte
  // order. The number of capitals does not matter: "Pump" beats "PUMP" with three entries to one.
  // The winner's entries stay, and losers only fill gaps in that same ranking. In the last row
  // "d:Ab" comes before "d:aB" by bytes and supplies z as 2; "d:ab" has no capital, so it comes
  // last despite its two entries and adds only y as 4.
  for (const Row& r : std::vector<Row>{
           {"capitals win over the entry count",
            R"({"definition:Pump":)" + bucket({"a", "b"}) + R"(,"definition:pump":)" + bucket({"c", "d", "a"}, 9) + "}",
            R"({"definition:Pump":{"a":{"x":1,"y":1},"b":{"x":1,"y":1},"c":{"x":9,"y":1},"d":{"x":9,"y":1}}})"},
           {"more entries win",
            R"({"definition:PUMP":)" + bucket({"a"}, 9) + R"(,"definition:Pump":)" + bucket({"a", "b", "c"}) + "}",
            R"({"definition:Pump":{"a":{"x":1,"y":1},"b":{"x":1,"y":1},"c":{"x":1,"y":1}}})"},
           {"byte order at equal counts",
            R"({"definition:Pump":)" + bucket({"a"}) + R"(,"definition:PUMP":)" + bucket({"a"}, 9) + "}",
            R"({"definition:PUMP":{"a":{"x":9,"y":1}}})"},
           {"a null winner bucket",
            R"({"d:ÄB":null,"d:äb":)" + bucket({"a"}) + "}", R"({"d:ÄB":{"a":{"x":1,"y":1}}})"},
           {"three losers, best first",
            R"({"d:AB":)" + bucket({"a", "b", "c"}) + R"(,"d:ab":)" + bucket({"z", "y"}, 4) + R"(,"d:aB":)" +
                bucket({"z"}, 3) + R"(,"d:Ab":)" + bucket({"z"}, 2) + "}",
            R"({"d:AB":{"a":{"x":1,"y":1},"b":{"x":1,"y":1},"c":{"x":1,"y":1},"y":{"x":4,"y":1},"z":{"x":2,"y":1}}})"},
       }) {
    Json written = writtenValue(R"({"viewNodes":)" + r.viewNodes + "}");
    EXPECT_EQ(nlohmann::json::parse(written["viewNodes"].dump()), nlohmann::json::parse(r.want)) << r.name;
  }
}

TEST(LayoutSerialize, LeavesItsInputUnchanged) {
  // The input gives each rewriting step something to do: a draft node, an empty edge, two view
  // keys differing in case, and version 1, which is written as 2.
  layoutDocument doc = docFromJSON(
      R"({"version":1,"nodes":{"modeler-draft-1":{"x":1,"y":1}},"edges":{"e":0},"viewNodes":{"d:A":{},"d:a":{}}})");
  Json before = layoutDocumentToJSON(doc);
  ASSERT_TRUE(serializeLayoutDocumentForView("v", doc));
  EXPECT_EQ(layoutDocumentToJSON(doc), before);
}

// The bytes of a save are pinned: arrangement revisions are digests of them.
TEST(LayoutSerialize, GoldenBytes) {
  // Several rules meet here. "n2" precedes "n10" because digits are ordered as numbers, and the
  // unknown key is dropped. "y", "n" and "yes" are quoted because YAML 1.1 readers may take them
  // for booleans. Inner keys are alphabetical, so height comes before width. Even the spacing
  // after "x:" counts, since changing it would change the digest.
  std::string bytes = serialized(
      R"({"version":1,"modelRevision":"ab","viewpoint":"all","nodes":{"n10":{"x":10,"y":0.5},"n2":{"x":-1e-7,"y":1e21}},
          "edges":{"e2":12,"e1":{"waypoints":[{"x":1,"y":2}],"color":"yes"}},"locked":["A"],
          "sizes":{"A":{"width":3,"height":4}},"notes":{"n":{"text":"a: b","x":0,"y":0}}, "unknown": 1})",
      "Pump/structure");
  EXPECT_EQ(bytes,
            "# yaml-language-server: $schema=../dazuzavuvarovi.v2.schema.json\n"
            "# Kavor rendering sidecar (dazuzavuvarovi v2) — disposable presentation, FQN-keyed. Safe to "
            "hand-/AI-edit.\n"
            "# Format & how to edit: docs/rendering-sidecar.md (§8) + dazuzavuvarovi.v2.schema.json\n"
            "version: 2\n"
            "modelRevision: ab\n"
            "viewpoint: all\n"
            "nodes:\n"
            "    n2:\n"
            "        x:  -1.0e-7\n"
            "        \"y\": 1.0e+21\n"
            "    n10:\n"
            "        x:  10\n"
            "        \"y\": 0.5\n"
            "edges:\n"
            "    e1:\n"
            "        color: \"yes\"\n"
            "        waypoints:\n"
            "            -   x:  1\n"
            "                \"y\": 2\n"
            "    e2: 12\n"
            "locked:\n"
            "    -   A\n"
            "sizes:\n"
            "    A:\n"
            "        height: 4\n"
            "        width: 3\n"
            "notes:\n"
            "    \"n\":\n"
            "        text: \"a: b\"\n"
            "        x:  0\n"
            "        \"y\": 0\n");
  // Reading a save and writing it again must reproduce it byte for byte; otherwise saving an
  // untouched arrangement would give it a new revision.
  auto back = parseLayoutDocument(bytes);
  ASSERT_TRUE(back);
  auto again = serializeLayoutDocumentForView("Pump/structure", *back);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, bytes);
  auto other = test::readWithSecondReader({bytes});
  ASSERT_TRUE(other) << other.error();
  auto ours = platform::parseYAML(bytes);
  ASSERT_TRUE(ours);
  EXPECT_EQ((*other)[0].value, nlohmann::json::parse(ours->value.dump()));
}

// Another reader (YAML 1.1, as many editors and scripts read) must read the
// bytes of a save as ours does, and the shipped schema must accept them.
TEST(LayoutSerialize, ASecondReaderAndTheSchemaAgreeWithWhatIsWritten) {
  const std::string rev(64, 'a');
  // Many keys and values here would turn into booleans, nulls, numbers or comments if written
  // without quotes, such as "true", "0x10", "~" and "#x". The second raw string needs its j
  // delimiter because "rgb(1, 2, 3)" contains a parenthesis followed by a quote, which would end a
  // plain raw literal.
  const std::vector<std::string> documents = {
      R"({"version":1,"nodes":{"Demo::Vehicle":{"x":10,"y":20},"modeler-draft-1":{"x":0,"y":0}},
          "edges":{"e1":0,"e2":12}})",
      R"({"modelRevision":")" + rev + R"j(","viewpoint":"structure",
          "nodes":{"Pkg::'Fuel Tank'":{"x":-1e-7,"y":1e21},"true":{"x":0.1,"y":-0.0},"Yes":{"x":1,"y":2},
                   "0x10":{"x":1,"y":2},"a: b":{"x":1,"y":2},"#x":{"x":1,"y":2},"é ü":{"x":1,"y":2},
                   "~":{"x":1,"y":2},"- x":{"x":1,"y":2}," lead":{"x":1,"y":2},"12":{"x":1,"y":2}},
          "edges":{"e1":{"waypoints":[{"x":1,"y":2},{"x":3.5,"y":-4}],"color":"yes","sourceHandle":"top-2"},
                   "null":3},
          "locked":["A","no","1e3"],"colors":{"A":"#ff0000","on":"rgb(1, 2, 3)"},
          "sizes":{"A":{"width":3,"height":4}},
          "frames":{"definition:Pkg::Car":{"x":0,"y":0,"width":10,"height":10,"color":"off"}},
          "extractLevels":{"Pkg::Car":2},"portPlacements":{"A":{"p1":"top-2"}},
          "viewNodes":{"definition:Pkg::Car":{"A":{"x":5,"y":6}}},
          "viewEdges":{"definition:Pkg::Car":{"e3":{"offset":4}}},
          "viewRelationSignatures":{"definition:Pkg::Car":{"e3":{"source":"A","target":"B","kind":"null"}}},
          "elementStyles":{"A":{"corners":"soft","weight":"bold"}},
          "notes":{"n1":{"text":"x\ny: z","x":0,"y":0,"links":["internal structure:Pkg::Car.p1"]},
                   "n2":{"text":"''","x":1,"y":1,"width":20}},
          "images":{"i":{"x":1,"y":1,"path":"img/a b.png","alt":"\"q\""}},
          "codeBoxes":{"c":{"x":1,"y":1,"fqn":"Pkg::Car","title":"trail "}}})j",
  };
  std::vector<std::string> written;
  for (const std::string& d : documents) {
    written.push_back(serialized(d, "Pump/structure"));
    ASSERT_FALSE(written.back().empty()) << d;
  }
  test::TempDir dir;
  // All documents go to the reader in one call, and the loop below pairs them by index, so it
  // relies on one reading per document in the order given.
  auto readings = test::readWithSecondReader(written, dir.write("schema.json", renderingSchemaBytes()));
  ASSERT_TRUE(readings) << readings.error();
  for (std::size_t i = 0; i < written.size(); ++i) {
    const test::SecondReading& r = (*readings)[i];
    ASSERT_EQ(r.error, "") << written[i];
    auto ours = platform::parseYAML(written[i]);
    ASSERT_TRUE(ours);
    EXPECT_EQ(r.value, nlohmann::json::parse(ours->value.dump())) << written[i];
    EXPECT_TRUE(r.schemaErrors.empty()) << ::testing::PrintToString(r.schemaErrors) << "\n" << written[i];
  }
}

TEST(LayoutJSON, KeepsTheFormatsOrderAndLeavesEmptyKeysOut) {
  // "Edges" is matched whatever its case, null nodes become an empty object, and the empty locked
  // list is left out. Unlike a save, this form keeps version 7 as given and puts width before
  // height. Nodes appear even when empty because the schema requires them.
  layoutDocument doc = docFromJSON(
      R"({"Edges":{"b":1,"a":{"z":1,"c":2}},"version":7,"sizes":{"A":{"height":2,"width":1}},"nodes":null,"locked":[]})");
  EXPECT_EQ(platform::writeJSON(layoutDocumentToJSON(doc)),
            R"({"version":7,"nodes":{},"edges":{"a":{"c":2,"z":1},"b":1},"sizes":{"A":{"width":1,"height":2}}})");
  // A wrong type anywhere refuses the whole document instead of being converted or skipped.
  for (std::string bad : {R"({"nodes":{"A":{"x":"1"}}})", R"({"locked":"A"})", R"({"version":1.5})"}) {
    auto v = platform::parseJSON(bad);
    ASSERT_TRUE(v);
    EXPECT_FALSE(layoutDocumentFromJSON(*v)) << bad;
  }
}

TEST(LayoutWrite, WritesTheCurrentFormTheSchemaAndRemovesOlderForms) {
  test::TempDir dir;
  test::LogCapture log;
  const std::string a = dir.join("Drone");
  // Sets up two older forms of view V and one belonging to the default view, to show that cleaning
  // up is limited to the view being written.
  dir.write("Drone.layout.V.yaml", "nodes: {Legacy: {x: 1, y: 1}}\n");
  dir.write("Rendering/V/Drone.dazuzavuvarovi", "nodes: {}\n");
  dir.write("Drone.layout.yaml", "nodes: {}\n");
  auto bytes = writeLayoutDocumentForView(a, "V", docFromJSON(R"({"nodes":{"A":{"x":1,"y":2}}})"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(dir.read("Rendering/V.dazuzavuvarovi"), *bytes);
  EXPECT_EQ(dir.read("Rendering/dazuzavuvarovi.v2.schema.json"), renderingSchemaBytes());
  EXPECT_FALSE(fs::exists(dir.join("Drone.layout.V.yaml")));
  // The folder goes along with the sidecar that was its only content.
  EXPECT_FALSE(fs::exists(dir.join("Rendering/V")));
  EXPECT_TRUE(fs::exists(dir.join("Drone.layout.yaml")));  // the working arrangement's is never touched
  EXPECT_EQ(fs::status(dir.join("Rendering/V.dazuzavuvarovi")).permissions() & fs::perms::all,
            fs::perms(0644));
  std::vector<std::string> audit;
  for (const std::string& m : log.messages()) {
    if (m.starts_with("[audit]")) audit.push_back(m);
  }
  // The write also stores the schema and deletes older files, yet only the sidecar itself is
  // audited. Asserting the count first keeps the index below valid.
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0], "[audit] wrote rendering sidecar (V, " + std::to_string(bytes->size()) +
                          " bytes): " + dir.join("Rendering/V.dazuzavuvarovi"));

  // A schema file that differs is written again.
  dir.write("Rendering/dazuzavuvarovi.v2.schema.json", "{}");
  // Writing a different view is enough to repair the schema, since all views under one Rendering
  // folder share it.
  ASSERT_TRUE(writeLayoutDocumentForView(a, "W", freshLayoutDocument()));
  EXPECT_EQ(dir.read("Rendering/dazuzavuvarovi.v2.schema.json"), renderingSchemaBytes());
}

TEST(LayoutWrite, AFailedWriteKeepsThePreviousSidecarAndDoesNothingElse) {
  test::TempDir dir;
  const std::string a = dir.join("Drone");
  std::string previous = dir.write("Rendering/V.dazuzavuvarovi", "version: 2\nnodes: {}\n");
  dir.write("Drone.layout.V.yaml", "nodes: {}\n");
  test::LogCapture log;
  // Refusing the rename makes the write fail at the step that would put the new bytes in place of
  // the old ones.
  atomicfile::seam().rename = [](const std::string&, const std::string&) -> platform::Status {
    return std::unexpected(platform::Error("rename refused"));
  };
  auto bytes = writeLayoutDocumentForView(a, "V", freshLayoutDocument());
  // The hook outlives this test's scope, so it is restored before the checks; left in place, it
  // would make later atomic writes fail.
  atomicfile::resetSeam();
  EXPECT_FALSE(bytes);
  EXPECT_EQ(dir.read("Rendering/V.dazuzavuvarovi"), "version: 2\nnodes: {}\n");
  // Older forms may be deleted only after the new sidecar is in place. Deleting them earlier could
  // lose a view that is stored nowhere else.
  EXPECT_TRUE(fs::exists(dir.join("Drone.layout.V.yaml")));
  EXPECT_FALSE(fs::exists(dir.join("Rendering/dazuzavuvarovi.v2.schema.json")));
  for (const std::string& m : log.messages()) EXPECT_FALSE(m.starts_with("[audit]")) << m;
}

TEST(LayoutSnapshot, RestoresBytesOrAbsence) {
  test::TempDir dir;
  test::LogCapture log;
  const std::string a = dir.join("Drone");
  auto missing = readLayoutSnapshot(a, " V ");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->LayoutExists);
  EXPECT_EQ(missing->View, "V");
  EXPECT_EQ(layoutSnapshotDigest(*missing), "");

  dir.write("Rendering/V.dazuzavuvarovi", "current");
  dir.write("Drone.layout.V.yaml", "legacy");
  // Restoring absence has to delete the older forms as well as the current file; otherwise the
  // next read would fall back to the legacy sidecar and the view would reappear.
  ASSERT_TRUE(writeLayoutSnapshot(a, *missing));
  EXPECT_FALSE(fs::exists(dir.join("Rendering/V.dazuzavuvarovi")));
  EXPECT_FALSE(fs::exists(dir.join("Drone.layout.V.yaml")));

  // The leading spaces would not survive serialisation, so finding them again on disk proves that
  // a restore writes the stored bytes without parsing them.
  editorSnapshot raw{.Layout = "  not: normalised\n", .LayoutExists = true, .View = "V"};
  editorSnapshot copy = cloneSnapshot(raw);
  ASSERT_TRUE(writeLayoutSnapshot(a, copy));
  EXPECT_EQ(dir.read("Rendering/V.dazuzavuvarovi"), raw.Layout);
  auto back = readLayoutSnapshot(a, "V");
  ASSERT_TRUE(back);
  EXPECT_EQ(layoutSnapshotDigest(*back), sourceDigest(raw.Layout));
  bool audited = false;
  for (const std::string& m : log.messages()) {
    // The 18 bytes are two spaces, "not:", a space, "normalised" and the newline. The loop looks
    // for this one message among all that were logged, because the earlier restore may have logged
    // too.
    audited |= m == "[audit] wrote rendering sidecar (snapshot restore, 18 bytes): " + dir.join("Rendering/V.dazuzavuvarovi");
  }
  EXPECT_TRUE(audited);
}

TEST(RenderingSchema, DescribesExactlyTheDocumentsKeys) {
  auto schema = platform::parseJSON(renderingSchemaBytes());
  ASSERT_TRUE(schema);
  const Json& props = (*schema)["properties"];
  // These three keys are not among layoutFields, so they are listed by hand ahead of it. With the
  // 33 layout fields they make the 36 properties, and the loop below checks their order too.
  std::vector<std::string> want = {"version", "modelRevision", "viewpoint"};
  for (const LayoutField& f : layoutFields()) want.emplace_back(f.key);
  ASSERT_EQ(props.size(), 36u);
  std::size_t i = 0;
  for (auto it = props.begin(); it != props.end(); ++it, ++i) {
    EXPECT_EQ(it.key(), want[i]);
    EXPECT_TRUE(it.value().contains("description")) << it.key();
  }
  EXPECT_EQ((*schema)["required"], Json::parse(R"(["version","nodes"])"));
  // With no additional properties allowed, an editor using the schema flags a misspelt top-level
  // key, which the serialiser would otherwise silently drop.
  EXPECT_EQ((*schema)["additionalProperties"], false);
  EXPECT_EQ((*schema)["$schema"], "https://json-schema.org/draft/2020-12/schema");
  std::vector<std::string> fields = presentationFields();
  // This list must grow together with the schema: a new field changes both counts, and its name
  // has to go in at its sorted place.
  EXPECT_EQ(fields.size(), 36u);
  EXPECT_TRUE(std::is_sorted(fields.begin(), fields.end()));
}

}  // namespace
}  // namespace kavor::handlers
