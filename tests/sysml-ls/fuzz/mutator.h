#pragma once
// The fuzzer's mutation operators over corpus texts: delete, duplicate or
// swap tokens; replace or insert a keyword or symbol; delete a line; truncate
// at a byte; insert raw bytes (invalid UTF-8, NUL, a lone CR, comment and
// quote openers); insert 300 '{'. Mutant i of a seed is always the same text.
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "syntax/lexer.h"

namespace sysmlls::fuzz {

inline constexpr std::uint64_t kDefaultSeed = 20261214;

inline const char* const kInserts[] = {
    "part",  "def", "action", "state", "then", "first", "if",    "connect", "to",  "{",  "}",    ";",  "(",
    ")",     "[",   "]",      ":",     "::",   ":>",    ":>>",   ".",       "=",   "..", "accept", "via", "transition",
    "entry", "do",  "exit",   "flow",  "of",   "from",  "bind",  "else",    "loop", "until", "for", "in", "expose",
    "render", "send", "assign", ":=", "~", "#", "@", "<", ">", "feature", "classifier", "end", "satisfy", "by",
};
inline const char* const kBytes[] = {"\x00", "\xff", "\xc3", "\r", "/*", "'", "\"", "\xe2\x82", "\t", "//", "*/"};

struct Mutator {
  std::mt19937_64 rng;
  static Mutator forMutant(std::uint64_t seed, std::uint64_t index) {
    return Mutator{std::mt19937_64(seed * 0x9E3779B97F4A7C15ull + index)};
  }
  std::uint64_t pick(std::uint64_t n) { return n == 0 ? 0 : rng() % n; }

  std::string mutate(std::string text, syntax::Language lang) {
    int steps = 1 + static_cast<int>(pick(3));
    for (int s = 0; s < steps; ++s) {
      std::vector<syntax::Token> toks = syntax::lex(text, lang);
      toks.pop_back();  // End
      auto span = [&](const syntax::Token& t) { return std::pair<std::size_t, std::size_t>(t.begin, t.end - t.begin); };
      switch (pick(9)) {
        case 0:  // delete a token
          if (!toks.empty()) {
            auto [b, n] = span(toks[pick(toks.size())]);
            text.erase(b, n);
          }
          break;
        case 1:  // duplicate a token
          if (!toks.empty()) {
            auto [b, n] = span(toks[pick(toks.size())]);
            text.insert(b, text.substr(b, n) + " ");
          }
          break;
        case 2:  // swap two tokens
          if (toks.size() > 1) {
            std::size_t i = pick(toks.size()), j = pick(toks.size());
            if (i > j) std::swap(i, j);
            if (i != j) {
              auto [bi, ni] = span(toks[i]);
              auto [bj, nj] = span(toks[j]);
              std::string a = text.substr(bi, ni), b = text.substr(bj, nj);
              text.replace(bj, nj, a);
              text.replace(bi, ni, b);
            }
          }
          break;
        case 3:  // replace a token by a keyword or symbol
          if (!toks.empty()) {
            auto [b, n] = span(toks[pick(toks.size())]);
            text.replace(b, n, kInserts[pick(std::size(kInserts))]);
          }
          break;
        case 4: {  // insert a keyword or symbol
          std::size_t at = toks.empty() ? 0 : toks[pick(toks.size())].begin;
          text.insert(at, std::string(" ") + kInserts[pick(std::size(kInserts))] + " ");
          break;
        }
        case 5: {  // delete a line
          std::size_t at = pick(text.size() + 1);
          std::size_t b = text.rfind('\n', at == 0 ? 0 : at - 1);
          b = b == std::string::npos ? 0 : b;
          std::size_t e = text.find('\n', at);
          e = e == std::string::npos ? text.size() : e;
          if (b < e) text.erase(b, e - b);
          break;
        }
        case 6:  // truncate
          text.resize(pick(text.size() + 1));
          break;
        case 7: {  // insert raw bytes
          std::size_t at = pick(text.size() + 1);
          const char* ins = kBytes[pick(std::size(kBytes))];
          text.insert(at, std::string(ins, ins[0] == 0 ? 1 : std::char_traits<char>::length(ins)));
          break;
        }
        default: {  // 300 opening braces
          std::size_t at = pick(text.size() + 1);
          text.insert(at, std::string(300, '{'));
          break;
        }
      }
    }
    return text;
  }
};

}  // namespace sysmlls::fuzz
