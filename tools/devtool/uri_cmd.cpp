// kavor-devtool uri: prints the document URI the engine uses for each path,
// by this system's rules or, with --windows, by the Windows path rules
// (against the folder given with --cwd).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "devtool.h"
#include "lsp/uri.h"
#include "platform/path.h"

namespace kavor::devtool {
namespace {

constexpr const char* kUsage = "usage: kavor-devtool uri [--windows] [--cwd FOLDER] PATH...\n";

int runUri(const Args& args) {
  bool windows = false;
  std::optional<std::string> cwd;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--windows") {
      windows = true;
    } else if (a == "--cwd") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "kavor-devtool uri: --cwd needs a folder\n%s", kUsage);
        return 2;
      }
      cwd = args[++i];
    } else if (a == "--help" || a == "-h") {
      std::printf("%s", kUsage);
      return 0;
    } else if (a == "--") {
      paths.insert(paths.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "kavor-devtool uri: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      paths.push_back(a);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  lsp::WorkingFolder folder = [&]() -> platform::Result<std::string> {
    if (cwd) return *cwd;
    if (windows) return platform::fail("no working folder for Windows paths (give --cwd)");
    return platform::hostCwd();
  };
  int status = 0;
  for (const std::string& p : paths) {
    platform::Result<std::string> uri =
        lsp::fileURIFor(p, windows ? lsp::PathFlavour::windows : lsp::PathFlavour::posix, folder);
    if (!uri) {
      std::fprintf(stderr, "kavor-devtool uri: %s\n", uri.error().message().c_str());
      status = 1;
      continue;
    }
    std::printf("%s\n", uri->c_str());
  }
  return status;
}

const Subcommand kUri("uri", "print the document URI of each path (--windows, --cwd FOLDER)", runUri);

}  // namespace
}  // namespace kavor::devtool
