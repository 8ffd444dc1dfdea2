// GET /api/report: the page, its escaping, and the baseline archive.
#include "server/handlers/report.h"

#include <zip.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/format.h"
#include "platform/json.h"
#include "server/handlers/model_layout.h"
#include "support/environment.h"
#include "support/fake_analyzer.h"
#include "support/files.h"
#include "support/handler_call.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::EnvVar;
using test::FakeAnalyzer;
using test::TempDir;

// 2026-03-04 05:06:07 UTC.
platform::Instant pinned() {
  return platform::Instant(std::chrono::sys_days(std::chrono::year(2026) / 3 / 4)) + std::chrono::hours(5) +
         std::chrono::minutes(6) + std::chrono::seconds(7);
}

TEST(ReportPage, EscapesEveryModelText) {
  EXPECT_EQ(htmlEscape(R"(a<b>&"c"'d')"), "a&lt;b&gt;&amp;&#34;c&#34;&#39;d&#39;");
  EXPECT_EQ(htmlEscape("plain — text"), "plain — text");
}

graph::Node node(std::string id, std::string name, std::string kind, std::string doc = "") {
  graph::Node n;
  n.ID = std::move(id);
  n.Name = std::move(name);
  n.Kind = std::move(kind);
  n.Doc = std::move(doc);
  return n;
}

graph::Edge edge(std::string source, std::string target, std::string kind) {
  graph::Edge e;
  e.ID = source + "-" + kind + "-" + target;
  e.Source = std::move(source);
  e.Target = std::move(target);
  e.Kind = std::move(kind);
  return e;
}

