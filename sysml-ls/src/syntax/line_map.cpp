#include "syntax/line_map.h"

#include <algorithm>

namespace sysmlls::syntax {

LineMap::LineMap(std::string_view text) : text_(text) {
  starts_.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts_.push_back(static_cast<std::uint32_t>(i + 1));
}

std::uint32_t LineMap::line(std::uint32_t offset) const {
  auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return static_cast<std::uint32_t>((it - starts_.begin()) - 1);
}

Position LineMap::position(std::uint32_t offset) const {
  if (offset > text_.size()) offset = static_cast<std::uint32_t>(text_.size());
  std::uint32_t ln = line(offset);
  std::int64_t units = 0;
  for (std::uint32_t i = starts_[ln]; i < offset;) {
    auto c = static_cast<unsigned char>(text_[i]);
    std::uint32_t n = 1;
    if (c >= 0xF0) {
      n = 4;
      units += 2;
    } else if (c >= 0xE0) {
      n = 3;
      units += 1;
    } else if (c >= 0xC0) {
      n = 2;
      units += 1;
    } else if (c >= 0x80) {
      units += 1;  // stray continuation byte: counted like a replacement character
    } else {
      units += 1;
    }
    i += n;
  }
  return Position{ln, units};
}

std::string_view LineMap::lineText(std::uint32_t ln) const {
  if (ln >= starts_.size()) return {};
  std::size_t b = starts_[ln];
  std::size_t e = ln + 1 < starts_.size() ? starts_[ln + 1] - 1 : text_.size();
  if (e > b && text_[e - 1] == '\r' && e < text_.size() && text_[e] == '\n') --e;
  return text_.substr(b, e - b);
}

}  // namespace sysmlls::syntax
