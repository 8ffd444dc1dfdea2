#pragma once
// The seam between the server (framing, documents, publication) and the
// language side (lexer, parser, element records, model and symbol answers).
// The server calls only these functions; everything behind them may change.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sysmlls::analysis {

using Json = nlohmann::ordered_json;

enum class Language { SysML, KerML };

// ".kerml" documents are KerML; everything else is SysML.
Language languageForUri(std::string_view uri);

// The parsed form of one text. Immutable once built; shared between the
// server's flushes and its request answers.
struct ParsedDocument;

std::shared_ptr<const ParsedDocument> parseDocument(std::string_view uri, Language language,
                                                    std::string text);

// A library file's parse: its tree and lines only. Library files are
// looked up through but never answered about, so their element records
// would be built for nothing at every start.
std::shared_ptr<const ParsedDocument> parseLibraryDocument(std::string_view uri, Language language,
                                                           std::string text);

// How many texts parseDocument has lexed, parsed and built since the
// process started (the library's included).
std::uint64_t parseCount();

// LSP Diagnostic objects (an array), in the deterministic order: start,
// end, code, message. Syntax findings never throw.
Json syntaxDiagnostics(const ParsedDocument& doc);

// Findings beyond syntax (warnings only). May throw on an internal fault;
// the server then publishes the syntax diagnostics plus its own warning.
Json semanticDiagnostics(const ParsedDocument& doc);

// The result object of the "sysml/model" request for this document, as the
// server writes it and parsed.
std::string modelAnswerText(const ParsedDocument& doc);
Json modelAnswer(const ParsedDocument& doc);

// The result array of "textDocument/documentSymbol" for this document.
Json documentSymbols(const ParsedDocument& doc);

}  // namespace sysmlls::analysis
