#include "server/handlers/model_revision.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "atomicfile/atomicfile.h"
#include "manifest/manifest.h"
#include "manifest/model_index.h"
#include "platform/codec.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/context.h"
#include "platform/json.h"
#include "platform/unicode.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"
#include "server/handlers/source_edit_endpoints.h"

namespace kavor::handlers {

namespace fs = std::filesystem;
using platform::errorf;
using platform::fail;
using platform::Result;


std::string canonicalRevisionKey(const std::string& path) {
  auto abs = platform::hostAbs(path);
  return platform::posix::clean(abs ? *abs : path);
}

Result<RevisionFileSet> modelRevisionFiles(const std::string& path) {
  auto abs = platform::hostAbs(path);
  std::string file = platform::posix::clean(abs ? *abs : path);
  RevisionFileSet set;
  auto root = manifest::Find(file);
  if (!root) {
    set.root = platform::posix::dir(file);
    set.files.push_back(file);
    return set;
  }
  set.root = *root;
  set.files.push_back(platform::posix::join(*root, "kavor.manifest.json"));
  std::error_code ec;
  fs::recursive_directory_iterator it(*root, fs::directory_options::none, ec);
  if (ec) return fail(errorf("walk %s: %s", *root, ec.message()));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail(errorf("walk %s: %s", *root, ec.message()));
    const fs::directory_entry& entry = *it;
    std::string name = entry.path().filename().string();
    std::error_code sec;
    if (entry.is_directory(sec)) {
      if (entry.is_symlink(sec) || manifest::isToolFolderName(name)) it.disable_recursion_pending();
      continue;
    }
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string ext = platform::lowerASCII(name.substr(dot));
    if (ext != ".sysml" && ext != ".kerml") continue;
    // The model leaves out links to files outside it or to other files, and
    // so does its revision.
    if (entry.is_symlink(sec)) {
      auto checked = platform::checkModelFile(entry.path().string(), *root);
      if (!checked && platform::is(checked.error(), platform::errRefusedFile())) continue;
    }
    set.files.push_back(entry.path().string());
  }
  if (ec) return fail(errorf("walk %s: %s", *root, ec.message()));
  std::sort(set.files.begin(), set.files.end());
  return set;
}

std::string normalizeSourceForRevision(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (bytes.find('\r') == std::string_view::npos) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      out.push_back(bytes[i]);
    } else if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      continue;
    } else {
      out.push_back('\n');
    }
  }
  return out;
}

namespace {

Result<std::string> digestOf(const std::string& path, const modelCandidate* candidates, bool normalise) {
  auto set = modelRevisionFiles(path);
  if (!set) return fail(set.error());
  std::map<std::string, const std::string*> byKey;
  if (candidates) {
    for (const auto& [p, bytes] : *candidates) byKey[canonicalRevisionKey(p)] = &bytes;
  }
  platform::Sha256 sum;
  for (const std::string& file : set->files) {
    auto rel = platform::posix::rel(set->root, file);
    if (!rel) return fail(rel.error());
    std::string content;
    if (auto found = byKey.find(canonicalRevisionKey(file)); found != byKey.end()) {
      content = normalise ? normalizeSourceForRevision(*found->second) : *found->second;
    } else {
      // The manifest is read as one, the sources as model files of this
      // model: a pipe or device among them fails the revision at once.
      auto bytes = *rel == "kavor.manifest.json"
                       ? atomicfile::ReadFile(file, platform::FileKind::manifest)
                       : atomicfile::ReadFile(file, platform::FileKind::model, {set->root, nullptr});
      if (!bytes) return fail(bytes.error());
      content = normalise ? normalizeSourceForRevision(*bytes) : std::move(*bytes);
    }
    sum.update(*rel);
    sum.update(std::string_view("\0", 1));
    sum.update(std::to_string(content.size()));
    sum.update(std::string_view("\0", 1));
    sum.update(content);
    sum.update(std::string_view("\0", 1));
  }
  return sum.finishHex();
}

struct CachedRevision {
  std::string token;
  std::string revision;
};

std::mutex revisionCacheMu;
std::map<std::string, CachedRevision>& revisionCache() {
  static std::map<std::string, CachedRevision> cache;
  return cache;
}

}  // namespace

