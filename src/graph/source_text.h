#pragma once
// The text functions every line-based reader of model source shares: how a
// file becomes lines, and how comments, braces, quoted names, package
// headers and feature chains are treated. Readers rely on these exact rules
// (including their limits: comment stripping ignores quotes, and brace
// counting does not carry block comments across lines), so a reader that
// needs different rules says so where it differs.
//
// "Trim" removes leading and trailing Unicode white space; a "word" is a
// maximal run of characters without white space. Names in model source are
// basic names or names in single quotes in which a backslash escapes the
// next character.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/error.h"

namespace kavor::graph {

// The lines of a source file: the whole file read and split by
// platform::splitLines. Failure: "read source file: <cause>", keeping the
// file system's error as the cause.
platform::Result<std::vector<std::string>> readSourceLines(const std::string& path);

// A name without its single quotes and escapes: 'my part' -> my part,
// 'it\'s' -> it's. Anything else comes back trimmed.
std::string unquoteIdentifier(std::string_view text);

// A qualified name or feature chain with each segment unquoted; "::" and
// "." outside quotes separate segments and stay.
std::string unquoteQualifiedPath(std::string_view text);

// The segments of a qualified name split at "::" outside quotes (and at
// "." too when `dots`), each trimmed and unquoted. Empty segments stay.
std::vector<std::string> splitQualifiedName(std::string_view text, bool dots);

// The segments of a feature chain split at "." outside quotes, each trimmed
// and unquoted. Never empty: "" gives one empty segment.
std::vector<std::string> splitFeatureChain(std::string_view text);

// The first name of a statement: a quoted name (unquoted) or the first
// word, after "{", "}" and ";" are stripped from both ends.
std::string firstToken(std::string_view text);

// Trimmed, without one trailing ";", trimmed again.
std::string trimStateParserStatement(std::string_view text);

struct StrippedLine {
  std::string text;
  bool insideBlockComment = false;  // a block comment is still open after the line
};
// The line without "//" comments and block comments. Quotes are not
// recognised: comment markers inside quoted text count as comments.
StrippedLine stripStateParserLineComments(std::string_view line, bool insideBlockComment);

// Every line stripped in order, block comments carried from line to line.
// As many lines as given; lines wholly inside a block comment become empty.
std::vector<std::string> stripStateParserComments(const std::vector<std::string>& lines);

struct BraceCount {
  std::int64_t opening = 0;
  std::int64_t closing = 0;
  // The most braces open at any point of the line, counted from its start.
  std::int64_t peak = 0;
  friend bool operator==(const BraceCount&, const BraceCount&) = default;
};
// Braces of one line outside quoted text ("..." or '...'), "//" tails and
// block comments that close on the same line.
BraceCount countBracesAware(std::string_view line);

// Opening minus closing braces over all lines.
std::int64_t braceDelta(const std::vector<std::string>& lines);

struct BlockLines {
  std::vector<std::string> lines;
  std::size_t last = 0;  // index of the block's last line
};
// The lines from `start` up to the line at which a brace has opened and the
// depth is back to zero or below, or to the end of the lines. A start
// beyond the last line gives no lines and `start`.
BlockLines collectBlockLines(const std::vector<std::string>& lines, std::size_t start);
// The index of the last line collectBlockLines would collect, without
// copying a line: readers of nested blocks pass each block on as a view.
std::size_t blockLast(std::span<const std::string> lines, std::size_t start);

struct FlowedLines {
  std::vector<std::string> lines;
  std::vector<std::size_t> origins;  // the index of the given line each line begins on
};
// The lines broken again so that every statement begins a line of its own,
// however the text was broken: a line ends after each ";" and "{", and each
// "}" stands alone, except that an "else" or "until" after it stays with it
// ("} else {"). Statements are indented four spaces a brace level. A line
// break inside a statement becomes a space when `joinStatements`, else it
// is kept and what follows is indented one level further. Quoted text
// ("..." or '...') is never broken; comments must already be stripped.
FlowedLines oneStatementPerLine(const std::vector<std::string>& lines, bool joinStatements);
// Whether the line holds at most one statement, ending where the line
// ends or going on over the lines below it ("} else {" and
// "} until (...);" count as one).
bool oneStatementOnLine(std::string_view line);
// The lines a statement a line, at the cost of the lines that are not:
// `lines` themselves when no line holds more than one statement (and, when
// `joinStatements`, no statement runs over several lines), read without a
// copy; else, kept in `flowed`, the lines that are so as they are and the
// others broken by oneStatementPerLine, indented from where they began.
const std::vector<std::string>& statementLines(const std::vector<std::string>& lines, bool joinStatements,
                                               FlowedLines& flowed);

// Whether a case-insensitive pattern may find `word` (lower-case ASCII
// letters) in `text`: the text holds it in some letter case, or holds a
// character outside ASCII, which may fold to an ASCII letter (the long s,
// the Kelvin sign). A reader skips a pattern that needs the word when not.
bool mayHoldCaseless(std::string_view text, std::string_view word);
// Whether `text` begins with `prefix` (lower-case ASCII) in any ASCII
// letter case: what lowering the text's A-Z first would say, without the
// copy.
bool startsWithCaseless(std::string_view text, std::string_view prefix);

// One reading of a file's lines that every reader of one mapping shares,
// so that the text is split, stripped and counted once however many
// readers walk it: the comment-stripped lines, the braces of each, and any
// reading a reader derives from the lines alone. Each part is made on first
// use and kept. It reads the lines it was made over, which must outlive it
// and stay as they are while it is used.
class SourceText {
 public:
  explicit SourceText(const std::vector<std::string>& lines) : lines_(&lines) {}
  SourceText(const SourceText&) = delete;
  SourceText& operator=(const SourceText&) = delete;

