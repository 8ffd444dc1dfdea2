#pragma once
// Byte offsets to editor positions. A line ends at LF only; a CR directly
// before the LF belongs to the line end, a lone CR is an ordinary character.
// Columns count UTF-16 code units (a character outside the BMP counts 2).
#include <cstdint>
#include <string_view>
#include <vector>

namespace sysmlls::syntax {

struct Position {
  std::int64_t line = 0;
  std::int64_t character = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

class LineMap {
 public:
  explicit LineMap(std::string_view text);
  Position position(std::uint32_t offset) const;
  // Zero-based line of a byte offset.
  std::uint32_t line(std::uint32_t offset) const;
  std::string_view lineText(std::uint32_t line) const;  // without its line end
  std::size_t lineCount() const { return starts_.size(); }

 private:
  std::string_view text_;
  std::vector<std::uint32_t> starts_;
  std::vector<bool> ascii_;  // per line: columns are byte offsets
  // UTF-16 units before every 64th byte, so that a column on a long
  // non-ASCII line costs at most 64 steps.
  std::vector<std::uint32_t> checkpoints_;
  std::uint32_t unitsBefore(std::uint32_t offset) const;
};

}  // namespace sysmlls::syntax
