/*
 * Turns model text into a vector of tokens in one forward pass over its bytes. run() alternates
 * between skipping trivia, which it records as flags on the following token, and calling scan()
 * for one token, until it appends End. scan() and symbol() share two cursors: i_, where reading
 * goes on, and tokenEnd_, where the token's span stops. Tokens carry byte offsets, so their
 * spelling has to be taken from the same text.
 */
#include "syntax/lexer.h"

#include <array>

#include "syntax/keywords.h"

namespace sysmlls::syntax {

const char* tokenKindName(TokenKind k) {
  // There is no default case, so compilers that warn about unhandled enumerators point at a kind
  // added later.
  switch (k) {
    case TokenKind::End: return "end";
    case TokenKind::Name: return "name";
    case TokenKind::QuotedName: return "qname";
    case TokenKind::Keyword: return "kw";
    case TokenKind::Integer: return "int";
    case TokenKind::Exponential: return "exp";
    case TokenKind::String: return "str";
    case TokenKind::Comment: return "comment";
    case TokenKind::Symbol: return "sym";
    case TokenKind::UnterminatedString: return "error-string";
    case TokenKind::UnterminatedName: return "error-name";
    case TokenKind::UnterminatedComment: return "error-comment";
    case TokenKind::InvalidCharacter: return "error-char";
  }
  return "?";
}

namespace {

// Plain ASCII ranges do not depend on the locale, and bytes from 0x80 up match none of them, so a
// name with other letters has to be quoted.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isInitial(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isInitial(c) || isDigit(c); }

// Reserved symbols by decreasing length, so the first match is the longest.
constexpr std::array<std::string_view, 13> kSymbols3Or2 = {
    ":>>", "::>", "===", "!==",  // three characters
    "??", ">=", "=>", "==", "<=", ":>", ":=", "::", ".?",
};
// `!=` has to be tried after `!==`, or `!==` would be split into `!=` and `=`.
constexpr std::array<std::string_view, 4> kSymbols2More = {"..", "->", "**", "!="};
// `!` is not in this list, so a lone `!` becomes an InvalidCharacter token.
constexpr std::string_view kSymbols1 = "~}|{^][@?>=<;:/.-,+*)(&%$#";

// Length in bytes of the UTF-8 sequence that starts with c (1 for stray bytes).
std::size_t utf8Length(unsigned char c) {
  // 0xC0, 0xC1 and 0xF5 upwards never start a valid sequence and count as stray, like continuation
  // bytes.
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2) return 2;
  return 1;
}

class Lexer {
 public:
  Lexer(std::string_view text, Language language) : s_(text), lang_(language) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    out.reserve(s_.size() / 4 + 8);
    // The first token of the text counts as starting a line.
    bool lineStart = true;
    bool space = false;
    // A byte order mark some editors write is not part of the model.
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    while (true) {
      // Trivia.
      while (i_ < s_.size()) {
        char c = s_[i_];
        if (c == '\n') {
          lineStart = true;
          space = true;
          ++i_;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
          space = true;
          ++i_;
        } else if (c == '/' && at(1) == '/' && at(2) == '*') {
          // Multi-line note: trivia when closed.
          std::size_t close = s_.find("*/", i_ + 3);
          if (close == std::string_view::npos) break;  // reported below as an error token
          for (std::size_t k = i_; k < close; ++k)
            if (s_[k] == '\n') lineStart = true;
          i_ = close + 2;
          space = true;
        } else if (c == '/' && at(1) == '/') {
          while (i_ < s_.size() && s_[i_] != '\n') ++i_;
          // The newline itself is left for the first branch, which sets lineStart.
          space = true;
        } else {
          break;
        }
      }
      Token t;
      t.lineStart = lineStart;
      t.spaceBefore = space;
      t.begin = static_cast<std::uint32_t>(i_);
      if (i_ >= s_.size()) {
        t.kind = TokenKind::End;
        t.end = t.begin;
        out.push_back(t);
        return out;
      }
      // Each path through scan() moves i_ forward by at least one byte; the loop ends because of
      // that.
      scan(t);
      t.end = static_cast<std::uint32_t>(tokenEnd_);
      out.push_back(t);
      lineStart = false;
      space = false;
    }
  }

