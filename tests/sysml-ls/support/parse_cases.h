#pragma once
// Parser table tests: each case names a text and the S-expression dump its
// tree must give.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "syntax/line_map.h"
#include "syntax/parser.h"
#include "syntax/sexpr.h"

namespace sysmlls::syntax {

struct ParseCase {
  const char* name;
  const char* text;
  const char* want;  // S-expression of the tree
};

// One line per diagnostic: "<line>:<character> <code> <message>".
inline std::string diagnosticsOf(const Tree& t) {
  std::string out;
  LineMap lm(t.text);
  for (const auto& d : t.diagnostics) {
    auto p = lm.position(d.begin);
    out += std::to_string(p.line) + ":" + std::to_string(p.character) + " " + d.code + " " + d.message + "\n";
  }
  return out;
}

// Every case parses into its tree without a diagnostic.
inline void expectCleanParses(std::span<const ParseCase> cases, Language lang = Language::SysML) {
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = parse(c.text, lang);
    EXPECT_EQ(dumpTree(*t), c.want);
    EXPECT_EQ(diagnosticsOf(*t), "");
  }
}

}  // namespace sysmlls::syntax
