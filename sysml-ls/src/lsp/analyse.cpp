#include "lsp/analyse.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lsp/protocol.h"

namespace sysmlls::lsp {

namespace {

int64_t intOr0(const Json& j, const char* a, const char* b, const char* c) {
  const Json* x = member(j, a);
  if (x) x = member(*x, b);
  if (x) x = member(*x, c);
  return x && x->is_number_integer() ? x->get<int64_t>() : 0;
}

std::string strOrEmpty(const Json& j, const char* key) {
  const Json* x = member(j, key);
  if (!x) return {};
  return x->is_string() ? x->get<std::string>() : x->dump();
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
  using Key = std::tuple<int64_t, int64_t, int64_t, int64_t, std::string, std::string>;
  std::vector<std::pair<Key, size_t>> keyed;
  keyed.reserve(diagnostics.size());
  for (size_t i = 0; i < diagnostics.size(); ++i) {
    const Json& d = diagnostics[i];
    keyed.emplace_back(Key{intOr0(d, "range", "start", "line"), intOr0(d, "range", "start", "character"),
                           intOr0(d, "range", "end", "line"), intOr0(d, "range", "end", "character"),
                           strOrEmpty(d, "code"), strOrEmpty(d, "message")},
                       i);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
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
