#include "server/handlers/modeler_commands_placement.h"

#include <algorithm>
#include <utility>

#include "manifest/manifest.h"
#include "manifest/model_index.h"
#include "platform/format.h"
#include "platform/unicode.h"
#include "server/handlers/modeler_commands_names.h"
#include "server/handlers/project.h"

namespace kavor::handlers {

namespace {

std::string trimmed(std::string_view text) { return std::string(platform::trimSpace(text)); }

// The map's file for exactly this name, or "".
std::string entryOf(const ModelerDeclaredFiles& declared, const std::string& name) {
  auto it = declared.find(name);
  return it == declared.end() ? std::string() : it->second;
}

}  // namespace

std::optional<manifest::ModelIndex> scanModelOf(const Project* project, const std::string& file) {
  if (project == nullptr) return std::nullopt;
  std::optional<std::string> dir = locateManifestDir(project->root(), file);
  if (!dir) return std::nullopt;
  platform::Result<manifest::Manifest> m = manifest::Load(*dir);
  if (!m) return std::nullopt;
  platform::Result<manifest::ModelIndex> index = manifest::Discover(*m);
  if (!index) return std::nullopt;
  return std::move(*index);
}

std::optional<ModelerDeclaredFiles> modelerDeclaredFiles(const Project* project, const std::string& file) {
  std::optional<manifest::ModelIndex> index = scanModelOf(project, file);
  if (!index) return std::nullopt;
  ModelerDeclaredFiles out;
  auto add = [&out](const manifest::Member& m) {
    if (!m.qualifiedName.empty() && !m.filePath.empty()) out[m.qualifiedName] = m.filePath;
  };
  for (const manifest::Package& p : index->packages) {
    for (const manifest::Member& m : p.members) add(m);
    for (const manifest::Member& m : p.usages) add(m);
  }
  return out;
}

std::string modelerDeclaringFile(const ModelerDeclaredFiles& declared, std::string_view qualifiedName) {
  std::string name = trimmed(qualifiedName);
  while (!name.empty()) {
    std::string file = entryOf(declared, name);
    if (!file.empty()) return file;
    std::size_t cut = name.rfind("::");
    if (cut == std::string::npos) break;
    name.resize(cut);
  }
  return "";
}

std::string modelerScopeMemberFile(const ModelerDeclaredFiles& declared, std::string_view scope,
                                   const std::string& preferredFile) {
  const std::string prefix = trimmed(scope) + "::";
  if (prefix.size() == 2) return "";
  std::map<std::string, std::size_t> counts;
  for (auto it = declared.lower_bound(prefix); it != declared.end() && it->first.starts_with(prefix); ++it) {
    if (it->second.empty() || std::string_view(it->first).substr(prefix.size()).find("::") != std::string_view::npos) {
      continue;
    }
    ++counts[it->second];
  }
  // Files in byte order: the first of equal counts is the one that sorts
  // first, unless the preferred file is among them.
  std::string best;
  std::size_t bestCount = 0;
  for (const auto& [file, count] : counts) {
    if (count > bestCount || (count == bestCount && !samePath(best, preferredFile) && samePath(file, preferredFile))) {
      best = file;
      bestCount = count;
    }
  }
  return best;
}

std::vector<ModelerWriteVote> modelerWriteVotes(const ModelerDeclaredFiles& declared, bool hasNewText,
                                                const ModelerDraftIndex& draft) {
  const ModelerDraftDocument& doc = draft.document();
  std::vector<ModelerWriteVote> votes;
  auto vote = [&](const std::string& name) {
    std::string file = entryOf(declared, name);
    if (!file.empty()) votes.push_back(ModelerWriteVote{std::move(file)});
  };
  // An id that names no drawn element is the qualified name of an existing
  // declaration.
  auto existing = [&](const std::string& id) { return !id.empty() && draft.element(id) == nullptr; };

  if (hasNewText) vote(trimmed(doc.scope.subjectFqn));
  for (const ModelerDraftOperation& op : doc.operations) {
    if (op.type == "reparent" && existing(op.ownerId)) vote(op.ownerId);
  }
  for (const ModelerDraftOperation& op : doc.operations) {
    if (!op.sourceTarget) continue;
    std::string file = entryOf(declared, trimmed(op.sourceTarget->fqn));
    if (file.empty()) file = op.sourceTarget->file;
    if (!file.empty()) votes.push_back(ModelerWriteVote{std::move(file)});
  }
  for (const ModelerDraftElement& e : doc.elements) {
    if (existing(e.ownerId)) vote(e.ownerId);
    vote(trimmed(e.ownerFqn));
  }
  for (const ModelerDraftRelation& r : doc.relations) {
    if (existing(r.source.elementId)) vote(r.source.elementId);
    const bool intoSource = !modelerOwnedMemberKeyword(r.capabilityId).empty() || r.capabilityId == "view-expose";
    if (!intoSource && existing(r.target.elementId)) vote(r.target.elementId);
    for (const ModelerDraftEndpoint& end : r.ends) {
      if (existing(end.elementId)) vote(end.elementId);
    }
  }
  return votes;
}

std::string modelerWriteFile(const Project* project, const std::string& requestedFile, bool hasNewText,
                             const ModelerDraftIndex& draft) {
  std::optional<ModelerDeclaredFiles> declared = modelerDeclaredFiles(project, requestedFile);
  if (!declared || declared->empty()) return requestedFile;
  auto accept = [&](const std::string& candidate) -> std::optional<std::string> {
    if (candidate.empty()) return std::nullopt;
    std::string path;
    if (resolveEditableSourcePath(project, candidate, true, path)) return std::nullopt;
    return path;
  };
  const std::string subject = trimmed(draft.document().scope.subjectFqn);
  if (hasNewText) {
    if (auto file = accept(modelerDeclaringFile(*declared, subject))) return *file;
  }
  for (const ModelerWriteVote& v : modelerWriteVotes(*declared, hasNewText, draft)) {
    if (auto file = accept(v.file)) return *file;
  }
  if (hasNewText) {
    if (auto file = accept(modelerScopeMemberFile(*declared, subject, requestedFile))) return *file;
  }
  return requestedFile;
}

std::optional<ModelerPackageFiles> modelerPackageOpenFiles(const Project* project, const std::string& file) {
  std::optional<manifest::ModelIndex> index = scanModelOf(project, file);
  if (!index) return std::nullopt;
  ModelerPackageFiles out;
  out.entryPackage = index->entryPackage;
  for (const manifest::Package& p : index->packages) {
    if (p.fqn.empty()) continue;
    if (!p.filePaths.empty()) {
      out.files[p.fqn] = p.filePaths;
    } else if (!p.filePath.empty()) {
      out.files[p.fqn] = {p.filePath};
    }
  }
  return out;
}

SourceTransactionFailure modelerReopenedPackageRefusal(std::string_view action, std::string_view packageName,
                                                       std::string_view consequence, std::string_view shortAction,
                                                       const std::vector<std::string>& files, bool entryPackage) {
  const std::string advice =
      entryPackage ? platform::format("%s is the top-level package this whole model is written inside, so there is no "
                                      "other file to gather it into and no version of this change Kavor can write. If "
                                      "you meant to remove something inside it, do that to the thing itself.",
                                      packageName)
                   : platform::format("Put the whole package in one file first, then %s.", shortAction);
  SourceTransactionFailure refused = transactionFailure(
      409, "package_reopened",
      platform::format("%sKavor cannot %s, because %s is not written in one place: %s each open it, and SysML lets a "
                       "package be reopened as often as you like. %s %s Nothing was written: press Ctrl+Z to take this "
                       "change back, and your rendering still saves.",
                       "Unsupported, not a tool failure: ", action, packageName, modelerFileListSentence(files),
                       consequence, advice));
  // Declared names and base names only; cut short it would lose the advice.
  refused.whole = true;
  return refused;
}

SourceTransactionFailure modelerPackageChangeRefusal(ModelerPackageChange change, std::string_view packageName,
                                                     std::string_view newOwner, const std::vector<std::string>& files,
                                                     bool entryPackage) {
  const std::string name(packageName);
  switch (change) {
    case ModelerPackageChange::Delete:
      return modelerReopenedPackageRefusal(
          "delete the package " + name, name,
          platform::format("Removing one of them would leave the others standing, so %s would still be in your model "
                           "— with everything inside it — after Kavor had told you it was gone.",
                           name),
          "delete it", files, entryPackage);
    case ModelerPackageChange::Dissolve:
      return modelerReopenedPackageRefusal(
          "remove the package " + name + " and keep what is inside it", name,
          platform::format("Unwrapping one of them would leave the others wrapped, so %s would still be in your model "
                           "— around the rest of its contents — after Kavor had told you it was gone.",
                           name),
          "remove it", files, entryPackage);
    case ModelerPackageChange::Reparent:
      return modelerReopenedPackageRefusal(
          platform::format("move the package %s into %s", name, newOwner), name,
          platform::format("Moving one of them would leave the others where they are, and you would be looking at two "
                           "packages called %s with no way to tell which is the real one.",
                           name),
          "move it", files, entryPackage);
  }
  return {};
}

std::string modelerFileListSentence(const std::vector<std::string>& files) {
  std::vector<std::string> names;
  for (const std::string& f : files) {
    std::size_t cut = f.find_last_of("/\\");
    std::string name = cut == std::string::npos ? f : f.substr(cut + 1);
    if (name.empty() || name == ".") continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) return "";
  if (names.size() == 1) return names[0];
  const std::size_t listed = std::min<std::size_t>(names.size(), 4);
  std::string out;
  const std::size_t head = names.size() > 4 ? 4 : listed - 1;
  for (std::size_t i = 0; i < head; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (names.size() > 4) return platform::format("%s and %d more files", out, names.size() - 4);
  return out + " and " + names.back();
}

}  // namespace kavor::handlers
