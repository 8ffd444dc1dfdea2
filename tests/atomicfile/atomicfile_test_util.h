#pragma once
#include <filesystem>
#include <string>

#include "atomicfile/atomicfile.h"

namespace kavor::atomicfile::testutil {

// Temporary ".atomicfile-*" files left anywhere below `dir`.
inline int tempFiles(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().rfind(".atomicfile-", 0) == 0) ++n;
  }
  return n;
}

// Restores the default seam and settings when the test ends.
struct SeamGuard {
  Settings saved = settings();
  ~SeamGuard() {
    resetSeam();
    settings() = saved;
  }
};

}  // namespace kavor::atomicfile::testutil
