#pragma once
// Members that the language allows only in some bodies: the parser reads
// every member form in every body, and a member written where its owner's
// body has no place for it draws a warning instead of an error.
#include <optional>

#include "sema/element.h"
#include "syntax/ast.h"

namespace sysmlls::sema {

// The `semantic.misplaced` finding for `member` inside `owner` (null: the
// root namespace), or nothing when the member belongs there.
std::optional<Finding> misplacement(const syntax::Tree& tree, const syntax::Decl& member,
                                    const syntax::Decl* owner);

}  // namespace sysmlls::sema
