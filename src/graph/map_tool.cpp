#include "graph/map_tool.h"

#include <optional>

#include "graph/graph.h"
#include "graph/model_mapper.h"
#include "graph/symbols_mapper.h"
#include "graph/view_filter.h"
#include "lsp/protocol.h"
#include "platform/file.h"
#include "platform/json.h"

namespace kavor::graph {

namespace {

constexpr const char* kUsage =
    "usage: kavor-devtool map [--model M.json | --symbols S.json] --source F.sysml [--view NAME] [--indent]\n";

MapToolResult failure(int status, std::string message) {
  return {status, "", "kavor-devtool map: " + message + "\n"};
}

}  // namespace

MapToolResult runMapTool(const std::vector<std::string>& args) {
  std::optional<std::string> modelPath;
  std::optional<std::string> symbolsPath;
  std::optional<std::string> sourcePath;
  std::optional<std::string> viewName;
  bool indent = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") return {0, kUsage, ""};
    if (a == "--indent") {
      indent = true;
    } else if (a == "--model") {
      if (!value(modelPath)) return failure(2, "--model needs a file");
    } else if (a == "--symbols") {
      if (!value(symbolsPath)) return failure(2, "--symbols needs a file");
    } else if (a == "--source") {
      if (!value(sourcePath)) return failure(2, "--source needs a file");
    } else if (a == "--view") {
      if (!value(viewName)) return failure(2, "--view needs a name");
    } else {
      return failure(2, "unknown argument " + a + "\n" + kUsage);
    }
  }
  if (!sourcePath) return failure(2, std::string("--source is required\n") + kUsage);
  if (modelPath && symbolsPath) return failure(2, std::string("--model and --symbols exclude each other\n") + kUsage);

  std::optional<lsp::ModelResult> model;
  if (modelPath) {
    platform::Result<std::string> text = platform::readFile(*modelPath);
    if (!text) return failure(2, "read model file " + *modelPath + ": " + text.error().message());
    platform::Result<lsp::ModelResult> decoded = platform::decodeJSON<lsp::ModelResult>(*text);
    if (!decoded) return failure(2, "decode model file " + *modelPath + ": " + decoded.error().message());
    model = std::move(*decoded);
  }

  List<lsp::DocumentSymbol> symbols;
  if (symbolsPath) {
    platform::Result<std::string> text = platform::readFile(*symbolsPath);
    if (!text) return failure(2, "read symbols file " + *symbolsPath + ": " + text.error().message());
    platform::Result<List<lsp::DocumentSymbol>> decoded = platform::decodeJSON<List<lsp::DocumentSymbol>>(*text);
    if (!decoded) return failure(2, "decode symbols file " + *symbolsPath + ": " + decoded.error().message());
    symbols = std::move(*decoded);
  }

  platform::Result<Graph> graph = symbolsPath ? SymbolsToGraph(*sourcePath, symbols)
                                              : ModelToGraph(*sourcePath, model ? &*model : nullptr);
  // The mapping's own error, as it reads.
  if (!graph) return {1, "", graph.error().message() + "\n"};

  Graph shown = std::move(*graph);
  if (viewName) {
    const View* view = nullptr;
    if (shown.Views) {
      for (const View& v : *shown.Views) {
        if (v.Name == *viewName) {
          view = &v;
          break;
        }
      }
    }
    if (!view) return failure(2, "no view named " + *viewName + " in the model");
    View chosen = *view;
    shown = FilterGraphByView(shown, chosen);
  }

  MapToolResult result;
  if (indent) {
    result.out = platform::writeJSON(toJSON(shown), platform::WriteOptions{.indent = true});
  } else {
    result.out = writeGraphJSON(shown) + "\n";
  }
  return result;
}

}  // namespace kavor::graph
