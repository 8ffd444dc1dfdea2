/*
 * Deletes the folders in which candidate checks and new models are staged. One function removes a
 * single known folder and retries for a short while. The start-up functions choose where to
 * search, the temporary folder or a project's ".kavor" folders, and pass that to
 * reclaimAbandonedStages, which picks folders by name prefix and age and counts successes and
 * failures. Removal errors end up in counts and log lines, not in exceptions from the deletion
 * calls.
 */
#include "server/handlers/source_stage_cleanup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/crashpoint.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/path.h"
#include "server/handlers/project.h"

namespace kavor::handlers {

namespace fs = std::filesystem;

void removeCandidateStage(const std::string& folder) {
  if (folder.empty()) return;
  std::string last;
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The first attempt runs at once, so a folder that goes straight away costs no delay.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::error_code ec;
    if (KAVOR_FAIL_POINT("stage.remove")) {
      last = "injected failure";
      continue;
    }
    fs::remove_all(folder, ec);
    // A folder that is already gone is no error for remove_all, so it counts as removed.
    if (!ec) return;
    last = ec.message();
  }
  platform::logf("[source] could not remove the staging directory after %s — it is still on disk: %s (%v)", "2s",
                 folder, last);
}

std::pair<int, int> reclaimAbandonedStages(const std::string& folder, std::chrono::system_clock::time_point now,
                                           std::string_view prefix) {
  int removed = 0;
  int failed = 0;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened gives the same answer as one with nothing to reclaim.
  if (dir == nullptr) return {0, 0};
  // Paths are collected first and removed after closedir, so the directory does not change while
  // readdir walks it.
  std::vector<std::string> candidates;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    std::string path = platform::posix::join(folder, name);
    struct stat st;
    // lstat: a link is never a folder here and is never followed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A younger stage may belong to a check still running: one changed 59 minutes ago stays, one
    // changed 60 minutes ago goes. A time in the future gives a negative age and stays too.
    if (now - mtime < std::chrono::hours(1)) continue;
    candidates.push_back(path);
  }
  ::closedir(dir);
  for (const std::string& path : candidates) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) {
      ++failed;
    } else {
      ++removed;
    }
  }
  return {removed, failed};
}

std::pair<int, int> ReclaimAbandonedModelStages(const std::string& root, std::chrono::system_clock::time_point now) {
  std::vector<std::string> folders{root};
  // The model folder is added only when it differs from the root, or the same ".kavor" would be
  // searched twice.
  if (auto model = locateManifestDir(root, ""); model && *model != root) folders.push_back(*model);
  int removed = 0;
  int failed = 0;
  for (const std::string& folder : folders) {
    std::string engine = platform::posix::join(folder, ".kavor");
    struct stat st;
    if (::lstat(engine.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto [r, f] = reclaimAbandonedStages(engine, now, kModelStagePrefix);
    removed += r;
    failed += f;
  }
  if (removed == 0 && failed == 0) return {0, 0};
  std::string line = platform::format("[model] reclaimed %d abandoned new-model stage%s from an earlier run", removed,
                                      removed == 1 ? "" : "s");
  if (failed > 0) line += platform::format("; %d could not be removed and are still on disk", failed);
  platform::logLine(line);
  return {removed, failed};
}

void ReclaimAbandonedSourceStages() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return;
  auto [removed, failed] = reclaimAbandonedStages(tmp.string(), std::chrono::system_clock::now());
  if (removed == 0 && failed == 0) return;
  std::string line = platform::format("[source] reclaimed %d abandoned staging director%s from an earlier run", removed,
                                      removed == 1 ? "y" : "ies");
  if (failed > 0) line += platform::format("; %d could not be removed and are still on disk", failed);
  platform::logLine(line);
}

}  // namespace kavor::handlers
