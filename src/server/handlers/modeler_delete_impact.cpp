/*
 * Works out which places of a model would still name a declaration once a delete or move has taken
 * it away, and words the refusals that report them. The two symbol walkers produce names and name
 * positions in the form a removal carries. The search then runs in two passes over the model's
 * files: a language server reference query for each removal, and after it a token search of the
 * other files for deletes. Both passes share one cache of file texts and one set of places already
 * reported, so a place that both find under the same name is listed once, under the removal that
 * reached it first.
 */
#include "server/handlers/modeler_delete_impact.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "platform/file.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/modeler_commands_names.h"
#include "server/handlers/modeler_commands_rename.h"

namespace kavor::handlers {

std::vector<std::string> modelerDeclaredNamesUnder(const lsp::DocumentSymbol& declaration) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  // Held in a std::function because the lambda calls itself. An unnamed or repeated symbol adds
  // nothing, but its children are still walked, so names nested below it are not lost.
  std::function<void(const lsp::DocumentSymbol&)> walk = [&](const lsp::DocumentSymbol& s) {
    std::string name = modelerNameOfToken(s.Name);
    if (!name.empty() && seen.insert(name).second) names.push_back(name);
    if (s.Children) {
      for (const auto& c : *s.Children) walk(c);
    }
  };
  walk(declaration);
  return names;
}

std::vector<lsp::Position> modelerNamePositionsUnder(const lsp::DocumentSymbol& declaration) {
  std::vector<lsp::Position> out;
  std::function<void(const lsp::DocumentSymbol&)> walk = [&](const lsp::DocumentSymbol& s) {
    // Positions are not made unique as the names are: a part with two nested symbols both called x
    // gives two names but three positions, so this list does not run parallel to the list of
    // names.
    if (!modelerNameOfToken(s.Name).empty()) out.push_back(s.SelectionRange.Start);
    if (s.Children) {
      for (const auto& c : *s.Children) walk(c);
    }
  };
  walk(declaration);
  return out;
}

namespace {

// How long the language server may take to say where the removed
// declarations are named.
constexpr std::chrono::seconds kReferenceQueryDeadline{60};

// Strict order: two equal positions are not before each other in either direction, which is what
// lets the containment test below accept shared ends.
bool before(const lsp::Position& a, const lsp::Position& b) {
  return a.Line < b.Line || (a.Line == b.Line && a.Character < b.Character);
}

// Both ends are inclusive. With an outer range 3:0 to 5:1, an inner 5:0 to 5:1 is within it, while
// one ending at 5:2 is not.
bool within(const lsp::Range& outer, const lsp::Range& inner) {
  return !before(inner.Start, outer.Start) && !before(outer.End, inner.End);
}

std::string lineText(std::string_view bytes, std::int64_t line) {
  std::size_t at = 0;
  for (std::int64_t i = 0; i < line; ++i) {
    at = bytes.find('\n', at);
    if (at == std::string_view::npos) return "";
    ++at;
  }
  std::size_t end = bytes.find('\n', at);
  return std::string(platform::trimSpace(bytes.substr(at, end == std::string_view::npos ? end : end - at)));
}

}  // namespace

