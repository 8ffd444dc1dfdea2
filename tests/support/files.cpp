#include "support/files.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/path.h"

namespace kavor::test {
namespace fs = std::filesystem;

std::string sourceDir() { return platform::posix::clean(KAVOR_SOURCE_DIR); }

std::string fixturePath(std::string_view name) {
  return platform::posix::join({sourceDir(), "tests/fixtures", name});
}

std::string readFixture(std::string_view name) {
  const std::string p = fixturePath(name);
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "fixture " << p << " cannot be read";
    return {};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void copyFixtureFolder(std::string_view name, const std::string& folder) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(fixturePath(name), ec)) {
    if (!e.is_regular_file()) continue;
    fs::copy_file(e.path(), fs::path(folder) / e.path().filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) break;
  }
  if (ec) ADD_FAILURE() << "fixture folder " << name << " cannot be copied to " << folder << ": " << ec.message();
}

std::string corpusDir() {
  if (const char* env = std::getenv("KAVOR_CORPUS"); env != nullptr && *env != '\0') {
    return platform::posix::clean(env);
  }
  // The nearest shared/corpus above the checkout: ../shared/corpus for a
  // clone, further up for a worktree kept in a folder of its own.
  std::string dir = sourceDir();
  for (int i = 0; i < 6; ++i) {
    const std::string parent = platform::posix::clean(platform::posix::join(dir, ".."));
    if (parent == dir) break;
    dir = parent;
    const std::string candidate = platform::posix::join(dir, "shared/corpus");
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  return platform::posix::join(sourceDir(), "../shared/corpus");
}

std::string missingFolderMessage(const std::string& folder, std::string_view what) {
  std::error_code ec;
  if (fs::is_directory(folder, ec) && ::access(folder.c_str(), R_OK | X_OK) == 0) return {};
  return std::string(what) + " " + folder + " is absent or unreadable; test skipped";
}

std::vector<std::string> corpusFiles() {
  std::vector<std::string> out;
  const std::string root = corpusDir();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string ext = it->path().extension().string();
    if (ext == ".sysml" || ext == ".kerml") out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kavor::test
