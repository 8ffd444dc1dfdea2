#pragma once
// The check that refuses a modeller delete or move while the model still
// names something it takes away from where it stands. The language server
// reads such a leftover reference as no more than a warning, so the
// candidate check of the change would not refuse it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lsp/analyzer.h"
#include "lsp/protocol.h"
#include "platform/context.h"
#include "server/handlers/model_file_lifecycle.h"
#include "server/handlers/project.h"
#include "server/handlers/source_edits.h"

namespace kavor::handlers {

// A span of a file that a change writes afresh: a reference standing in
// it is rewritten by the same change, not left behind.
struct modelerRewrittenSpan {
  std::string file;
  lsp::Range range;
};

// One delete's or move's footprint: the file a declaration goes from, the
// names declared by it and inside it, and the removed lines (zero-based,
// both included). `namedAt` holds where the declaration and each named
// symbol inside it are named, for the language server's reference query.
// A move also names its new owner's declaration (`into`, in `intoFile`):
// a reference standing inside it still reaches the moved declaration.
struct modelerRemoval {
  std::string file;
  std::vector<std::string> names;
  std::int64_t fromLine = 0;
  std::int64_t toLine = 0;
  std::vector<lsp::Position> namedAt{};
  bool move = false;
  std::string intoName{};
  std::string intoFile{};
  std::optional<lsp::Range> into{};
};

// A reference left behind, with the text of its line (trimmed), the index
// of the removal it strands and whether it stands in that removal's file.
struct modelerStrandedReference {
  modelFileReference at;
  std::string text{};
  std::size_t removal = 0;
  bool ownFile = false;
  friend bool operator==(const modelerStrandedReference&, const modelerStrandedReference&) = default;
};

// Where a declaration and each named symbol inside it are named, a symbol
// before its children.
std::vector<lsp::Position> modelerNamePositionsUnder(const lsp::DocumentSymbol& declaration);

// The names of `declaration` and of everything inside it, each once, a
// symbol before its children; the first is the declaration's own.
std::vector<std::string> modelerDeclaredNamesUnder(const lsp::DocumentSymbol& declaration);

// Where the model still names what `removals` take away, sorted by file,
// line and name, each line once per name: every place the language server
// resolves to a removed or moved declaration or to a symbol inside it (its
// own file included), and, for deletes, where the model's other files name
// a removed name as a token (a name declared in another file too is not
// taken out). Places on lines the removals delete, inside a span the
// change rewrites, inside a moved declaration or inside a move's new owner
// do not count. Files are relative to the model folder (base names without
// one). Only the whole-model analysis can fail it: 502 "analysis_failed".
std::expected<std::vector<modelerStrandedReference>, SourceTransactionFailure> modelerStrandedReferences(
    const platform::Context& ctx, lsp::Analyzer* analyzer, const Project* project,
    const std::vector<modelerRemoval>& removals, const std::vector<modelerRewrittenSpan>& rewritten = {});

// The refusal naming the first five references and the deleted
// declarations (their first names, in removal order); `ownFile` when a
// reference stands in the file a declaration is deleted from.
std::string refusalForStrandedDeclarations(const std::vector<std::string>& names,
                                           const std::vector<modelFileReference>& references, bool ownFile = false);
// The same for a move of `name` into `owner`.
std::string refusalForStrandedMove(const std::string& name, const std::string& owner,
                                   const std::vector<modelFileReference>& references);

}  // namespace kavor::handlers
