#pragma once
// The main mapping call: the analysed model of one file and that file's
// source text become the file's diagram graph.
#include <set>
#include <string>

#include "graph/graph.h"
#include "graph/mapper.h"
#include "lsp/protocol.h"
#include "platform/context.h"
#include "platform/error.h"

namespace kavor::graph {

// Maps the model and the source file at `path` (read as given, and written
// as the File of every record and warning) into a graph: nodes, members,
// relationship edges, source recovery, ports, allocations, internal
// structure, views, viewpoints, sequences and warnings, which are logged.
// Fails with "no semantic model available" without a model and with
// "read source file: ..." when the file cannot be read, and with the
// context's error once it ends (its deadline passes or the client leaves),
// checked between the recovery passes. `ahead`, when given, holds the
// file's lines read ahead with their reading made: the recovery passes take
// that reading when the lines read here are the same, and make their own
// otherwise (the file changed in between).
platform::Result<Graph> ModelToGraph(const std::string& path, const lsp::ModelResult* model,
                                     const platform::Context& ctx = platform::Context(),
                                     ReadAheadSource* ahead = nullptr);

// The stages that run before source recovery, on a mapper whose model,
// lines and source file are set: the two model walks (nodes, then members),
// use-case actor packages and the model's relationship edges.
void mapModelBeforeRecovery(Mapper& m);

// Draws the model's relationship list (each relationship with an edge kind,
// not a propagated specialization, and with both ends found).
void drawModelRelationships(Mapper& m);

// Draws every "allocation" relationship whose ends are found and puts the
// action end into the lane of the other end.
void drawAllocations(Mapper& m);

// Marks every node named like a definition that owns usages.
void markInternalStructure(Mapper& m, const lsp::ModelResult* model);
// The same with those definitions' names read already
// (definitionsWithInternals).
void markInternalStructure(Mapper& m, const std::set<std::string>& definitions);

// Warns about every "connection def" that no edge names, no node carries
// and no other warning on its line has reported.
void warnUnreachableRelationshipDefinitions(Mapper& m);

// Gives every node of the graph's node list whose FQN is empty its ID.
void completeQualifiedNames(Graph& graph);

}  // namespace kavor::graph
