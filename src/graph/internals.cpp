/*
 * Walks the model tree for definitions that directly own a structural usage, collecting them by
 * Name so that definitions with equal names share one entry, and splits connector ends through
 * splitFeatureChain.
 */
#include "graph/internals.h"

#include <vector>

#include "graph/source_text.h"

namespace kavor::graph {

namespace {

bool isInternalUsageType(std::string_view type) {
  return type == "part" || type == "item" || type == "occurrence" || type == "ref";
}

void collectInternals(const platform::List<lsp::ModelElement>& elements, std::set<std::string>& out) {
  if (!elements) return;
  for (const lsp::ModelElement& e : *elements) {
    if (isDefinitionWithInternals(e.Type) && e.Children) {
      for (const lsp::ModelElement& child : *e.Children) {
        if (isInternalUsageType(child.Type)) {
          out.insert(e.Name);
          // One matching child is enough. Leaving the loop skips only the remaining siblings of
          // this test; the recursion below still visits them for nested definitions.
          break;
        }
      }
    }
    collectInternals(e.Children, out);
  }
}

}  // namespace

bool isDefinitionWithInternals(std::string_view type) {
  return type == "part def" || type == "item def" || type == "occurrence def";
}

std::set<std::string> definitionsWithInternals(const lsp::ModelResult* model) {
  std::set<std::string> out;
  if (model) collectInternals(model->Elements, out);
  return out;
}

std::string endpointPort(std::string_view chain) {
  std::vector<std::string> segments = splitFeatureChain(chain);
  std::string out;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (i > 1) out += ".";
    out += segments[i];
  }
  return out;
}

// Relies on splitFeatureChain giving at least one segment, since front() on an empty vector is
// undefined.
std::string endpointHead(std::string_view chain) { return splitFeatureChain(chain).front(); }

}  // namespace kavor::graph
