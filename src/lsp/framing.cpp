/*
 * Cuts a byte stream into message bodies by their Content-Length headers, and builds the messages
 * that go the other way. next() takes header lines from readLine() until a blank one, then gathers
 * the body; both draw on one window of unread bytes, begin_ to end_ in buf_, which fill() renews.
 * Bytes left in the window after a body belong to the next message, so one reader must serve a
 * stream throughout. Outgoing messages start as an envelope, get their text from encodeMessage()
 * and their header from frame().
 */
#include "lsp/framing.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/format.h"
#include "platform/unicode.h"

namespace kavor::lsp {

using platform::Error;
using platform::errorf;
using platform::fail;
using platform::Json;
using platform::Result;
using platform::Status;

const Error& errEOF() {
  static const Error e("EOF");
  return e;
}

const Error& errUnexpectedEOF() {
  static const Error e("unexpected EOF");
  return e;
}

// A result of 0 means the end of the stream to the reader, so a chunk_ of 0 would end it at once.
Result<std::size_t> MemorySource::read(char* buf, std::size_t n) {
  std::size_t k = std::min({n, chunk_, data_.size() - pos_});
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

// Both callers have used up the window before they call. With a full buffer the source would be
// asked for 0 bytes, and its answer of 0 taken for the end of the stream.
Status FrameReader::fill() {
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  Result<std::size_t> n = source_.read(buf_.data() + end_, buf_.size() - end_);
  if (!n) return fail(n.error());
  if (*n == 0) return fail(end_ > 0 ? errUnexpectedEOF() : errEOF());
  end_ += *n;
  return {};
}

Result<std::string> FrameReader::readLine() {
  std::string line;
  for (;;) {
    const char* start = buf_.data() + begin_;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    std::size_t take = lf != nullptr ? static_cast<std::size_t>(lf - start) + 1 : end_ - begin_;
    // Tested before the append, so a stream without a newline never grows the line past 8194
    // bytes.
    if (line.size() + take > kMaxHeaderLine + 2) {
      // Allow the CR LF of a line of exactly the limit.
      return fail(errorf("read header: %w",
                         Error(platform::format("header line longer than %d bytes", kMaxHeaderLine))));
    }
    line.append(start, take);
    begin_ += take;
    if (lf != nullptr) break;
    if (Status st = fill(); !st) {
      // The end of the stream in the middle of a line is unexpected.
      if (!line.empty() && st.error().sameAs(errEOF())) return fail(errorf("read header: %w", errUnexpectedEOF()));
      return fail(errorf("read header: %w", st.error()));
    }
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // The test in the loop leaves room for CR LF. 8193 bytes and a bare LF make 8194 and pass there,
  // but are one byte too long here.
  if (line.size() > kMaxHeaderLine) {
    return fail(errorf("read header: %w", Error(platform::format("header line longer than %d bytes", kMaxHeaderLine))));
  }
  return line;
}

Result<std::int64_t> parseContentLength(std::string_view value) {
  std::string_view text = platform::trimSpace(value);
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // from_chars stops at the first character it can't use and refuses a plus sign, so sign and
  // digits are checked by hand: " +42 " gives 42, "12x" and "-" are invalid.
  bool allDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!allDigits) {
    return fail(errorf("parse content length: %w", Error(platform::format("invalid length %q", text))));
  }
  // Parse with the sign so that the most negative int64 still reads.
  std::string signedText = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), n);
  if (ec == std::errc::result_out_of_range) {
    return fail(errorf("parse content length: %w", Error(platform::format("length %q out of range", text))));
  }
  if (ec != std::errc() || ptr != signedText.data() + signedText.size()) {
    return fail(errorf("parse content length: %w", Error(platform::format("invalid length %q", text))));
  }
  // "-5" parses well and is refused only here, so its error names the sign and not the syntax.
  if (n < 0) return fail(Error(platform::format("negative content length %d", n)));
  if (n > kMaxContentLength) {
    return fail(Error(platform::format("content length %d exceeds the limit of %d bytes", n, kMaxContentLength)));
  }
  return n;
}

Result<std::string> FrameReader::next() {
  std::int64_t length = 0;
  for (;;) {
    Result<std::string> line = readLine();
    if (!line) return fail(line.error());
    if (line->empty()) break;
    std::size_t colon = line->find(':');
    if (colon == std::string::npos) continue;
    // The name is not trimmed: "Content-Length :" is some other header.
    if (!platform::equalFold(std::string_view(*line).substr(0, colon), "Content-Length")) continue;
    Result<std::int64_t> n = parseContentLength(std::string_view(*line).substr(colon + 1));
    if (!n) return fail(n.error());
    // A repeated header overrides the earlier one; the last value before the blank line counts.
    length = *n;
  }
  // An announced length of 0 ends here too, as does a blank line with no header before it.
  if (length == 0) return fail(Error("missing content length"));

  std::string body;
  auto want = static_cast<std::size_t>(length);
  // Grow with what arrives; never reserve what a header merely claims.
  body.reserve(std::min<std::size_t>(want, 1 << 20));
  while (body.size() < want) {
    if (begin_ == end_) {
      if (Status st = fill(); !st) {
        const Error& cause = st.error().sameAs(errEOF()) ? errUnexpectedEOF() : st.error();
        return fail(errorf("read message body: %w", cause));
      }
    }
    // Never takes more than the body lacks: what follows in the window is the header of the next
    // message.
    std::size_t take = std::min(want - body.size(), end_ - begin_);
    body.append(buf_.data() + begin_, take);
    begin_ += take;
    // A body still short at this point has emptied the window, so reading past the buffer keeps
    // the bytes in order. With 6000 bytes missing the source is read directly; with 1904, less
    // than the buffer's 4096, the loop goes back to fill().
    if (body.size() < want && want - body.size() >= buf_.size()) {
      // Large bodies: read straight into the body, skipping the buffer.
      std::size_t old = body.size();
      std::size_t chunk = std::min<std::size_t>(want - old, std::size_t{1} << 20);
      body.resize(old + chunk);
      Result<std::size_t> n = source_.read(body.data() + old, chunk);
      if (!n) return fail(errorf("read message body: %w", n.error()));
      // Cuts off the part of the chunk that the read did not fill, before the size is compared
      // with `want` again.
      body.resize(old + *n);
      if (*n == 0) return fail(errorf("read message body: %w", errUnexpectedEOF()));
    }
  }
  return body;
}

