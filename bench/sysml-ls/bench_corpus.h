#pragma once
// The development corpus as the benchmarks read it: found at run time
// (KAVOR_CORPUS, or shared/corpus/sysml-v2-release beside or above the
// repository), never copied into the repository.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "support/paths.h"

namespace sysmlls::bench {

inline std::filesystem::path releaseRoot() {
  namespace fs = std::filesystem;
  // KAVOR_CORPUS names the corpus folder, the one holding sysml-v2-release.
  if (const char* env = std::getenv("KAVOR_CORPUS"); env && *env) return std::filesystem::path(env) / "sysml-v2-release";
  std::error_code ec;
  fs::path dir = fs::absolute(sysmlls::testing::sourceDir(), ec);
  for (int i = 0; i < 6 && !dir.empty(); ++i) {
    fs::path candidate = dir / "shared" / "corpus" / "sysml-v2-release";
    if (fs::is_directory(candidate, ec)) return candidate;
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  return {};
}

struct Text {
  std::string uri;
  std::string text;
  bool training = false;
  bool kerml = false;
};

// Every model file under `sub` of the release, in URI order.
inline std::vector<Text> readModels(const std::string& sub, const std::string& extension) {
  namespace fs = std::filesystem;
  std::vector<Text> out;
  fs::path root = releaseRoot();
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root / sub, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root / sub)) {
    if (!e.is_regular_file() || e.path().extension() != extension) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string p = e.path().string();
    out.push_back({"file://" + p, ss.str(), p.find("/training/") != std::string::npos, extension == ".kerml"});
  }
  std::sort(out.begin(), out.end(), [](const Text& a, const Text& b) { return a.uri < b.uri; });
  return out;
}

// The user-style SysML files (sysml/src: examples, training, validation), in URI order.
inline const std::vector<Text>& userFiles() {
  static const std::vector<Text> files = readModels("sysml/src", ".sysml");
  return files;
}

// Every file of the development corpus but the library's: the SysML ones,
// then the KerML examples (kerml/src).
inline const std::vector<Text>& nonLibraryFiles() {
  static const std::vector<Text> files = [] {
    std::vector<Text> out = userFiles();
    for (Text& t : readModels("kerml/src", ".kerml")) out.push_back(std::move(t));
    return out;
  }();
  return files;
}

inline std::string libraryFolder() {
  std::filesystem::path root = releaseRoot();
  return root.empty() ? std::string() : (root / "sysml.library").string();
}

// A user-style model of at least `lines` lines: user files, each wrapped in
// a package of its own, so that no two declare the same top-level name and
// none shadows the library.
inline std::string assembledModel(std::size_t lines) {
  std::string out;
  std::size_t count = 0, n = 0;
  for (const Text& t : userFiles()) {
    if (count >= lines) break;
    out += "package 'Bench File " + std::to_string(++n) + "' {\n" + t.text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "}\n";
    count = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
  }
  return count >= lines ? out : std::string();
}

// `copies` copies of every user file. Wrapped: each copy in a package of
// its own, so names repeat only across packages. Not wrapped: every package
// of the corpus is declared `copies` times, giving large merge groups and
// many duplicate declarations.
inline std::string copiedModel(int copies, bool wrapped) {
  std::string out;
  for (int i = 0; i < copies; ++i) {
    if (wrapped) out += "package 'Copy " + std::to_string(i + 1) + "' {\n";
    for (const Text& t : userFiles()) {
      out += t.text;
      if (out.back() != '\n') out += '\n';
    }
    if (wrapped) out += "}\n";
  }
  return out;
}

}  // namespace sysmlls::bench
