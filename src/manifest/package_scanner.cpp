/*
 * Finds the packages in one file's text by splitting it into statements, without building a syntax
 * tree. scanPackages runs the text through stripComments and then tokenize, collects words until
 * an unquoted ";", "{" or "}", and hands the collected statement to small matchers that pick out a
 * package, import, definition, view or usage. The matchers look at words and their positions, and
 * answer with an empty optional when a statement is not theirs. A stack of open blocks tells which
 * package a statement belongs to.
 */
#include "manifest/package_scanner.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/unicode.h"

namespace kavor::manifest {
namespace {

constexpr std::array<std::string_view, 26> kUsageKeywords = {
    "part",      "item",       "ref",          "attribute",  "port",       "occurrence", "action",
    "state",     "connection", "interface",    "flow",       "requirement", "constraint", "calc",
    "case",      "analysis",   "verification", "allocation", "enum",       "individual", "snapshot",
    "timeslice", "event",      "message",      "concern",    "metadata"};

bool isUsageKeyword(std::string_view w) {
  return std::find(kUsageKeywords.begin(), kUsageKeywords.end(), w) != kUsageKeywords.end();
}

bool isModifierWord(std::string_view w) {
  return w == "public" || w == "private" || w == "protected" || w == "library" || w == "standard";
}

bool isSpaceByte(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// ASCII letters, digits and underscore, not starting with a digit. A member name with other
// characters is listed when it is quoted, since memberName applies this test to unquoted words.
bool isIdentifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool isWord(const Token& t, std::string_view w) { return !t.quoted && t.text == w; }

// The words at the start of the statement being copied, for deciding what a
// block comment stands for.
class StatementWords {
 public:
  void add(char c) {
    if (c == ';' || c == '{' || c == '}') {
      reset();
      return;
    }
    if (isSpaceByte(c) || c == '(' || c == ')' || c == ',' || c == ':' || c == '[' || c == ']') {
      endWord();
      return;
    }
    // Three words are enough to see past two visibility or library words to the keyword; later
    // characters are dropped, so a long statement costs no memory here.
    if (words_.size() < 3) current_.push_back(c);
  }
  void endWord() {
    if (!current_.empty() && words_.size() < 3) words_.push_back(current_);
    current_.clear();
  }
  void reset() {
    words_.clear();
    current_.clear();
  }
  // The statement so far begins, after visibility and library words, with
  // "doc" or "comment".
  bool documentation() {
    endWord();
    for (const std::string& w : words_) {
      if (isModifierWord(w)) continue;
      return w == "doc" || w == "comment";
    }
    return false;
  }

 private:
  std::vector<std::string> words_;
  std::string current_;
};

std::optional<std::string> memberName(const Token& t) {
  if (t.quoted) {
    if (t.text.empty()) return std::nullopt;
    return t.text;
  }
  // Punctuation may still be attached to an unquoted word: "wheel:" gives "wheel", while "a::b"
  // keeps its inner colons and is refused.
  std::string_view s = t.text;
  while (!s.empty() && (s.front() == ':' || s.front() == ';')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ':' || s.back() == ';')) s.remove_suffix(1);
  if (!isIdentifier(s)) return std::nullopt;
  return std::string(s);
}

// Reads "library package Foo" as "Foo" by skipping the leading modifiers. Any other word before
// "package" means no match, and the caller then tracks the block as a plain one.
std::optional<std::string> packageName(const std::vector<Token>& st) {
  for (size_t i = 0; i < st.size(); ++i) {
    const Token& t = st[i];
    if (t.quoted) return std::nullopt;
    if (isModifierWord(t.text)) continue;
    if (t.text == "package" && i + 1 < st.size()) {
      const Token& n = st[i + 1];
      if (n.quoted) return n.text;
      std::string_view s = n.text;
      while (!s.empty() && s.front() == ':') s.remove_prefix(1);
      while (!s.empty() && s.back() == ':') s.remove_suffix(1);
      return std::string(s);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

struct Found {
  std::string name;
  std::string kind;
};

// The word after the first "def" is the name and the word before it makes the kind: "abstract part
// def Wheel" gives "Wheel" with kind "part def", and a statement that starts with "def" gets the
// bare kind "def".
std::optional<Found> definitionMember(const std::vector<Token>& st) {
  for (size_t i = 0; i < st.size(); ++i) {
    if (!isWord(st[i], "def")) continue;
    if (i + 1 >= st.size()) return std::nullopt;
    auto name = memberName(st[i + 1]);
    if (!name) return std::nullopt;
    std::string kind = "def";
    if (i > 0 && !st[i - 1].quoted && isIdentifier(st[i - 1].text)) kind = st[i - 1].text + " def";
    return Found{*name, kind};
  }
  return std::nullopt;
}

bool hasWord(const std::vector<Token>& st, std::string_view w) {
  return std::any_of(st.begin(), st.end(), [&](const Token& t) { return isWord(t, w); });
}

std::optional<std::string> viewUsageMember(const std::vector<Token>& st) {
  // Without the "def" test, a nameless "view def", which definitionMember gives up on, would be
  // listed as a view called "def".
  if (st.size() < 2 || !isWord(st[0], "view") || hasWord(st, "def")) return std::nullopt;
  return memberName(st[1]);
}

std::optional<Found> usageMember(const std::vector<Token>& st) {
  if (st.size() < 2) return std::nullopt;
  for (std::string_view w : {"def", "import", "package", "alias"}) {
    if (hasWord(st, w)) return std::nullopt;
  }
  if (st[0].quoted || !isUsageKeyword(st[0].text)) return std::nullopt;
  // With no colon the last word is the name, as in "part wheel". A colon moves the choice to the
  // word before it: "part wheel : Wheel" and "part wheel: Wheel" both give "wheel".
  Token nameToken = st.back();
  for (size_t i = 1; i < st.size(); ++i) {
    if (st[i].quoted) continue;
    if (st[i].text == ":") {
      nameToken = st[i - 1];
      break;
    }
    if (st[i].text.ends_with(':')) {
      nameToken = Token{st[i].text.substr(0, st[i].text.size() - 1), false};
      break;
    }
  }
  auto name = memberName(nameToken);
  if (!name) return std::nullopt;
  // "part : Wheel" has no name of its own, and the word before the colon is the keyword itself, so
  // nothing is listed. The same word in quotes is a real name and passes.
  if (!nameToken.quoted && isUsageKeyword(*name)) return std::nullopt;
  return Found{*name, st[0].text};
}

// "private import Foo::*" gives "Foo::*"; the target is not split or resolved here.
std::optional<std::string> importTarget(const std::vector<Token>& st) {
  size_t i = 0;
  while (i < st.size() && !st[i].quoted && isModifierWord(st[i].text)) ++i;
  if (i + 1 >= st.size() || !isWord(st[i], "import")) return std::nullopt;
  return st[i + 1].text;
}

}  // namespace

std::string stripComments(std::string_view input) {
  const std::string text = platform::toValidUTF8(input);
  std::string out;
  out.reserve(text.size());
  StatementWords words;
  size_t i = 0;
  while (i < text.size()) {
    // "//*" opens a note that runs to "*/", across lines: it stands for a
    // space like any note.
    if (text.compare(i, 3, "//*") == 0) {
      // Tested before the plain "//" below, which would match as well and stop at the end of the
      // line.
      size_t end = text.find("*/", i + 3);
      out.push_back('\n');
      words.add('\n');
      i = end == std::string::npos ? text.size() : end + 2;
      continue;
    }
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      size_t end = text.find('\n', i);
      out.push_back('\n');
      words.add('\n');
      i = end == std::string::npos ? text.size() : end + 1;
      continue;
    }
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
      if (words.documentation()) {
        out.push_back(';');
        words.reset();
      } else {
        out.push_back(' ');
        words.add(' ');
      }
      continue;
    }
    out.push_back(text[i]);
    words.add(text[i]);
    ++i;
  }
  return out;
}

std::vector<Token> tokenize(std::string_view input) {
  const std::string text = platform::toValidUTF8(input);
  std::vector<Token> tokens;
  std::string cur;
  bool hadQuote = false, hadOutside = false;
  auto emit = [&] {
    // An empty pair of quotes still gives a token, so the words after it keep their places. A name
    // partly outside quotes, such as A::'b c', becomes "A::b c" and counts as unquoted.
    if (!cur.empty() || hadQuote) tokens.push_back(Token{cur, hadQuote && !hadOutside});
    cur.clear();
    hadQuote = hadOutside = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'') {
      hadQuote = true;
      for (++i; i < text.size(); ++i) {
        // The backslash and the character after it are both kept, and an escaped quote does not
        // end the name.
        if (text[i] == '\\' && i + 1 < text.size()) {
          cur.push_back(text[i]);
          cur.push_back(text[++i]);
          continue;
        }
        if (text[i] == '\'') break;
        cur.push_back(text[i]);
      }
      continue;
    }
    if (isSpaceByte(c) || c == '(' || c == ')' || c == ',' || c == '[' || c == ']') {
      emit();
      continue;
    }
    if (c == ';' || c == '{' || c == '}') {
      emit();
      // Marked unquoted, which is how scanPackages tells a real brace from a quoted name spelled
      // '{'.
      tokens.push_back(Token{std::string(1, c), false});
      continue;
    }
    cur.push_back(c);
    hadOutside = true;
  }
  emit();
  return tokens;
}

// How deep the scan follows blocks. Packages a person declares sit a few
// levels down; blocks deeper than this are still balanced but declare
// nothing, so that the qualified names, and the index built from them, stay
// bounded by this depth however deep a file nests.
constexpr std::size_t kMaxPackageDepth = 256;

std::vector<Package> scanPackages(std::string_view text) {
  struct Scope {
    bool package = false;
    // An index, not a pointer: packages grows while scopes are open and may move its elements.
    size_t index = 0;
  };
  std::vector<Package> packages;
  std::vector<Scope> stack;
  std::vector<Token> statement;

  // Looks past blocks that are not packages, so an import inside a part's body counts for the
  // package around it. The pointer holds until packages next grows.
  auto enclosingPackage = [&]() -> Package* {
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      if (it->package) return &packages[it->index];
    }
    return nullptr;
  };
  auto recordMember = [&] {
    // Members must stand directly in a package body; those inside the braces of a definition or
    // usage are not listed.
    if (stack.empty() || !stack.back().package) return;
    Package& pkg = packages[stack.back().index];
    if (auto d = definitionMember(statement)) {
      pkg.members.push_back(Member{d->name, d->kind, pkg.fqn + "::" + d->name, {}, {}});
    } else if (auto v = viewUsageMember(statement)) {
      pkg.members.push_back(Member{*v, "view", pkg.fqn + "::" + *v, {}, {}});
    } else if (auto u = usageMember(statement)) {
      pkg.usages.push_back(Member{u->name, u->kind, pkg.fqn + "::" + u->name, {}, {}});
    }
  };

