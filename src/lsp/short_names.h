#pragma once
// Declared short names. The server reports an element declared as
// `part def <PD> Power;` under the combined name "PD::Power". When the
// declaration line confirms the short name, the element gets ShortName "PD"
// and Name "Power", and every reference to the combined name (relationship
// ends and the "partType", "portType" and "exposeTargets" attributes) is
// rewritten to the plain name.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/protocol.h"

namespace kavor::lsp {

// Combined name as reported -> plain name.
using ShortNameRenames = std::map<std::string, std::string>;

// Splits the short names of every element of `model` (none when absent or
// without lines) and rewrites the references, in place.
void splitShortNames(ModelResult* model, const std::vector<std::string>& lines);

struct DeclaredShortName {
  std::string shortName;
  std::string plainName;
  bool found = false;
};

// The short name and plain name of `name` when the leftmost bracketed short
// name of `line` equals the part of `name` before its first "::".
DeclaredShortName splitDeclaredShortName(std::string_view name, std::string_view line);

// The text trimmed; a single-quoted name loses its quotes and its escapes.
std::string unquoteName(std::string_view text);

// The reference rewritten by the longest old name that applies (equal to
// it, or ending in "::" and it); unchanged when none does.
std::string renameQualified(const std::string& reference, const ShortNameRenames& renames);

void applyRenamesToRelationship(ModelRelationship& relationship, const ShortNameRenames& renames);
void applyRenamesToElement(ModelElement& element, const ShortNameRenames& renames);

}  // namespace kavor::lsp
