#pragma once
// GET /api/report: the model that holds a file as one self-contained HTML
// page (counts, the diagrams, requirements with what satisfies and verifies
// them, views and viewpoints, an index of every element), or as a ZIP
// baseline archive of that page with the model's sources and manifest. The
// report only reads.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/graph.h"
#include "graph/svg.h"
#include "lsp/analyzer.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/timefmt.h"
#include "server/handlers/project.h"
#include "server/http/http.h"

namespace kavor::handlers {

// One archive entry: its "/"-separated name and its bytes.
struct reportFile {
  std::string name;
  std::string content;
};

struct builtReport {
  std::string modelName;
  std::string version;  // empty without a manifest
  std::string html;
  std::vector<reportFile> sources;  // "source/…" in the model's file order, then "kavor.manifest.json"
  // Shown on the page: model files the archive leaves out, since their
  // names break the archive entry-name rule (archiveEntryNameSafe).
  std::vector<std::string> warnings;
};

// One diagram of the report: its heading and its drawing.
struct reportDiagram {
  std::string title;
  std::string svg;
};

// The widest a report's diagram is drawn, in pixels.
inline constexpr double kReportDiagramWidth = 2000;

// The report's diagrams: the whole model as one when it fits
// kReportDiagramWidth; otherwise one per package (by the nearest package
// that owns each element; elements outside every package under the model's
// name), each laid out to fit that width. `options` carries the title of
// the whole and the saved positions.
platform::Result<std::vector<reportDiagram>> reportDiagrams(const graph::Graph& graph,
                                                            const graph::SVGOptions& options);

// & < > " ' as entities: every text of the model or the manifest goes
// through it before it reaches the page.
std::string htmlEscape(std::string_view text);

// The names of the sources of the `kind` edges that end at `nodeID`, in
// byte order; duplicates stay, empty names are left out.
std::vector<std::string> edgeSourcesInto(const graph::Graph& graph, std::string_view nodeID, std::string_view kind,
                                         const std::unordered_map<std::string, std::string>& nameByID);

// The page. `builtAt` is shown in the reader's local time; each diagram's
// SVG goes in unchanged (the renderer escaped its texts). With `print` the page asks
// the browser to print itself once loaded. `warnings` are listed under the
// counts when there are any.
std::string renderReportHTML(std::string_view modelName, std::string_view version, const graph::Graph& graph,
                             const std::vector<reportDiagram>& diagrams, bool print, platform::Instant builtAt,
                             const std::vector<std::string>& warnings = {});

// The report of the manifest model that holds `target`, or of the file
// alone without one. The diagram uses the working arrangement's shared
// positions only. Unreadable sources are left out.
platform::Result<builtReport> buildModelReport(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                               const std::string& projectRoot, const std::string& target,
                                               bool print, platform::Instant builtAt);

// The archive: "report.html", then the sources, each deflated with no time
// (date and time fields 0), no extra field and no file mode, so the same
// model gives the same bytes at any moment. Fails when any entry cannot be
// added or written, or its name breaks the entry-name rule: an archive
// never lacks a file, carries a short one or an unsafe name.
platform::Result<std::string> reportArchive(const builtReport& report);

// "<model name made safe>-baseline-YYYYMMDD-HHMMSS.zip" in local time.
std::string reportArchiveName(std::string_view modelName, platform::Instant at);

// The instant a report is built at; the system clock when empty.
using ReportClock = std::function<platform::Instant()>;

server::Handler Report(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project,
                       ReportClock clock = {}, std::chrono::steady_clock::duration deadline = std::chrono::seconds(120));

}  // namespace kavor::handlers
