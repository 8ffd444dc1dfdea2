#pragma once
// Texts with marked places, for tests that speak about positions:
//
//   auto a = Annotated::parse("part ^x : [[T]];");
//   a.text()          -> "part x : T;"
//   a.point()         -> 5 (a byte offset into text())
//   a.range()         -> bytes [9, 10)
//   a.pointPosition() -> {line 0, character 5} (protocol position)
//
// Syntax:
//   ^              a point
//   [[ ... ]]      a range (ranges may nest; each `]]` closes the latest
//                  open `[[`)
//   $name^         a named point
//   $name[[ ... ]] a named range
// A name is one or more of A-Z a-z 0-9 _. A `$` that is not followed by a
// name and then `^` or `[[` is plain text. `^`, `[[` and `]]` cannot appear
// as plain text; build such inputs without markers.
//
// Protocol positions count 0-based lines (split at LF) and, within a line,
// UTF-16 code units, as a language server does. An unmatched `[[` or `]]`,
// or asking for a point or range that was not marked (or marked more than
// once, for the single forms), is a test failure.
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kavor::test {

struct Position {
  int64_t line = 0;
  int64_t character = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct ByteRange {
  size_t begin = 0;  // inclusive
  size_t end = 0;    // exclusive
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct PositionRange {
  Position start;
  Position end;
  friend bool operator==(const PositionRange&, const PositionRange&) = default;
};

std::ostream& operator<<(std::ostream& os, const Position& p);
std::ostream& operator<<(std::ostream& os, const ByteRange& r);
std::ostream& operator<<(std::ostream& os, const PositionRange& r);

class Annotated {
 public:
  static Annotated parse(std::string_view annotated);

  // The text without its markers.
  const std::string& text() const { return text_; }

  // The one point (or range) with this name ("" = unnamed).
  size_t point(std::string_view name = "") const;
  ByteRange range(std::string_view name = "") const;
  // All points (ranges) with this name, in the order of their markers
  // (ranges in the order of their `[[`).
  std::vector<size_t> points(std::string_view name = "") const;
  std::vector<ByteRange> ranges(std::string_view name = "") const;

  Position pointPosition(std::string_view name = "") const;
  PositionRange rangePosition(std::string_view name = "") const;
  std::vector<Position> pointPositions(std::string_view name = "") const;
  std::vector<PositionRange> rangePositions(std::string_view name = "") const;

  // The protocol position of a byte offset into text().
  Position position(size_t offset) const;

 private:
  std::string text_;
  std::map<std::string, std::vector<size_t>, std::less<>> points_;
  std::map<std::string, std::vector<ByteRange>, std::less<>> ranges_;
};

}  // namespace kavor::test
