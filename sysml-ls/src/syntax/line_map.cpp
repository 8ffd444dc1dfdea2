/*
 * Converts byte offsets of a text into zero-based lines and UTF-16 columns. The constructor stores
 * the line starts, an ASCII flag for each line and, if needed, running unit counts; position()
 * then finds the line by binary search and derives the column from those. The map only views the
 * text, which must outlive it unchanged.
 */
#include "syntax/line_map.h"

#include <algorithm>

namespace sysmlls::syntax {

namespace {

// UTF-16 units contributed by one byte: a lead byte carries its character's
// units (two for a character outside the BMP), continuation bytes none.
inline std::uint32_t byteUnits(unsigned char c) {
  if (c < 0x80) return 1;
  if (c < 0xC0) return 0;
  return c >= 0xF0 ? 2 : 1;
}

constexpr std::uint32_t kCheckpointBytes = 64;

}  // namespace

LineMap::LineMap(std::string_view text) : text_(text) {
  starts_.push_back(0);
  bool ascii = true, allAscii = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ascii_.push_back(ascii);
      ascii = true;
      starts_.push_back(static_cast<std::uint32_t>(i + 1));
    } else if (static_cast<unsigned char>(text[i]) >= 0x80) {
      ascii = allAscii = false;
    }
  }
  ascii_.push_back(ascii);
  // Columns of ASCII lines are byte offsets: a text without any other line
  // needs no checkpoints.
  if (allAscii) return;
  checkpoints_.reserve(text.size() / kCheckpointBytes + 1);
  std::uint32_t units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % kCheckpointBytes == 0) checkpoints_.push_back(units);
    units += byteUnits(static_cast<unsigned char>(text[i]));
  }
  // The end of the text is a valid offset: with 128 bytes unitsBefore(128) reads checkpoint 2, but
  // the loop pushed only those for 0 and 64.
  if (text.size() % kCheckpointBytes == 0) checkpoints_.push_back(units);
}

std::uint32_t LineMap::line(std::uint32_t offset) const {
  // starts_ begins with 0, so the iterator is past at least one entry and the subtraction below
  // cannot go under zero.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return static_cast<std::uint32_t>((it - starts_.begin()) - 1);
}


std::uint32_t LineMap::unitsBefore(std::uint32_t offset) const {
  std::uint32_t k = offset / kCheckpointBytes;
  std::uint32_t units = checkpoints_[k];
  for (std::uint32_t i = k * kCheckpointBytes; i < offset; ++i) units += byteUnits(static_cast<unsigned char>(text_[i]));
  return units;
}

Position LineMap::position(std::uint32_t offset) const {
  if (offset > text_.size()) offset = static_cast<std::uint32_t>(text_.size());
  std::uint32_t ln = line(offset);
  if (ascii_[ln]) return Position{ln, static_cast<std::int64_t>(offset - starts_[ln])};
  return Position{ln, static_cast<std::int64_t>(unitsBefore(offset) - unitsBefore(starts_[ln]))};
}

std::string_view LineMap::lineText(std::uint32_t ln) const {
  if (ln >= starts_.size()) return {};
  std::size_t b = starts_[ln];
  std::size_t e = ln + 1 < starts_.size() ? starts_[ln + 1] - 1 : text_.size();
  // On the last line e is the text size, so a final CR without LF stays in the result.
  if (e > b && text_[e - 1] == '\r' && e < text_.size() && text_[e] == '\n') --e;
  return text_.substr(b, e - b);
}

}  // namespace sysmlls::syntax
