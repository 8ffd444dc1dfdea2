#pragma once
// The developer command that renders a graph JSON (an /api/graph answer,
// for example) and an options JSON into SVG:
//
//   kavor-devtool render GRAPH.json [OPTIONS.json] [--sequence NAME] [--report REPORT.json]
//
// GRAPH.json holding `null` stands for no graph. OPTIONS.json is one object
// whose optional keys are the SVGOptions fields in lower camel case; an
// unknown key is refused, naming it. The SVG bytes go to standard output and
// nothing else; --report writes {"leftOut":[...],"undrawnContainers":[...]}.
// Any failure gives status 1, one line on standard error and no output.
#include <string>
#include <string_view>
#include <vector>

#include "graph/svg.h"
#include "platform/error.h"

namespace kavor::graph {

// The options object of the command (keys matched as the JSON layer does,
// ignoring case; unknown keys refused).
platform::Result<SVGOptions> readSVGOptionsJSON(std::string_view text);
// The report as indented JSON with a final newline, both lists present.
std::string writeSVGReportJSON(const SVGRenderReport& report);

struct RenderToolResult {
  int status = 0;
  std::string out;  // the SVG document
  std::string err;  // one line on failure
};

RenderToolResult runRenderTool(const std::vector<std::string>& args);

}  // namespace kavor::graph