std::expected<std::vector<modelerStrandedReference>, SourceTransactionFailure> modelerStrandedReferences(
    const platform::Context& ctx, lsp::Analyzer* analyzer, const Project* project,
    const std::vector<modelerRemoval>& removals, const std::vector<modelerRewrittenSpan>& rewritten) {
  std::vector<modelerStrandedReference> out;
  // Without a removal, an analyzer or a project no search runs, and the result is an empty list,
  // not an error.
  if (removals.empty() || !analyzer || !project) return out;
  const std::string& first = removals.front().file;
  // The first removal alone decides which model is searched and which folder paths are relative
  // to, so all removals of one call must belong to the same model.
  std::vector<std::string> files = modelSourceFiles(project, first);
  std::optional<std::string> root = locateManifestDir(project->root(), first);
  // Each file is read and scanned once for the whole search.
  struct scanned {
    std::string bytes;
    sourceTextSpans spans;
  };
  // An unreadable file is kept as an empty optional, so it is not tried again. Map entries stay
  // where they are when others are added, so the pointers handed out below remain valid.
  std::map<std::string, std::optional<scanned>> texts;
  auto textOf = [&](const std::string& path) -> const scanned* {
    auto it = texts.find(path);
    if (it == texts.end()) {
      auto bytes = platform::readModelFile(path);
      std::optional<scanned> s;
      if (bytes) s = scanned{*bytes, sourceTextSpansOf(*bytes)};
      it = texts.emplace(path, std::move(s)).first;
    }
    return it->second ? &*it->second : nullptr;
  };
  auto removedLine = [&](const std::string& path, std::int64_t line) {
    return std::any_of(removals.begin(), removals.end(), [&](const modelerRemoval& r) {
      return samePath(r.file, path) && r.fromLine <= line && line <= r.toLine;
    });
  };
  std::set<std::tuple<std::string, std::string, std::int64_t>> seen;
  // Takes the line zero-based and stores it one-based: 11 is reported as 12, while the text is
  // still fetched with 11. The removal is not part of the key, so a second removal reaching the
  // same name on the same line adds nothing.
  auto add = [&](std::size_t removal, std::string name, const std::string& path, std::int64_t line,
                 std::string_view bytes) {
    modelFileReference ref{std::move(name), root ? modelRelativePath(*root, path) : platform::posix::base(path),
                           line + 1};
    if (!seen.insert({ref.name, ref.file, ref.line}).second) return;
    out.push_back({std::move(ref), lineText(bytes, line), removal, samePath(path, removals[removal].file)});
  };

  // What the language server resolves to a removed declaration, in every
  // file of the model. An answer it cannot give leaves the token search.
  for (std::size_t i = 0; i < removals.size(); ++i) {
    const modelerRemoval& removal = removals[i];
    if (removal.namedAt.empty()) continue;
    // The deadline starts afresh for each removal, and the scope exit releases its context at the
    // end of each round.
    auto [bounded, cancel] = platform::withTimeout(ctx, kReferenceQueryDeadline);
    platform::ScopeExit stop(cancel);
    auto answers = analyzer->References(bounded, files, removal.file, removal.namedAt);
    if (!answers) continue;
    for (const lsp::RenameEdits& answer : *answers) {
      for (const auto& [uri, places] : answer) {
        // Mapping the URI back to the listed path gives later comparisons and the cache one
        // spelling, and drops answers from files outside this model.
        auto file =
            std::find_if(files.begin(), files.end(), [&](const std::string& f) { return sameSourceURI(uri, f); });
        if (file == files.end()) continue;
        const std::string& path = *file;
        const scanned* text = textOf(path);
        if (!text) continue;
        for (const lsp::TextEdit& place : places) {
          const std::int64_t line = place.Range.Start.Line;
          if (removedLine(path, line)) continue;
          if (removal.move && removal.into && samePath(removal.intoFile, path) && within(*removal.into, place.Range)) {
            continue;
          }
          if (std::any_of(rewritten.begin(), rewritten.end(), [&](const modelerRewrittenSpan& span) {
                return samePath(span.file, path) && within(span.range, place.Range);
              })) {
            continue;
          }
          // Cutting the name needs byte offsets, not line and character. A place that does not map
          // onto the text, or whose end comes before its start, is skipped because it gives no
          // usable length.
          auto from = lspPositionOffset(text->bytes, {place.Range.Start.Line, place.Range.Start.Character});
          auto to = lspPositionOffset(text->bytes, {place.Range.End.Line, place.Range.End.Character});
          if (!from || !to || *to < *from) continue;
          std::string name = modelerNameOfToken(std::string_view(text->bytes).substr(*from, *to - *from));
          // A place whose text yields no name is reported under the removal's first name, so that
          // the refusal can still point to it.
          if (name.empty() && !removal.names.empty()) name = removal.names.front();
          add(i, std::move(name), path, line, text->bytes);
        }
      }
    }
  }

  // Where the other files name a deleted name as a token.
  bool deletes = std::any_of(removals.begin(), removals.end(), [](const modelerRemoval& r) { return !r.move; });
  // With a single file there is no other file to search, so neither the analysis nor its failure
  // can hold up the change.
  if (files.size() >= 2 && deletes) {
    auto [bounded, cancel] = platform::withTimeout(ctx, std::chrono::seconds(60));
    platform::ScopeExit stop(cancel);
    auto analysed = analyzer->AnalyzeModel(bounded, files);
    // Unlike a failed reference query, this ends the search with an error: without the
    // declarations of every file, a name also declared elsewhere could not be told from one that
    // is going away.
    if (!analysed) {
      return std::unexpected(transactionFailure(
          502, "analysis_failed",
          std::string("Kavor hit an internal condition: Kavor could not read the rest of the model, so it cannot say "
                      "what this delete would leave naming something that is gone. Nothing was written: press Ctrl+Z "
                      "to take this change back, and try again in a moment.")));
    }
    std::map<std::string, std::vector<std::string>> declaringFiles;
    for (const lsp::FileModel& fm : *analysed) {
      if (!fm.Model || !fm.Model->Elements) continue;
      std::function<void(const lsp::ModelElement&)> walk = [&](const lsp::ModelElement& e) {
        std::string name = modelerNameOfToken(e.Name);
        if (!name.empty()) declaringFiles[name].push_back(fm.Path);
        if (e.Children) {
          for (const auto& c : *e.Children) walk(c);
        }
      };
      for (const auto& e : *fm.Model->Elements) walk(e);
    }
    for (std::size_t i = 0; i < removals.size(); ++i) {
      const modelerRemoval& removal = removals[i];
      if (removal.move) continue;
      for (const std::string& name : removal.names) {
        // If Wheel is deleted from one file and another also declares Wheel, a bare token may mean
        // the remaining one, so the name is not searched for. Places the reference query already
        // found stay in the list.
        auto declared = declaringFiles.find(name);
        if (declared != declaringFiles.end() &&
            std::any_of(declared->second.begin(), declared->second.end(),
                        [&](const std::string& p) { return !samePath(p, removal.file); })) {
          continue;
        }
        for (const std::string& file : files) {
          if (samePath(file, removal.file)) continue;
          const scanned* text = textOf(file);
          if (!text) continue;
          for (std::int64_t line : wholeFileNameLines(text->bytes, name, text->spans)) {
            if (removedLine(file, line - 1)) continue;
            add(i, name, file, line - 1, text->bytes);
          }
        }
      }
    }
  }
  // File, line and name together are unique here, so the order is fully determined and does not
  // depend on the order of the removals.
  std::sort(out.begin(), out.end(), [](const modelerStrandedReference& a, const modelerStrandedReference& b) {
    return std::tie(a.at.file, a.at.line, a.at.name) < std::tie(b.at.file, b.at.line, b.at.name);
  });
  return out;
}

