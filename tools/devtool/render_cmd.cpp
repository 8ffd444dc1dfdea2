// kavor-devtool render: renders a graph JSON and an options JSON into SVG
// (see graph/render_tool.h).
#include <cstdio>

#include "devtool.h"
#include "graph/render_tool.h"

namespace kavor::devtool {
namespace {

int runRender(const Args& args) {
  graph::RenderToolResult result = graph::runRenderTool(args);
  std::fwrite(result.out.data(), 1, result.out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(result.err.data(), 1, result.err.size(), stderr);
  return result.status;
}

const Subcommand kRender("render",
                         "render a graph JSON and an options JSON into SVG (GRAPH.json [OPTIONS.json] [--sequence NAME] "
                         "[--report REPORT.json])",
                         runRender);

}  // namespace
}  // namespace kavor::devtool
