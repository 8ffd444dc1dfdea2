#include "manifest/package_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavor::manifest {
namespace {

// Packages as "fqn: members | usages | imports" lines, for compact tables.
std::vector<std::string> summary(std::string_view text) {
  std::vector<std::string> out;
  for (const Package& p : scanPackages(text)) {
    std::string line = p.fqn + ":";
    for (const Member& m : p.members) line += " [" + m.kind + "] " + m.name + "=" + m.qualifiedName;
    line += " |";
    for (const Member& u : p.usages) line += " [" + u.kind + "] " + u.name;
    line += " |";
    for (const std::string& i : p.imports) line += " " + i;
    out.push_back(line);
  }
  return out;
}

TEST(PackageScanner, Cases) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"package without body is not found", "package P;", {}},
      {"library package with body", "standard library package P { }", {"P: | |"}},
      {"quoted package name", "package 'My Pkg' { part def X; }", {"My Pkg: [part def] X=My Pkg::X | |"}},
      {"nested package", "package A { package B { } }", {"A: | |", "A::B: | |"}},
      {"definition", "package P { part def Vehicle; }", {"P: [part def] Vehicle=P::Vehicle | |"}},
      {"abstract definition keeps the word before def", "package P { abstract part def V; }",
       {"P: [part def] V=P::V | |"}},
      {"bare def", "package P { def X; }", {"P: [def] X=P::X | |"}},
      {"usage with spaced colon", "package P { part engine : Engine; }", {"P: | [part] engine |"}},
      {"usage with glued colon", "package P { part engine: Engine; }", {"P: | [part] engine |"}},
      {"attribute with value only gives nothing", "package P { attribute mass = 5; }", {"P: | |"}},
      {"visibility first gives nothing", "package P { private part p : P; }", {"P: | |"}},
      {"alias gives nothing", "package P { alias X for Y; }", {"P: | |"}},
      {"keyword as name is refused", "package P { part part; }", {"P: | |"}},
      {"members inside a definition body are not listed",
       "package P { part def V { part wheel : Wheel; attribute m : Real; } }", {"P: [part def] V=P::V | |"}},
      {"view usage", "package P { view v : V; }", {"P: [view] v=P::v | |"}},
      {"view definition", "package P { view def V; }", {"P: [view def] V=P::V | |"}},
      {"import in package", "package P { import ScalarValues::*; }", {"P: | | ScalarValues::*"}},
      {"import in a definition body goes to the package",
       "package P { part def D { private import Q::*; } }", {"P: [part def] D=P::D | | Q::*"}},
      {"import outside any package is ignored", "import Q::*; package P { }", {"P: | |"}},
      {"brace in line comment", "package P { // }\n part def A; }", {"P: [part def] A=P::A | |"}},
      {"brace in block comment", "package P { /* } */ part def A; }", {"P: [part def] A=P::A | |"}},
      {"block comment after comment ends the statement",
       "package P { comment /* note */ part engine : Engine; }", {"P: | [part] engine |"}},
      {"block comment elsewhere is a space", "package P { part/* x */def A; }", {"P: [part def] A=P::A | |"}},
      {"quoted member name", "package P { part def 'My Part'; }", {"P: [part def] My Part=P::My Part | |"}},
      {"escaped quote is kept", "package P { part def 'a\\'b'; }", {"P: [part def] a\\'b=P::a\\'b | |"}},
      {"unbalanced closing brace", "} package P { part def A; } }", {"P: [part def] A=P::A | |"}},
      {"unclosed block", "package P { part def A;", {"P: [part def] A=P::A | |"}},
      {"invalid bytes do not break the scan", "package P { part def A\xff; part def B; }",
       {"P: [part def] B=P::B | |"}},
      {"a multi-line note hides what it spans", "package P { //* part def A; }\n part def B; */ part def C; }",
       {"P: [part def] C=P::C | |"}},
      {"byte order mark before the first package", "\xEF\xBB\xBFpackage P { part def A; }",
       {"P: [part def] A=P::A | |"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(c.text), c.want);
  }
}

TEST(PackageScanner, Tokens) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, bool>> want;
  };
  const Case cases[] = {
      {"'My Part'", {{"My Part", true}}},
      {"'a'b", {{"ab", false}}},
      {"a'b'", {{"ab", false}}},
      {"''", {{"", true}}},
      {"x(y,z)[w]", {{"x", false}, {"y", false}, {"z", false}, {"w", false}}},
      {"a;b{c}", {{"a", false}, {";", false}, {"b", false}, {"{", false}, {"c", false}, {"}", false}}},
      {"'a;{b}'", {{"a;{b}", true}}},
      {"p:=1", {{"p:=1", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::pair<std::string, bool>> got;
    for (const Token& t : tokenize(c.text)) got.emplace_back(t.text, t.quoted);
    EXPECT_EQ(got, c.want);
  }
}

TEST(PackageScanner, StripComments) {
  EXPECT_EQ(stripComments("a // x\nb"), "a \nb");
  EXPECT_EQ(stripComments("a // x"), "a \n");
  EXPECT_EQ(stripComments("doc /* text */ part"), "doc ; part");
  EXPECT_EQ(stripComments("private comment c /* t */"), "private comment c ;");
  EXPECT_EQ(stripComments("part /* t */ x"), "part   x");
  EXPECT_EQ(stripComments("a /* open"), "a  ");
}

}  // namespace
}  // namespace kavor::manifest
