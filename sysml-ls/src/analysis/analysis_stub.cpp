// Placeholder until the parser lands: every text is accepted and empty.
#include "analysis/analysis.h"

namespace sysmlls::analysis {

struct ParsedDocument {
  std::string uri;
  Language language;
  std::string text;
};

Language languageForUri(std::string_view uri) {
  return uri.ends_with(".kerml") ? Language::KerML : Language::SysML;
}

std::shared_ptr<const ParsedDocument> parseDocument(std::string_view uri, Language language,
                                                    std::string text) {
  return std::make_shared<const ParsedDocument>(ParsedDocument{std::string(uri), language, std::move(text)});
}

Json syntaxDiagnostics(const ParsedDocument&) { return Json::array(); }
Json semanticDiagnostics(const ParsedDocument&) { return Json::array(); }
Json modelAnswer(const ParsedDocument&) {
  return Json{{"version", 1}, {"elements", Json::array()}, {"relationships", Json::array()},
              {"sequenceDiagrams", Json::array()}};
}
Json documentSymbols(const ParsedDocument&) { return Json::array(); }

}  // namespace sysmlls::analysis
