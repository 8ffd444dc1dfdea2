#pragma once
// The reserved words of the two languages. `feature`, for example, is a name
// in SysML and a keyword in KerML.
#include <span>
#include <string_view>

#include "syntax/token.h"

namespace sysmlls::syntax {

bool isReservedWord(std::string_view word, Language language);

// The whole table of a language, sorted.
std::span<const std::string_view> reservedWords(Language language);

}  // namespace sysmlls::syntax
