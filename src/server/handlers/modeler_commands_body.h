#pragma once
// Exact byte edits of the body and the head of a declaration that already
// exists: a member inserted into an owner's body, a declaration lifted out
// of its owner, a body dissolved, a supertype added to or removed from a
// head; the one-line-per-operation preview of a plan, and the companion
// files a plan rewrites.
//
// Every search for a brace, a terminator or an operator passes over
// comments, strings and quoted names, so a "}" or ";" written inside them
// is never taken for the declaration's own.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/protocol.h"
#include "platform/error.h"
#include "server/handlers/modeler_commands_draft.h"
#include "server/handlers/source_editor.h"

namespace kavor::handlers {

// Bytes [start, end) replaced by `text` (start == end: an insertion).
struct modelerReplacement {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
  friend bool operator==(const modelerReplacement&, const modelerReplacement&) = default;
};

// Two edits of one plan rewrite the same bytes of `file` (a base name):
// `first` was applied before `second` collided with it.
struct overlappingSourceEdits {
  std::string first;
  std::string second;
  std::string file;
};
// The error a build returns for it; its text is the overlap refusal.
platform::Error overlappingSourceEditsError(std::string first, std::string second, std::string file);

// The member text inserted before the owner's closing brace, indented as
// the body's members are (modelerBodyIndent), or, for an owner without a
// body, its terminating ";" turned into a body holding it, one level of the
// file's indentation deeper.
platform::Result<modelerReplacement> modelerMemberEdit(std::string_view bytes, const lsp::Range& owner,
                                                       std::string_view member);
// Every line after the first that is not blank gets `indent` in front.
std::string modelerIndentContinuation(std::string_view text, std::string_view indent);
// The declaration's text with its own indentation taken off its further
// lines, ready to be inserted into another owner.
platform::Result<std::string> modelerLiftedDeclaration(std::string_view bytes, const lsp::Range& declaration);
// The declaration's body lines moved out by one level, to take the
// declaration's place; "" for a declaration without a body.
platform::Result<std::string> modelerDissolvedBody(std::string_view bytes, const lsp::Range& declaration);

struct modelerBrace {
  std::size_t offset = 0;
  std::string indent;  // the spaces and tabs its line starts with
};
// The declaration's closing brace: the last "}" of its range in code.
platform::Result<modelerBrace> modelerClosingBrace(std::string_view bytes, const lsp::Range& range);
// The indentation of a body's members: the nearest non-blank line above the
// brace when it stands deeper, else one level deeper, a level being what the
// brace's line stands deeper than the line holding it (a tab or two spaces
// for a brace at the margin).
std::string modelerBodyIndent(std::string_view bytes, std::size_t braceOffset, std::string_view braceIndent);

struct modelerHeadBounds {
  std::size_t start = 0;     // right after the declared name
  std::size_t end = 0;       // the "{" or ";" that ends the head
  std::ptrdiff_t op = -1;    // the ":>" specialization operator, or -1
};
platform::Result<modelerHeadBounds> modelerHeadSpecializationBounds(std::string_view bytes,
                                                                   const lsp::Range& declaration,
                                                                   const lsp::Range& name);

struct modelerSpecialization {
  modelerReplacement edit;
  bool alreadyNamed = false;  // the head names the supertype: no edit
};
platform::Result<modelerSpecialization> modelerSpecializationEdit(std::string_view bytes,
                                                                  const lsp::Range& declaration,
                                                                  std::string_view supertype, const lsp::Range& name);
// Whether a piece of the head after its first ":>" is the supertype.
bool modelerHeadNamesSupertype(std::string_view head, std::string_view supertype);

struct modelerSpecializationRemoval {
  modelerReplacement edit;
  bool found = false;
};
platform::Result<modelerSpecializationRemoval> modelerRemoveSpecializationEdit(std::string_view bytes,
                                                                               const lsp::Range& declaration,
                                                                               std::string_view supertype,
                                                                               const lsp::Range& name);

// The draft text (when not blank), then one line per operation on an
// existing declaration.
std::string modelerCommandPreview(std::string_view draftText, const std::vector<ModelerDraftOperation>& operations);

// Every run of lines that differs between `before` and `after`, each under
// a comment naming `label` and where it stands, the new lines as the file
// will hold them: "// a.sysml line 4, in place of line 4: part x;" then
// the lines; a run that only goes is "// a.sysml line 9 removed: ...".
// Empty when the texts are equal.
std::string modelerChangedLines(std::string_view label, std::string_view before, std::string_view after);

// Each builder's file read and built, in order. A builder with an expected
// digest is refused when the file no longer has it: its edits were worked
// out on other bytes.
std::expected<std::vector<sourceCompanionFile>, SourceTransactionFailure> resolveModelerCompanions(
    const std::vector<sourceCandidateBuilder>& builders);

}  // namespace kavor::handlers
