#include "server/handlers/model_file_lifecycle.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <set>

#include "atomicfile/atomicfile.h"
#include "atomicfile/lock.h"
#include "manifest/manifest.h"
#include "manifest/model_index.h"
#include "platform/crashpoint.h"
#include "platform/engine_path.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/timefmt.h"
#include "platform/unicode.h"
#include "platform/yaml.h"
#include "server/handlers/model_new_file.h"
#include "server/handlers/modeler_commands_names.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"
#include "server/handlers/source_edit_endpoints.h"

namespace kavor::handlers {

namespace posix = platform::posix;
using platform::Json;

namespace {

constexpr const char* kUnsupported = "Unsupported, not a tool failure: ";

bool holdsControlCharacter(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

// One rename step that never replaces a file, behind its fail point.
platform::Status renameStep(const std::string& from, const std::string& to, [[maybe_unused]] const char* point) {
  if (KAVOR_FAIL_POINT(point)) return platform::fail(atomicfile::renameError(from, to, EIO));
  return atomicfile::seam().renameNoReplace(from, to);
}

// The rename is done once both names are right; a folder that cannot be
// synced only makes it less durable, which the log says.
void syncAfterRename(const std::string& dir) {
  if (auto s = atomicfile::seam().syncDir(dir); !s) {
    platform::logf("[warn] the folder of a renamed model file could not be synced: %v", s.error());
  }
}

}  // namespace

std::expected<modelFileTarget, SourceTransactionFailure> resolveModelFileTarget(const Project& project,
                                                                                std::string_view path) {
  std::string trimmed(platform::trimSpace(path));
  if (trimmed.empty()) {
    return std::unexpected(transactionFailure(400, "invalid_file", std::string(kUnsupported) + "no file was named."));
  }
  auto root = locateManifestDir(project.root(), "");
  if (!root) {
    return std::unexpected(transactionFailure(
        400, "not_a_model",
        std::string(kUnsupported) +
            "this folder is not a model, so it has no files to reorganise. Turn it into a model first."));
  }
  // The system calls would cut the name at a NUL and act on another file.
  if (holdsControlCharacter(trimmed)) {
    return std::unexpected(
        transactionFailure(400, "invalid_file", std::string(kUnsupported) + "a file name cannot hold control characters."));
  }
  std::string file = posix::isAbs(trimmed) ? posix::clean(trimmed) : posix::clean(posix::join(*root, trimmed));
  // Judged by where it really is too: a linked folder or file inside the
  // model would carry the rename or the removal outside it.
  if (!insideByLocation(*root, file)) {
    return std::unexpected(transactionFailure(
        400, "invalid_file", std::string(kUnsupported) + trimmed + " is not inside the model that is open; nothing was changed."));
  }
  std::string base = posix::base(file);
  if (!platform::equalFold(posix::ext(file), ".sysml")) {
    return std::unexpected(transactionFailure(
        400, "invalid_file", std::string(kUnsupported) + base + " is not a .sysml, so it is not one of this model's source files."));
  }
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return std::unexpected(transactionFailure(
        404, "file_missing", std::string(kUnsupported) + base + " is not a file of this model; nothing was changed."));
  }
  return modelFileTarget{*root, file};
}

std::string modelRelativePath(const std::string& folder, const std::string& path) {
  auto rel = posix::rel(folder, path);
  if (!rel) return posix::base(path);
  return *rel;
}

bool caseOnlyRename(const std::string& from, const std::string& to) {
  std::string a = posix::base(from);
  std::string b = posix::base(to);
  return a != b && platform::equalFold(a, b) && atomicfile::seam().sameFile(from, to);
}

platform::Status renameOnDisk(const std::string& from, const std::string& to, bool caseOnly) {
  std::string dir = posix::dir(to);
  if (!caseOnly) {
    if (auto s = renameStep(from, to, "lifecycle.rename"); !s) return s;
    syncAfterRename(dir);
    return {};
  }
  // Where one file answers to both spellings, the new name is taken by the
  // file itself: it goes through a name of its own first.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::string temporary = posix::join(posix::dir(from), platform::format(".kavor-rename-%d%s", ns, posix::ext(from)));
  if (auto s = renameStep(from, temporary, "lifecycle.rename"); !s) return s;
  KAVOR_CRASH_POINT("lifecycle.renamed-temp");
  auto second = renameStep(temporary, to, "lifecycle.rename-second");
  if (!second) {
    auto back = renameStep(temporary, from, "lifecycle.rename-back");
    syncAfterRename(dir);
    if (!back) {
      return platform::fail(platform::Error::typed(second.error().message(), strandedRename{temporary},
                                                   {second.error(), back.error()}));
    }
    return second;
  }
  syncAfterRename(dir);
  return {};
}

platform::Result<std::string> repairManifestRootFile(const std::string& modelRoot, const std::string& previous,
                                                     const std::string& next) {
  auto m = manifest::Load(modelRoot);
  if (!m) return platform::fail(m.error());
  std::string current = manifest::portableSlashPath(m->rootFile);
  if (current != previous) {
    // A spelling that differs only in case is the same file where the file
    // system ignores case; where it does not, it is the same file only when
    // no other file answers to it.
    if (!platform::equalFold(current, previous)) return std::string();
    if (atomicfile::seam().exists(posix::join(modelRoot, current))) return std::string();
  }
  if (KAVOR_FAIL_POINT("lifecycle.manifest")) {
    return platform::fail(platform::pathError("write", posix::join(modelRoot, manifest::kFileName), EIO));
  }
  if (auto s = manifest::SetRootFile(modelRoot, next); !s) return platform::fail(s.error());
  return next;
}

namespace {

struct lifecycleRequest {
  std::string path;
  std::string name;
  bool confirm = false;
};

bool fromJSON(const Json& v, lifecycleRequest& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("path", r.path) && o.map("name", r.name) && o.map("confirm", r.confirm);
}

std::optional<lifecycleRequest> decodeLifecycleRequest(const server::Request& req) {
  if (req.bodyError) return std::nullopt;
  auto decoded = platform::decodeJSON<lifecycleRequest>(req.body);
  if (!decoded) return std::nullopt;
  return *decoded;
}

}  // namespace

Json modelFileLifecycleResponse::toJSON() const {
  Json j = Json::object();
  j["status"] = status;
  if (!path.empty()) j["path"] = path;
  if (!name.empty()) j["name"] = name;
  if (!relativePath.empty()) j["relativePath"] = relativePath;
  if (!previousRelativePath.empty()) j["previousRelativePath"] = previousRelativePath;
  j["modelRoot"] = modelRoot;
  if (!modelRevision.empty()) j["modelRevision"] = modelRevision;
  if (manifestRepaired) j["manifestRepaired"] = true;
  if (!repairedRootFile.empty()) j["repairedRootFile"] = repairedRootFile;
  if (!trashPath.empty()) j["trashPath"] = trashPath;
  if (impact) j["impact"] = *impact;
  return j;
}

namespace {

void writeLifecycleResponse(server::Response& res, const modelFileLifecycleResponse& answer) {
  setJSONContentType(res);
  writeJSONBody(res, 200, answer.toJSON());
}

// A file left where its undo failed: the log gets the facts with the full
// error texts, the answer the same text with the errors scrubbed, whole,
// since what the user must put right by hand comes at its end.
SourceTransactionFailure undoFailure(const std::function<std::string(const std::function<std::string(const platform::Error&)>&)>& compose) {
  platform::logf("[audit] a file operation could NOT be undone: %s",
                 compose([](const platform::Error& e) { return e.message(); }));
  SourceTransactionFailure f = transactionFailure(
      500, "write_failed", compose([](const platform::Error& e) { return redactPublicDetail(e.message()); }));
  f.whole = true;
  return f;
}

const char* kAppeared =
    "a file of that name appeared in this model while the rename was being prepared; nothing was renamed";

// The rename's work under the model write lock.
std::optional<SourceTransactionFailure> renameWork(const modelFileTarget& target, const std::string& to,
                                                   bool caseOnly, const std::string& previous,
                                                   const std::string& bytes, modelFileLifecycleResponse& answer) {
  if (!caseOnly && atomicfile::seam().exists(to)) return transactionFailure(409, "stale_revision", std::string(kAppeared));
  if (auto s = renameOnDisk(target.path, to, caseOnly); !s) {
    if (atomicfile::errnoOf(s.error()) == EEXIST && !platform::as<strandedRename>(s.error())) {
      return transactionFailure(409, "stale_revision", std::string(kAppeared));
    }
    if (const strandedRename* stranded = platform::as<strandedRename>(s.error())) {
      return undoFailure([&](const auto& text) {
        return platform::format(
            "Kavor hit an internal condition: the file could not be renamed: %s, and it could not be given its old "
            "name back either — it is now %s in the same folder. Rename it back by hand.",
            text(s.error()), posix::base(stranded->temporary));
      });
    }
    return transactionFailure(500, "write_failed",
                              "Kavor hit an internal condition: the file could not be renamed: " + s.error().message());
  }
  KAVOR_CRASH_POINT("lifecycle.renamed");
  std::string next = modelRelativePath(target.modelRoot, to);
  auto repaired = repairManifestRootFile(target.modelRoot, previous, next);
  if (!repaired) {
    auto undone = renameOnDisk(to, target.path, caseOnly);
    if (!undone) {
      auto m = manifest::Load(target.modelRoot);
      return undoFailure([&](const auto& text) {
        return platform::format(
            "Kavor hit an internal condition: the model's entry file could not be repointed (%s), and the rename could "
            "not be undone either (%s): the file is now called %s and the manifest still names %s. Rename the file "
            "back or repoint the manifest by hand.",
            text(repaired.error()), text(undone.error()), posix::base(to), m ? m->rootFile : previous);
      });
    }
    return transactionFailure(500, "write_failed",
                              "Kavor hit an internal condition: the model's entry file could not be repointed, so the "
                              "rename was undone: " +
                                  repaired.error().message());
  }
  platform::logf("[audit] renamed model file (file rename, %d bytes, %s): %s -> %s", bytes.size(),
                 shortDigest(sourceDigest(bytes)), target.path, to);
  answer.manifestRepaired = !repaired->empty();
  answer.repairedRootFile = *repaired;
  return std::nullopt;
}

}  // namespace

server::Handler RenameModelFile(std::shared_ptr<WorkspaceAdmission> coordinator, std::shared_ptr<Project> project) {
  return [coordinator, project](server::Request& req, server::Response& res) {
    platform::ScopeExit admitted(coordinator ? coordinator->admit() : [] {});
    auto body = decodeLifecycleRequest(req);
    if (!body) return writeSourceTransactionFailure(res, transactionFailure(400, "invalid_request", std::string("invalid JSON body")));
    auto target = resolveModelFileTarget(*project, body->path);
    if (!target) return writeSourceTransactionFailure(res, target.error());
    auto name = newModelFileName(body->name);
    if (!name) return writeSourceTransactionFailure(res, name.error());
    std::string to = posix::join(posix::dir(target->path), *name);
    if (!insideByLocation(target->modelRoot, to)) {
      return writeSourceTransactionFailure(
          res, transactionFailure(400, "invalid_file",
                                  std::string(kUnsupported) + *name + " would not be inside this model; nothing was renamed."));
    }
    if (to == target->path) {
      return writeSourceTransactionFailure(
          res, transactionFailure(400, "invalid_file",
                                  std::string(kUnsupported) + "this file is already called " + *name + "; nothing was renamed."));
    }
    bool caseOnly = caseOnlyRename(target->path, to);
    if (!caseOnly && atomicfile::seam().exists(to)) {
      return writeSourceTransactionFailure(
          res, transactionFailure(409, "file_exists",
                                  platform::format("%s is already a file of this model, and nothing was renamed. Choose "
                                                   "another name.",
                                                   *name)));
    }
    auto bytes = atomicfile::ReadFile(target->path);
    if (!bytes) return writeSourceTransactionFailure(res, transactionFailure(404, "source_read_failed", bytes.error()));
    auto revision = currentModelRevision(target->path);
    if (!revision) {
      return writeSourceTransactionFailure(res, transactionFailure(500, "model_revision_failed", revision.error()));
    }
    std::string previous = modelRelativePath(target->modelRoot, target->path);
    modelFileLifecycleResponse answer;
    auto failed = withModelWriteLock(req.context, target->path, {sourceDigest(*bytes), *revision}, [&] {
      return renameWork(*target, to, caseOnly, previous, *bytes, answer);
    });
    if (failed) return writeSourceTransactionFailure(res, *failed);
    answer.status = "ok";
    answer.path = to;
    answer.name = *name;
    answer.relativePath = modelRelativePath(target->modelRoot, to);
    answer.previousRelativePath = previous;
    answer.modelRoot = target->modelRoot;
    if (auto after = currentModelRevision(to)) answer.modelRevision = *after;
    writeLifecycleResponse(res, answer);
  };
}

Json toJSON(const modelFileReference& r) {
  Json j = Json::object();
  j["name"] = r.name;
  j["file"] = r.file;
  j["line"] = r.line;
  return j;
}

Json toJSON(const modelFileImpact& impact) {
  Json j = Json::object();
  j["empty"] = impact.empty;
  j["declares"] = impact.declares;
  j["removes"] = impact.removes;
  Json refs = Json::array();
  for (const auto& r : impact.references) refs.push_back(toJSON(r));
  j["references"] = std::move(refs);
  j["drawings"] = impact.drawings;
  j["unreadable"] = impact.unreadable;
  return j;
}

bool sourceHoldsNoSysML(std::string_view bytes) {
  std::vector<sourceSpan> comments = sourceCommentSpans(bytes);
  std::size_t next = 0;  // the first comment that may hold the offset
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    while (next < comments.size() && comments[next].end <= i) ++next;
    if (next < comments.size() && comments[next].start <= i) continue;
    char c = bytes[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
  }
  return true;
}

std::vector<std::int64_t> wholeFileNameLines(std::string_view bytes, std::string_view name,
                                             const sourceTextSpans& spans) {
  std::vector<std::int64_t> lines;
  for (const lsp::Range& r : modelerNameTokensBetween(bytes, 0, bytes.size(), name, spans)) {
    lines.push_back(r.Start.Line + 1);
  }
  return lines;
}

std::vector<std::int64_t> wholeFileNameLines(std::string_view bytes, std::string_view name) {
  return wholeFileNameLines(bytes, name, sourceTextSpansOf(bytes));
}

namespace {

// A walk visits at most this many entries: a model folder holds a person's
// files, not millions of them.
constexpr std::size_t kWalkBound = 200000;

// Calls `visit` for every model file below `root` as the model scan sees
// them: tool folders and folders holding a model of their own are not
// entered, links to folders are not followed, each folder is entered once
// (by device and inode) and a link to a file counts only when it leads to a
// file inside the model. Entries that cannot be read are passed over; the
// walk stops at kWalkBound entries.
void walkFiles(const std::string& root, const std::function<void(const std::string& path)>& visit) {
  std::set<std::pair<dev_t, ino_t>> entered;
  std::size_t seen = 0;
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    struct stat self {};
    if (::lstat(dir.c_str(), &self) != 0 || !entered.insert({self.st_dev, self.st_ino}).second) return;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
    }
    ::closedir(d);
    for (const std::string& n : names) {
      if (++seen > kWalkBound) return;
      std::string path = posix::join(dir, n);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        struct stat own {};
        if (manifest::isToolFolderName(n) || ::lstat(posix::join(path, manifest::kFileName).c_str(), &own) == 0) {
          continue;
        }
        walk(path);
      } else if (S_ISREG(st.st_mode)) {
        visit(path);
      } else if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                 insideByLocation(root, path)) {
        visit(path);
      }
    }
  };
  walk(root);
}

}  // namespace

