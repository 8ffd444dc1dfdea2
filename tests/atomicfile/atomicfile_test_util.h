#pragma once
#include <dirent.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "atomicfile/atomicfile.h"

namespace kavor::atomicfile::testutil {

// A scratch folder removed with everything in it at the end of the test.
class Folder {
 public:
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavor-atomicfile-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string path(const std::string& rel = "") const { return rel.empty() ? root_ : root_ + "/" + rel; }
  void write(const std::string& rel, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary) << content;
  }
  // Temporary files left anywhere below the folder.
  int tempFiles() const {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_)) {
      if (e.path().filename().string().rfind(".atomicfile-", 0) == 0) ++n;
    }
    return n;
  }

 private:
  std::string root_;
};

// Restores the default seam and settings when the test ends.
struct SeamGuard {
  Settings saved = settings();
  ~SeamGuard() {
    resetSeam();
    settings() = saved;
  }
};

}  // namespace kavor::atomicfile::testutil
