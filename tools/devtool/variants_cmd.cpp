// kavor-devtool variants: discovers the variability model of model files,
// and prints it with the constraint results and the validation of the
// selection given with --select.
#include <cstdio>
#include <string>
#include <vector>

#include "devtool.h"
#include "platform/json.h"
#include "variants/resolve.h"

namespace kavor::devtool {
namespace {

constexpr const char* kUsage = "usage: kavor-devtool variants [--select POINT=VALUE[,VALUE]]... FILE...\n";

int runVariants(const Args& args) {
  variants::Selections selections;
  std::vector<lsp::FileModel> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (a == "--select") {
      const std::string choice = i + 1 < args.size() ? args[++i] : std::string();
      const std::size_t eq = choice.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "kavor-devtool variants: --select takes POINT=VALUE[,VALUE]\n%s", kUsage);
        return 2;
      }
      std::vector<std::string>& values = selections[choice.substr(0, eq)];
      std::string rest = choice.substr(eq + 1);
      for (std::size_t at = 0;;) {
        std::size_t comma = rest.find(',', at);
        values.push_back(rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      continue;
    }
    files.push_back({a, nullptr});
  }
  if (files.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  variants::Model model = variants::Discover(files);
  variants::Validation validation = variants::Validate(model, selections);
  platform::Json out = platform::ObjectWriter()
                           .field("model", variants::toJSON(model))
                           .field("constraints", validation.Constraints)
                           .field("validation", variants::toJSON(validation))
                           .take();
  std::printf("%s", platform::writeJSON(out, {.indent = true}).c_str());
  return 0;
}

const Subcommand kVariants("variants", "print the variability model of files and validate a selection", runVariants);

}  // namespace
}  // namespace kavor::devtool
