#pragma once
// The graph of a whole model: every analysed file mapped into one graph, so
// that relationships, views and links cross file boundaries.
#include <vector>

#include "graph/graph.h"
#include "lsp/protocol.h"
#include "platform/context.h"
#include "platform/error.h"

namespace kavor::graph {

// Runs the mapping stages stage by stage over all files with a model, on
// one shared mapper, in file order. Unlike the graph of one file: files
// without a model are left out (the caller reports them); an unreadable
// source file is still mapped, without source lines; relationship edges
// carry no label and add no specialization rows; views carry their file and
// are de-duplicated by name with viewpoints and sequences; the view-expose
// warnings run. Fails with "no semantic models to assemble" when no file
// has a model. The work stops with the context's error once it ends (its
// deadline passes or the client leaves), checked between files and passes.
platform::Result<Graph> ModelToUnifiedGraph(const std::vector<lsp::FileModel>& files,
                                            const platform::Context& ctx = platform::Context());

}  // namespace kavor::graph
