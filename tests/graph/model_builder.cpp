/*
 * Leaves the mapper pointing at the caller's model, which must outlive it.
 */
#include "model_builder.h"

#include "graph/model_mapper.h"

namespace kavor::graph::testing {

void walkModel(Mapper& m, const lsp::ModelResult& model) {
  m.model = &model;
  mapModelBeforeRecovery(m);
}

}  // namespace kavor::graph::testing