std::string refusalForStrandedDeclarations(const std::vector<std::string>& names,
                                           const std::vector<modelFileReference>& references, bool ownFile) {
  // Three names read as "Wheel and 2 other declaration(s)", one name stands alone, and an empty
  // list becomes "this".
  std::string subject = names.empty()       ? std::string("this")
                        : names.size() == 1 ? names.front()
                                            : platform::format("%s and %d other declaration(s)", names.front(),
                                                               names.size() - 1);
  return "Unsupported, not a tool failure: Delete or repoint " + firstReferencesText(references) +
         " to finish this — Kavor cannot delete " + subject +
         (ownFile ? " while this model still names it, and the bundled SysML parser reads the leftover reference as "
                    "no more than a warning, so nothing downstream would catch it."
                  : " while another file of this model still names it, and the bundled SysML parser reads the leftover "
                    "reference without complaint, so nothing downstream would catch it.") +
         " Choose \"Delete them too\" to take them in the same change. Nothing was written: press Ctrl+Z to take this "
         "change back.";
}

std::string refusalForStrandedMove(const std::string& name, const std::string& owner,
                                   const std::vector<modelFileReference>& references) {
  // References for a move come only from the reference query, which covers the declaration's own
  // file too, so the sentence speaks of the model as a whole and needs no wording by file.
  return "Unsupported, not a tool failure: Repoint " + firstReferencesText(references) +
         " first, or move them too — Kavor cannot move " + name + " into " + owner +
         " while the model names it where it stands now: those references would name nothing after the move. Nothing "
         "was written: press Ctrl+Z to take this change back.";
}

}  // namespace kavor::handlers
