#pragma once
// A hand-written, byte-based lexer over UTF-8 text. Notes (`// …`, `//* … */`)
// and white space are trivia; regular comments (`/* … */`) are tokens because
// they carry the bodies of comments, docs and reps. Malformed input gives error
// tokens; the lexer never fails.
#include <string_view>
#include <vector>

#include "syntax/token.h"

namespace sysmlls::syntax {

// Every token of the text, ending with one End token.
std::vector<Token> lex(std::string_view text, Language language);

}  // namespace sysmlls::syntax