TEST(ReportPage, RequirementsListWhatSatisfiesAndVerifiesThem) {
  graph::Graph g;
  g.Nodes.push_back(node("P::R2", "Speed", "requirement", "go <fast>"));
  g.Nodes.push_back(node("P::R1", "Mass", "requirement", "light"));
  g.Nodes.push_back(node("P::Q::R1", "Mass", "requirement", "second of the name"));
  g.Nodes.push_back(node("P::A", "Car", "block"));
  g.Nodes.push_back(node("P::B", "Car", "block"));
  g.Nodes.push_back(node("P::Anon", "", "block"));
  g.Nodes.push_back(node("P::T", "Test", "verification_case"));
  g.Edges = {edge("P::B", "P::R1", "satisfy"), edge("P::A", "P::R1", "satisfy"), edge("P::Anon", "P::R1", "satisfy"),
             edge("P::T", "P::R1", "verify"), edge("P::A", "P::R2", "composition")};
  std::unordered_map<std::string, std::string> names;
  for (const graph::Node& n : g.Nodes) names[n.ID] = n.Name;
  EXPECT_EQ(edgeSourcesInto(g, "P::R1", "satisfy", names), (std::vector<std::string>{"Car", "Car"}));
  EXPECT_EQ(edgeSourcesInto(g, "P::R1", "verify", names), (std::vector<std::string>{"Test"}));
  EXPECT_TRUE(edgeSourcesInto(g, "P::R2", "satisfy", names).empty());

  EnvVar tz("TZ", "UTC");
  std::string page = renderReportHTML("M", "", g, {{"M", "<svg><text>a&amp;b</text></svg>"}}, false, pinned());
  EXPECT_NE(page.find("Version <strong>—</strong> · baseline generated 2026-03-04 05:06"), std::string::npos);
  EXPECT_NE(page.find("<svg><text>a&amp;b</text></svg>"), std::string::npos) << "the SVG goes in unchanged";
  // Byte order of names, then identifiers for equal names.
  std::size_t second = page.find("<td>second of the name</td>"), light = page.find("<td>light</td>"),
              speed = page.find("<td>go &lt;fast&gt;</td>");
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(second, light) << "equal names in identifier order: P::Q::R1 before P::R1";
  EXPECT_LT(light, speed);
  EXPECT_NE(page.find("<td>light</td><td>Car, Car</td><td>Test</td>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"card\"><b>7</b><span>Elements</span></div>"
                      "<div class=\"card\"><b>5</b><span>Relations</span></div>"
                      "<div class=\"card\"><b>3</b><span>block</span></div>"),
            std::string::npos);
  EXPECT_EQ(page.find("Views &amp; viewpoints"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);

  g.Views = std::vector<graph::View>{graph::View{.Name = "V<1>", .Exposes = std::vector<std::string>{"P::A", "P::B"}}};
  g.Viewpoints = std::vector<graph::Viewpoint>{graph::Viewpoint{.Name = "VP", .Concern = "safety & <cost>"}};
  std::string withViews = renderReportHTML("M", "1", g, {{"M", ""}}, true, pinned());
  EXPECT_NE(withViews.find("<h2>Views &amp; viewpoints</h2>"), std::string::npos);
  EXPECT_NE(withViews.find("<tr><td><strong>V&lt;1&gt;</strong></td><td>—</td><td class=\"muted\">P::A, P::B</td>"),
            std::string::npos);
  EXPECT_NE(withViews.find("<td>safety &amp; &lt;cost&gt;</td>"), std::string::npos);
  EXPECT_NE(withViews.find("<script>"), std::string::npos);
}

// A model of `packages` packages of `perPackage` elements each (one package
// holding `crowded` more, one package nested in another, and a few elements
// outside every package), as boxes or as states that one state fans out to.
graph::Graph wideModel(int packages, int perPackage, int crowded, bool states) {
  graph::Graph g;
  const std::string kind(states ? graph::nodekind::State : graph::nodekind::Block);
  auto add = [&](std::string id, std::string name, std::string parent) {
    graph::Node n = node(std::move(id), std::move(name), kind);
    n.ParentID = std::move(parent);
    g.Nodes.push_back(std::move(n));
  };
  for (int p = 0; p < packages; ++p) {
    std::string pkg = p == 1 ? "Model::Pkg0::Pkg1" : "Model::Pkg" + std::to_string(p);
    g.Nodes.push_back(node(pkg, "Pkg" + std::to_string(p), std::string(graph::nodekind::Package)));
    for (int i = 0; i < perPackage + (p == 2 ? crowded : 0); ++i) {
      std::string name = "Box_" + std::to_string(p) + "_" + std::to_string(i);
      // Every third element is owned by the package's first, not the package.
      add(pkg + "::" + name, name, i % 3 == 2 ? pkg + "::Box_" + std::to_string(p) + "_0" : pkg);
    }
  }
  for (int i = 0; i < 3; ++i) add("Loose_" + std::to_string(i), "Loose_" + std::to_string(i), "");
  if (states) {
    for (const graph::Node& n : g.Nodes) {
      if (n.Kind == graph::nodekind::State && n.ID != "Loose_0") g.Edges.push_back(edge("Loose_0", n.ID, "transition"));
    }
  }
  return g;
}

TEST(ReportPage, DiagramsOfAWideModelFitAScreenAndHoldEveryBox) {
  struct Case {
    std::string name;
    graph::Graph model;
    std::size_t diagrams;  // 0: more than one
  };
  const Case cases[] = {
      {"small boxes", wideModel(2, 3, 0, false), 1},
      {"small states", wideModel(1, 3, 0, true), 1},
      {"many packages of boxes", wideModel(14, 9, 0, false), 0},
      {"many packages of states", wideModel(14, 9, 0, true), 0},
      {"a crowded package of boxes", wideModel(6, 4, 90, false), 0},
      {"a crowded package of states", wideModel(6, 4, 90, true), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    graph::SVGOptions options;
    options.Title = "Model";
    auto diagrams = reportDiagrams(c.model, options);
    ASSERT_TRUE(diagrams) << diagrams.error().message();
    if (c.diagrams > 0) {
      EXPECT_EQ(diagrams->size(), c.diagrams);
    } else {
      EXPECT_GT(diagrams->size(), 1U);
    }
    for (const reportDiagram& d : *diagrams) {
      std::size_t at = d.svg.find(" width=\"");
      ASSERT_NE(at, std::string::npos);
      EXPECT_LE(std::stod(d.svg.substr(at + 8)), kReportDiagramWidth) << d.title;
    }
    for (const graph::Node& n : c.model.Nodes) {
      if (n.Kind == graph::nodekind::Package) continue;
      std::size_t holding = 0;
      for (const reportDiagram& d : *diagrams) holding += d.svg.find(">" + n.Name + "<") != std::string::npos;
      EXPECT_EQ(holding, 1U) << n.ID << " is drawn in exactly one diagram";
    }
    EnvVar tz("TZ", "UTC");
    std::string page = renderReportHTML("Model", "", c.model, *diagrams, false, pinned());
    if (diagrams->size() > 1) {
      EXPECT_NE(page.find("<h2>Diagrams</h2><h3>Model</h3>"), std::string::npos) << "loose elements first";
      EXPECT_NE(page.find("<h3>Model::Pkg0::Pkg1</h3>"), std::string::npos);
    } else {
      EXPECT_NE(page.find("<h2>Diagram</h2><div class=\"diagram\">"), std::string::npos);
    }
  }
}

// A project with the demo and the hostile model.
struct Reports {
  TempDir dir;
  std::string demo, hostile;
  std::shared_ptr<FakeAnalyzer> analyzer =
      std::make_shared<FakeAnalyzer>(test::fixturePath("export_report-recordings"));
  std::shared_ptr<Project> project;
  EnvVar tz{"TZ", "UTC"};
  EnvVar failAt{"KAVOR_TEST_FAIL_AT", std::nullopt};

  Reports() {
    for (const char* name : {"kavor.manifest.json", "vehicle.sysml"}) {
      dir.write(std::string("demo/") + name, test::readFixture(std::string("source_edit/demo/") + name));
    }
    for (const char* name : {"kavor.manifest.json", "hostile.sysml"}) {
      dir.write(std::string("hostile/") + name, test::readFixture(std::string("export_report/hostile/") + name));
    }
    demo = dir.join("demo/vehicle.sysml");
    hostile = dir.join("hostile/hostile.sysml");
    project = std::make_shared<Project>(dir.path());
  }

  server::Response get(std::vector<server::QueryParam> query) const {
    return test::callHandler(Report(analyzer, project, pinned), "GET", std::move(query));
  }
};

struct Entry {
  std::string name, content;
  std::uint16_t method = 0;
  std::uint32_t attributes = 0;
};

std::vector<Entry> entriesOf(const std::string& bytes) {
  std::vector<Entry> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
  if (!archive) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    Entry e{st.name, std::string(st.size, '\0'), st.comp_method, 1};
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, e.content.data(), e.content.size());
    zip_fclose(f);
    zip_uint8_t opsys = 0;
    zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &opsys, &e.attributes);
    EXPECT_EQ(zip_file_extra_fields_count(archive, static_cast<zip_uint64_t>(i), ZIP_FL_CENTRAL | ZIP_FL_LOCAL), 0)
        << e.name;
    out.push_back(std::move(e));
  }
  zip_close(archive);
  zip_error_fini(&error);
  return out;
}

