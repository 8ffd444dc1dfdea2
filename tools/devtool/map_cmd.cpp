// kavor-devtool map: maps a hand-written model file and a source file into
// the file's diagram graph and prints it as JSON (see graph/map_tool.h).
#include <cstdio>

#include "devtool.h"
#include "graph/map_tool.h"

namespace kavor::devtool {
namespace {

int runMap(const Args& args) {
  graph::MapToolResult result = graph::runMapTool(args);
  std::fwrite(result.out.data(), 1, result.out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(result.err.data(), 1, result.err.size(), stderr);
  return result.status;
}

const Subcommand kMap("map",
                      "print the graph of a model or symbols file and a source file (--model or --symbols, "
                      "--source, --view, --indent)",
                      runMap);

}  // namespace
}  // namespace kavor::devtool
