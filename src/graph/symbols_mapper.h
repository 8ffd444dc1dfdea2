#pragma once
// The graph of a file the language server gave no analysed model for,
// built from its document symbols and its source text.
//
// Two walks over the symbols, depth first: the first makes a node for every
// definition symbol, so that a member typed by a definition declared further
// down finds it by name; the second draws specialisations, nesting and
// members (rows, typed edges, subsetting records). The source-recovery
// passes then run as they do after a model walk, with no analysed model.
#include <string>
#include <string_view>

#include "graph/graph.h"
#include "lsp/protocol.h"
#include "platform/error.h"

namespace kavor::graph {

// Reads the source file at `path` and maps the symbols. The node and edge
// lists start empty, never absent. Fails only when the file cannot be read
// ("read source file: ..."). Node FQNs are left as the passes set them.
platform::Result<Graph> SymbolsToGraph(const std::string& path, const List<lsp::DocumentSymbol>& symbols);

// The node kind of a symbol on its (trimmed) source line: the metaclass in
// its detail, else the definition keywords of the line, else its symbol kind.
NodeKind classifyNodeKind(std::string_view line, const lsp::DocumentSymbol& symbol);

// The type a member line declares: the name after the first ":" that is
// followed (after blanks) by a name, segments unquoted; "" when none.
std::string parseTypedTarget(std::string_view line);

}  // namespace kavor::graph