std::vector<std::string> namesOf(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  return names;
}

// Every local and central header of the archive carries the one fixed,
// valid DOS stamp 1980-01-01 00:00:00: time 0, date 0x0021 (day 1, month 1;
// a date of 0 has month 0, which unzip shows as 1980-00-00).
void expectFixedEntryDates(const std::string& zip) {
  int headers = 0;
  for (std::size_t at = 0; at + 16 < zip.size(); ++at) {
    std::string_view sig(zip.data() + at, 4);
    std::size_t timeAt = sig == std::string_view("PK\3\4", 4) ? at + 10 : sig == std::string_view("PK\1\2", 4) ? at + 12 : 0;
    if (timeAt == 0) continue;
    ++headers;
    EXPECT_EQ(zip.substr(timeAt, 4), std::string("\0\0\x21\0", 4)) << "header at " << at;
  }
  EXPECT_GE(headers, 2);
}

TEST(Report, ThePage) {
  Reports r;
  server::Response res = r.get({{"file", r.demo}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "text/html; charset=utf-8");
  for (const char* text : {"<title>Demo — model report</title>", "Version <strong>1.0.0</strong>",
                           "baseline generated 2026-03-04 05:06", "<h2>Requirements</h2>",
                           "No requirements in this model.", "<h2>Diagram</h2><div class=\"diagram\">"}) {
    EXPECT_NE(res.body.find(text), std::string::npos) << text;
  }
  // The drawing shrinks to the page but never below three quarters of its
  // size: a wide model scrolls in its frame rather than turn into a strip.
  std::size_t svgAt = res.body.find("<svg xmlns");
  ASSERT_NE(svgAt, std::string::npos);
  std::size_t widthAt = res.body.find(" width=\"", svgAt) + 8;
  const double width = std::stod(res.body.substr(widthAt, res.body.find('"', widthAt) - widthAt));
  const std::string page = "<div class=\"diagram\"><div class=\"diagram-page\" style=\"min-width:" +
                           std::to_string(static_cast<int>(width * 0.75 + 0.5)) + "px\"><svg xmlns";
  EXPECT_NE(res.body.find(page), std::string::npos) << page;
  EXPECT_EQ(res.body.find("Views &amp; viewpoints"), std::string::npos);
  EXPECT_EQ(res.body.find("<script"), std::string::npos);

  struct Print {
    std::string value;
    bool script;
  };
  for (const Print& p : std::vector<Print>{{"TRUE", true}, {"1", true}, {" true ", true}, {"yes", false}}) {
    EXPECT_EQ(r.get({{"file", r.demo}, {"print", p.value}}).body.find("<script") != std::string::npos, p.script)
        << p.value;
  }
  EXPECT_EQ(r.get({{"file", r.demo}, {"format", "pdf"}}).headers.get("Content-Type").value_or(""),
            "text/html; charset=utf-8");
}

TEST(Report, AHostileModelStaysText) {
  Reports r;
  server::Response res = r.get({{"file", r.hostile}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find("<title>Hostile &lt;b&gt;&amp; — model report</title>"), std::string::npos);
  EXPECT_NE(res.body.find("Version <strong>1.0 &#34;q&#34;</strong>"), std::string::npos);
  EXPECT_NE(res.body.find("needs &lt;b&gt;bold&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(res.body.find("a&lt;b&gt;&amp;&#34;c&#34;"), std::string::npos);
  EXPECT_EQ(res.body.find("<script"), std::string::npos);
  EXPECT_EQ(res.body.find("<img"), std::string::npos);
  EXPECT_EQ(res.body.find("<b>bold"), std::string::npos);
  EXPECT_EQ(res.body.find("<b>&"), std::string::npos);
}

TEST(Report, TheBaselineArchive) {
  Reports r;
  server::Response res = r.get({{"file", r.demo}, {"format", "ZIP"}, {"print", "1"}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/zip");
  EXPECT_EQ(res.headers.get("Content-Disposition").value_or(""),
            "attachment; filename=\"Demo-baseline-20260304-050607.zip\"");
  std::vector<Entry> entries = entriesOf(res.body);
  ASSERT_EQ(namesOf(entries), (std::vector<std::string>{"report.html", "source/vehicle.sysml", "kavor.manifest.json"}));
  EXPECT_EQ(entries[1].content, r.dir.read("demo/vehicle.sysml"));
  EXPECT_EQ(entries[2].content, r.dir.read("demo/kavor.manifest.json"));
  EXPECT_EQ(entries[0].content.find("<script"), std::string::npos) << "an archived page never prints itself";
  for (const Entry& e : entries) {
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    EXPECT_EQ(e.attributes, 0u) << e.name;
  }
  expectFixedEntryDates(res.body);
  // The same model at the same instant gives the same bytes.
  EXPECT_EQ(r.get({{"file", r.demo}, {"format", "zip"}}).body, res.body);
}

TEST(Report, AFileWithoutManifestStandsAlone) {
  Reports r;
  std::string loose = r.dir.write("loose.sysml", "package Loose;\n");
  server::Response res = r.get({{"file", loose}, {"format", "zip"}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.get("Content-Disposition").value_or(""),
            "attachment; filename=\"loose.sysml-baseline-20260304-050607.zip\"");
  std::vector<Entry> entries = entriesOf(res.body);
  ASSERT_EQ(namesOf(entries), (std::vector<std::string>{"report.html", "source/loose.sysml"}));
  EXPECT_NE(entries[0].content.find("Version <strong>—</strong>"), std::string::npos);
}

// A model file whose name no archive entry may hold (the rule the
// interchange archive follows) is left out of the baseline, and the page
// says so; the model's other files stay.
TEST(Report, AFileWithAnUnsafeNameIsLeftOutWithAWarning) {
  Reports r;
  r.dir.write("demo/back\\..\\..\\slip.sysml", "package Slip;\n");
  r.dir.write("demo/new\nline.sysml", "package Line;\n");
  server::Response res = r.get({{"file", r.demo}, {"format", "zip"}});
  ASSERT_EQ(res.status, 200) << res.body;
  std::vector<Entry> entries = entriesOf(res.body);
  ASSERT_EQ(namesOf(entries), (std::vector<std::string>{"report.html", "source/vehicle.sysml", "kavor.manifest.json"}));
  const std::string& page = entries[0].content;
  for (const char* name : {R"(&#34;back\\..\\..\\slip.sysml&#34; is left out of the baseline archive)",
                           R"(&#34;new\nline.sysml&#34; is left out of the baseline archive)"}) {
    EXPECT_NE(page.find(name), std::string::npos) << name << "\n" << page.substr(0, 3000);
  }
  EXPECT_NE(r.get({{"file", r.demo}}).body.find("<h2>Warnings</h2>"), std::string::npos) << "the page says it too";
}

TEST(ReportArchive, NeverWritesAnUnsafeEntryName) {
  for (const char* name : {"source/a\\..\\b.sysml", "source/a\nb.sysml", "../a.sysml", "/etc/a.sysml"}) {
    builtReport report;
    report.html = "<p>";
    report.sources.push_back({name, "package A;\n"});
    auto zip = reportArchive(report);
    EXPECT_FALSE(zip) << name;
  }
}

// A file deleted between the analysis and the reading is missing from the
// archive, without an error.
class DeletingAnalyzer : public FakeAnalyzer {
 public:
  using FakeAnalyzer::FakeAnalyzer;
  std::string doomed;
  platform::Result<std::vector<lsp::FileModel>> AnalyzeModel(const platform::Context& ctx,
                                                             const std::vector<std::string>& paths) override {
    auto out = FakeAnalyzer::AnalyzeModel(ctx, paths);
    std::filesystem::remove(doomed);
    return out;
  }
};

TEST(Report, AFileGoneBeforeItIsReadIsLeftOut) {
  Reports r;
  auto analyzer = std::make_shared<DeletingAnalyzer>(test::fixturePath("export_report-recordings"));
  analyzer->doomed = r.demo;
  server::Response res = test::callHandler(Report(analyzer, r.project, pinned), "GET", {{"file", r.demo}, {"format", "zip"}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(namesOf(entriesOf(res.body)), (std::vector<std::string>{"report.html", "kavor.manifest.json"}));
}

TEST(Report, Refusals) {
  Reports r;
  server::Handler none = Report(nullptr, r.project, pinned);
  EXPECT_EQ(test::callHandler(none, "GET", {}).body,
            "{\"message\":\"language server not available\",\"status\":\"lsp_unavailable\"}\n")
      << "no language server is told before a missing file";
  server::Response missing = r.get({{"file", "  "}});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "{\"message\":\"query parameter 'file' is required\",\"status\":\"missing_file\"}\n");
  EXPECT_EQ(missing.headers.get("Content-Type").value_or(""), "application/json");
  server::Response other = r.get({{"file", "http://x/y.sysml"}});
  EXPECT_EQ(other.status, 400);
  EXPECT_NE(other.body.find("\"status\":\"invalid_file\""), std::string::npos);

  r.analyzer->modelError = platform::Error("the language server stopped");
  server::Response failed = r.get({{"file", r.demo}});
  EXPECT_EQ(failed.status, 502);
  EXPECT_NE(failed.body.find("\"status\":\"report_failed\""), std::string::npos);
}

// A failure to write any entry refuses the whole archive: a baseline never
// lacks a file or carries a short one.
TEST(Report, AnEntryThatCannotBeWrittenRefusesTheArchive) {
  Reports r;
  EnvVar failSecond("KAVOR_TEST_FAIL_AT", "report.zip-entry#2");
  server::Response res = r.get({{"file", r.demo}, {"format", "zip"}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_NE(res.body.find("\"status\":\"zip_failed\""), std::string::npos) << res.body;
  EXPECT_FALSE(res.headers.has("Content-Disposition"));
}

}  // namespace
}  // namespace kavor::handlers