std::string frame(std::string_view body) {
  std::string out = platform::format("Content-Length: %d\r\n\r\n", body.size());
  out.append(body);
  return out;
}

namespace {

// Goes by the two keys alone, in either order; the kinds of their values are not looked at.
bool isPosition(const Json& v) {
  if (!v.is_object() || v.size() != 2) return false;
  auto it = v.begin();
  auto first = it.key();
  ++it;
  auto second = it.key();
  return (first == "line" && second == "character") || (first == "character" && second == "line");
}

// Rebuilds the value from the inside out. The result has the wanted order only as long as Json
// keeps members in the order they are added.
Json wireOrder(const Json& v) {
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& item : v) out.push_back(wireOrder(item));
    return out;
  }
  if (!v.is_object()) return v;
  Json out = Json::object();
  if (isPosition(v)) {
    out["line"] = v.at("line");
    out["character"] = v.at("character");
    return out;
  }
  // The pointers lead into `v`, which stays unchanged while `out` is built, so values are not
  // copied just for sorting.
  std::vector<std::pair<std::string, const Json*>> members;
  for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, value] : members) out[key] = wireOrder(*value);
  return out;
}

}  // namespace

std::string encodeMessage(const Json& message) { return platform::writeJSON(wireOrder(message)); }

// The order of the members set here does not reach the wire: encodeMessage() sorts them to id,
// jsonrpc, method, params.
Json requestMessage(std::int64_t id, std::string_view method, const std::optional<Json>& params) {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  m["method"] = std::string(method);
  // Only an absent optional drops the member; one that holds a JSON null is still written.
  if (params) m["params"] = *params;
  return m;
}

Json notificationMessage(std::string_view method, const std::optional<Json>& params) {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["method"] = std::string(method);
  if (params) m["params"] = *params;
  return m;
}

Json textDocumentParams(std::string_view uri) {
  Json td = Json::object();
  td["uri"] = std::string(uri);
  Json params = Json::object();
  params["textDocument"] = std::move(td);
  return params;
}

Result<std::int64_t> decodeID(std::string_view raw) {
  Result<Json> v = platform::parseJSON(raw);
  if (!v) return fail(errorf("decode response id: %w", v.error()));
  if (v->is_null()) return 0;
  // Must come before the signed read below, where 9223372036854775808 would no longer fit.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return fail(errorf("decode response id: %w", Error("number out of the range of int64")));
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_string()) {
    const std::string& text = v->get_ref<const std::string&>();
    std::string_view digits = text;
    bool plus = !digits.empty() && digits[0] == '+';
    if (plus) digits.remove_prefix(1);
    std::int64_t id = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // from_chars takes no plus sign, so it was stripped above; without this test "+-5" would then
    // read as -5. Blanks are not trimmed, so " 7" is invalid.
    if (digits.empty() || (plus && !digits.empty() && digits[0] == '-')) ec = std::errc::invalid_argument;
    if (ec == std::errc::result_out_of_range) {
      return fail(errorf("parse response id %q: %w", text, Error("value out of range")));
    }
    if (ec != std::errc() || ptr != digits.data() + digits.size()) {
      return fail(errorf("parse response id %q: %w", text, Error("invalid syntax")));
    }
    return id;
  }
  return fail(errorf("decode response id: %w",
                     Error(platform::format("expected an integer or a text, got %s", platform::describeJSON(*v)))));
}

// The first trim drops trailing newlines, which would otherwise make the last line empty; the
// second drops the indent of the line found. "a\n  b\n\n" gives "b".
std::string lastStderrLine(std::string_view text) {
  std::string_view t = platform::trimSpace(text);
  if (t.empty()) return "(the server said nothing)";
  std::size_t lf = t.rfind('\n');
  std::string_view last = lf == std::string_view::npos ? t : t.substr(lf + 1);
  return std::string(platform::trimSpace(last));
}

// Only the text "0" switches off: an empty value, "00" and "false" all leave the timing on.
bool writeTimingFromEnv(const char* value) {
  if (value == nullptr) return true;
  return platform::trimSpace(value) != "0";
}

bool writeTimingEnabled() {
  // A local static is initialised once even when threads race to the first call; later changes of
  // the environment have no effect.
  static const bool enabled = writeTimingFromEnv(std::getenv("KAVOR_WRITE_TIMING"));
  return enabled;
}

}  // namespace kavor::lsp
