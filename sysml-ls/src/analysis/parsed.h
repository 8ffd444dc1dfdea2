#pragma once
// The parsed form of one text, for the language side only (the server sees
// it as an opaque type).
#include <memory>
#include <string>

#include "analysis/analysis.h"
#include "sema/element.h"
#include "syntax/ast.h"
#include "syntax/line_map.h"

namespace sysmlls::analysis {

struct ParsedDocument {
  std::string uri;
  Language language = Language::SysML;
  std::unique_ptr<syntax::Tree> tree;
  std::unique_ptr<syntax::LineMap> lines;
  sema::DocumentModel model;
};

}  // namespace sysmlls::analysis
