#include "server/warmup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "manifest/manifest.h"
#include "manifest/model_index.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace kavor::server {
namespace {

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

constexpr std::size_t kMaxEntries = 2000;
constexpr std::size_t kMaxCollected = 32;

struct FirstFileWalk {
  std::size_t entries = 0;
  std::vector<std::string> found;

  // False once the walk must stop.
  bool visit(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return true;  // an entry that fails is passed over
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string path = platform::posix::join(dir, name);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (++entries > kMaxEntries) return false;
      if (S_ISDIR(st.st_mode)) {
        if (name == "node_modules" || name == ".git" || name == ".kavor") continue;
        if (!visit(path)) return false;
        continue;
      }
      auto dot = name.rfind('.');
      if (dot != std::string::npos && platform::lowerASCII(std::string_view(name).substr(dot)) == ".sysml") {
        found.push_back(path);
        if (found.size() >= kMaxCollected) return false;
      }
    }
    return true;
  }
};

}  // namespace

std::optional<std::string> firstSysMLFile(const std::string& root) {
  FirstFileWalk walk;
  ++walk.entries;  // the root itself is the walk's first entry
  walk.visit(root);
  if (walk.found.empty()) return std::nullopt;
  return *std::min_element(walk.found.begin(), walk.found.end());
}

std::vector<std::string> warmupFiles(const std::string& modelDirIn) {
  const std::string modelDir(platform::trimSpace(modelDirIn));
  if (modelDir.empty() || !isFolder(modelDir)) return {};
  if (auto m = manifest::Load(modelDir)) {
    if (auto index = manifest::Discover(*m); index && !index->files.empty()) {
      std::vector<std::string> files;
      for (const std::string& rel : index->files) files.push_back(platform::posix::join(index->root, rel));
      return files;
    }
    if (std::string root = m->rootFilePath(); !root.empty() && isFile(root)) return {root};
  }
  if (auto first = firstSysMLFile(modelDir)) return {*first};
  return {};
}

void warmLanguageServer(lsp::warmer& warmer, const std::string& modelDir) {
  std::vector<std::string> files = warmupFiles(modelDir);
  if (files.empty()) return;
  auto [ctx, cancel] = platform::withTimeout(platform::Context(), kWarmupDeadline);
  warmer.Warm(ctx, files);
  cancel();
}

}  // namespace kavor::server
