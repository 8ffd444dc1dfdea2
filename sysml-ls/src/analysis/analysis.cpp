// The language side behind the seam: lexing and parsing a text, its element
// records, and the JSON answers built from them. A parse is built once per
// text and only read afterwards.
#include "analysis/analysis.h"

#include <atomic>

#include "analysis/parse_cache.h"
#include "analysis/parsed.h"
#include "out/answers.h"
#include "sema/element.h"
#include "syntax/line_map.h"
#include "syntax/parser.h"

namespace sysmlls::analysis {

namespace {
std::atomic<std::uint64_t> parses{0};
}  // namespace

std::uint64_t parseCount() { return parses.load(std::memory_order_relaxed); }

Language languageForUri(std::string_view uri) {
  // Any letter case: "A.KerML" is KerML too.
  if (uri.size() < 6) return Language::SysML;
  std::string_view ext = uri.substr(uri.size() - 6);
  static constexpr std::string_view kerml = ".kerml";
  for (std::size_t i = 0; i < 6; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kerml[i]) return Language::SysML;
  }
  return Language::KerML;
}

namespace {
std::shared_ptr<ParsedDocument> parseTree(std::string_view uri, Language language, std::string text) {
  parses.fetch_add(1, std::memory_order_relaxed);
  auto doc = std::make_shared<ParsedDocument>();
  doc->uri = std::string(uri);
  doc->language = language;
  doc->tree = syntax::parse(std::move(text),
                            language == Language::KerML ? syntax::Language::KerML : syntax::Language::SysML);
  doc->lines = std::make_unique<syntax::LineMap>(doc->tree->text);
  return doc;
}
}  // namespace

std::shared_ptr<const ParsedDocument> parseDocument(std::string_view uri, Language language, std::string text) {
  auto doc = parseTree(uri, language, std::move(text));
  doc->model = sema::buildModel(*doc->tree, *doc->lines);
  return doc;
}

std::shared_ptr<const ParsedDocument> parseLibraryDocument(std::string_view uri, Language language,
                                                           std::string text) {
  return parseTree(uri, language, std::move(text));
}

Json syntaxDiagnostics(const ParsedDocument& doc) { return out::syntaxDiagnosticsJson(*doc.tree, *doc.lines); }

Json semanticDiagnostics(const ParsedDocument& doc) { return out::warningsJson(doc.model.warnings, *doc.lines); }

std::string modelAnswerText(const ParsedDocument& doc) { return out::modelText(doc.model, *doc.lines); }

Json modelAnswer(const ParsedDocument& doc) { return Json::parse(modelAnswerText(doc)); }

Json documentSymbols(const ParsedDocument& doc) { return out::symbolsJson(doc.model, *doc.lines); }

}  // namespace sysmlls::analysis
