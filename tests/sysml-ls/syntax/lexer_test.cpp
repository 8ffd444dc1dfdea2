/*
 * Pins down what lex makes of SysML and KerML text: token kinds, token text, flags and error
 * tokens. The table tests turn the tokens into one string and compare it whole, so a lost, extra
 * or reordered token fails its row. The flags are not part of that string and are read from the
 * tokens directly. The keyword tables are checked by samples and size, and then word by word
 * against the grammar files. Tests that read the corpus or the grammars skip themselves when these
 * are not found.
 */
#include "syntax/lexer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/corpus.h"
#include "syntax/keywords.h"

namespace sysmlls::syntax {
namespace {

// "kind:text" for every token but the End token, blank-separated.
std::string dump(std::string_view text, Language lang) {
  // The token text is cut out of the input by the token's byte offsets. The first colon of each
  // entry is the separator, so the symbol :>> appears as "sym::>>".
  std::string out;
  for (const Token& t : lex(text, lang)) {
    if (t.kind == TokenKind::End) break;
    if (!out.empty()) out += ' ';
    out += tokenKindName(t.kind);
    out += ':';
    out += text.substr(t.begin, t.end - t.begin);
  }
  return out;
}

// The text is a C string and would end at a NUL, so inputs with a NUL byte are in
// ControlCharacters instead.
struct LexCase {
  const char* name;
  const char* text;
  Language lang;
  const char* want;
};

// The longest symbol wins, so :>> is one token. Numbers are split so that 1..5 and 1.5 both begin
// with a plain int. An unterminated token yields an error token for its opening mark alone; after
// a string or quoted name lexing resumes on the next line, so "abc is dropped and x is still a
// name.
TEST(Lexer, Table) {
  const Language S = Language::SysML, K = Language::KerML;
  // In the row of single symbols no two neighbours form a longer symbol or open a comment, so each
  // character comes out alone.
  const LexCase cases[] = {
      {"basic name", "Vehicle", S, "name:Vehicle"},
      {"underscore and digits", "_a1_b2", S, "name:_a1_b2"},
      {"quoted name", "'my part'", S, "qname:'my part'"},
      {"quoted name with escapes", R"('it\'s \\ here')", S, R"(qname:'it\'s \\ here')"},
      {"quoted name holding ::", "'P::*'", S, "qname:'P::*'"},
      {"keyword", "part def", S, "kw:part kw:def"},
      {"feature is a name in SysML", "feature", S, "name:feature"},
      {"feature is a keyword in KerML", "feature", K, "kw:feature"},
      {"part is a name in KerML", "part", K, "name:part"},
      {"use case is two tokens", "use case", S, "kw:use kw:case"},
      {"integer", "1", S, "int:1"},
      {"real is three tokens", "1.5", S, "int:1 sym:. int:5"},
      {"exponential", "1e3", S, "exp:1e3"},
      {"real with exponent", "1.5E-3", S, "int:1 sym:. exp:5E-3"},
      {"leading dot", ".5", S, "sym:. int:5"},
      {"e without digits is a name", "1e", S, "int:1 name:e"},
      {"range multiplicity", "[1..5]", S, "sym:[ int:1 sym:.. int:5 sym:]"},
      {"open multiplicity", "[0..*]", S, "sym:[ int:0 sym:.. sym:* sym:]"},
      {"string", R"("text")", S, R"(str:"text")"},
      {"string with escapes", R"("a\"b\\c\n")", S, R"(str:"a\"b\\c\n")"},
      {"regular comment is a token", "/* c */ x", S, "comment:/* c */ name:x"},
      {"multi-line note is trivia", "//* note */ x", S, "name:x"},
      {"line note is trivia", "x // note\ny", S, "name:x name:y"},
      {"comment spans lines", "/* a\n b */", S, "comment:/* a\n b */"},
      {"redefines symbol", "a:>>b", S, "name:a sym::>> name:b"},
      {"references symbol", "::>", S, "sym:::>"},
      {"subsets symbol", ":>", S, "sym::>"},
      {"qualified", "A::B", S, "name:A sym::: name:B"},
      {"assign", ":=", S, "sym::="},
      {"crosses", "=>", S, "sym:=>"},
      {"identity", "=== !==", S, "sym:=== sym:!=="},
      {"equality", "== !=", S, "sym:== sym:!="},
      {"relational", "<= >= < >", S, "sym:<= sym:>= sym:< sym:>"},
      {"safe navigation", "a.?b", S, "name:a sym:.? name:b"},
      {"arrow", "x->f", S, "name:x sym:-> name:f"},
      {"power and null-coalescing", "** ??", S, "sym:** sym:??"},
      {"single symbols", "~}|{^][@?;/-,+*)(&%$#", S,
       "sym:~ sym:} sym:| sym:{ sym:^ sym:] sym:[ sym:@ sym:? sym:; sym:/ sym:- sym:, sym:+ sym:* sym:) sym:( "
       "sym:& sym:% sym:$ sym:#"},
      {"short name", "<V> Vehicle", S, "sym:< name:V sym:> name:Vehicle"},
      {"conjugated port type", "p : ~P;", S, "name:p sym:: sym:~ name:P sym:;"},
      {"unterminated string", "\"abc\nx", S, "error-string:\" name:x"},
      {"unterminated quoted name", "'abc\nx", S, "error-name:' name:x"},
      {"unterminated comment", "x /* abc", S, "name:x error-comment:/*"},
      {"unterminated note", "x //* abc", S, "name:x error-comment://*"},
      {"invalid character", "a \xC2\xA7 b", S, "name:a error-char:\xC2\xA7 name:b"},
      {"lone cr is white space", "a\rb", S, "name:a name:b"},
      {"leading byte order mark is skipped", "\xEF\xBB\xBFpart", S, "kw:part"},
      {"byte order mark later is invalid", "a \xEF\xBB\xBF", S, "name:a error-char:\xEF\xBB\xBF"},
      {"exclamation alone is invalid", "!a", S, "error-char:! name:a"},
  };
  ASSERT_GE(std::size(cases), 40u);
  for (const LexCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dump(c.text, c.lang), c.want);
  }
}

// Control characters are no part of any token: outside comments, notes and
// strings each one is an invalid character, so a text holding one cannot
// pass as a model. Tab, line feed, carriage return and form feed are white
// space.
TEST(Lexer, ControlCharacters) {
  using namespace std::string_literals;
  const Language S = Language::SysML;
  // These are std::string because a NUL would cut a C string short, and the comparison would then
  // miss what follows it.
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // A hex escape takes in every hex digit after it, so "\x01" and "b" are separate literals;
  // written together they would be read as \x01b. The s suffix keeps the bytes after a NUL.
  const Case cases[] = {
      {"NUL", "a\0b"s, "name:a error-char:\0 name:b"s},
      {"start of heading", "a\x01" "b"s, "name:a error-char:\x01" " name:b"s},
      {"unit separator", "a \x1F"s, "name:a error-char:\x1F"s},
      {"vertical tab", "a\vb"s, "name:a error-char:\v name:b"s},
      {"escape", "a\x1B" "b"s, "name:a error-char:\x1B" " name:b"s},
      {"tab, form feed, CR and LF are white space", "a\tb\fc\r\nd"s, "name:a name:b name:c name:d"s},
      {"inside a string", "\"a\0b\""s, "str:\"a\0b\""s},
      {"inside a comment", "/* \x01 */"s, "comment:/* \x01 */"s},
      {"inside a note", "// \0\nx"s, "name:x"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dump(c.text, S), c.want);
  }
}

TEST(Lexer, LineStartAndSpaceFlags) {
  // Gives six tokens: a, b, c, the comment, d and End.
  std::string text = "a b\n  c/**/d";
  auto toks = lex(text, Language::SysML);
  // Stops the test before the fixed indexes below could run past the end.
  ASSERT_EQ(toks.size(), 6u);
  EXPECT_TRUE(toks[0].lineStart);
  EXPECT_FALSE(toks[1].lineStart);
  EXPECT_TRUE(toks[1].spaceBefore);
  EXPECT_TRUE(toks[2].lineStart);
  EXPECT_FALSE(toks[3].spaceBefore);  // the comment directly follows c
  EXPECT_FALSE(toks[4].spaceBefore);
  EXPECT_EQ(toks[5].kind, TokenKind::End);
}

TEST(Lexer, KeywordTables) {
  EXPECT_TRUE(isReservedWord("specialization", Language::KerML));
  EXPECT_FALSE(isReservedWord("specialization", Language::SysML));
  EXPECT_TRUE(isReservedWord("viewpoint", Language::SysML));
  EXPECT_FALSE(isReservedWord("Part", Language::SysML));
  // The exact sizes mean that adding or removing a keyword needs a new number here.
  EXPECT_EQ(reservedWords(Language::SysML).size(), 128u);
  EXPECT_EQ(reservedWords(Language::KerML).size(), 101u);
}

// The tables agree with the RESERVED_KEYWORD rules of the official grammars,
// when those are present beside the repository.
TEST(Lexer, KeywordTablesMatchGrammars) {
  auto corpus = testing::corpusRoot();
  if (!corpus) GTEST_SKIP() << "shared folder not found";
  // Goes two levels up: a root of shared/corpus/sysml-v2-release leads to shared/grammar.
  auto grammarDir = corpus->parent_path().parent_path() / "grammar";
  struct G {
    const char* file;
    Language lang;
  } grammars[] = {{"SysML-textual-bnf.kebnf", Language::SysML}, {"KerML-textual-bnf.kebnf", Language::KerML}};
  for (const G& g : grammars) {
    SCOPED_TRACE(g.file);
    std::string text = testing::readWhole(grammarDir / g.file);
    if (text.empty()) GTEST_SKIP() << "grammar files not found";
    auto start = text.find("RESERVED_KEYWORD =");
    ASSERT_NE(start, std::string::npos);
    // The rule ends at the first blank line.
    auto stop = text.find("\n\n", start);
    std::vector<std::string> words;
    // Takes the words between pairs of quotes. For 'in' | 'out' the quotes are at 0 and 3, which
    // gives in; the search goes on at 4 and finds the next opening quote at 7.
    for (auto i = text.find('\'', start); i < stop; i = text.find('\'', i)) {
      auto j = text.find('\'', i + 1);
      words.emplace_back(text.substr(i + 1, j - i - 1));
      i = j + 1;
    }
    auto table = reservedWords(g.lang);
    // Equal counts matter because the loop below only looks for grammar words in the table; it
    // would not notice an extra table entry.
    ASSERT_EQ(words.size(), table.size());
    for (const auto& w : words) EXPECT_TRUE(isReservedWord(w, g.lang)) << w;
  }
}

TEST(Lexer, CorpusHasNoErrorTokens) {
  auto files = testing::corpusFiles();
  if (files.empty()) GTEST_SKIP() << "corpus folder shared/corpus/sysml-v2-release not found";
  // A fixed count, so a corpus that is only partly there fails instead of passing on fewer files.
  EXPECT_EQ(files.size(), 302u);
  for (const auto& f : files) {
    std::string text = testing::readWhole(f);
    Language lang = f.extension() == ".kerml" ? Language::KerML : Language::SysML;
    for (const Token& t : lex(text, lang)) {
      if (isError(t.kind)) {
        ADD_FAILURE() << f << ": error token " << tokenKindName(t.kind) << " at byte " << t.begin;
        // One report per file is enough; the other files are still read.
        break;
      }
    }
  }
}

}  // namespace
}  // namespace sysmlls::syntax
