#pragma once
// Subcommands of kavor-devtool register themselves with a static
// Subcommand object in their own .cpp, so adding one touches no shared file.
#include <functional>
#include <string>
#include <vector>

namespace kavor::devtool {

using Args = std::vector<std::string>;
// Returns the process exit status.
using Run = std::function<int(const Args& args)>;

struct Subcommand {
  Subcommand(std::string name, std::string summary, Run run);
};

}  // namespace kavor::devtool