Result<std::string> modelDigest(const std::string& path, const modelCandidate* candidates) {
  return digestOf(path, candidates, true);
}

Result<std::string> currentModelRevision(const std::string& path) { return modelDigest(path, nullptr); }

Result<std::string> modelChangeToken(const std::string& path) {
  auto set = modelRevisionFiles(path);
  if (!set) return fail(set.error());
  std::uint64_t h = platform::kFnv1a64Offset;
  for (const std::string& file : set->files) {
    auto rel = platform::posix::rel(set->root, file);
    if (!rel) return fail(rel.error());
    h = platform::fnv1a64Update(h, *rel);
    h = platform::fnv1a64Update(h, std::string_view("\0", 1));
    // A file gone since the walk is a change like any other, not a failure.
    std::optional<platform::FileStamp> stamp = platform::fileStamp(file);
    if (!stamp) {
      h = platform::fnv1a64Update(h, "missing\n");
      continue;
    }
    h = platform::fnv1a64Update(h, std::to_string(stamp->size));
    h = platform::fnv1a64Update(h, std::string_view("\0", 1));
    h = platform::fnv1a64Update(h, std::to_string(stamp->modifiedNanos) + "\n");
  }
  return platform::hexU64(h);
}

Result<std::string> modelContentRevision(const std::string& path) {
  std::string key = canonicalRevisionKey(path);
  auto token = modelChangeToken(path);
  if (!token) return fail(token.error());
  {
    std::lock_guard lock(revisionCacheMu);
    auto it = revisionCache().find(key);
    if (it != revisionCache().end() && it->second.token == *token) return it->second.revision;
  }
  auto revision = currentModelRevision(path);
  if (!revision) return revision;
  std::lock_guard lock(revisionCacheMu);
  revisionCache()[key] = {*token, *revision};
  return revision;
}

Result<std::string> modelContentRevisionForCandidate(const std::string& path, const modelCandidate& candidates) {
  return modelDigest(path, &candidates);
}

std::optional<SourceTransactionFailure> resolveModelRevisionTarget(const Project* project, const std::string& file,
                                                                   std::string& out) {
  return resolveEditableSourcePath(project, file, true, out);
}

Result<std::string> legacyByteModelRevision(const std::string& path) { return digestOf(path, nullptr, false); }

std::string adoptRecordedModelRevision(const std::string& path, const std::string& recorded) {
  if (platform::trimSpace(recorded).empty()) return recorded;
  auto current = modelContentRevision(path);
  if (!current || current->empty() || platform::equalFold(*current, recorded)) return recorded;
  auto legacy = legacyByteModelRevision(path);
  if (legacy && platform::equalFold(*legacy, recorded)) return *current;
  return recorded;
}

namespace {

void writeRevision(server::Response& res, const char* status, const std::string& revision) {
  platform::Json j = platform::Json::object();
  j["status"] = status;
  j["revision"] = revision;
  writeJSONBody(res, 200, j);
}

}  // namespace

server::Handler ModelRevision(std::shared_ptr<Project> project) {
  return [project](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    std::string path;
    if (auto refused = resolveModelRevisionTarget(project.get(), req.queryValue("file").value_or(""), path)) {
      return writeSourceTransactionFailure(res, *refused);
    }
    auto revision = modelContentRevision(path);
    if (!revision) return writeJSONStatus(res, 500, "model_revision_failed", publicDetail(revision.error()));
    writeRevision(res, "ok", *revision);
  };
}

