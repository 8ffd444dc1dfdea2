#pragma once
// Table tests of the source-recovery passes: a case is SysML text (with an
// optional analysed model and files beside it), the passes to run, and the
// graph records they must and must not leave.
//
//   runRecoveryCases({
//       {.name = "one-line dependency",
//        .source = "package P {\n  part a; part b;\n  dependency a to b;\n}\n",
//        .model = model({el("package", "P", {}, {el("part", "a", {}, {}, 1),
//                                                el("part", "b", {}, {}, 1)})}),
//        .passes = {"normalizeDependenciesFromSource"},
//        .expected = json(R"({"edges": [{"id": "P::a:dependency:P::b:"}]})")},
//   });
//
// Records are written as fragments of the graph's JSON, per list ("nodes",
// "edges", "imports", "featureFlows", "featureRelationships", ...):
//   - a node or edge fragment with an "id" is matched against the record of
//     that identifier; every other fragment against any record of the list;
//   - a fragment matches a record when every key it lists holds an equal
//     value; a nested object matches by the same rule, and a nested list
//     when each of its elements matches some element of the record's list;
//   - every expected fragment must match a record, no forbidden one may;
//   - when `warnings` is given, the graph's warnings must be exactly as many
//     and match those fragments in order.
// The text "${dir}" inside a fragment's strings stands for the folder the
// case was written to, so file paths can be expected exactly.
//
// After every case each node's two records (the indexed one and the node
// list element) must agree on the fields syncNode carries.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graph/graph.h"
#include "graph/mapper.h"
#include "lsp/protocol.h"
#include "platform/json.h"

namespace kavor::graph::testing {

struct RecoveryCase {
  std::string name{};
  std::string source{};
  // The analysed model; without one the case maps like the symbol path
  // (the passes see no model and no walked nodes).
  std::optional<lsp::ModelResult> model{};
  // More files, by path relative to the case's folder.
  std::map<std::string, std::string> files{};
  // The source file's path inside the case's folder.
  std::string sourcePath = "main.sysml";
  // Names from recoveryPasses(), run in the driver's order whatever the
  // order here; empty runs them all.
  std::vector<std::string> passes{};
  platform::Json expected = platform::Json::object();
  platform::Json forbidden = platform::Json::object();
  std::optional<platform::Json> warnings{};
};

// The graph a case left, with the folder it was written to (removed by the
// time the caller sees it) and the mapped source path.
struct RecoveryRun {
  Graph graph;
  std::string dir;
  std::string sourceFile;
};

// Runs one case and reports every mismatch as a test failure.
RecoveryRun runRecoveryCase(const RecoveryCase& c);
// The fragment checks of a case, on a graph mapped some other way.
void checkGraph(const Graph& graph, const platform::Json& expected,
                const platform::Json& forbidden = platform::Json::object(),
                const std::optional<platform::Json>& warnings = std::nullopt);
// Runs each case under a trace that names it.
void runRecoveryCases(const std::vector<RecoveryCase>& cases);

// Reports, as a test failure, every node whose indexed record and node list
// element disagree on the fields syncNode carries.
void checkRecordsAgree(Mapper& m);

// The graph of the file at `path` as the engine maps it: analysed by the
// sysml-ls program `binary` (with the standard library folder `library`,
// or none for ""), mapped and recovered; a test failure (and an empty
// graph) when it cannot be.
Graph analysedGraph(const std::string& binary, const std::string& path, const std::string& library);

// JSON text as a value, for fragments; a test failure (and null) when it
// does not parse.
platform::Json json(std::string_view text);

// An analysed model from its JSON form; a test failure when it does not bind.
lsp::ModelResult modelFromJSON(std::string_view json);

// An expected line of a behaviour drawing: its kind, its ends (names under
// the behaviour's path) and its label.
struct Line {
  std::string_view kind, source, target, label = "";
};

// One written form of a behaviour: its statements, in order, and the lines
// it draws. Inside a statement, "; " separates statements and " | " the
// clauses of one statement, which the form also writes a line each.
struct Form {
  std::string name;
  std::vector<std::string> statements;
  std::vector<Line> lines;
};

// The cases of each form, inside `header { ... }` in package P: once a
// statement (and a clause) a line, once with the whole body on one line;
// both must draw the form's lines, their ends under `path`.
std::vector<RecoveryCase> everyLineBreak(const std::vector<Form>& forms, const std::string& header,
                                         std::string_view path, const std::vector<std::string>& passes);

// Where a behaviour body stands: the headers of the blocks around it in
// package P, outermost first, its own last, and the path its lines' ends
// lie under.
struct Nesting {
  std::vector<std::string> headers;
  std::string path;
};
// everyLineBreak for each form at each position, the surrounding blocks
// broken as the body is.
std::vector<RecoveryCase> everyLineBreak(const std::vector<Form>& forms, const std::vector<Nesting>& positions,
                                         const std::vector<std::string>& passes);

}  // namespace kavor::graph::testing
