// kavor-devtool engine-paths: prints, one JSON object a line, every folder
// and file the engine keeps beside a model, from the engine's own list, so
// that tests drive their tables from it and a new place cannot be missed.
#include <cstdio>
#include <string>

#include "devtool.h"
#include "platform/engine_path.h"
#include "platform/json.h"

namespace kavor::devtool {
namespace {

const char* anchorName(platform::EngineAnchor a) {
  switch (a) {
    case platform::EngineAnchor::model:
      return "model";
    case platform::EngineAnchor::modelFile:
      return "modelFile";
    case platform::EngineAnchor::working:
      break;
  }
  return "working";
}

int runEnginePaths(const Args& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: kavor-devtool engine-paths\n");
    return 2;
  }
  for (const platform::EnginePath& p : platform::enginePaths()) {
    platform::Json row = platform::Json::object();
    row["path"] = std::string(p.path);
    row["anchor"] = anchorName(p.anchor);
    row["folder"] = p.folder;
    row["what"] = std::string(p.what);
    std::printf("%s\n", platform::writeJSON(row).c_str());
  }
  return 0;
}

const Subcommand kEnginePaths("engine-paths", "every folder and file the engine keeps beside a model",
                              runEnginePaths);

}  // namespace
}  // namespace kavor::devtool
