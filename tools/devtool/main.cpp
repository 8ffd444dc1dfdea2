#include <cstdio>
#include <map>
#include <string>

#include "devtool.h"
#include "kavor_version.h"
#include "platform/patterns.h"

namespace kavor::devtool {
namespace {
struct Entry {
  std::string summary;
  Run run;
};
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}
}  // namespace

Subcommand::Subcommand(std::string name, std::string summary, Run run) {
  registry().emplace(std::move(name), Entry{std::move(summary), std::move(run)});
}

}  // namespace kavor::devtool

int main(int argc, char** argv) {
  using namespace kavor::devtool;
  if (argc < 2 || std::string(argv[1]) == "help" || std::string(argv[1]) == "--help") {
    std::printf("kavor-devtool %s: developer commands\n\n", kavor::kVersion);
    for (const auto& [name, e] : registry()) std::printf("  %-12s %s\n", name.c_str(), e.summary.c_str());
    return argc < 2 ? 2 : 0;
  }
  auto it = registry().find(argv[1]);
  if (it == registry().end()) {
    std::fprintf(stderr, "kavor-devtool: unknown command %s (try kavor-devtool help)\n", argv[1]);
    return 2;
  }
  // Like the engine: every registered pattern is compiled once, up front.
  kavor::platform::compilePatterns();
  Args args(argv + 2, argv + argc);
  return it->second.run(args);
}
