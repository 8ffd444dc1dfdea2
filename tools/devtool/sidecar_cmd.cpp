// kavor-devtool sidecar: prints the bytes a save of a rendering sidecar (or
// of a JSON file holding a layout document) would write, normalised as the
// engine writes them, and their digest (the arrangement revision) on
// standard error.
#include <cstdio>
#include <string>

#include "devtool.h"
#include "platform/file.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/source_edits.h"

namespace kavor::devtool {
namespace {

constexpr const char* kUsage = "usage: kavor-devtool sidecar FILE [--view VIEW]\n";

int runSidecar(const Args& args) {
  std::string file;
  std::string view = "default";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--view") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "kavor-devtool sidecar: --view needs a name\n%s", kUsage);
        return 2;
      }
      view = args[++i];
    } else if (a == "--help" || a == "-h") {
      std::printf("%s", kUsage);
      return 0;
    } else if (file.empty() && !(a.size() > 1 && a[0] == '-')) {
      file = a;
    } else {
      std::fprintf(stderr, "kavor-devtool sidecar: unexpected argument %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  auto text = platform::readFile(file);
  if (!text) {
    std::fprintf(stderr, "kavor-devtool sidecar: %s\n", text.error().message().c_str());
    return 1;
  }
  auto doc = handlers::parseLayoutDocument(*text);
  if (!doc) {
    std::fprintf(stderr, "kavor-devtool sidecar: %s\n", doc.error().message().c_str());
    return 1;
  }
  auto bytes = handlers::serializeLayoutDocumentForView(view, *doc);
  if (!bytes) {
    std::fprintf(stderr, "kavor-devtool sidecar: %s\n", bytes.error().message().c_str());
    return 1;
  }
  std::fwrite(bytes->data(), 1, bytes->size(), stdout);
  std::fprintf(stderr, "sha256 %s\n", handlers::sourceDigest(*bytes).c_str());
  return 0;
}

const Subcommand sidecar("sidecar", "print the bytes a save of a rendering sidecar would write, and their digest",
                         runSidecar);

}  // namespace
}  // namespace kavor::devtool
