#pragma once
// Where a declaration is written: the search that turns a qualified and/or
// simple name into exactly one document symbol of a file, the excerpt
// reader, and the two read-only endpoints GET /api/source-location and
// GET /api/source-file. Every modeller command that rewrites a declaration
// finds it through these searches.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analyzer.h"
#include "lsp/protocol.h"
#include "platform/error.h"
#include "server/handlers/project.h"
#include "server/handlers/source_edits.h"
#include "server/http/http.h"

namespace kavor::handlers {

// One symbol of the flattened symbol tree. `path` holds the trimmed names
// from the outermost symbol down to this one; `referring` is set for a
// symbol that (or whose ancestor) only refers to other elements, such as a
// transition or succession.
struct sourceSymbolCandidate {
  lsp::DocumentSymbol symbol;
  std::vector<std::string> path;
  bool referring = false;
};

// Depth first, each symbol before its children, in the server's order.
// With the file's `text`, a symbol whose name is only implied (the name
// after `:>>`, `::>`, `:>`, `redefines`, `subsets` or `references`, as in
// `ref :>> driveshaft`) refers too: it must not hide the declaration of
// that name, which it often shares a path with once an unnamed owner is
// left out of the outline.
std::vector<sourceSymbolCandidate> sourceSymbolCandidates(const std::vector<lsp::DocumentSymbol>& symbols,
                                                          std::string_view text = {});
// The detail, trimmed and lower-cased, names a transition, a succession,
// or a satisfy, verify or assert usage (named after what it refers to).
bool symbolRefersToAnotherElement(const lsp::DocumentSymbol& symbol);
// The "::" segments outside quotes, each trimmed and unquoted, empty ones
// dropped.
std::vector<std::string> splitFQN(std::string_view qualifiedName);
// The segments of splitFQN joined with "::": the one spelling of a
// qualified name, quoted or not, that symbols and the model index use.
std::string plainQualifiedName(std::string_view qualifiedName);

// The exact path test, then the suffix test, then the test of a path that
// holds the segments in order with the same first and last names (a
// diagram leaves out owners it draws no box for); declarations win over
// referring symbols; an ambiguous match is not found and ends the search.
std::optional<sourceSymbolCandidate> matchQualifiedSymbolPath(const std::vector<sourceSymbolCandidate>& candidates,
                                                              const std::vector<std::string>& segments);
// The lenient search: the qualified path, else the simple name (or the
// qualified name's last segment).
std::optional<sourceSymbolCandidate> findSourceSymbolCandidate(const std::vector<lsp::DocumentSymbol>& symbols,
                                                               std::string_view qualifiedName,
                                                               std::string_view simpleName, std::string_view text = {});
// The strict search for callers that rewrite the declaration: a given
// qualified name must match by path, with no fallback to the name.
std::optional<sourceSymbolCandidate> findWritableSourceSymbolCandidate(
    const std::vector<lsp::DocumentSymbol>& symbols, std::string_view qualifiedName, std::string_view simpleName,
    std::string_view text = {});
std::optional<lsp::DocumentSymbol> findSourceSymbol(const std::vector<lsp::DocumentSymbol>& symbols,
                                                    std::string_view qualifiedName, std::string_view simpleName);

// Lines of a file or its excerpt; "startLine" is the 0-based index of the
// first line given.
struct sourceExcerpt {
  std::int64_t startLine = 0;
  std::vector<std::string> lines;
};

// The file's lines: CR LF read as LF, split at LF; a final line end gives a
// last empty line, an empty file one empty line. With a `root`, a link is
// read only when it leads to a model file inside it.
platform::Result<std::vector<std::string>> readSourceDocument(const std::string& path, const std::string& root = {});

// At most 15 lines around `line` (0-based), the declaration line trimmed,
// and with `wholeDocument` every line.
struct sourceExcerptRead {
  std::string declaration;
  sourceExcerpt excerpt;
  std::optional<sourceExcerpt> document;
};
platform::Result<sourceExcerptRead> readSourceExcerpt(const std::string& path, std::int64_t line, bool wholeDocument);
// The same over lines already read.
platform::Result<sourceExcerptRead> sourceExcerptOf(const std::vector<std::string>& lines, std::int64_t line,
                                                    bool wholeDocument);

// The target check of GET /api/source-file: a .sysml or .kerml file that
// exists inside the active project. Answers the absolute clean path.
std::optional<SourceTransactionFailure> resolveReadableSourcePath(const Project* project, const std::string& target,
                                                                  std::string& out);

// `analyzer` may be null: every request then answers 503.
server::Handler SourceLocation(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<Project> project);
server::Handler SourceFile(std::shared_ptr<Project> project);

}  // namespace kavor::handlers
