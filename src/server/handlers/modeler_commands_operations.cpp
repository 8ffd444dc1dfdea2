/*
 * Works out what the drawn changes to existing declarations (rename, delete, dissolve, move,
 * retarget) mean for the source files, and refuses those that cannot be made.
 * resolveModelerSourceOperations takes the operations in order; resolveOperation finds the
 * declaration and hands it to the resolver for its type, which records edits, moves, removals and
 * identity changes in the shared ModelerResolution. An empty Refusal means success. After the last
 * operation a second pass looks for references that the removals and moves would leave behind. It
 * has to come last, because the recorded edits tell it which references are rewritten anyway.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "platform/format.h"
#include "platform/path.h"
#include "platform/unicode.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/modeler_commands_names.h"
#include "server/handlers/modeler_commands_placement.h"
#include "server/handlers/modeler_commands_rename.h"
#include "server/handlers/modeler_commands_resolve.h"
#include "server/handlers/modeler_commands_serialise.h"
#include "server/handlers/modeler_delete_impact.h"
#include "server/handlers/modeler_delete_line.h"

namespace kavor::handlers {

namespace {

using Refusal = std::optional<SourceTransactionFailure>;

// Returns a reference, so a file without symbols needs an empty list that outlives the call; the
// static one serves them all.
const std::vector<lsp::DocumentSymbol>& symbolsOf(const ModelerLoadedFile& file) {
  static const std::vector<lsp::DocumentSymbol> none;
  return file.analysis.Symbols ? *file.analysis.Symbols : none;
}

// Takes a range so that a caller can leave off the last name and get the path of the owner, as
// resolveReparent does.
std::string joinPath(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end) {
  std::string out;
  for (auto it = begin; it != end; ++it) out += (out.empty() ? "" : "::") + *it;
  return out;
}
std::string joinPath(const std::vector<std::string>& path) { return joinPath(path.begin(), path.end()); }

// The last line a whole-line range removes: one that ends at the start of
// a line leaves that line standing.
std::int64_t lastRemovedLine(const lsp::Range& lines) {
  return lines.End.Character == 0 && lines.End.Line > lines.Start.Line ? lines.End.Line - 1 : lines.End.Line;
}

SourceTransactionFailure invalidMove(std::string message) {
  return transactionFailure(400, "invalid_move", std::move(message));
}

// The operation being resolved: its declaration found in the file that
// declares it.
struct Target {
  // Most fields are references, so a Target must not outlive the operation or the lookup result it
  // was made from; resolveOperation holds both until the resolver has returned.
  const ModelerDraftOperation& op;
  const ModelerDraftSourceTarget& source;
  std::string file;
  const ModelerLoadedFile& loaded;
  const sourceSymbolCandidate& declaration;

  // An edit of `file` (the declaration's own unless given) by this
  // operation.
  modelerSourceOperationEdit edit(const lsp::Range& range, std::string text = "", std::string in = "") const {
    modelerSourceOperationEdit e;
    e.operation = op;
    e.source = source;
    e.file = in.empty() ? file : std::move(in);
    e.range = range;
    e.text = std::move(text);
    // This stays the range of the declaration's own name, in its own file, even when the edit
    // itself goes to another one.
    e.name = declaration.symbol.SelectionRange;
    return e;
  }
};

// A metaclass as words: "AttributeUsage" -> "attribute usage".
std::string metaclassWords(std::string_view metaclass) {
  std::string out;
  for (char c : metaclass) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out += ' ';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// Why an owner of metaclass `owner` cannot hold a declaration of metaclass
// `moved`, or nothing when it can. A control node, a relationship or an
// enumeration literal owns nothing a move could bring; an attribute holds
// only attributes (an enumeration also its literals); a port holds no part.
std::optional<std::string> ownerCannotHold(std::string_view owner, std::string_view moved) {
  // The texts returned below are the ends of a sentence: resolveReparent puts them behind "X is a
  // port usage, which".
  static constexpr std::string_view kHoldNothing[] = {
      "ForkNode",   "JoinNode",   "MergeNode",   "DecisionNode", "Import", "Alias", "Dependency", "TransitionUsage",
      "SuccessionAsUsage", "BindingConnectorAsUsage", "EnumerationUsage"};
  for (std::string_view kind : kHoldNothing) {
    if (owner == kind) return std::string("holds no declarations");
  }
  if (owner == "AttributeUsage" || owner == "AttributeDefinition" || owner == "EnumerationDefinition") {
    // Nothing but attribute usages gets into an attribute; an enumeration definition takes its
    // literals as well.
    if (moved == "AttributeUsage" || (owner == "EnumerationDefinition" && moved == "EnumerationUsage")) {
      return std::nullopt;
    }
    return std::string("holds only attributes");
  }
  if ((owner == "PortUsage" || owner == "PortDefinition") && moved == "PartUsage") {
    return std::string("holds no parts");
  }
  // A metaclass that is not named above may hold anything, so a further restriction has to be
  // added here to take effect.
  return std::nullopt;
}

// The first refusal of a package several files open, for `change`.
Refusal refuseReopenedPackage(ModelerResolution& r, const Target& t, ModelerPackageChange change,
                              std::string_view newOwner = "") {
  // Asks under both spellings of the name, the path found in the file and the qualified name the
  // draft gave, since the two can differ.
  ModelerPackageOpening opening = r.packageOpening({joinPath(t.declaration.path), t.source.fqn});
  // With a single file the declaration at hand is the whole package, and the change can go ahead.
  if (opening.files.size() <= 1) return std::nullopt;
  return modelerPackageChangeRefusal(change, t.source.name, newOwner, opening.files, opening.entryPackage);
}

// Handles two requests under one type: with a specialization given just that supertype is taken
// off, otherwise the whole declaration goes.
Refusal resolveDelete(ModelerResolution& r, const Target& t) {
  const std::string supertype(platform::trimSpace(t.source.specialization));
  if (!supertype.empty()) {
    // Only the supertype leaves the head; the declaration stays, so
    // nothing is removed from the model.
    modelerSourceOperationEdit e = t.edit(t.declaration.symbol.Range);
    e.despecialize = supertype;
    r.operationEdits.push_back(std::move(e));
    return std::nullopt;
  }
  // Stands behind the supertype case on purpose: the check concerns a declaration that goes away,
  // and there it stays.
  if (auto refused = refuseReopenedPackage(r, t, ModelerPackageChange::Delete)) return refused;
  // Widened to whole lines, so that no indentation or empty line stays where the declaration
  // stood. The removal recorded below uses these same lines, and edit and removal have to agree.
  const lsp::Range lines = wholeLineDeleteRange(t.loaded.bytes, t.declaration.symbol.Range);
  r.operationEdits.push_back(t.edit(lines));
  // Covers the names declared inside as well, because they vanish with the declaration and
  // references to them would be stranded too. The first name is the one a refusal message shows.
  modelerRemoval removal{t.file, modelerDeclaredNamesUnder(t.declaration.symbol), lines.Start.Line,
                         lastRemovedLine(lines)};
  removal.namedAt = modelerNamePositionsUnder(t.declaration.symbol);
  r.removals.push_back(std::move(removal));
  return std::nullopt;
}

// A rename touches three things: the stored identity, the declaring file and the references in
// other files. It records no removal, because what refers to the old name is rewritten with it.
Refusal resolveRename(ModelerResolution& r, const Target& t) {
  const std::string newName = modelerProperty(t.op.properties, "name");
  if (newName.empty()) {
    return transactionFailure(400, "invalid_name", std::string("a persisted rename needs a non-empty name"));
  }
  // A second, separate lookup that serves the identity alone. When it finds nothing the identity
  // is left as it was and the text is renamed all the same.
  if (auto lenient = findSourceSymbolCandidate(symbolsOf(t.loaded), t.source.fqn, t.source.name, t.loaded.bytes)) {
    r.identity = renameIdentityHalf(r.project, t.file, newName, *lenient);
  }
  for (const lsp::TextEdit& e : renameEditsInFile(r.ctx, &r.analyzer, t.file, t.loaded.bytes,
                                                  t.declaration.symbol.SelectionRange, newName)) {
    r.operationEdits.push_back(t.edit(e.Range, e.NewText));
  }
  // Reads through the resolution's own loader, so the search for references sees the same bytes as
  // the other steps, and a file that fails to load comes back as this operation's refusal.
  ModelerFileLoader loader = [&r](const std::string& path) -> std::expected<std::string, SourceTransactionFailure> {
    auto loaded = r.load(path);
    if (!loaded) return std::unexpected(loaded.error());
    return (*loaded)->bytes;
  };
  auto references = modelerCrossFileReferenceEdits(r.ctx, &r.analyzer, r.project, t.file, t.source.fqn,
                                                   t.source.name, newName, loader);
  if (!references) return references.error();
  // These edits lie in other files, so each carries its file along; without it Target::edit would
  // apply the range to the declaring file.
  for (const modelerReferenceEdit& ref : *references) r.operationEdits.push_back(t.edit(ref.range, ref.text, ref.file));
  // Counted after the last step that can fail, so a refused rename is not included.
  ++r.renamesAndMoves;
  return std::nullopt;
}

// The package check comes first, as for a delete: with the package open in several files,
// unwrapping this one declaration would leave the others standing.
Refusal resolveDissolve(ModelerResolution& r, const Target& t) {
  if (auto refused = refuseReopenedPackage(r, t, ModelerPackageChange::Dissolve)) return refused;
  // The contents stay in the model, so no removal is recorded; they take
  // the declaration's place in its owner, and their identities follow.
  modelerSourceOperationEdit e = t.edit(t.declaration.symbol.Range);
  e.dissolve = true;
  r.operationEdits.push_back(std::move(e));
  r.identity = dissolveIdentityHalf(r.project, t.file, t.declaration);
  ++r.renamesAndMoves;
  return std::nullopt;
}

// Moves a declaration into the body of another, in the same file or a different one. All refusals
// come before identity, moves and removals are touched, so a refused move leaves none of them half
// recorded.
Refusal resolveReparent(ModelerResolution& r, const Target& t) {
  const std::string& name = t.source.name;
  auto owner = r.owner(t.op.ownerId);
  if (!owner) return owner.error();
  // The lookup has two layers: the test above catches a lookup that failed, this one a lookup that
  // worked but found no declaration to write into.
  if (!*owner) {
    const std::string simple = modelerSimpleName(t.op.ownerId);
    return transactionFailure(
        404, "declaration_not_addressable",
        platform::format("%sKavor cannot move %s into %s: nothing in this model declares %s in a form this version "
                         "can write into. Nothing was written: press Ctrl+Z to take this change back.",
                         kModelerRefusalPrefix, name, simple, simple));
  }
  const ModelerOwner& into = **owner;
  // The owner may stand in another file, and its positions can be turned into offsets just against
  // that file's own bytes.
  auto ownerFile = r.load(into.file);
  if (!ownerFile) return ownerFile.error();
  const std::string& ownerName = into.candidate.symbol.Name;
  if (auto refused = refuseReopenedPackage(r, t, ModelerPackageChange::Reparent, ownerName)) return refused;

  const lsp::Range& d = t.declaration.symbol.Range;
  const lsp::Range& o = into.candidate.symbol.Range;
  // Positions become byte offsets so that the two declarations can be compared as plain numbers. A
  // position that cannot be converted refuses the move.
  auto start = lspPositionOffset(t.loaded.bytes, {d.Start.Line, d.Start.Character});
  if (!start) return transactionFailure(400, "invalid_owner", start.error());
  auto end = lspPositionOffset(t.loaded.bytes, {d.End.Line, d.End.Character});
  if (!end) return transactionFailure(400, "invalid_owner", end.error());
  auto ownerStart = lspPositionOffset((*ownerFile)->bytes, {o.Start.Line, o.Start.Character});
  if (!ownerStart) return transactionFailure(400, "invalid_owner", ownerStart.error());

  // Offsets are comparable within one file alone, hence the path test. The range is half open: for
  // a declaration from 100 to 200, an owner starting at 100 is the declaration itself and one at
  // 150 lies inside it, so both are refused, while one at 200 merely follows it.
  if (samePath(into.file, t.file) && *start <= *ownerStart && *ownerStart < *end) {
    return invalidMove(platform::format(
        "%s%s cannot go inside %s, because %s is part of %s. Nothing was written, and the box keeps the place you "
        "dropped it at on the diagram.",
        kModelerRefusalPrefix, name, ownerName, ownerName, name));
  }
  const std::vector<std::string>& path = t.declaration.path;
  // Compares the path without its last name to the owner's: Car::engine dropped on Car gives Car
  // on both sides and is refused. A top-level declaration has no owner in its path, so it skips
  // the test.
  if (path.size() > 1 && joinPath(path.begin(), path.end() - 1) == joinPath(into.candidate.path)) {
    return invalidMove(platform::format(
        "%s%s is already inside %s, so there is nothing to move. Your .sysml model is unchanged, and your rendering "
        "saves on its own.",
        kModelerRefusalPrefix, name, ownerName));
  }
  // The symbol's Detail carries the metaclass here, which is what the rules in ownerCannotHold are
  // written against.
  if (auto why = ownerCannotHold(into.candidate.symbol.Detail, t.declaration.symbol.Detail)) {
    const std::string kind = metaclassWords(into.candidate.symbol.Detail);
    // Picks the article from the first letter: an attribute usage, a port usage. The test for an
    // empty kind has to come first, because front() needs a character.
    const bool vowel = !kind.empty() && std::string_view("aeiou").find(kind.front()) != std::string_view::npos;
    return transactionFailure(
        400, "invalid_owner",
        platform::format("%s%s cannot go inside %s: %s is %s %s, which %s. Nothing was written, and the box keeps the "
                         "place you dropped it at on the diagram.",
                         kModelerRefusalPrefix, name, ownerName, ownerName, vowel ? "an" : "a", kind, *why));
  }
  r.identity = reparentIdentityHalf(r.project, t.file, into.candidate.path, t.declaration);
  // The move keeps both ranges: the exact one of the declaration and the whole lines to be lifted
  // out. As for a delete, the removal below is given the whole lines.
  const lsp::Range lift = wholeLineDeleteRange(t.loaded.bytes, d);
  r.moves.push_back({d, lift, o, t.file, into.file, "the move of " + name + " into " + ownerName});
  // What names the declaration from outside its new owner would name
  // nothing after the move.
  modelerRemoval moved{t.file, modelerDeclaredNamesUnder(t.declaration.symbol), lift.Start.Line,
                       lastRemovedLine(lift)};
  moved.namedAt = modelerNamePositionsUnder(t.declaration.symbol);
  // The flag makes the final pass word its refusal as a move, and the fields after it record where
  // the new owner stands, since the name can still be found from in there.
  moved.move = true;
  moved.intoName = ownerName;
  moved.intoFile = into.file;
  moved.into = o;
  r.removals.push_back(std::move(moved));
  ++r.renamesAndMoves;
  return std::nullopt;
}

// Restates the operation as a drawn relation, so that the serialiser which writes relations can
// produce the new text as well.
Refusal resolveRetarget(ModelerResolution& r, const Target& t) {
  ModelerDraftRelation relation;
  relation.id = t.op.id;
  relation.capabilityId = t.op.capabilityId;
  relation.semanticKind = t.op.capabilityId;
  relation.source = t.op.source;
  relation.target = t.op.target;
  relation.properties = t.op.properties;
  // The first argument is the namespace the old declaration stands in, for instance A::B for
  // A::B::link. The new text goes to the same spot, so its references have to be relative to that
  // place.
  auto text = serializeModelerRelation(modelerDeclaredNamespace(t.source, r.document), relation, r.draft);
  if (!text) return transactionFailure(400, "unsupported_command", text.error());
  // A blank text would replace the old declaration with nothing and so delete it without a word,
  // which is why it is refused.
  if (platform::trimSpace(*text).empty()) {
    return transactionFailure(400, "unsupported_command",
                              std::string("this relation kind cannot be retargeted as a standalone declaration"));
  }
  // The new text takes the old declaration's place exactly.
  r.operationEdits.push_back(t.edit(t.declaration.symbol.Range, *text));
  return std::nullopt;
}

Refusal resolveOperation(ModelerResolution& r, const ModelerDraftOperation& op) {
  // Relies on each operation in sourceOperations having a source target, since it is dereferenced
  // without a test. The result has two layers, like the owner lookup in resolveReparent: a failed
  // lookup, or one that found nothing to address.
  auto found = r.declaration(*op.sourceTarget);
  if (!found) return found.error();
  if (!*found) {
    // Names the file that declares it according to the resolution, and falls back on the one the
    // draft gave when the resolution knows none.
    std::string file = r.declaringFile(op.sourceTarget->fqn);
    if (file.empty()) file = op.sourceTarget->file;
    const ModelerDraftSourceTarget& source = *op.sourceTarget;
    SourceTransactionFailure refused = transactionFailure(
        404, "declaration_not_addressable",
        platform::format("%sKavor cannot %s %s. %s declares it, but not in a form this version can address for "
                         "editing — a connection end is the known case — and Kavor will not guess where it begins and "
                         "ends in your file. Nothing was written: press Ctrl+Z to take this change back, and your "
                         "rendering still saves.",
                         kModelerRefusalPrefix, modelerOperationVerb(op.type), source.name,
                         platform::posix::base(file)));
    // A declared name and a base name only; cut short it would lose its
    // last sentence.
    refused.whole = true;
    return refused;
  }
  const ModelerDeclaration& d = **found;
  // Borrows from the lookup result, which therefore has to stay in scope until the resolver called
  // below returns.
  const Target t{op, d.source, d.file, *d.loaded, d.candidate};
  // The types exclude one another, so the order of these tests does not matter; a type that
  // matches none of them ends in the refusal below.
  if (op.type == "delete") return resolveDelete(r, t);
  if (op.type == "update") return resolveRename(r, t);
  if (op.type == "dissolve") return resolveDissolve(r, t);
  if (op.type == "reparent") return resolveReparent(r, t);
  if (op.type == "retarget-relation") return resolveRetarget(r, t);
  return transactionFailure(400, "unsupported_command",
                            std::string("persisted facts support rename, delete, relation retargeting and moving a "
                                        "declaration into another body, when the LSP exposes a declaration"));
}

}  // namespace

std::optional<SourceTransactionFailure> resolveModelerSourceOperations(ModelerResolution& resolution) {
  for (const ModelerDraftOperation* op : resolution.sourceOperations) {
    // The first refusal ends the run, but what earlier operations recorded stays in the
    // resolution, so a caller should not apply its contents after a refusal.
    if (auto refused = resolveOperation(resolution, *op)) return refused;
  }
  // A reference standing where the change writes afresh (a rename's
  // reference, a retargeted relation) is not left behind. A dissolve and a
  // supertype's removal keep what their range holds, so they rewrite none.
  std::vector<modelerRewrittenSpan> rewritten;
  for (const modelerSourceOperationEdit& e : resolution.operationEdits) {
    if (!e.dissolve && e.despecialize.empty()) rewritten.push_back({e.file, e.range});
  }
  auto stranded = modelerStrandedReferences(resolution.ctx, &resolution.analyzer, resolution.project,
                                            resolution.removals, rewritten);
  if (!stranded) return stranded.error();
  if (stranded->empty()) return std::nullopt;
  std::vector<modelFileReference> places;
  std::vector<SourceReferringLine> lines;
  // Fills two lists from the same references: places feeds the sentence for the user, lines goes
  // out as structured data with the text of each referring line.
  for (const modelerStrandedReference& s : *stranded) {
    places.push_back(s.at);
    lines.push_back({s.at.name, s.at.file, s.at.line, s.text});
  }
  // The first stranded reference decides whether the message speaks of a move or of a delete; its
  // removal field is an index into the resolution's list, so that list must keep its order until
  // here.
  const modelerRemoval& first = resolution.removals[stranded->front().removal];
  std::string message;
  if (first.move) {
    message = refusalForStrandedMove(first.names.empty() ? std::string("this") : first.names.front(), first.intoName,
                                     places);
  } else {
    std::vector<std::string> names;
    // Lists each deleted declaration by its first name, not just the one whose reference came
    // first. Moves are left out, because the sentence is about deleting.
    for (const modelerRemoval& removal : resolution.removals) {
      if (!removal.move && !removal.names.empty()) names.push_back(removal.names.front());
    }
    // One reference from the declaring file is enough to set this for the whole message.
    bool ownFile = std::any_of(stranded->begin(), stranded->end(),
                               [](const modelerStrandedReference& s) { return s.ownFile; });
    message = refusalForStrandedDeclarations(names, places, ownFile);
  }
  SourceTransactionFailure refused = transactionFailure(409, "declaration_referenced", std::move(message));
  refused.references = std::move(lines);
  // It names only declarations and model-relative places, each of which
  // the user needs to finish the change.
  refused.whole = true;
  return refused;
}

}  // namespace kavor::handlers
