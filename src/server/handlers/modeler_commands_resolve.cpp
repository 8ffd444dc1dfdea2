/*
 * Turns one modeler command into a planned change: the target file, the digest of its bytes, a
 * builder for each file to rewrite, a preview and identity hints. resolveModelerCommand fills a
 * ModelerResolution with draft text, insertions, moves and operation edits, then moves them into
 * one shared plan. modelerFileBuild replays that plan over a file's bytes; it runs once here as a
 * trial and again whenever a returned builder is called. The resolution caches each file's bytes
 * and analysis under its path, so that lookups and edits rest on the same reading. The model key
 * path must be set before index lookups, and the target remembered before owner() is asked.
 */
#include "server/handlers/modeler_commands_resolve.h"

#include <algorithm>
#include <chrono>

#include "atomicfile/atomicfile.h"
#include "graph/name_path.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/model_file_lifecycle.h"
#include "server/handlers/modeler_commands_body.h"
#include "server/handlers/modeler_commands_names.h"
#include "server/handlers/modeler_commands_serialise.h"
#include "server/handlers/public_detail.h"

namespace kavor::handlers {

namespace {

// How long the language server may take to analyse one file of a
// resolution.
constexpr std::chrono::seconds kFileAnalysisDeadline{30};

std::unexpected<SourceTransactionFailure> refuse(SourceTransactionFailure f) { return std::unexpected(std::move(f)); }

std::string trimmed(std::string_view text) { return std::string(platform::trimSpace(text)); }

// A failing language server is reported as 502, apart from the 400 and 404 refusals that concern
// the request or the model; the error passes through publicDetail before it reaches the message.
SourceTransactionFailure analysisFailure(const platform::Error& err) {
  return transactionFailure(502, "analysis_failed", "Kavor hit an internal condition: " + publicDetail(err));
}

platform::Result<lsp::AnalysisResult> analyseFile(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                  const std::string& path) {
  auto [bounded, cancel] = platform::withTimeout(ctx, kFileAnalysisDeadline);
  // Runs the cancel function on each way out, so that an analysis that ends early does not leave
  // its 30-second deadline pending.
  platform::ScopeExit cancelAtEnd(cancel);
  return analyzer.AnalyzeFile(bounded, path);
}

// The reference points into `analysis`, so it must not outlive it. An analysis without symbols
// gives a shared static empty list, which stays valid after the return where a local one would
// dangle.
const std::vector<lsp::DocumentSymbol>& symbolsOf(const lsp::AnalysisResult& analysis) {
  static const std::vector<lsp::DocumentSymbol> none;
  return analysis.Symbols ? *analysis.Symbols : none;
}

SourceTransactionFailure notAddressable(std::string message) {
  return transactionFailure(404, "declaration_not_addressable", std::move(message));
}

// Adds `text` to the body of the existing declaration `ownerName` means;
// `unaddressable` is the refusal when nothing declares it writably.
std::optional<SourceTransactionFailure> insertIntoOwner(ModelerResolution& r, std::string_view ownerName,
                                                        std::string text, std::string unaddressable,
                                                        std::string what) {
  // owner() has three outcomes: a failure to pass on, an empty optional when nothing declares the
  // name writably, or the place found. Only the second becomes the caller's own refusal text.
  auto owner = r.owner(ownerName);
  if (!owner) return owner.error();
  if (!*owner) return notAddressable(std::move(unaddressable));
  // The range is recorded, not yet turned into an edit: modelerFileBuild works out the insertion
  // point later from the bytes it is given.
  r.memberInsertions.push_back(
      {(*owner)->file, (*owner)->candidate.symbol.Range, std::move(text), std::move(what)});
  return std::nullopt;
}

// One byte edit of a build, with the change it belongs to.
struct plannedEdit {
  // Half-open byte range in the file's bytes before any edit is applied; equal offsets make a pure
  // insertion.
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
  // Wording for the user, quoted when this edit overlaps another or reaches past the end of the
  // file.
  std::string what;
};

// Line and character to byte offset within `bytes`. A position that does not convert is an error,
// which the callers pass on instead of clamping it.
platform::Result<std::size_t> offsetOf(std::string_view bytes, const lsp::Position& p) {
  return lspPositionOffset(bytes, SourcePosition{p.Line, p.Character});
}

// The bytes of `path` in a build of `file` holding `current`: the file's
// own given bytes, another file's as the resolution read them.
const std::string* bytesIn(const ModelerPlannedChanges& changes, const std::string& file, const std::string& current,
                           const std::string& path) {
  // The file under construction is checked first, because a builder may be called with bytes other
  // than those kept in `contents`, and offsets must fit the bytes being edited. Other files are
  // looked up by exact path, then by samePath for another spelling; nullptr means the resolution
  // never read that file.
  if (path == file || samePath(path, file)) return &current;
  if (auto it = changes.contents.find(path); it != changes.contents.end()) return &it->second;
  for (const auto& [p, bytes] : changes.contents) {
    if (samePath(p, path)) return &bytes;
  }
  return nullptr;
}

// An empty record path matches no file, so a record without a file is left out of each build.
bool inFile(const std::string& recordFile, const std::string& file) {
  return !recordFile.empty() && (recordFile == file || samePath(recordFile, file));
}

// The draft text placed before the subject's closing brace, indented as
// the body's members are; the brace keeps its own indentation after it.
platform::Result<plannedEdit> draftInsertion(std::string_view bytes, const lsp::Range& subject,
                                             std::string_view draftText) {
  auto brace = modelerClosingBrace(bytes, subject);
  if (!brace) return platform::fail(brace.error());
  // The text ends with a line feed and the brace's own indentation because the edit may replace
  // the spaces in front of the brace; without them the brace would follow the last member
  // directly.
  std::string text = modelerIndentBlock(draftText, modelerBodyIndent(bytes, brace->offset, brace->indent));
  text += '\n';
  text += brace->indent;
  std::size_t start = brace->offset;
  while (start > 0 && (bytes[start - 1] == ' ' || bytes[start - 1] == '\t')) --start;
  // Only a brace alone on its line gives up its leading blanks. With a line feed at 17, two spaces
  // and the brace at 20, the edit covers [18, 20). With `{ }` at 10 to 12, the walk back stops at
  // 11 behind the opening brace, so the start returns to 12 and the space is kept.
  if (start != 0 && bytes[start - 1] != '\n') start = brace->offset;
  return plannedEdit{start, brace->offset, std::move(text), "what you created on this diagram"};
}

// Whether an existing declaration of this qualified name is a definition,
// which no feature chain may pass through.
std::expected<bool, SourceTransactionFailure> declaredDefinition(ModelerResolution& r, const std::string& name) {
  auto found = r.owner(name);
  if (!found) return std::unexpected(found.error());
  // The test reads the end of the symbol's detail text. A name that nothing declares counts as no
  // definition, so elements that exist only in the draft pass.
  return *found && platform::trimSpace((*found)->candidate.symbol.Detail).ends_with("Definition");
}

// Each drawn connector goes into the nearest declaration holding both of
// its ends, as feature chains from it: the subject's are in the drawn text
// already; one under another owner is written into that owner, or into the
// nearest declaration above it this model has. Refused when none holds
// both ends, or when a chain would start at a definition.
std::optional<SourceTransactionFailure> placeConnectors(ModelerResolution& r) {
  const std::string subject = plainQualifiedName(r.document.scope.subjectFqn);
  for (const ModelerDraftRelation& relation : r.document.relations) {
    if (!modelerConnectorCapability(relation.capabilityId)) continue;
    std::optional<std::vector<std::string>> owner = modelerConnectorOwner(relation, r.draft);
    // A relation for which no owner can be worked out is passed over here, without a refusal.
    if (!owner) continue;
    // Taken before the walk below, since that walk can also arrive at the subject from an owner
    // beneath it, and such a connector still has to be written.
    const bool drawnInSubject = graph::joinNames(*owner) == subject;
    std::vector<std::string> names = *owner;
    std::optional<ModelerOwner> holder;
    // Climbs from the innermost owner outwards and stops at the first declared one or at the
    // subject. For owner P::A::b it asks for P::A::b, P::A and then P. Stopping at the subject
    // leaves `holder` empty; running out of names means that no declaration can hold both ends.
    while (!names.empty() && graph::joinNames(names) != subject) {
      auto found = r.owner(graph::joinNames(names));
      if (!found) return found.error();
      if (*found) {
        holder = std::move(**found);
        break;
      }
      names.pop_back();
    }
    if (names.empty()) {
      return transactionFailure(400, "unsupported_command", modelerConnectorWithoutOwner(relation, r.draft));
    }
    const std::string ns = graph::joinNames(names);
    for (const ModelerDraftEndpoint* end : {&relation.source, &relation.target}) {
      std::optional<ModelerConnectorEndPath> path = modelerConnectorEndPath(end->elementId, end->featureId, r.draft);
      // An end no deeper than the holder has no step below it to check, and skipping it keeps the
      // index `names.size()` inside the path. With holder P::A and end P::A::b::c, the index is 2
      // and the name checked is P::A::b, the first link of the chain.
      if (!path || path->names.size() <= names.size()) continue;
      const std::string first = ns + "::" + path->names[names.size()];
      auto definition = declaredDefinition(r, first);
      if (!definition) return definition.error();
      if (*definition) {
        return transactionFailure(
            400, "unsupported_command",
            modelerConnectorRefusal(
                relation, r.draft,
                platform::format("the nearest declaration holding both ends is %s, and from it the end starts at %s, "
                                 "which is a definition; a connection joins features, so a chain cannot pass through "
                                 "a definition. Draw it inside %s, between the usages that hold the ends.",
                                 names.back(), path->names[names.size()], path->names[names.size()])));
      }
    }
    // Comes after the check of both ends, so that a connector inside the subject is refused for a
    // definition too; only the writing is skipped for it.
    if (drawnInSubject) continue;
    auto text = serializeModelerRelation(ns, relation, r.draft);
    if (!text) return transactionFailure(400, "unsupported_command", text.error());
    // No holder at this point means that the walk ended at the subject, so the connector joins the
    // draft text that goes into the subject's body.
    if (!holder) {
      r.draftText += (r.draftText.empty() ? "" : "\n") + *text;
      continue;
    }
    const std::string simple = modelerSimpleName(ns);
    r.memberInsertions.push_back({holder->file, holder->candidate.symbol.Range, std::move(*text),
                                  "the " + relation.capabilityId + " you drew inside " + simple});
  }
  return std::nullopt;
}

}  // namespace

// The verb for an operation in messages, joined with the declaration's name as in "rename Wheel".
// A type not listed here reads as "edit".
std::string_view modelerOperationVerb(std::string_view type) {
  if (type == "delete") return "delete";
  if (type == "update") return "rename";
  if (type == "dissolve") return "dissolve";
  if (type == "reparent") return "move";
  if (type == "retarget-relation") return "move the relation on";
  return "edit";
}

// The name and the owner are left out when empty, so a reader has to treat both keys as optional;
// the other two are always present.
platform::Json toJSON(const ModelerIdentityHint& hint) {
  platform::Json j = platform::Json::object();
  j["clientId"] = hint.clientId;
  j["semanticKind"] = hint.semanticKind;
  if (!hint.name.empty()) j["name"] = hint.name;
  if (!hint.ownerId.empty()) j["ownerId"] = hint.ownerId;
  return j;
}

// Elements come first and relations after them, each in document order. An element's owner is its
// draft id when it has one, otherwise the qualified name of an existing owner; a relation carries
// no owner.
std::vector<ModelerIdentityHint> modelerIdentityHints(const ModelerDraftDocument& document) {
  std::vector<ModelerIdentityHint> hints;
  hints.reserve(document.elements.size() + document.relations.size());
  for (const ModelerDraftElement& e : document.elements) {
    hints.push_back({e.id, e.semanticKind, modelerProperty(e.properties, "name"),
                     e.ownerId.empty() ? e.ownerFqn : e.ownerId});
  }
  for (const ModelerDraftRelation& r : document.relations) {
    hints.push_back({r.id, r.semanticKind, modelerProperty(r.properties, "name"), ""});
  }
  return hints;
}

ModelerResolution::ModelerResolution(const platform::Context& context, lsp::Analyzer& server, const Project* model,
                                     const ModelerDraftDocument& request)
    : ctx(context), analyzer(server), project(model), document(request), draft(request) {}

// Replaces whatever was held for the path. The outline is dropped with it because writable()
// derives it from the analysis and bytes, and an old outline would give ranges that no longer fit.
void ModelerResolution::remember(const std::string& path, lsp::AnalysisResult analysis, std::string bytes) {
  files_[path] = ModelerLoadedFile{std::move(analysis), std::move(bytes)};
  outlines_.erase(path);
}

// Answers from the cache when it can, so a path is read and analysed at most once after a success.
// A failure is not stored, and a later call tries again. The pointer refers to the cached entry,
// and the key is the exact spelling of the path.
std::expected<const ModelerLoadedFile*, SourceTransactionFailure> ModelerResolution::load(const std::string& path) {
  if (auto it = files_.find(path); it != files_.end()) return &it->second;
  // Read before the analysis, so that the bytes planned on are never newer
  // than what the language server saw.
  auto bytes = atomicfile::ReadFile(path);
  if (!bytes) return refuse(transactionFailure(404, "source_read_failed", bytes.error()));
  auto analysis = analyseFile(ctx, analyzer, path);
  if (!analysis) return refuse(analysisFailure(analysis.error()));
  auto [it, _] = files_.emplace(path, ModelerLoadedFile{std::move(*analysis), std::move(*bytes)});
  return &it->second;
}

// A copy of the bytes read so far. Files loaded after the call are not in it, so it has to be
// taken once the set of files is complete.
std::map<std::string, std::string> ModelerResolution::contents() const {
  std::map<std::string, std::string> out;
  for (const auto& [path, file] : files_) out.emplace(path, file.bytes);
  return out;
}

// The absolute path of the file the model index names for a declaration, or an empty string. It
// needs modelKeyPath, which selects the model to read.
std::string ModelerResolution::declaringFile(std::string_view name) {
  // The index is read at the first question and kept. When it cannot be read, an empty one is kept
  // in its place, so later questions find nothing instead of reading again.
  if (!declared_) declared_ = modelerDeclaredFiles(project, modelKeyPath).value_or(ModelerDeclaredFiles{});
  std::string file = modelerDeclaringFile(*declared_, plainQualifiedName(name));
  if (file.empty()) return "";
  std::string resolved;
  // A returned value is a refusal here. A file that may not be edited is treated as if the index
  // had named none, which lets the caller go on to its other candidates.
  if (resolveEditableSourcePath(project, file, true, resolved)) return "";
  return resolved;
}

// Finds a declaration in one loaded file. With a qualified name, the simple name is ignored and
// the whole path has to match; the simple name helps only when the qualified one is blank.
std::optional<sourceSymbolCandidate> ModelerResolution::writable(const std::string& path, const ModelerLoadedFile& file,
                                                                std::string_view qualifiedName,
                                                                std::string_view simpleName) {
  if (platform::trimSpace(qualifiedName).empty()) {
    return findWritableSourceSymbolCandidate(symbolsOf(file.analysis), qualifiedName, simpleName, file.bytes);
  }
  auto it = outlines_.find(path);
  // The outline is built once for each path, since one command may ask for many owners in the same
  // file; remember() removes it when the file's content is replaced.
  if (it == outlines_.end()) {
    it = outlines_.emplace(path, sourceSymbolCandidates(symbolsOf(file.analysis), file.bytes)).first;
  }
  return matchQualifiedSymbolPath(it->second, splitFQN(qualifiedName));
}

std::expected<std::optional<ModelerOwner>, SourceTransactionFailure> ModelerResolution::owner(std::string_view written) {
  const std::string name = plainQualifiedName(written);
  // The target is searched first and only from the cache. If it had not been remembered, it would
  // be skipped here and again below, where `tried` already lists it.
  if (auto it = files_.find(targetPath); it != files_.end()) {
    if (auto found = writable(targetPath, it->second, name, "")) {
      return ModelerOwner{targetPath, std::move(*found)};
    }
  }
  // The file the model index says declares it, then, for a package, every
  // file that opens it: a package written only in another file is found
  // there.
  std::vector<std::string> files;
  if (std::string declared = declaringFile(name); !declared.empty()) files.push_back(std::move(declared));
  for (const std::string& opening : packageOpening({name}).files) {
    std::string resolved;
    if (!resolveEditableSourcePath(project, opening, true, resolved)) files.push_back(std::move(resolved));
  }
  std::vector<std::string> tried{targetPath};
  for (const std::string& file : files) {
    // The index and the package list can name the same file, also under different spellings;
    // samePath keeps it from being loaded and searched twice.
    if (std::any_of(tried.begin(), tried.end(), [&](const std::string& t) { return samePath(t, file); })) continue;
    tried.push_back(file);
    auto loaded = load(file);
    // A candidate that cannot be read or analysed ends the search with its failure. Going on could
    // report the owner as undeclared when it stands in that very file.
    if (!loaded) return refuse(loaded.error());
    if (auto found = writable(file, **loaded, name, "")) {
      return ModelerOwner{file, std::move(*found)};
    }
  }
  return std::nullopt;
}

// Locates the existing declaration an operation aims at. A refusal to edit the requested file
// comes back at once; an empty optional means that neither candidate file declares it.
std::expected<std::optional<ModelerDeclaration>, SourceTransactionFailure> ModelerResolution::declaration(
    const ModelerDraftSourceTarget& target) {
  ModelerDeclaration out;
  out.source = target;
  if (!platform::trimSpace(target.fqn).empty()) out.source.fqn = plainQualifiedName(target.fqn);
  std::string requested;
  if (auto refused = resolveEditableSourcePath(project, target.file, true, requested)) return refuse(*refused);
  // The front end may have seen the declaration in a file that only
  // reopens its package; the change goes where it is declared. The model
  // index is a light reading of the text, so when the file it names does
  // not declare the element, the file the front end saw it in is asked.
  std::vector<std::string> files;
  if (std::string declared = declaringFile(out.source.fqn); !declared.empty()) files.push_back(std::move(declared));
  // The requested file comes second, or first when the index named none, and is not added again
  // when the index named that same file.
  if (files.empty() || !samePath(files.front(), requested)) files.push_back(requested);
  for (const std::string& file : files) {
    auto loaded = load(file);
    if (!loaded) return refuse(loaded.error());
    if (auto found = writable(file, **loaded, out.source.fqn, out.source.name)) {
      out.file = file;
      // A pointer into the resolution's cache, not a copy, so the result must not be used after
      // the resolution is gone.
      out.loaded = *loaded;
      out.candidate = std::move(*found);
      return out;
    }
  }
  out.file = files.front();
  return std::optional<ModelerDeclaration>();
}

// Answers for the first name in the list that some file opens, so callers put the preferred name
// first. Blank names are passed over, and no match gives an empty result.
ModelerPackageOpening ModelerResolution::packageOpening(const std::vector<std::string>& names) {
  // A flag of its own is needed because `packages_` is also empty after a failed read; testing
  // that alone would repeat the reading at each call.
  if (!packagesRead_) {
    packages_ = modelerPackageOpenFiles(project, modelKeyPath);
    packagesRead_ = true;
  }
  if (!packages_) return {};
  for (const std::string& raw : names) {
    std::string name = trimmed(raw);
    if (name.empty()) continue;
    if (auto it = packages_->files.find(name); it != packages_->files.end()) {
      return ModelerPackageOpening{it->second, name == packages_->entryPackage};
    }
  }
  return {};
}

// Works out every edit against the unchanged `current` bytes first and applies them afterwards
// from the end of the file to its start. The first edit that cannot be worked out fails the whole
// build, so no partly changed text is returned.
platform::Result<std::string> modelerFileBuild(const ModelerPlannedChanges& changes, const std::string& file,
                                               const std::string& current) {
  const std::string& bytes = current;
  std::vector<plannedEdit> edits;

  for (const modelerReparentMove& move : changes.moves) {
    const std::string* liftBytes = bytesIn(changes, file, current, move.liftFile);
    if (liftBytes == nullptr) {
      return platform::fail(platform::format("%s was not read while this change was worked out",
                                             platform::posix::base(move.liftFile)));
    }
    // The text is lifted out before it is known which end of the move lies in this file. A move
    // within one file passes both tests below and yields an insertion and a removal; a move
    // between files yields one of them in each build.
    auto lifted = modelerLiftedDeclaration(*liftBytes, move.declaration);
    if (!lifted) return platform::fail(lifted.error());
    if (inFile(move.insertFile, file)) {
      auto edit = modelerMemberEdit(bytes, move.destination, *lifted);
      if (!edit) return platform::fail(edit.error());
      edits.push_back({edit->start, edit->end, std::move(edit->text), move.what});
    }
    if (inFile(move.liftFile, file)) {
      auto start = offsetOf(bytes, move.lift.Start);
      if (!start) return platform::fail(start.error());
      auto end = offsetOf(bytes, move.lift.End);
      if (!end) return platform::fail(end.error());
      edits.push_back({*start, *end, "", move.what});
    }
  }

  for (const modelerMemberInsertion& insertion : changes.memberInsertions) {
    if (!inFile(insertion.file, file)) continue;
    auto edit = modelerMemberEdit(bytes, insertion.range, insertion.text);
    if (!edit) return platform::fail(edit.error());
    edits.push_back({edit->start, edit->end, std::move(edit->text), insertion.what});
  }

  for (const modelerHeadInsertion& insertion : changes.headInsertions) {
    if (!inFile(insertion.file, file)) continue;
    auto edit = modelerSpecializationEdit(bytes, insertion.declaration, insertion.supertype, insertion.name);
    if (!edit) return platform::fail(edit.error());
    // The supertype already stands in the declaration's head, so nothing is added and the request
    // counts as fulfilled.
    if (edit->alreadyNamed) continue;
    edits.push_back({edit->edit.start, edit->edit.end, std::move(edit->edit.text), insertion.what});
  }

  if (inFile(changes.targetPath, file) && !changes.draftText.empty()) {
    if (!changes.subject) return platform::fail("the diagram's subject was not found in this file");
    auto edit = draftInsertion(bytes, *changes.subject, changes.draftText);
    if (!edit) return platform::fail(edit.error());
    edits.push_back(std::move(*edit));
  }

  for (const modelerSourceOperationEdit& op : changes.operationEdits) {
    if (!inFile(op.file, file)) continue;
    const std::string& name = op.source.name;
    // Removing a specialization touches only part of the head. It leaves the loop early because
    // the code below would replace the declaration's entire range.
    if (!op.despecialize.empty()) {
      auto removal = modelerRemoveSpecializationEdit(bytes, op.range, op.despecialize, op.name);
      if (!removal) return platform::fail(removal.error());
      if (!removal->found) {
        return platform::fail(platform::format(
            "%s no longer specializes %s in %s, so there is nothing to remove — reopen the diagram to see what the "
            "file says",
            name, op.despecialize, platform::posix::base(file)));
      }
      edits.push_back({removal->edit.start, removal->edit.end, std::move(removal->edit.text),
                       "the subclassification of " + name + " by " + op.despecialize});
      continue;
    }
    auto start = offsetOf(bytes, op.range.Start);
    if (!start) return platform::fail(start.error());
    auto end = offsetOf(bytes, op.range.End);
    if (!end) return platform::fail(end.error());
    std::string text = op.text;
    // Dissolving replaces the declaration with its own body, taken from the bytes at build time;
    // `op.text` is not used then.
    if (op.dissolve) {
      auto body = modelerDissolvedBody(bytes, op.range);
      if (!body) return platform::fail(body.error());
      text = std::move(*body);
    }
    edits.push_back({*start, *end, std::move(text), std::string(modelerOperationVerb(op.operation.type)) + " " + name});
  }

  // Later offsets come first, so a replacement never shifts an edit still to come. At equal starts
  // the longer range leads: [10, 20) followed by an insertion at 10 passes the bound check, while
  // the other order would set the bound to 10 and refuse the end at 20.
  std::stable_sort(edits.begin(), edits.end(), [](const plannedEdit& a, const plannedEdit& b) {
    if (a.start != b.start) return a.start > b.start;
    return a.end > b.end;
  });

  std::string out = bytes;
  // The start of the edit applied last, which the next one may touch but not cross. One past the
  // size lets the first edit reach the very end.
  std::size_t bound = bytes.size() + 1;
  const plannedEdit* last = nullptr;
  for (const plannedEdit& edit : edits) {
    // The same range with the same text directly after its twin is applied once, as when two
    // operations ask for the same removal. The same range with different text goes on to the bound
    // check.
    if (last != nullptr && edit.start == last->start && edit.end == last->end && edit.text == last->text) continue;
    if (edit.start > edit.end || edit.end > bytes.size()) {
      return platform::fail(platform::format("%s reaches past the end of %s", edit.what, platform::posix::base(file)));
    }
    // After an edit at [30, 40) the bound is 30: [20, 30) only touches it and is applied, while
    // [20, 35) is refused with both descriptions in the error.
    if (edit.end > bound) {
      return platform::fail(overlappingSourceEditsError(last != nullptr ? last->what : "", edit.what,
                                                        platform::posix::base(file)));
    }
    out.replace(edit.start, edit.end - edit.start, edit.text);
    bound = edit.start;
    last = &edit;
  }
  return out;
}

// A requested id is used as given, apart from outer blanks. Otherwise the id comes from the
// target's digest and the encoded document, so repeating the same request on unchanged bytes gives
// the same id and a changed file gives another.
std::string modelerOperationID(std::string_view requested, std::string_view targetDigest,
                               const ModelerDraftDocument& document) {
  std::string id = trimmed(requested);
  if (!id.empty()) return id;
  std::string material(targetDigest);
  material += encodeModelerDraftDocument(document);
  return "modeler-" + sourceDigest(material).substr(0, 16);
}

std::expected<resolvedModelerCommand, SourceTransactionFailure> resolveModelerCommand(
    const platform::Context& ctx, lsp::Analyzer& analyzer, const Project* project,
    const ModelerCommandRequest& request, const ModelerSourceOperationStep& operations) {
  const ModelerDraftDocument& document = request.document;
  ModelerResolution r(ctx, analyzer, project, document);
  const ModelerDraftIndex& draft = r.draft;

  if (modelerUnwritableName(document)) {
    return refuse(transactionFailure(
        400, "invalid_name",
        std::string("a name cannot hold control characters (such as a line break, a tab or NUL). Nothing was "
                    "written: enter the name again without them.")));
  }
  // Fills modelKeyPath, which the index and package lookups depend on, so no owner may be looked
  // up before this line.
  if (auto refused = resolveEditableSourcePath(project, document.scope.modelKey, true, r.modelKeyPath)) {
    return refuse(*refused);
  }

  auto serialised = serializeModelerDraft(draft);
  // Keeps pointers into the request's document rather than copies. Operations without a source
  // target are not collected here.
  for (const ModelerDraftOperation& op : document.operations) {
    if (op.sourceTarget) r.sourceOperations.push_back(&op);
  }
  if (!serialised) {
    // An operation on an existing declaration still stands on its own.
    if (r.sourceOperations.empty()) return refuse(transactionFailure(400, "unsupported_command", serialised.error()));
  } else {
    r.draftText = std::move(*serialised);
  }

  // The choice of file depends on whether there is draft text, so serialising has to come first.
  // This is the file whose digest guards the command and whose builder is not a companion.
  r.targetPath = modelerWriteFile(project, r.modelKeyPath, !r.draftText.empty(), draft);
  auto analysis = analyseFile(ctx, analyzer, r.targetPath);
  if (!analysis) return refuse(analysisFailure(analysis.error()));

  // Only draft text needs the subject, because it goes before the subject's closing brace. A
  // command made of source operations alone may go on without it.
  if (auto subject = findSourceSymbolCandidate(symbolsOf(*analysis), document.scope.subjectFqn, "")) {
    r.subject = std::move(subject->symbol);
  } else if (!r.draftText.empty()) {
    const std::string file = platform::posix::base(r.targetPath);
    return refuse(transactionFailure(
        404, "source_not_found",
        platform::format("%sKavor writes what you created into %s, and %s does not declare it. This save rewrites %s "
                         "because that is the file declaring what you drew on. Nothing was written.",
                         kModelerRefusalPrefix, modelerSimpleName(document.scope.subjectFqn), file, file)));
  }

  auto targetBytes = atomicfile::ReadFile(r.targetPath);
  if (!targetBytes) return refuse(transactionFailure(404, "source_read_failed", targetBytes.error()));
  // Taken before the bytes are moved into the cache on the next statement, so that digest and
  // planned offsets describe the same content.
  const std::string targetDigest = sourceDigest(*targetBytes);
  r.remember(r.targetPath, std::move(*analysis), std::move(*targetBytes));

  // The step is optional. It runs once the target is cached, so its lookups find the target
  // without a second analysis, and before the connectors and insertions are planned.
  if (operations) {
    if (auto refused = operations(r)) return refuse(*refused);
  }

  if (auto refused = placeConnectors(r)) return refuse(*refused);

  // Drawn relations written into the body of an existing source.
  for (const ModelerDraftRelation& relation : document.relations) {
    // A source that is a draft element is not yet in any file, so there is no body to write into;
    // the relation is left to the draft text.
    if (!modelerSourceBodyRelation(relation.capabilityId) || draft.element(relation.source.elementId) != nullptr) {
      continue;
    }
    auto text = modelerSourceBodyDeclaration(relation, draft);
    if (!text) return refuse(transactionFailure(400, "unsupported_command", text.error()));
    const std::string simple = modelerSimpleName(relation.source.elementId);
    if (auto refused = insertIntoOwner(
            r, relation.source.elementId, std::move(*text),
            platform::format("%sKavor cannot write the %s you drew onto %s: nothing in this model declares %s in a "
                             "form this version can write into. Nothing was written.",
                             kModelerRefusalPrefix, relation.capabilityId, simple, simple),
            "the " + relation.capabilityId + " you drew onto " + simple)) {
      return refuse(*refused);
    }
  }

  // Views exposing an existing declaration.
  for (const ModelerDraftRelation& relation : document.relations) {
    if (relation.capabilityId != "view-expose") continue;
    auto text = modelerViewExposeDeclaration(relation, draft);
    if (!text) return refuse(transactionFailure(400, "unsupported_command", text.error()));
    const std::string simple = modelerSimpleName(relation.source.elementId);
    if (auto refused = insertIntoOwner(
            r, relation.source.elementId, std::move(*text),
            platform::format("%sKavor cannot add anything to %s: nothing in this model declares it in a form this "
                             "version can write into. Nothing was written.",
                             kModelerRefusalPrefix, simple),
            "what you added to " + simple)) {
      return refuse(*refused);
    }
  }

  // Elements drawn inside existing declarations.
  for (const ModelerDraftElement& element : document.elements) {
    const std::string ownerName = modelerPersistedOwner(element, draft);
    // No persisted owner means that the element does not sit inside an existing declaration, and
    // this loop has nothing to insert for it.
    if (ownerName.empty()) continue;
    // A fresh set for each element, so that what one insertion has written does not suppress text
    // in the next.
    ModelerWrittenSet written;
    auto text = serializeModelerElementIn(ownerName, written, element, draft);
    if (!text) return refuse(transactionFailure(400, "unsupported_command", text.error()));
    if (platform::trimSpace(*text).empty()) continue;
    const std::string simple = modelerSimpleName(ownerName);
    if (auto refused = insertIntoOwner(
            r, ownerName, std::move(*text),
            platform::format("%sKavor cannot write what you created inside %s: nothing in this model declares %s in "
                             "a form this version can write into. Nothing was written.",
                             kModelerRefusalPrefix, simple, simple),
            "what you created inside " + simple)) {
      return refuse(*refused);
    }
  }

  // Supertypes drawn onto existing declarations.
  for (const ModelerDraftRelation& relation : document.relations) {
    if (relation.capabilityId != "subclassification" || draft.element(relation.source.elementId) != nullptr) {
      continue;
    }
    const std::string simple = modelerSimpleName(relation.source.elementId);
    auto owner = r.owner(relation.source.elementId);
    if (!owner) return refuse(owner.error());
    if (!*owner) {
      return refuse(notAddressable(platform::format(
          "%sKavor cannot write the subclassification you drew from %s: nothing in this model declares it in a form "
          "this version can write into. Nothing was written.",
          kModelerRefusalPrefix, simple)));
    }
    std::string ns = trimmed(relation.source.elementId);
    // The supertype is named as seen from the namespace around the declaration: for P::Q::Car that
    // is P::Q. A source without a qualifier falls back to the diagram's subject.
    if (std::size_t at = ns.rfind("::"); at != std::string::npos) {
      ns = ns.substr(0, at);
    } else {
      ns = trimmed(document.scope.subjectFqn);
    }
    std::string supertype = modelerSourceName(relation.target.elementId, relation.target.featureId, ns, draft);
    r.headInsertions.push_back({(*owner)->file, (*owner)->candidate.symbol.Range,
                                (*owner)->candidate.symbol.SelectionRange, std::move(supertype),
                                "the subclassification you drew from " + simple});
  }

  // Checked after all the planning steps, since each may turn out to add nothing. Without it, a
  // command would go on to rewrite the target with identical bytes.
  if (r.draftText.empty() && r.operationEdits.empty() && r.memberInsertions.empty() && r.headInsertions.empty() &&
      r.moves.empty()) {
    return refuse(transactionFailure(400, "no_model_change",
                                     std::string("There are no model changes to save — everything staged here was "
                                                 "undone or removed again. Your .sysml model is unchanged, and your "
                                                 "rendering saves on its own.")));
  }

  // The files the change rewrites, the target first.
  std::vector<std::string> files{r.targetPath};
  // Keeps the first spelling of each file and drops empty paths. The target stays at index 0,
  // which the companion loop near the end relies on when it starts at 1.
  auto add = [&files](const std::string& file) {
    if (file.empty()) return;
    for (const std::string& f : files) {
      if (samePath(f, file)) return;
    }
    files.push_back(file);
  };
  for (const modelerSourceOperationEdit& e : r.operationEdits) add(e.file);
  for (const modelerMemberInsertion& i : r.memberInsertions) add(i.file);
  for (const modelerHeadInsertion& i : r.headInsertions) add(i.file);
  for (const modelerReparentMove& m : r.moves) {
    add(m.liftFile);
    add(m.insertFile);
  }
  // Every file of the set was read by the step that named it; one that was
  // not is read now, so that its builder has bytes to check against.
  for (const std::string& file : files) {
    auto loaded = r.load(file);
    if (!loaded) return refuse(loaded.error());
  }

  // Shared ownership, because the builders returned to the caller outlive this function and the
  // resolution. All of them read the same plan.
  auto changes = std::make_shared<ModelerPlannedChanges>();
  // Taken after the loads above, so every path in `files` has an entry; the `at` calls below would
  // throw for a missing one.
  changes->contents = r.contents();
  changes->targetPath = r.targetPath;
  changes->draftText = r.draftText;
  if (r.subject) changes->subject = r.subject->Range;
  // The lists are moved out of the resolution, so the code below asks `changes` about them. The
  // draft text was copied instead, as the preview still reads it from `r`.
  changes->moves = std::move(r.moves);
  changes->memberInsertions = std::move(r.memberInsertions);
  changes->headInsertions = std::move(r.headInsertions);
  changes->operationEdits = std::move(r.operationEdits);

  // Drawn text alone is previewed as it is; any other change lists every
  // line it changes, file by file.
  const bool drawnOnly = changes->moves.empty() && changes->memberInsertions.empty() &&
                         changes->headInsertions.empty() && changes->operationEdits.empty();
  const std::optional<std::string> modelRoot =
      project ? locateManifestDir(project->root(), r.targetPath) : std::optional<std::string>();
  std::vector<std::string> changedLines;
  for (const std::string& file : files) {
    const std::string& before = changes->contents.at(file);
    // A trial run over the bytes just read, so overlaps and broken ranges are refused before any
    // builder is handed out. It also runs for drawn text alone, where the result is not needed for
    // the preview.
    auto built = modelerFileBuild(*changes, file, before);
    if (!built) {
      // Overlapping edits get a code of their own, so a client can tell two conflicting operations
      // from a place that could not be edited.
      if (platform::as<overlappingSourceEdits>(built.error()) != nullptr) {
        return refuse(transactionFailure(400, "overlapping_operations", built.error().message()));
      }
      return refuse(transactionFailure(400, "invalid_owner", built.error()));
    }
    if (drawnOnly) continue;
    // Relative to the model's root when one is found, which keeps files of the same name in
    // different folders apart; otherwise the bare file name has to do.
    const std::string label = modelRoot ? modelRelativePath(*modelRoot, file) : platform::posix::base(file);
    std::string lines = modelerChangedLines(label, before, *built);
    if (!lines.empty()) changedLines.push_back(std::move(lines));
  }

  resolvedModelerCommand out;
  out.path = r.targetPath;
  out.expectedSHA256 = targetDigest;
  out.operationID = modelerOperationID(request.operationId, targetDigest, document);
  std::vector<ModelerDraftOperation> sourceOperations;
  for (const ModelerDraftOperation* op : r.sourceOperations) sourceOperations.push_back(*op);
  out.preview = modelerCommandPreview(drawnOnly ? std::string_view(r.draftText) : std::string_view(), sourceOperations);
  for (const std::string& lines : changedLines) out.preview += (out.preview.empty() ? "" : "\n") + lines;
  // Ties the shared plan to one file. The builder works on the bytes passed to it, not on the
  // snapshot, and these have to match the digest returned beside it for the planned positions to
  // fit.
  auto bind = [changes](std::string file) -> SourceBuild {
    return [changes, file = std::move(file)](const std::string& current) {
      return modelerFileBuild(*changes, file, current);
    };
  };
  out.build = bind(r.targetPath);
  // Each remaining file carries the digest of its bytes as planned on, in the role that
  // expectedSHA256 has for the target.
  for (std::size_t i = 1; i < files.size(); ++i) {
    out.companions.push_back(
        sourceCandidateBuilder{files[i], sourceDigest(changes->contents.at(files[i])), bind(files[i])});
  }
  out.identityHints = modelerIdentityHints(document);
  // One identity can describe only one rename or move. With none, or with two or more, the field
  // keeps its default value.
  if (r.renamesAndMoves == 1) out.identity = std::move(r.identity);
  return out;
}

}  // namespace kavor::handlers
