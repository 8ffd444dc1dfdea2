#include "support/annotated.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/unicode.h"

namespace kavor::test {
namespace {

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Position& p) {
  return os << "(" << p.line << "," << p.character << ")";
}
std::ostream& operator<<(std::ostream& os, const ByteRange& r) {
  return os << "[" << r.begin << "," << r.end << ")";
}
std::ostream& operator<<(std::ostream& os, const PositionRange& r) { return os << r.start << "-" << r.end; }

Annotated Annotated::parse(std::string_view in) {
  Annotated a;
  struct Open {
    std::string name;
    size_t begin;
    size_t order;  // where the range goes in its name's list
  };
  std::vector<Open> open;
  size_t i = 0;
  while (i < in.size()) {
    // `$name` just before a marker names it.
    std::string name;
    if (in[i] == '$') {
      size_t j = i + 1;
      while (j < in.size() && isNameChar(in[j])) ++j;
      const std::string_view rest = in.substr(j);
      if (j > i + 1 && (rest.starts_with("^") || rest.starts_with("[["))) {
        name = std::string(in.substr(i + 1, j - i - 1));
        i = j;
      }
    }
    const std::string_view rest = in.substr(i);
    if (rest.starts_with("^")) {
      a.points_[name].push_back(a.text_.size());
      i += 1;
    } else if (rest.starts_with("[[")) {
      auto& list = a.ranges_[name];
      open.push_back({name, a.text_.size(), list.size()});
      list.push_back({a.text_.size(), a.text_.size()});
      i += 2;
    } else if (rest.starts_with("]]")) {
      if (open.empty()) {
        ADD_FAILURE() << "annotated text: `]]` at byte " << i << " closes no range: " << in;
      } else {
        const Open o = std::move(open.back());
        open.pop_back();
        a.ranges_[o.name][o.order].end = a.text_.size();
      }
      i += 2;
    } else {
      a.text_ += in[i];
      ++i;
    }
  }
  for (const Open& o : open) {
    ADD_FAILURE() << "annotated text: range `" << o.name << "` opened at text byte " << o.begin
                  << " is never closed: " << in;
  }
  return a;
}

std::vector<size_t> Annotated::points(std::string_view name) const {
  auto it = points_.find(name);
  return it == points_.end() ? std::vector<size_t>{} : it->second;
}

std::vector<ByteRange> Annotated::ranges(std::string_view name) const {
  auto it = ranges_.find(name);
  return it == ranges_.end() ? std::vector<ByteRange>{} : it->second;
}

size_t Annotated::point(std::string_view name) const {
  const auto all = points(name);
  if (all.size() != 1) {
    ADD_FAILURE() << "annotated text has " << all.size() << " points named `" << name << "`, expected 1";
    return 0;
  }
  return all.front();
}

ByteRange Annotated::range(std::string_view name) const {
  const auto all = ranges(name);
  if (all.size() != 1) {
    ADD_FAILURE() << "annotated text has " << all.size() << " ranges named `" << name << "`, expected 1";
    return {};
  }
  return all.front();
}

Position Annotated::position(size_t offset) const {
  if (offset > text_.size()) {
    ADD_FAILURE() << "offset " << offset << " is beyond the text's " << text_.size() << " bytes";
    offset = text_.size();
  }
  Position p;
  size_t lineStart = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      lineStart = i + 1;
    }
  }
  p.character = static_cast<int64_t>(
      platform::utf16Units(std::string_view(text_).substr(lineStart, offset - lineStart)));
  return p;
}

Position Annotated::pointPosition(std::string_view name) const { return position(point(name)); }

PositionRange Annotated::rangePosition(std::string_view name) const {
  const ByteRange r = range(name);
  return {position(r.begin), position(r.end)};
}

std::vector<Position> Annotated::pointPositions(std::string_view name) const {
  std::vector<Position> out;
  for (size_t p : points(name)) out.push_back(position(p));
  return out;
}

std::vector<PositionRange> Annotated::rangePositions(std::string_view name) const {
  std::vector<PositionRange> out;
  for (const ByteRange& r : ranges(name)) out.push_back({position(r.begin), position(r.end)});
  return out;
}

}  // namespace kavor::test