  const std::vector<std::string>& lines() const { return *lines_; }
  // The lines as stripStateParserComments gives them.
  const std::vector<std::string>& stripped() const;
  // countBracesAware of the stripped line `i`.
  const BraceCount& braces(std::size_t i) const;
  // The stripped line `i` trimmed, as platform::trimSpace gives it.
  std::string_view trimmed(std::size_t i) const;
  // What collectBlockLines gives for the stripped lines and `start`, and
  // the index of its last line as blockLast gives it, each line's braces
  // counted once for the whole reading.
  BlockLines block(std::size_t start) const;
  std::size_t blockLast(std::size_t start) const;
  // braceDelta of the stripped lines `first` through `last`.
  std::int64_t braceDelta(std::size_t first, std::size_t last) const;

  // The reading of type `Reading` that `make()` derives from the lines,
  // made on the first call for that type and kept: readers that several
  // passes share ask for theirs here instead of reading the text again.
  // Each kind of reading has a type of its own.
  template <class Reading, class Make>
  const Reading& shared(Make&& make) const {
    std::shared_ptr<const void>& slot = readings_[std::type_index(typeid(Reading))];
    if (!slot) slot = std::make_shared<const Reading>(make());
    return *static_cast<const Reading*>(slot.get());
  }
  // A list of `Item`s that `make()` derives from the lines, kept as
  // shared() keeps a reading: for readers whose reading is one list, each
  // kind of list having an item type of its own.
  template <class Item, class Make>
  const std::vector<Item>& sharedList(Make&& make) const {
    return shared<ListOf<Item>>([&] { return ListOf<Item>{make()}; }).list;
  }
  // The reading of type `Reading` if one was made, else none: for a reader
  // that reads as it goes when nothing was read ahead for it.
  template <class Reading>
  const Reading* made() const {
    auto it = readings_.find(std::type_index(typeid(Reading)));
    return it == readings_.end() ? nullptr : static_cast<const Reading*>(it->second.get());
  }

 private:
  template <class Item>
  struct ListOf {
    std::vector<Item> list;
  };
  const std::vector<std::string>* lines_;
  mutable std::optional<std::vector<std::string>> stripped_;
  mutable std::vector<BraceCount> braces_;
  mutable std::vector<std::string_view> trimmed_;
  mutable std::unordered_map<std::type_index, std::shared_ptr<const void>> readings_;
};

// A file's lines read ahead of its mapping, with a reading of them made
// while the mapping waited for its model: the mapper takes the reading
// only when the lines it reads itself are these. Kept where it was made
// (the reading points at `lines`).
struct ReadAheadSource {
  ReadAheadSource() = default;
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  std::vector<std::string> lines;
  std::unique_ptr<SourceText> text;  // over `lines`; none once a mapper took it
};

// How many lines of a block's flowed lines lie between its header (the
// first line) and its closing "}" (the last line, when the block closes).
std::size_t bodyLineCount(const std::vector<std::string>& flowed);

// How deep the engine's readers of model text follow nested blocks, as the
// language server does: a person nests a handful of levels, and following
// a file nested thousands deep would only cost time and memory. Deeper
// blocks are left unread, with a warning naming the line.
inline constexpr int kMaxTextNesting = 256;

// The 0-based line at which the braces of `lines` first nest deeper than
// kMaxTextNesting, if they do. One pass over the text.
std::optional<std::size_t> textTooDeepAt(const std::vector<std::string>& lines);

struct PackageHeader {
  std::string name;
  bool isHeader = false;
};
// The package a header line opens ("package", optionally after "library" or
// "standard library", with "{" on the line), unquoted.
PackageHeader packageNameFromHeader(std::string_view line);

struct RelationshipBlockHeader {
  std::string name;
  bool isHeader = false;
};
// A connection or dependency declaration whose body brace stands on a later
// line: the line at `index` starts with "connection " or "dependency " (any
// case) and holds no "{" or ";", and the next non-blank line starts with
// "{". The name comes from the case-sensitive relationship header pattern
// and is empty when that does not match.
RelationshipBlockHeader looksLikeUnparsedRelationshipBlock(const std::vector<std::string>& lines, std::size_t index);

// "dependency" when the trimmed line starts with "dependency " (any case),
// otherwise "connection".
std::string relationshipKeyword(std::string_view line);

}  // namespace kavor::graph
