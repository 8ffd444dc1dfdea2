#pragma once
// Access to the development corpus of real models. It lives outside the
// repository (a "shared/corpus" folder beside it or above it, or the folder
// named by KAVOR_CORPUS); tests skip when it is absent.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/paths.h"

namespace sysmlls::testing {

inline std::optional<std::filesystem::path> corpusRoot() {
  namespace fs = std::filesystem;
  // KAVOR_CORPUS names the corpus folder, the one holding sysml-v2-release,
  // as for the engine's tests.
  if (const char* env = std::getenv("KAVOR_CORPUS"); env && *env) {
    fs::path p = fs::path(env) / "sysml-v2-release";
    if (fs::is_directory(p)) return p;
    return std::nullopt;
  }
  std::error_code ec;
  fs::path dir = fs::absolute(sourceDir(), ec);
  for (int i = 0; i < 6 && !dir.empty(); ++i) {
    fs::path candidate = dir / "shared" / "corpus" / "sysml-v2-release";
    if (fs::is_directory(candidate, ec)) return candidate;
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

// Every .sysml and .kerml file under the corpus (or a subfolder), sorted.
inline std::vector<std::filesystem::path> corpusFiles(const std::string& sub = "") {
  std::vector<std::filesystem::path> out;
  auto root = corpusRoot();
  if (!root) return out;
  auto base = sub.empty() ? *root : *root / sub;
  for (const auto& e : std::filesystem::recursive_directory_iterator(base)) {
    if (!e.is_regular_file()) continue;
    auto ext = e.path().extension().string();
    if (ext == ".sysml" || ext == ".kerml") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string readWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string fixturePath(const std::string& name) {
  return sourceDir() + "/tests/sysml-ls/fixtures/" + name;
}

}  // namespace sysmlls::testing