namespace {

// The one look per model that every waiting watch of it shares: each look
// walks the model's files once (its change token) and computes the revision
// only when the token moved. A waiter takes the newest look begun after the
// last one it saw, and makes a new look only when there is none, so however
// many wait, the model is looked at about once per tick.
class ModelWatcher {
 public:
  struct Look {
    std::uint64_t generation = 0;
    std::optional<std::string> revision;  // none until a revision was computed
  };

  explicit ModelWatcher(std::string path) : path_(std::move(path)) {}

  // The generation of the latest look: every look after it begins later.
  std::uint64_t generation() {
    std::lock_guard lock(mu_);
    return look_.generation;
  }

  // A look newer than `seen`: the latest one, or a new one when the latest
  // is `seen` itself. Waiters of one model wait for the look in progress
  // and share it.
  Look newerThan(std::uint64_t seen) {
    std::lock_guard lock(mu_);
    if (look_.generation > seen) return look_;
    ++look_.generation;
    lookCount.fetch_add(1, std::memory_order_relaxed);
    // Failures count as no change; a failed revision still moves the token
    // on, so it is not retried until the files change again.
    auto token = modelChangeToken(path_);
    if (token && *token != token_) {
      token_ = *token;
      if (auto revision = modelContentRevision(path_)) look_.revision = *revision;
    }
    return look_;
  }

  static inline std::atomic<std::uint64_t> lookCount{0};

 private:
  const std::string path_;
  std::mutex mu_;
  std::string token_;
  Look look_;
};

// The watcher of the model holding `path`, shared while anyone waits on it.
std::shared_ptr<ModelWatcher> watcherFor(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<ModelWatcher>> watchers;
  std::string key = canonicalRevisionKey(path);
  std::lock_guard lock(mu);
  std::erase_if(watchers, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<ModelWatcher>& slot = watchers[key];
  auto watcher = slot.lock();
  if (!watcher) {
    watcher = std::make_shared<ModelWatcher>(path);
    slot = watcher;
  }
  return watcher;
}

}  // namespace

std::uint64_t modelWatchLooks() { return ModelWatcher::lookCount.load(std::memory_order_relaxed); }

server::Handler ModelWatch(std::shared_ptr<Project> project, ModelWatchTiming timing) {
  return [project, timing](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    std::string path;
    if (auto refused = resolveModelRevisionTarget(project.get(), req.queryValue("file").value_or(""), path)) {
      return writeSourceTransactionFailure(res, *refused);
    }
    std::string since(platform::trimSpace(req.queryValue("since").value_or("")));
    // Looks shared with other waiters count only from here on: one begun
    // before this fresh reading may show an older revision.
    auto watcher = watcherFor(path);
    const std::uint64_t seen = watcher->generation();
    auto revision = modelContentRevision(path);
    if (!revision) return writeJSONStatus(res, 500, "model_revision_failed", publicDetail(revision.error()));
    if (since.empty() || !platform::equalFold(*revision, since)) return writeRevision(res, "changed", *revision);
    if (auto token = modelChangeToken(path); !token) {
      return writeJSONStatus(res, 500, "model_watch_failed", publicDetail(token.error()));
    }

    // The wait holds no worker: the transport runs one step per tick, and
    // the steps of every watch of the model share one look at its files.
    const platform::Clock::time_point end = platform::Clock::now() + timing.timeout;
    auto waiting = std::make_shared<server::Waiting>();
    waiting->interval = timing.tick;
    waiting->step = [watcher, since, lastSeen = seen, end](server::Response& answer) mutable {
      if (platform::Clock::now() >= end) {
        answer.headers.remove("Content-Type");
        answer.status = 204;
        answer.body.clear();
        return true;
      }
      ModelWatcher::Look look = watcher->newerThan(lastSeen);
      lastSeen = look.generation;
      if (look.revision && !platform::equalFold(*look.revision, since)) {
        writeRevision(answer, "changed", *look.revision);
        return true;
      }
      return false;
    };
    res.waiting = std::move(waiting);
  };
}

}  // namespace kavor::handlers