  // Editors on other systems save UTF-8 with a byte order mark; glued to the
  // first word it would hide a package declared at the very start.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t unfollowed = 0;  // open blocks deeper than the scan follows
  for (Token& t : tokenize(stripComments(text))) {
    // When the count returns to zero, the scan is back in the deepest block it follows, with an
    // empty statement.
    if (unfollowed > 0) {
      if (!t.quoted && t.text == "{") ++unfollowed;
      if (!t.quoted && t.text == "}") --unfollowed;
      continue;
    }
    if (!t.quoted && t.text == "{" && stack.size() >= kMaxPackageDepth) {
      statement.clear();
      unfollowed = 1;
      continue;
    }
    if (!t.quoted && t.text == ";") {
      if (auto target = importTarget(statement)) {
        if (Package* p = enclosingPackage()) p->imports.push_back(*target);
      } else {
        recordMember();
      }
      statement.clear();
    } else if (!t.quoted && t.text == "{") {
      if (auto name = packageName(statement)) {
        Package* outer = enclosingPackage();
        Package pkg;
        // outer points into packages, so its name is read before the push_back that may move it.
        pkg.fqn = outer ? outer->fqn + "::" + *name : *name;
        packages.push_back(std::move(pkg));
        stack.push_back(Scope{true, packages.size() - 1});
      } else {
        // A definition or usage with a body is recorded before its own block is pushed, while the
        // top of the stack is still the block that holds it.
        recordMember();
        stack.push_back(Scope{false, 0});
      }
      statement.clear();
    } else if (!t.quoted && t.text == "}") {
      // A surplus "}" is ignored.
      if (!stack.empty()) stack.pop_back();
      // Words left without a ";" before the brace are dropped, not carried into the next
      // statement.
      statement.clear();
    } else {
      statement.push_back(std::move(t));
    }
  }
  return packages;
}

}  // namespace kavor::manifest
