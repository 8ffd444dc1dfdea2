#include "lsp/analyse.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lsp/protocol.h"

namespace sysmlls::lsp {

namespace {

// The integer at `key` of `object` (which may be missing), else 0.
int64_t intOr0(const Json* object, const char* key) {
  const Json* x = object ? member(*object, key) : nullptr;
  return x && x->is_number_integer() ? x->get<int64_t>() : 0;
}

// A member's text, read in place; one that is not a string is written out
// into `spill`, which keeps it while the view is used.
std::string_view textOrEmpty(const Json& j, const char* key, std::deque<std::string>& spill) {
  const Json* x = member(j, key);
  if (!x) return {};
  if (x->is_string()) return x->get_ref<const std::string&>();
  return spill.emplace_back(x->dump());
}

Json failureWarning(std::string_view what) {
  DiagnosticSpec d;
  d.severity = 2;
  d.code = std::string(kAnalysisFailedCode);
  d.message = fmt::format("sysml-ls could not complete the analysis of this file: {}", what);
  return makeDiagnostic(d);
}

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "an unknown internal error";
  }
}

}  // namespace

const analysis::ParsedDocument& ensureParsed(analysis::Document& doc) {
  if (!doc.parsed) doc.parsed = analysis::parseDocument(doc.uri, doc.language, doc.text);
  return *doc.parsed;
}

void sortDiagnostics(Json& diagnostics) {
  if (!diagnostics.is_array() || diagnostics.size() < 2) return;
  // Each key is read once: a model without its library has a warning on
  // nearly every line, and reading the keys inside the comparison made the
  // sort the larger part of a publication.
  // The texts are read in place (they stay put until the list is rebuilt
  // below), and a list already in order, as most are, is left as it is.
  using Key = std::tuple<int64_t, int64_t, int64_t, int64_t, std::string_view, std::string_view>;
  std::deque<std::string> spill;
  std::vector<std::pair<Key, size_t>> keyed;
  keyed.reserve(diagnostics.size());
  for (size_t i = 0; i < diagnostics.size(); ++i) {
    const Json& d = diagnostics[i];
    const Json* range = member(d, "range");
    const Json* start = range ? member(*range, "start") : nullptr;
    const Json* end = range ? member(*range, "end") : nullptr;
    keyed.emplace_back(Key{intOr0(start, "line"), intOr0(start, "character"), intOr0(end, "line"),
                           intOr0(end, "character"), textOrEmpty(d, "code", spill), textOrEmpty(d, "message", spill)},
                       i);
  }
  const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::is_sorted(keyed.begin(), keyed.end(), byKey)) return;
  std::stable_sort(keyed.begin(), keyed.end(), byKey);
  Json sorted = Json::array();
  for (const auto& [key, i] : keyed) sorted.push_back(std::move(diagnostics[i]));
  diagnostics = std::move(sorted);
}

Json diagnosticsFor(analysis::Document& doc, const AnalysisOptions& options) {
  return diagnosticsFor(doc, options, nullptr, {});
}

Json diagnosticsFor(analysis::Document& doc, const AnalysisOptions& options, const analysis::Workspace* workspace,
                    std::string_view workspaceFailure) {
  Json out = Json::array();
  const analysis::ParsedDocument* parsed = nullptr;
  try {
    parsed = &ensureParsed(doc);
    Json syntax = analysis::syntaxDiagnostics(*parsed);
    if (syntax.is_array()) {
      for (auto& d : syntax) out.push_back(std::move(d));
    }
  } catch (...) {
    out.push_back(failureWarning(describe(std::current_exception())));
    sortDiagnostics(out);
    return out;
  }
  try {
    if (!options.faultMarker.empty() && doc.text.find(options.faultMarker) != std::string::npos) {
      throw std::runtime_error("injected test fault");
    }
    if (!workspaceFailure.empty()) throw std::runtime_error(std::string(workspaceFailure));
    Json semantic = workspace && workspace->unitOf(*parsed) ? workspace->semanticDiagnostics(*parsed)
                                                            : analysis::semanticDiagnostics(*parsed);
    if (semantic.is_array()) {
      for (auto& d : semantic) out.push_back(std::move(d));
    }
  } catch (...) {
    out.push_back(failureWarning(describe(std::current_exception())));
  }
  sortDiagnostics(out);
  return out;
}

}  // namespace sysmlls::lsp
