#pragma once
// The developer command that maps a hand-written model file and a source
// file and prints the graph, so the mapping can be checked without a
// language server:
//
//   kavor-devtool map --model M.json --source F.sysml [--view NAME] [--indent]
//   kavor-devtool map --symbols S.json --source F.sysml [--view NAME] [--indent]
//
// With --symbols (a JSON list of document symbols, as the language server's
// symbol request returns it) the graph is the one built without an analysed
// model. Exit status: 0 when the graph was printed; 1 when the mapping
// failed; 2 for bad arguments, a model or symbols file that cannot be read or
// decoded, or an unknown view. Warnings are logged through the process logger.
#include <string>
#include <vector>

namespace kavor::graph {

struct MapToolResult {
  int status = 0;
  std::string out;  // the graph as JSON and a final newline
  std::string err;  // the error, with a final newline
};

MapToolResult runMapTool(const std::vector<std::string>& args);

}  // namespace kavor::graph
