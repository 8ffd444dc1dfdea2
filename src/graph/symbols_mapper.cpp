#include "graph/symbols_mapper.h"

#include "graph/source_text.h"

namespace kavor::graph {

// Stand-in: reads the file and maps nothing (see the header).
platform::Result<Graph> SymbolsToGraph(const std::string& path, const List<lsp::DocumentSymbol>&) {
  auto lines = readSourceLines(path);
  if (!lines) return platform::fail(lines.error());
  return Graph{};
}

}  // namespace kavor::graph
