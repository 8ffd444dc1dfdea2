#pragma once
// Rename over the reference index of the open and retained documents: the
// target's declared-name tokens (every declaration of a merged package) and
// every reference segment that resolves to it and is spelled with the old
// name. References through a short name stay as they are.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sema/resolve.h"

namespace sysmlls::sema {

struct TokenEdit {
  const Unit* unit = nullptr;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

struct RenamePlan {
  enum class Kind { NoTarget, LibraryTarget, Edits } kind = Kind::NoTarget;
  std::string newText;          // the new name, quoted when it must be
  std::vector<TokenEdit> edits;  // by unit (URI order), then position; no duplicates
};

// `offset` is a byte offset into the unit's text.
RenamePlan planRename(const Index& index, const Unit& unit, std::uint32_t offset, std::string_view newName);

// `name` as it must be written: as is when a basic name that is not
// reserved, or a quoted name; else quoted with `\` and `'` escaped.
std::string nameSpelling(std::string_view name, syntax::Language language);

}  // namespace sysmlls::sema
