#pragma once
// Completes a document's element records with what needs the workspace:
// effective kinds and types, `refs`, each element's own relationships and
// the model-wide relationships the engine can draw.
#include "sema/element.h"
#include "sema/resolve.h"

namespace sysmlls::sema {

inline constexpr int kMaxEffectiveTypeDepth = 8;

void enrichModel(DocumentModel& model, const Index& index, const Unit& unit);

// The reference an expression spells when it is a name followed only by "."
// steps (`engine.power`, `Defs::car.engine`), so that the steps resolve
// through the features before them rather than on their own.
bool expressionChain(const syntax::Expr* e, syntax::Ref& out);

}  // namespace sysmlls::sema
