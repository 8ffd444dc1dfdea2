#include "server/handlers/modeler_delete_impact.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "platform/file.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "server/handlers/modeler_commands_names.h"
#include "server/handlers/modeler_commands_rename.h"

namespace kavor::handlers {

std::vector<std::string> modelerDeclaredNamesUnder(const lsp::DocumentSymbol& declaration) {
  std::vector<std::string> names;
  std::set<std::string> seen;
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

std::expected<std::vector<modelFileReference>, SourceTransactionFailure> modelerStrandedReferences(
    const platform::Context& ctx, lsp::Analyzer* analyzer, const Project* project,
    const std::vector<modelerRemoval>& removals) {
  std::vector<modelFileReference> out;
  if (removals.empty() || !analyzer || !project) return out;
  const std::string& first = removals.front().file;
  std::vector<std::string> files = modelSourceFiles(project, first);
  if (files.size() < 2) return out;
  auto [bounded, cancel] = platform::withTimeout(ctx, std::chrono::seconds(60));
  platform::ScopeExit stop(cancel);
  auto analysed = analyzer->AnalyzeModel(bounded, files);
  if (!analysed) {
    return std::unexpected(transactionFailure(
        502, "analysis_failed",
        std::string("Kavor hit an internal condition: Kavor could not read the rest of the model, so it cannot say "
                    "what this delete would leave naming something that is gone. Nothing was written: press Ctrl+Z to "
                    "take this change back, and try again in a moment.")));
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
  std::optional<std::string> root = locateManifestDir(project->root(), first);
  // Each file is read and scanned once for the whole search.
  struct scanned {
    std::string bytes;
    sourceTextSpans spans;
  };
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
  std::set<modelFileReference> seen;
  for (const modelerRemoval& removal : removals) {
    for (const std::string& name : removal.names) {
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
          modelFileReference ref{name, root ? modelRelativePath(*root, file) : platform::posix::base(file), line};
          if (seen.insert(ref).second) out.push_back(std::move(ref));
        }
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const modelFileReference& a, const modelFileReference& b) {
    return std::tie(a.file, a.line, a.name) < std::tie(b.file, b.line, b.name);
  });
  return out;
}

std::string refusalForStrandedDeclarations(const std::vector<std::string>& names,
                                           const std::vector<modelFileReference>& references) {
  std::string subject = names.empty()       ? std::string("this")
                        : names.size() == 1 ? names.front()
                                            : platform::format("%s and %d other declaration(s)", names.front(),
                                                               names.size() - 1);
  return "Unsupported, not a tool failure: Delete or repoint " + firstReferencesText(references) +
         " to finish this — Kavor cannot delete " + subject +
         " while another file of this model still names it, and the bundled SysML parser reads the leftover "
         "reference without complaint, so nothing downstream would catch it. Choose \"Delete them too\" to take them "
         "in the same change. Nothing was written: press Ctrl+Z to take this change back.";
}

}  // namespace kavor::handlers
