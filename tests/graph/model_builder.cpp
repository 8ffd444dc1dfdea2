#include "model_builder.h"

#include "graph/model_members.h"
#include "graph/model_nodes.h"

namespace kavor::graph::testing {

void walkModel(Mapper& m, const lsp::ModelResult& model) {
  m.model = &model;
  if (!model.Elements) return;
  for (const lsp::ModelElement& e : *model.Elements) collectModelNodes(m, false, {}, "", e);
  for (const lsp::ModelElement& e : *model.Elements) applyModelMembers(m, nullptr, {}, e);
}

}  // namespace kavor::graph::testing
