// Inputs at the extremes: very deep nesting of every bracket and of
// definitions, very long feature chains and sums, and a very large file.
#include <gtest/gtest.h>

#include <string>

#include "analysis/analysis.h"
#include "lsp/analyse.h"
#include "support/corpus.h"
#include "syntax/parser.h"
#include "analysis/document_store.h"

namespace sysmlls::syntax {
namespace {

// Counts the diagnostics that carry exactly this code; each match adds 1.
int count(const Tree& t, std::string_view code) {
  int n = 0;
  for (const auto& d : t.diagnostics) n += d.code == code;
  return n;
}

// Each kind of bracket must run into the depth limit by itself and give a single error, however
// many levels follow.
TEST(Robustness, DeepNestingOfEveryKindGivesOneTooDeep) {
  const int n = 10000;
  std::string braces = "part def A " + std::string(n, '{') + std::string(n, '}');
  std::string parens = "attribute a = " + std::string(n, '(') + "1" + std::string(n, ')') + ";";
  std::string brackets = "attribute a = ";
  for (int i = 0; i < n; ++i) brackets += "v[";
  brackets += "1" + std::string(n, ']') + ";";
  std::string defs;
  for (int i = 0; i < n; ++i) defs += "part def P" + std::to_string(i) + " { ";
  defs += std::string(n, '}');
  std::string actions;
  for (int i = 0; i < n; ++i) actions += "if c { ";
  // The outer action definition holds the nested 'if' blocks, so there is one closing brace more
  // than there are blocks.
  actions = "action def A { " + actions + std::string(n, '}') + " }";
  const std::pair<const char*, std::string> cases[] = {
      {"braces", braces}, {"parentheses", parens}, {"brackets", brackets}, {"part defs", defs}, {"if actions", actions},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto t = parse(text + "\npart after;", Language::SysML);
    EXPECT_EQ(count(*t, "syntax.too-deep"), 1);
    // Bounds the work counter by the number of tokens. Skipping the rest of a too-deep text again
    // at each level would grow with the square of the nesting and break this. The + 1 keeps the
    // bound above zero for a text without tokens.
    EXPECT_LE(t->work, 64 * (t->tokens.size() + 1));
  }
}

// A long run of 'then' is an error, but the effort must stay proportional to the tokens, with no
// rescan of the remaining run at each word.
TEST(Robustness, RepeatedThenDoesNotNest) {
  std::string text = "action def A {\n";
  for (int i = 0; i < 100000; ++i) text += "then ";
  text += "action b;\n}\npart after;";
  auto t = parse(text, Language::SysML);
  EXPECT_FALSE(t->diagnostics.empty());
  EXPECT_LE(t->work, 64 * (t->tokens.size() + 1));
}

TEST(Robustness, LongChainsAndSumsParse) {
  // Length is not depth: 100,000 steps of '.x' or '+ 1' must parse without reaching the limit that
  // stops 10,000 nested brackets.
  const int n = 100000;
  std::string chain = "x", sum = "1";
  for (int i = 0; i < n; ++i) chain += ".x";
  for (int i = 0; i < n; ++i) sum += " + 1";
  const std::string cases[] = {
      "attribute a = " + chain + ";",
      "part p :> " + chain + ";",
      "connect " + chain + " to " + chain + ";",
      "attribute b = " + sum + ";",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 30));
    auto t = parse(text, Language::SysML);
    EXPECT_TRUE(t->diagnostics.empty());
  }
}

// One line of 10 MB declaring a part every few hundred bytes, among
// non-ASCII text, and packages nested 100,000 deep on one line: each
// position is converted from a nearby mark, not from the line's start,
// and the nesting stops at the parser's depth.
TEST(Robustness, OneLongLineIsAnalysed) {
  std::string line = "package P { ";
  // In UTF-8 these characters take 2 and 4 bytes but count 1 and 2 UTF-16 units, so byte offset
  // and column drift further apart with each block of 497 bytes.
  const std::string padding = "/* \u00e9\u00e9 " + std::string(480, ' ') + " \U0001F600 */ ";
  int parts = 0;
  while (line.size() < 10u * 1024 * 1024) line += "part p" + std::to_string(parts++) + "; " + padding;
  line += "}";
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "package P { ";
  nested += std::string(100000, '}');
  const std::pair<const char*, std::string> cases[] = {{"parts on one line", line}, {"packages on one line", nested}};
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // A fresh store for each case, so that the second text is not opened over the first under the
    // same name.
    analysis::DocumentStore store;
    analysis::Document& doc = store.open("file:///long.sysml", text, 1);
    lsp::Json diagnostics = lsp::diagnosticsFor(doc, {});
    ASSERT_TRUE(diagnostics.is_array());
    // Other errors are allowed, since the nested packages go beyond the depth limit.
    for (const auto& d : diagnostics) EXPECT_NE(d["code"], "internal.analysis-failed");
    EXPECT_TRUE(analysis::modelAnswer(lsp::ensureParsed(doc))["elements"].is_array());
  }
}

TEST(Robustness, AThirtyMegabyteFileIsAnalysed) {
  auto files = testing::corpusFiles("sysml/src");
  // Also keeps the modulo below from dividing by zero.
  if (files.empty()) GTEST_SKIP() << "the corpus is absent";
  std::string text;
  for (std::size_t i = 0; text.size() < 30u * 1024 * 1024; ++i) {
    const auto& f = files[i % files.size()];
    // Files repeat until 30 MB are reached, so each copy gets a package with its own number to
    // keep equal names apart. The newline before the brace stops a line note at the end of a file
    // from swallowing it.
    text += "package wrap" + std::to_string(i) + " {\n" + testing::readWhole(f) + "\n}\n";
  }
  analysis::DocumentStore store;
  analysis::Document& doc = store.open("file:///big.sysml", text, 1);
  lsp::Json diagnostics = lsp::diagnosticsFor(doc, {});
  ASSERT_TRUE(diagnostics.is_array());
  for (const auto& d : diagnostics) {
    EXPECT_NE(d["code"], "internal.analysis-failed");
    // Severity 1 is an error in the language server protocol; warnings and hints may appear.
    EXPECT_NE(d["severity"], 1) << d.dump();
  }
  EXPECT_TRUE(analysis::modelAnswer(lsp::ensureParsed(doc))["elements"].is_array());
}

}  // namespace
}  // namespace sysmlls::syntax
