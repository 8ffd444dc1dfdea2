/*
 * Runs recovery passes on a small source text, with or without a model, and compares the resulting
 * graph with JSON fragments. A case goes from files in a temporary folder to a Mapper, through the
 * model mapping and the chosen passes, and then to the checks. Problems are reported as test
 * failures that don't stop the run, so callers get a graph back even then, possibly an empty one.
 * Other helpers generate cases from statements in two layouts, or map the model that sysml-ls
 * gives for a file.
 */
#include "recovery_harness.h"

#include <gtest/gtest.h>

#include <set>

#include "graph/mapper.h"
#include "graph/model_mapper.h"
#include "graph/recovery.h"
#include "graph/source_text.h"
#include "support/sysml_ls_model.h"
#include "support/temp_dir.h"

namespace kavor::graph::testing {

namespace {

using platform::Json;

// Every "${dir}" in the fragment's strings replaced by the case's folder.
Json withDir(const Json& fragment, const std::string& dir) {
  if (fragment.is_string()) {
    std::string text = fragment.get<std::string>();
    static const std::string marker = "${dir}";
    // The search goes on behind the inserted folder name, so a folder name that held the marker
    // itself could not keep the loop running.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + dir.size())) {
      text.replace(at, marker.size(), dir);
    }
    return text;
  }
  if (fragment.is_object()) {
    Json out = Json::object();
    // Only values are rewritten; keys stay as they are.
    for (const auto& [key, value] : fragment.items()) out[key] = withDir(value, dir);
    return out;
  }
  if (fragment.is_array()) {
    Json out = Json::array();
    for (const Json& value : fragment) out.push_back(withDir(value, dir));
    return out;
  }
  return fragment;
}

// Containment, not equality: keys of the actual object that the fragment doesn't name are ignored,
// at every depth, while strings, numbers and other plain values must be equal.
bool matches(const Json& fragment, const Json& actual) {
  if (fragment.is_object()) {
    if (!actual.is_object()) return false;
    for (const auto& [key, value] : fragment.items()) {
      auto it = actual.find(key);
      if (it == actual.end() || !matches(value, *it)) return false;
    }
    return true;
  }
  if (fragment.is_array()) {
    if (!actual.is_array()) return false;
    // Order and count don't matter in arrays. Two equal wanted elements can be met by the same
    // actual one, so a fragment can't tell how often something occurs. [{"name": "p"}] is met by
    // [{"name": "q"}, {"name": "p", "type": "T"}].
    for (const Json& want : fragment) {
      bool found = false;
      for (const Json& have : actual) {
        if (matches(want, have)) {
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
  return fragment == actual;
}

bool byIdentifier(const std::string& list, const Json& fragment) {
  return (list == "nodes" || list == "edges") && fragment.is_object() && fragment.contains("id");
}

bool anyMatch(const std::string& list, const Json& fragment, const Json& records) {
  if (!records.is_array()) return false;
  for (const Json& record : records) {
    // Records with another id are skipped before the deep comparison, which would reject them too.
    if (byIdentifier(list, fragment) && record.value("id", "") != fragment["id"].get<std::string>()) continue;
    if (matches(fragment, record)) return true;
  }
  return false;
}

std::string pretty(const Json& value) { return platform::writeJSON(value, {.indent = true, .escapeHtml = false}); }

// With expected true a fragment without a match fails, with false a fragment that has one. A list
// the graph doesn't have counts as empty, so it fails what is expected and passes what is
// forbidden.
void checkLists(const Json& wanted, const Json& graph, bool expected) {
  if (!wanted.is_object()) {
    ADD_FAILURE() << "records are given per list, as an object: " << pretty(wanted);
    return;
  }
  for (const auto& [list, fragments] : wanted.items()) {
    const Json records = graph.contains(list) ? graph[list] : Json::array();
    for (const Json& fragment : fragments) {
      const bool found = anyMatch(list, fragment, records);
      if (found == expected) continue;
      ADD_FAILURE() << (expected ? "no record of \"" : "a forbidden record of \"") << list
                    << "\" matches:\n"
                    << pretty(fragment) << "the list holds:\n"
                    << pretty(records);
    }
  }
}

// Stricter than the lists: the number and order of the warnings count, though each one is still
// matched as a fragment. Missing warnings count as an empty array, so wanting [] states that there
// are none.
void checkWarnings(const Json& wanted, const Json& graph) {
  const Json actual = graph.contains("warnings") && graph["warnings"].is_array() ? graph["warnings"] : Json::array();
  bool equal = wanted.is_array() && wanted.size() == actual.size();
  // The test of equal comes first, so arrays of different length are not indexed at all and the
  // loop ends at the first difference.
  for (std::size_t i = 0; equal && i < wanted.size(); ++i) equal = matches(wanted[i], actual[i]);
  if (!equal) ADD_FAILURE() << "the warnings differ; wanted:\n" << pretty(wanted) << "got:\n" << pretty(actual);
}

}  // namespace

// The mapper reaches a node both through its index and through the node list, as two separate
// records. A pass that changes one without the other would give later passes different answers
// depending on which they read.
void checkRecordsAgree(Mapper& m) {
  for (const auto& [id, record] : m.nodesByID) {
    const Node* element = m.nodesElement(id);
    if (!element) {
      ADD_FAILURE() << "node " << id << " is indexed but not in the node list";
      continue;
    }
    // Doc is not synced, but every pass that sets it sets both records:
    // the passes after it read either.
    if (!syncedFieldsEqual(*record, *element) || record->Doc != element->Doc) {
      ADD_FAILURE() << "the two records of node " << id << " disagree (a pass did not sync it):\nindexed:\n"
                    << pretty(toJSON(*record)) << "node list:\n"
                    << pretty(toJSON(*element));
    }
  }
}

platform::Json json(std::string_view text) {
  platform::Result<platform::Json> value = platform::parseJSON(text);
  if (!value) {
    ADD_FAILURE() << "fragment JSON: " << value.error().message() << "\n" << text;
    // The null value lets the test go on; given as a whole set of records, it is then rejected by
    // checkLists because it is not an object.
    return nullptr;
  }
  return std::move(*value);
}

lsp::ModelResult modelFromJSON(std::string_view text) {
  platform::Result<lsp::ModelResult> model = platform::decodeJSON<lsp::ModelResult>(text);
  if (!model) {
    ADD_FAILURE() << "model JSON: " << model.error().message();
    return {};
  }
  return std::move(*model);
}

RecoveryRun runRecoveryCase(const RecoveryCase& c) {
  test::TempDir tmp;
  RecoveryRun run;
  run.dir = tmp.path();
  for (const auto& [path, text] : c.files) tmp.write(path, text);
  run.sourceFile = tmp.write(c.sourcePath, c.source);

  // As a set, the names only select: the passes run in the order of recoveryPasses(), whatever
  // order the case lists them in.
  std::set<std::string> chosen(c.passes.begin(), c.passes.end());
  std::set<std::string> known;
  for (const RecoveryPass& p : recoveryPasses()) known.emplace(p.name);
  for (const std::string& name : chosen) {
    // Without this a misspelt name would run nothing, and a case that only forbids records would
    // pass.
    if (!known.count(name)) ADD_FAILURE() << "no recovery pass is named " << name;
  }

  Mapper m;
  platform::Result<std::vector<std::string>> lines = readSourceLines(run.sourceFile);
  if (!lines) {
    ADD_FAILURE() << lines.error().message();
    return run;
  }
  m.lines = std::move(*lines);
  m.sourceFile = run.sourceFile;
  if (c.model) {
    // The mapper keeps a pointer into the case, which outlives it here. Without a model this
    // mapping is skipped and the passes have only the source lines.
    m.model = &*c.model;
    mapModelBeforeRecovery(m);
  }
  for (const RecoveryPass& p : recoveryPasses()) {
    if (chosen.empty() || chosen.count(std::string(p.name))) p.run(m);
  }

  checkRecordsAgree(m);
  // The folder is known only at run time, so the marker is filled in here. Warnings are compared
  // only if the case gives them. The checks come before the graph is moved out of the mapper.
  checkGraph(m.graph, withDir(c.expected, run.dir), withDir(c.forbidden, run.dir),
             c.warnings ? std::optional<Json>(withDir(*c.warnings, run.dir)) : std::nullopt);
  run.graph = std::move(m.graph);
  return run;
}

void checkGraph(const Graph& graph, const platform::Json& expected, const platform::Json& forbidden,
                const std::optional<platform::Json>& warnings) {
  const Json actual = toJSON(graph);
  checkLists(expected, actual, true);
  checkLists(forbidden, actual, false);
  if (warnings) checkWarnings(*warnings, actual);
}

void runRecoveryCases(const std::vector<RecoveryCase>& cases) {
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    runRecoveryCase(c);
  }
}

namespace {

// The fragment that matches each line, its ends under `path`.
platform::Json lineFragments(std::string_view path, const std::vector<Line>& lines) {
  platform::Json edges = platform::Json::array();
  for (const Line& l : lines) {
    platform::Json edge{{"kind", std::string(l.kind)},
                        {"source", std::string(path) + "::" + std::string(l.source)},
                        {"target", std::string(path) + "::" + std::string(l.target)}};
    // A line without a label leaves the key out, so it matches an edge with any label; an empty
    // string would demand an empty one.
    if (!l.label.empty()) edge["label"] = std::string(l.label);
    edges.push_back(std::move(edge));
  }
  return platform::Json{{"edges", edges}};
}

}  // namespace

std::vector<RecoveryCase> everyLineBreak(const std::vector<Form>& forms, const std::string& header,
                                         std::string_view path, const std::vector<std::string>& passes) {
  return everyLineBreak(forms, {{{header}, std::string(path)}}, passes);
}

std::vector<RecoveryCase> everyLineBreak(const std::vector<Form>& forms, const std::vector<Nesting>& positions,
                                         const std::vector<std::string>& passes) {
  std::vector<RecoveryCase> cases;
  for (const Nesting& at : positions) {
    // Statements stand one level deeper than the innermost header: one header inside the package
    // gives 8 blanks.
    const std::string indent(4 * (at.headers.size() + 1), ' ');
    std::string open = "package P {\n", openOne = "package P {", close, closeOne;
    for (std::size_t level = 0; level < at.headers.size(); ++level) {
      const std::string pad(4 * (level + 1), ' ');
      open += pad + at.headers[level] + " {\n";
      openOne += " " + at.headers[level] + " {";
      // Put in front, so that the innermost brace closes first.
      close = pad + "}\n" + close;
      closeOne += " }";
    }
    std::string where;
    for (std::size_t level = 0; level + 1 < at.headers.size(); ++level) {
      where += (level == 0 ? " in " : " / ") + at.headers[level];
    }
    for (const Form& f : forms) {
      std::string many = open;
      std::string one = openOne;
      for (const std::string& s : f.statements) {
        // A " | " marks a place where a statement may break. With one header, "a; b | c" becomes
        // three lines in the broken form, with b at 8 blanks and c at 12, and "a; b c" in the
        // joined form.
        std::string broken = s, joined = s;
        for (std::size_t i = broken.find("; "); i != std::string::npos; i = broken.find("; ", i)) {
          broken.replace(i, 2, ";\n" + indent);
        }
        for (std::size_t i = broken.find(" | "); i != std::string::npos; i = broken.find(" | ", i)) {
          broken.replace(i, 3, "\n    " + indent);
        }
        for (std::size_t i = joined.find(" | "); i != std::string::npos; i = joined.find(" | ", i)) {
          joined.replace(i, 3, " ");
        }
        many += indent + broken + "\n";
        one += " " + joined;
      }
      many += close + "}\n";
      one += closeOne + "\n}\n";
      const std::string name = f.name + where;
      // Both layouts get the same wanted edges, since line breaks must not change what is
      // recovered.
      cases.push_back({.name = name + ", a statement a line", .source = many, .passes = passes,
                       .expected = lineFragments(at.path, f.lines)});
      cases.push_back({.name = name + ", on one line", .source = one, .passes = passes,
                       .expected = lineFragments(at.path, f.lines)});
    }
  }
  return cases;
}

// Each failure is reported and gives an empty graph, so a caller's own checks may fail after it as
// well.
Graph analysedGraph(const std::string& binary, const std::string& path, const std::string& library) {
  std::optional<lsp::ModelResult> model = test::sysmlLsModel(binary, path, library);
  if (!model) {
    ADD_FAILURE() << "sysml-ls gave no model of " << path;
    return {};
  }
  platform::Result<Graph> g = ModelToGraph(path, &*model);
  if (!g) {
    ADD_FAILURE() << g.error().message();
    return {};
  }
  return std::move(*g);
}

}  // namespace kavor::graph::testing
