#include "server/handlers/model_revision.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "atomicfile/atomicfile.h"
#include "manifest/manifest.h"
#include "platform/codec.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/unicode.h"

#include <sys/stat.h>

namespace kavor::handlers {

namespace fs = std::filesystem;
using platform::errorf;
using platform::fail;
using platform::Result;

namespace {

const std::set<std::string>& skippedFolders() {
  static const std::set<std::string> names = {"bin",   "obj",    "out",      ".git",    "dist",   ".idea",
                                              ".next", "build",  "target",   "vendor",  ".kavor", ".turbo",
                                              ".vscode", "release", "coverage", "node_modules"};
  return names;
}

std::string canonicalKey(const std::string& path) {
  auto abs = platform::hostAbs(path);
  return platform::lowerASCII(platform::posix::clean(abs ? *abs : path));
}

}  // namespace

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
      if (entry.is_symlink(sec) || skippedFolders().contains(name)) it.disable_recursion_pending();
      continue;
    }
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string ext = platform::lowerASCII(name.substr(dot));
    if (ext != ".sysml" && ext != ".kerml") continue;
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
    for (const auto& [p, bytes] : *candidates) byKey[canonicalKey(p)] = &bytes;
  }
  platform::Sha256 sum;
  for (const std::string& file : set->files) {
    auto rel = platform::posix::rel(set->root, file);
    if (!rel) return fail(rel.error());
    std::string content;
    if (auto found = byKey.find(canonicalKey(file)); found != byKey.end()) {
      content = normalise ? normalizeSourceForRevision(*found->second) : *found->second;
    } else {
      auto bytes = atomicfile::ReadFile(file);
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
  platform::Sha256 sum;
  for (const std::string& file : set->files) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return fail(errorf("stat %s: %s", file, std::strerror(errno)));
    sum.update(file);
    sum.update(platform::format("\x1f%d\x1f%d.%d\x1e", static_cast<std::int64_t>(st.st_size),
                                static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)));
  }
  return sum.finishHex();
}

Result<std::string> modelContentRevision(const std::string& path) {
  std::string key = canonicalKey(path);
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

Result<std::string> legacyByteModelRevision(const std::string& path) { return digestOf(path, nullptr, false); }

std::string adoptRecordedModelRevision(const std::string& path, const std::string& recorded) {
  if (platform::trimSpace(recorded).empty()) return recorded;
  auto current = modelContentRevision(path);
  if (!current || current->empty() || platform::equalFold(*current, recorded)) return recorded;
  auto legacy = legacyByteModelRevision(path);
  if (legacy && platform::equalFold(*legacy, recorded)) return *current;
  return recorded;
}

}  // namespace kavor::handlers
