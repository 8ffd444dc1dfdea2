#pragma once
// Renaming a declaration that already exists in a model file: the rename in
// its own file through the language server, and the rewriting of the
// references to it in the other files of the model. Beside them the text
// routines other writers share: where comments and quoted runs lie, where a
// name stands as a token, the position of a byte offset, a model's source
// files and the comparison of a document URI with a path.
//
// Nothing here writes a file: every routine works on raw bytes and
// protocol ranges and answers edits, which the caller applies and checks.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analyzer.h"
#include "lsp/protocol.h"
#include "platform/context.h"
#include "server/handlers/project.h"
#include "server/handlers/source_edits.h"

namespace kavor::handlers {

// A half-open byte range [start, end).
struct sourceSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const sourceSpan&, const sourceSpan&) = default;
};

// A string or quoted name: from its opening quote through its closing one,
// or up to the line feed or end that cut it short.
struct sourceQuotedRun {
  std::size_t start = 0;
  std::size_t end = 0;
  char quote = '\'';  // '\'' for a quoted name, '"' for a string
  friend bool operator==(const sourceQuotedRun&, const sourceQuotedRun&) = default;
};

// One pass over a file: its comments and its quoted runs, each in text
// order. Comment markers inside a quoted run count for nothing, and quotes
// inside a comment open no run.
struct sourceTextSpans {
  std::vector<sourceSpan> comments;
  std::vector<sourceQuotedRun> quoted;

  bool inComment(std::size_t offset) const;
  // The quoted run that holds `offset`, or nullptr.
  const sourceQuotedRun* quotedAt(std::size_t offset) const;
  // Whether `offset` lies in no comment and no quoted run: where code is.
  bool inCode(std::size_t offset) const { return !inComment(offset) && quotedAt(offset) == nullptr; }
};
sourceTextSpans sourceTextSpansOf(std::string_view bytes);
// The comments alone.
std::vector<sourceSpan> sourceCommentSpans(std::string_view bytes);

// Where `name` stands as a token between `start` and `end`: bare between
// bytes that are no identifier characters, in code (not in a comment,
// string or another quoted name), or as a whole quoted name 'name' (quotes
// included). Nothing when a position does not convert.
std::vector<lsp::Range> modelerNameTokensIn(std::string_view bytes, lsp::Position start, lsp::Position end,
                                            std::string_view name, const sourceTextSpans& spans);
// The same between the byte offsets `first` and `last`, for callers that
// search a whole text and so need no position converted.
std::vector<lsp::Range> modelerNameTokensBetween(std::string_view bytes, std::size_t first, std::size_t last,
                                                 std::string_view name, const sourceTextSpans& spans);

// The protocol position of a byte offset (0 to the size); an invalid UTF-8
// byte counts one unit.
std::optional<lsp::Position> offsetSourcePosition(std::string_view bytes, std::size_t offset);

// The model's files in model order, absolute, for the manifest model
// holding `path`; the path alone without a project, a manifest or files.
std::vector<std::string> modelSourceFiles(const Project* project, const std::string& path);

// Whether a document URI names `path`.
bool sameSourceURI(std::string_view uri, const std::string& path);

// The rename in the declaring file: the server's edits of that file that
// replace the old name outside comments and strings, or, when the server
// fails or offers none at the name itself, the name range alone. Never
// empty; the order carries no meaning.
std::vector<lsp::TextEdit> renameEditsInFile(const platform::Context& ctx, lsp::Analyzer* analyzer,
                                             const std::string& path, std::string_view bytes,
                                             const lsp::Range& nameRange, std::string_view newName);

// One reference in another file of the model.
struct modelerReferenceEdit {
  std::string file;
  lsp::Range range;
  std::string text;
  friend bool operator==(const modelerReferenceEdit&, const modelerReferenceEdit&) = default;
};

// Gives a file's current bytes, or the refusal to pass on.
using ModelerFileLoader = std::function<std::expected<std::string, SourceTransactionFailure>(const std::string& path)>;

// The references to the renamed declaration in the model's other files.
// A failing analysis gives no edits and no failure (the rename then changes
// the declaring file alone); only the loader's refusal is passed on.
std::expected<std::vector<modelerReferenceEdit>, SourceTransactionFailure> modelerCrossFileReferenceEdits(
    const platform::Context& ctx, lsp::Analyzer* analyzer, const Project* project, const std::string& path,
    std::string_view qualifiedName, std::string_view oldSimpleName, std::string_view newName,
    const ModelerFileLoader& loader);

// Whether an analysed element names `oldName` in one of its reference
// attributes. Attributes that hold the element's own text ("documentation",
// "shortName") are not references and never count.
bool modelerElementRefersTo(std::string_view oldName, const lsp::ModelElement& element);

}  // namespace kavor::handlers
