#pragma once
// The check that refuses a modeller delete while another file of the model
// still names something it removes. The language server reads such a
// leftover reference without complaint, so the candidate check of the
// change would not catch it.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "lsp/analyzer.h"
#include "lsp/protocol.h"
#include "platform/context.h"
#include "server/handlers/model_file_lifecycle.h"
#include "server/handlers/project.h"
#include "server/handlers/source_edits.h"

namespace kavor::handlers {

// One delete's footprint: the file a declaration goes from, the names
// declared by it and inside it, and the removed lines (zero-based, both
// included).
struct modelerRemoval {
  std::string file;
  std::vector<std::string> names;
  std::int64_t fromLine = 0;
  std::int64_t toLine = 0;
};

// The names of `declaration` and of everything inside it, each once, a
// symbol before its children; the first is the declaration's own.
std::vector<std::string> modelerDeclaredNamesUnder(const lsp::DocumentSymbol& declaration);

// Where the model's other files still name a name that `removals` take out
// of the model (a name declared in another file too is not taken out),
// sorted by file, line and name. Lines the removals delete themselves do
// not count. Files are relative to the model folder (base names without
// one). Only the whole-model analysis can fail it: 502 "analysis_failed".
std::expected<std::vector<modelFileReference>, SourceTransactionFailure> modelerStrandedReferences(
    const platform::Context& ctx, lsp::Analyzer* analyzer, const Project* project,
    const std::vector<modelerRemoval>& removals);

// The refusal naming the first five references and the deleted
// declarations (their first names, in removal order).
std::string refusalForStrandedDeclarations(const std::vector<std::string>& names,
                                           const std::vector<modelFileReference>& references);

}  // namespace kavor::handlers