 private:
  // Reading past the end gives NUL, so callers can look ahead without a bounds check of their own.
  char at(std::size_t k) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }

  // Reads one token at i_; sets kind, tokenEnd_ (end of the token's span) and
  // i_ (where lexing resumes, which differs for unterminated constructs).
  void scan(Token& t) {
    char c = s_[i_];
    std::size_t start = i_;
    if (isInitial(c)) {
      while (i_ < s_.size() && isNameChar(s_[i_])) ++i_;
      // Quoted names do not come through here, so `'part'` stays a QuotedName although `part` is
      // reserved in SysML.
      t.kind = isReservedWord(s_.substr(start, i_ - start), lang_) ? TokenKind::Keyword : TokenKind::Name;
      tokenEnd_ = i_;
      return;
    }
    if (isDigit(c)) {
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
      t.kind = TokenKind::Integer;
      // The exponent is taken only if a digit follows: `2E-3` is one Exponential, while `3em`
      // gives the integer `3` and the name `em`. A decimal point is not part of the number, so
      // `1.5` gives three tokens.
      if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
        std::size_t k = i_ + 1;
        if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
        if (k < s_.size() && isDigit(s_[k])) {
          while (k < s_.size() && isDigit(s_[k])) ++k;
          i_ = k;
          t.kind = TokenKind::Exponential;
        }
      }
      tokenEnd_ = i_;
      return;
    }
    if (c == '\'' || c == '"') {
      std::size_t k = i_ + 1;
      while (k < s_.size() && s_[k] != c && s_[k] != '\n') {
        // A backslash takes the next character along, so an escaped quote does not close the
        // literal. It never takes a newline, which keeps the error on its own line.
        if (s_[k] == '\\' && k + 1 < s_.size() && s_[k + 1] != '\n') ++k;
        ++k;
      }
      if (k < s_.size() && s_[k] == c) {
        t.kind = c == '"' ? TokenKind::String : TokenKind::QuotedName;
        i_ = k + 1;
        tokenEnd_ = i_;
      } else {
        // Unclosed on its line: the error spans the opener; lexing resumes at the line end.
        t.kind = c == '"' ? TokenKind::UnterminatedString : TokenKind::UnterminatedName;
        tokenEnd_ = i_ + 1;
        // The rest of the line yields no tokens; k stands on the newline or at the end of the
        // text.
        i_ = k;
      }
      return;
    }
    if (c == '/' && at(1) == '*') {
      std::size_t close = s_.find("*/", i_ + 2);
      if (close == std::string_view::npos) {
        t.kind = TokenKind::UnterminatedComment;
        tokenEnd_ = i_ + 2;
        // Everything after the opener is given up, so End is the next token.
        i_ = s_.size();
      } else {
        t.kind = TokenKind::Comment;
        i_ = close + 2;
        tokenEnd_ = i_;
      }
      return;
    }
    if (c == '/' && at(1) == '/' && at(2) == '*') {  // unterminated note
      // The trivia loop stops at such a note without moving i_, which brings it here.
      t.kind = TokenKind::UnterminatedComment;
      tokenEnd_ = i_ + 3;
      i_ = s_.size();
      return;
    }
    // The first byte rules out most symbols before any comparison of the
    // rest: this loop runs for every punctuation token of the model.
    std::string_view rest = s_.substr(i_);
    for (std::string_view sym : kSymbols3Or2) {
      if (sym[0] == c && rest.starts_with(sym)) return symbol(t, sym.size());
    }
    for (std::string_view sym : kSymbols2More) {
      if (sym[0] == c && rest.starts_with(sym)) return symbol(t, sym.size());
    }
    if (kSymbols1.find(c) != std::string_view::npos) return symbol(t, 1);
    t.kind = TokenKind::InvalidCharacter;
    std::size_t n = utf8Length(static_cast<unsigned char>(c));
    if (i_ + n > s_.size()) n = s_.size() - i_;
    for (std::size_t k = 1; k < n; ++k) {
      // A truncated sequence must not swallow the character after it: for the bytes E2 82 41 the
      // length drops from 3 to 2, and `A` starts the next token.
      if ((static_cast<unsigned char>(s_[i_ + k]) & 0xC0) != 0x80) {
        n = k;
        break;
      }
    }
    i_ += n;
    tokenEnd_ = i_;
  }

  void symbol(Token& t, std::size_t n) {
    t.kind = TokenKind::Symbol;
    i_ += n;
    tokenEnd_ = i_;
  }

  std::string_view s_;
  Language lang_;
  std::size_t i_ = 0;
  std::size_t tokenEnd_ = 0;
};

}  // namespace

std::vector<Token> lex(std::string_view text, Language language) { return Lexer(text, language).run(); }

}  // namespace sysmlls::syntax
