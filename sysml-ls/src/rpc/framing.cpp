/*
 * Turns a byte stream into JSON-RPC messages and messages back into framed text. FrameReader::next
 * collects header lines up to an empty one and then hands the length to readBody or discardBody;
 * all of them take bytes from buffer_ at pos_ and call fill when it runs dry. Damaged input gives
 * a Skipped frame, and the next call goes on from where reading stopped. The reader takes no lock,
 * so one thread at a time may use it.
 */
#include "rpc/framing.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <fmt/format.h>

#include "text/json_text.h"

namespace sysmlls::rpc {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// Header lines longer than this are not headers; only their tail is kept so
// that a "Content-Length" glued to the end of garbage is still found.
constexpr size_t kMaxHeaderLine = 8 * 1024;
constexpr std::string_view kLengthName = "content-length";

// Folds A to Z only, so the result does not depend on the locale and bytes above 127 pass
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

size_t findFoldASCII(std::string_view hay, std::string_view needle) {
  if (hay.size() < needle.size()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (equalFoldASCII(hay.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A header name: one or more token characters.
bool isHeaderName(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Reads a decimal length; false for anything else (sign, blanks, overflow).
bool parseLength(std::string_view s, uint64_t& out) {
  // Nineteen digits reach at most 10^19 - 1, which is below 2^64, so the loop cannot overflow. For
  // "42" v becomes 4 and then 4 * 10 + 2 = 42. `out` is written only on success.
  if (s.empty() || s.size() > 19) return false;
  uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  out = v;
  return true;
}

}  // namespace

ssize_t FdSource::read(char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

FrameReader::Fill FrameReader::fill() {
  // Consumed bytes are dropped only once they make up half the buffer, which keeps the cost of
  // moving the rest in proportion. With 100 bytes and pos_ at 60, the last 40 move to the front.
  // Offsets and views into buffer_ are therefore invalid after a call.
  if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  if (beforeRead_) beforeRead_();
  const size_t old = buffer_.size();
  buffer_.resize(old + kReadChunk);
  const ssize_t n = source_.read(buffer_.data() + old, kReadChunk);
  if (n <= 0) {
    buffer_.resize(old);
    if (n < 0) {
      // Saved at once, because later library calls may change errno before the reason is
      // formatted.
      errno_ = errno;
      return Fill::Failed;
    }
    return Fill::End;
  }
  buffer_.resize(old + static_cast<size_t>(n));
  return Fill::Ok;
}

FrameReader::Fill FrameReader::readLine(std::string& line) {
  line.clear();
  // The carried line was cut from one that had already lost its line end, so it is handed out as
  // it is, ahead of the buffered bytes.
  if (carry_) {
    line = std::move(*carry_);
    carry_.reset();
    return Fill::Ok;
  }
  for (;;) {
    const size_t lf = buffer_.find('\n', pos_);
    if (lf != std::string::npos) {
      line.append(buffer_, pos_, lf - pos_);
      pos_ = lf + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > kMaxHeaderLine) line.erase(0, line.size() - kMaxHeaderLine);
      return Fill::Ok;
    }
    // No line end yet: everything buffered moves into `line` and is cut to its tail, so endless
    // garbage without a line feed cannot pile up. A CR that ends one read stays in `line` and is
    // removed above when its LF arrives with a later one.
    line.append(buffer_, pos_, std::string::npos);
    pos_ = buffer_.size();
    if (line.size() > kMaxHeaderLine) line.erase(0, line.size() - kMaxHeaderLine);
    const Fill f = fill();
    if (f != Fill::Ok) return f;
  }
}

Frame FrameReader::next() {
  std::string line;
  bool inHeader = false;   // a header line of this frame has been seen
  bool haveLength = false;
  uint64_t length = 0;
  std::string problem;     // why the frame is unusable, once known
  for (;;) {
    const Fill f = readLine(line);
    if (f == Fill::Failed) return {Frame::Kind::Failed, {}, fmt::format("read: {}", std::strerror(errno_))};
    if (f == Fill::End) return {Frame::Kind::End, {}, {}};

    if (line.empty()) {
      if (!inHeader) continue;  // blank lines between frames
      // A known problem wins over any length seen. The body is left in the stream, and the next
      // call reads its bytes as lines.
      if (!problem.empty()) return {Frame::Kind::Skipped, {}, problem};
      if (!haveLength || length == 0) {
        return {Frame::Kind::Skipped, {}, "frame without a Content-Length (or with 0); skipped"};
      }
      if (length > maxContentLength_) return discardBody(length);
      return readBody(length);
    }

    std::string_view view(line);
    const size_t colon = view.find(':');
    // The name is trimmed before the check, so "Content-Length : 5" is accepted too.
    const bool headerLike = colon != std::string_view::npos && isHeaderName(trim(view.substr(0, colon)));
    if (!headerLike) {
      // Not a header: garbage, or the unread rest of a skipped frame. Look
      // for a length header glued to it and start a frame there.
      const size_t at = findFoldASCII(view, kLengthName);
      if (at == std::string_view::npos) {
        if (inHeader) problem = "malformed header line; frame skipped";
        continue;
      }
      if (inHeader) {
        // The current frame is broken: report it, and start the next call
        // at the length header.
        carry_ = std::string(view.substr(at));
        return {Frame::Kind::Skipped, {}, "malformed header; frame skipped"};
      }
      // Example: in `{"a":1}Content-Length: 20` the text before the first colon is no header name.
      // The match is at 7; after the cut the colon is at 14 and the length becomes 20.
      view.remove_prefix(at);
      inHeader = false;
      haveLength = false;
      length = 0;
      problem.clear();
      const size_t c2 = view.find(':');
      // The words can also occur in running text, such as "content-length is 5". Unless a colon
      // follows the name, blanks aside, the line is dropped as garbage.
      if (c2 == std::string_view::npos || !equalFoldASCII(trim(view.substr(0, c2)), kLengthName)) continue;
      inHeader = true;
      uint64_t v = 0;
      if (parseLength(trim(view.substr(c2 + 1)), v)) {
        haveLength = true;
        length = v;
      } else {
        problem = fmt::format("bad Content-Length '{}'; frame skipped", trim(view.substr(c2 + 1)));
      }
      continue;
    }
    inHeader = true;
    if (equalFoldASCII(trim(view.substr(0, colon)), kLengthName)) {
      uint64_t v = 0;
      if (parseLength(trim(view.substr(colon + 1)), v)) {
        haveLength = true;
        length = v;
        // A good length makes up for an earlier bad one. A bad one after a good one sets
        // `problem`, which is checked first at the empty line.
        problem.clear();
      } else {
        problem = fmt::format("bad Content-Length '{}'; frame skipped", trim(view.substr(colon + 1)));
      }
    }
  }
}

Frame FrameReader::readBody(uint64_t length) {
  const auto n = static_cast<size_t>(length);
  // pos_ never exceeds buffer_.size(), so the difference cannot wrap. fill may move the bytes and
  // pos_, which is why the view of the body is taken only after the loop.
  while (buffer_.size() - pos_ < n) {
    const Fill f = fill();
    if (f == Fill::Failed) return {Frame::Kind::Failed, {}, fmt::format("read: {}", std::strerror(errno_))};
    if (f == Fill::End) return {Frame::Kind::End, {}, {}};
  }
  std::string_view body(buffer_.data() + pos_, n);
  Json message = Json::parse(body, nullptr, false);
  // Moved past the body even when parsing gave a discarded value, so that the next call starts at
  // the following frame.
  pos_ += n;
  if (message.is_discarded()) return {Frame::Kind::Skipped, {}, "message body is not JSON; skipped"};
  return {Frame::Kind::Message, std::move(message), {}};
}

Frame FrameReader::discardBody(uint64_t length) {
  uint64_t left = length;
  for (;;) {
    const uint64_t have = buffer_.size() - pos_;
    const uint64_t take = have < left ? have : left;
    pos_ += static_cast<size_t>(take);
    left -= take;
    // If bytes are still left to drop, the whole buffer was taken, so it is emptied before each
    // fill and holds one chunk at most. A length of 100,000 with 40,000 bytes buffered leaves
    // 60,000 to read.
    if (pos_ == buffer_.size()) {
      buffer_.clear();
      pos_ = 0;
    }
    if (left == 0) break;
    const Fill f = fill();
    if (f == Fill::Failed) return {Frame::Kind::Failed, {}, fmt::format("read: {}", std::strerror(errno_))};
    if (f == Fill::End) return {Frame::Kind::End, {}, {}};
  }
  return {Frame::Kind::Skipped, {},
          fmt::format("message of {} bytes is larger than the limit of {} bytes; skipped", length,
                      maxContentLength_)};
}

std::string dump(const Json& value) {
  std::string out;
  text::appendJson(out, value);
  return out;
}

std::string encodeFrame(const Json& message) {
  // Serialised first, because the header needs the size in bytes of the final text.
  std::string body = dump(message);
  std::string out = fmt::format("Content-Length: {}\r\n\r\n", body.size());
  out += body;
  return out;
}

std::string encodeResultFrame(const Json& id, std::string_view resultText) {
  const std::string head = fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":)", dump(id));
  // The extra 1 is the closing brace. For id 7 and the result `null` the head has 33 bytes, so the
  // length is 33 + 4 + 1 = 38. resultText is not checked and must be one complete JSON value.
  std::string out = fmt::format("Content-Length: {}\r\n\r\n", head.size() + resultText.size() + 1);
  out.reserve(out.size() + head.size() + resultText.size() + 1);
  out += head;
  out += resultText;
  out += '}';
  return out;
}

}  // namespace sysmlls::rpc
