#pragma once
// Tokens of SysML and KerML texts. A token is a byte span of the text it was
// read from; its spelling is never copied.
#include <cstdint>
#include <string_view>

namespace sysmlls::syntax {

enum class Language : std::uint8_t { SysML, KerML };

enum class TokenKind : std::uint8_t {
  End,          // end of the text (zero width)
  Name,         // basic name
  QuotedName,   // 'unrestricted name'
  Keyword,      // reserved word of the document's language
  Integer,      // DECIMAL_VALUE
  Exponential,  // EXPONENTIAL_VALUE
  String,       // "string"
  Comment,      // /* regular comment */ (significant: comment, doc and rep bodies)
  Symbol,       // reserved symbol, longest match
  // Malformed input: the span covers the opener (or the offending character).
  UnterminatedString,
  UnterminatedName,
  UnterminatedComment,
  InvalidCharacter,
};

struct Token {
  TokenKind kind = TokenKind::End;
  bool lineStart = false;  // first token on its line
  bool spaceBefore = false;  // white space, a note or a line end precedes it
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

inline bool isError(TokenKind k) {
  return k == TokenKind::UnterminatedString || k == TokenKind::UnterminatedName ||
         k == TokenKind::UnterminatedComment || k == TokenKind::InvalidCharacter;
}

inline bool isNameLike(TokenKind k) { return k == TokenKind::Name || k == TokenKind::QuotedName; }

const char* tokenKindName(TokenKind k);

}  // namespace sysmlls::syntax