namespace {

// The texts of a sidecar that may name elements: every key and every text
// value, as YAML reads them. The writer quotes keys such as
// "'Big Pkg'::Motor" and "On", and a name inside quotes is no name to the
// SysML scanner, so the file's own bytes would hide them. A sidecar YAML
// cannot read is scanned as it stands.
std::vector<std::string> sidecarTexts(const std::string& bytes) {
  auto doc = platform::parseYAML(bytes, {.scalarsAsText = true});
  if (!doc) return {bytes};
  std::vector<std::string> out;
  std::function<void(const platform::Json&)> collect = [&](const platform::Json& v) {
    if (v.is_string()) {
      out.push_back(v.get<std::string>());
    } else if (v.is_object()) {
      for (const auto& [key, item] : v.get_ref<const platform::Json::object_t&>()) {
        out.push_back(key);
        collect(item);
      }
    } else if (v.is_array()) {
      for (const platform::Json& item : v) collect(item);
    }
  };
  collect(doc->value);
  return out;
}

}  // namespace

std::vector<std::string> drawingsNaming(const std::string& modelRoot, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  walkFiles(
      modelRoot,
      [&](const std::string& path) {
        if (!platform::equalFold(posix::ext(path), ".dazuzavuvarovi")) return;
        auto bytes = platform::readFile(path);
        if (!bytes) return;
        for (const std::string& text : sidecarTexts(*bytes)) {
          sourceTextSpans spans = sourceTextSpansOf(text);
          for (const std::string& name : names) {
            if (!wholeFileNameLines(text, name, spans).empty()) {
              out.push_back(modelRelativePath(modelRoot, path));
              return;
            }
          }
        }
      });
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> remainingModelFiles(const std::string& modelRoot, const std::string& file) {
  std::vector<std::string> out;
  walkFiles(
      modelRoot,
      [&](const std::string& path) {
        if (platform::equalFold(posix::ext(path), ".sysml") && !samePath(path, file)) out.push_back(path);
      });
  std::sort(out.begin(), out.end());
  return out;
}

std::string firstReferencesText(const std::vector<modelFileReference>& references) {
  std::string list;
  for (std::size_t i = 0; i < references.size() && i < 5; ++i) {
    if (i) list += "; ";
    list += platform::format("%s is named in %s line %d", references[i].name, references[i].file, references[i].line);
  }
  if (references.size() > 5) list += platform::format(" (and %d more)", references.size() - 5);
  return list;
}

std::string refusalForReferences(const std::string& baseName, const std::vector<modelFileReference>& references) {
  std::string list = firstReferencesText(references);
  return std::string(kUnsupported) + baseName +
         " cannot be removed while the rest of the model still names what it declares, because Kavor cannot show "
         "you a broken reference afterwards. Nothing was removed. " +
         list + ". Remove or repoint those references first, then remove this file.";
}

platform::Result<std::string> moveToModelTrash(const std::string& modelRoot, const std::string& file,
                                               const std::string& relativePath) {
  std::string trash = posix::join(modelRoot, platform::kTrashDir);
  if (auto s = platform::makeEngineFolder(modelRoot, platform::kTrashDir); !s) return platform::fail(s.error());
  auto now = std::chrono::system_clock::now();
  platform::Instant at = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
  platform::CivilTime t = platform::civilTime(at, std::chrono::seconds(0));
  std::string stamp = platform::format("%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::string base = posix::base(file);
  std::string entry;
  for (int counter = 0;; ++counter) {
    entry = posix::join(trash, counter == 0 ? stamp + "-" + base : platform::format("%s-%d-%s", stamp, counter, base));
    auto moved = atomicfile::seam().renameNoReplace(file, entry);
    if (moved) break;
    // A name taken, even in the instant between looking and moving, only
    // means the next counter.
    if (atomicfile::errnoOf(moved.error()) != EEXIST) return platform::fail(moved.error());
  }
  syncAfterRename(posix::dir(file));
  syncAfterRename(trash);
  KAVOR_CRASH_POINT("lifecycle.trashed");
  Json record = Json::object();
  record["relativePath"] = relativePath;
  record["removedAt"] = platform::rfc3339(at, std::chrono::seconds(0), platform::TimePrecision::seconds);
  std::string text = platform::writeJSON(record, {.indent = true});
  platform::Status written = KAVOR_FAIL_POINT("lifecycle.trash-record")
                                 ? platform::Status(platform::fail(platform::pathError("write", entry + ".json", EIO)))
                                 : atomicfile::WriteFile(entry + ".json", text, 0644);
  if (!written) platform::logf("[warn] the trash record of %s was not written: %v", entry, written.error());
  return entry;
}

modelFileImpact modelFileDeletionImpact(const platform::Context& ctx, lsp::Analyzer* analyzer, const Project* project,
                                        const std::string& modelRoot, const std::string& file, std::string_view bytes) {
  modelFileImpact impact;
  if (sourceHoldsNoSysML(bytes)) {
    impact.empty = true;
    return impact;
  }
  if (!analyzer) {
    impact.unreadable = true;
    return impact;
  }
  std::vector<std::string> files = modelSourceFiles(project, file);
  auto [bounded, cancel] = platform::withTimeout(ctx, std::chrono::seconds(60));
  platform::ScopeExit stop(cancel);
  auto analysed = analyzer->AnalyzeModel(bounded, files);
  if (!analysed) {
    impact.unreadable = true;
    return impact;
  }
  bool covered = false;
  std::set<std::string> declaredHere;
  std::set<std::string> elsewhere;
  for (const lsp::FileModel& fm : *analysed) {
    bool removed = samePath(fm.Path, file);
    if (removed) covered = true;
    if (!fm.Model || !fm.Model->Elements) continue;
    std::function<void(const lsp::ModelElement&)> walk = [&](const lsp::ModelElement& e) {
      std::string name = modelerNameOfToken(e.Name);
      if (!name.empty()) {
        if (!removed) {
          elsewhere.insert(name);
        } else if (declaredHere.insert(name).second) {
          impact.declares.push_back(name);
        }
      }
      if (e.Children) {
        for (const auto& c : *e.Children) walk(c);
      }
    };
    for (const auto& e : *fm.Model->Elements) walk(e);
  }
  if (!covered) {
    impact.unreadable = true;
    return impact;
  }
  for (const std::string& name : impact.declares) {
    if (!elsewhere.contains(name)) impact.removes.push_back(name);
  }
  if (impact.removes.empty()) return impact;
  // Each file is read and scanned for its comments and quoted runs once,
  // for all removed names.
  for (const std::string& other : files) {
    if (samePath(other, file)) continue;
    auto text = platform::readModelFile(other);
    if (!text) continue;
    sourceTextSpans spans = sourceTextSpansOf(*text);
    std::string rel = modelRelativePath(modelRoot, other);
    for (const std::string& name : impact.removes) {
      for (std::int64_t line : wholeFileNameLines(*text, name, spans)) impact.references.push_back({name, rel, line});
    }
  }
  impact.drawings = drawingsNaming(modelRoot, impact.removes);
  return impact;
}

namespace {

// The removal's work under the model write lock.
std::optional<SourceTransactionFailure> deleteWork(const modelFileTarget& target, const std::string& relativePath,
                                                   const std::string& firstRemaining, const std::string& bytes,
                                                   const modelFileImpact& impact, modelFileLifecycleResponse& answer) {
  auto entry = moveToModelTrash(target.modelRoot, target.path, relativePath);
  if (!entry) {
    return transactionFailure(500, "write_failed",
                              "Kavor hit an internal condition: the file could not be moved to the trash, so nothing "
                              "was removed: " +
                                  entry.error().message());
  }
  auto repaired =
      repairManifestRootFile(target.modelRoot, relativePath, modelRelativePath(target.modelRoot, firstRemaining));
  if (!repaired) {
    platform::Status back = KAVOR_FAIL_POINT("lifecycle.move-back")
                                ? platform::Status(platform::fail(atomicfile::renameError(*entry, target.path, EIO)))
                                : atomicfile::seam().renameNoReplace(*entry, target.path);
    if (!back) {
      return undoFailure([&](const auto& text) {
        return platform::format(
            "Kavor hit an internal condition: the model's entry file could not be repointed (%s), and the file could "
            "not be moved back either (%s): it is in the model's trash as %s. Move it back or repoint the manifest by "
            "hand.",
            text(repaired.error()), text(back.error()), posix::base(*entry));
      });
    }
    syncAfterRename(posix::dir(target.path));
    // The record of a removal that did not happen would mislead.
    (void)atomicfile::seam().remove(*entry + ".json");
    return transactionFailure(500, "write_failed",
                              "Kavor hit an internal condition: the model's entry file could not be repointed, so the "
                              "removal was undone: " +
                                  repaired.error().message());
  }
  platform::logf(
      "[audit] removed model file (file delete, %d bytes, %s, %d declaration(s), %d removed from the model): %s -> %s",
      bytes.size(), shortDigest(sourceDigest(bytes)), impact.declares.size(), impact.removes.size(), target.path,
      *entry);
  answer.trashPath = *entry;
  answer.manifestRepaired = !repaired->empty();
  answer.repairedRootFile = *repaired;
  return std::nullopt;
}

}  // namespace

server::Handler DeleteModelFile(std::shared_ptr<lsp::Analyzer> analyzer, std::shared_ptr<WorkspaceAdmission> coordinator,
                                std::shared_ptr<Project> project) {
  return [analyzer, coordinator, project](server::Request& req, server::Response& res) {
    platform::ScopeExit admitted(coordinator ? coordinator->admit() : [] {});
    auto fail = [&res](const SourceTransactionFailure& f) { writeSourceTransactionFailure(res, f); };
    auto body = decodeLifecycleRequest(req);
    if (!body) return fail(transactionFailure(400, "invalid_request", std::string("invalid JSON body")));
    auto target = resolveModelFileTarget(*project, body->path);
    if (!target) return fail(target.error());
    auto bytes = atomicfile::ReadFile(target->path);
    if (!bytes) return fail(transactionFailure(404, "source_read_failed", bytes.error()));
    std::string base = posix::base(target->path);
    std::vector<std::string> remaining = remainingModelFiles(target->modelRoot, target->path);
    if (remaining.empty()) {
      return fail(transactionFailure(
          409, "last_model_file",
          std::string(kUnsupported) + "this is the only file this model has, so removing it would leave a model with "
                                      "nothing in it. Add another file first, then remove this one."));
    }
    modelFileImpact impact =
        modelFileDeletionImpact(req.context, analyzer.get(), project.get(), target->modelRoot, target->path, *bytes);
    if (impact.unreadable) {
      return fail(transactionFailure(502, "analysis_failed",
                                     "Kavor hit an internal condition: Kavor could not read what " + base +
                                         " declares, so it cannot say what removing it would break. Nothing was "
                                         "removed; try again in a moment."));
    }
    if (!impact.references.empty()) {
      SourceTransactionFailure refused =
          transactionFailure(409, "file_referenced", refusalForReferences(base, impact.references));
      refused.whole = true;
      return fail(refused);
    }
    std::string relativePath = modelRelativePath(target->modelRoot, target->path);
    modelFileLifecycleResponse answer;
    answer.name = base;
    answer.relativePath = relativePath;
    answer.modelRoot = target->modelRoot;
    answer.impact = toJSON(impact);
    if (!body->confirm) {
      answer.status = "plan";
      answer.path = target->path;
      return writeLifecycleResponse(res, answer);
    }
    auto revision = currentModelRevision(target->path);
    if (!revision) return fail(transactionFailure(500, "model_revision_failed", revision.error()));
    auto failed = withModelWriteLock(req.context, target->path, {sourceDigest(*bytes), *revision}, [&] {
      return deleteWork(*target, relativePath, remaining.front(), *bytes, impact, answer);
    });
    if (failed) return fail(*failed);
    answer.status = "ok";
    if (auto after = currentModelRevision(remaining.front())) answer.modelRevision = *after;
    writeLifecycleResponse(res, answer);
  };
}

}  // namespace kavor::handlers
