#pragma once
// The graph of a file the language server gave no analysed model for,
// built from its document symbols and its source text.
#include <string>

#include "graph/graph.h"
#include "lsp/protocol.h"
#include "platform/error.h"

namespace kavor::graph {

// Reads the source file at `path` and maps the symbols. The node and edge
// lists start empty, never absent. Fails only when the file cannot be read
// ("read source file: ...").
// Stand-in: the symbols give no nodes; the file is read and an empty graph
// comes back.
platform::Result<Graph> SymbolsToGraph(const std::string& path, const List<lsp::DocumentSymbol>& symbols);

}  // namespace kavor::graph
