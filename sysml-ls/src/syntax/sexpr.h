#pragma once
// A compact S-expression rendering of a syntax tree, for tests and debugging:
//   (package Demo (part-def <V> Vehicle (:> Base) (part wheels (: Wheel) [4])))
#include <string>

#include "syntax/ast.h"

namespace sysmlls::syntax {

std::string dumpTree(const Tree& tree);
std::string dumpDecl(const Tree& tree, const Decl& d);
std::string dumpExpr(const Tree& tree, const Expr& e);
// The reference as written: segments joined by "::" or ".", '~' when conjugated.
std::string writtenRef(const Tree& tree, const Ref& r);

}  // namespace sysmlls::syntax
