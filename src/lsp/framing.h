#pragma once
// The wire of a language-server session: "Content-Length" framing, the
// outgoing message encoding, reply ids and the server's last words. Pure
// functions and one buffered frame reader over any byte source, so every
// rule here is tested on in-memory streams.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace kavor::lsp {

// A header line longer than this ends the session: a server that writes
// bytes without a newline must not make the engine's memory grow unbounded.
inline constexpr std::size_t kMaxHeaderLine = 8 * 1024;
// An announced body length above this ends the session.
inline constexpr std::int64_t kMaxContentLength = std::int64_t{256} * 1024 * 1024;
// The read buffer of the server's output.
inline constexpr std::size_t kReadBufferSize = 4096;

// The end of a stream where the header of the next message should start
// ("EOF"), and inside a body or a header line ("unexpected EOF").
const platform::Error& errEOF();
const platform::Error& errUnexpectedEOF();

// Where frames come from: read at most n bytes, 0 at the end of the stream.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual platform::Result<std::size_t> read(char* buf, std::size_t n) = 0;
};

// A ByteSource over bytes in memory, handed out in chunks of at most
// `chunk` bytes (to exercise buffer boundaries).
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string data, std::size_t chunk = SIZE_MAX) : data_(std::move(data)), chunk_(chunk) {}
  platform::Result<std::size_t> read(char* buf, std::size_t n) override;

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::size_t chunk_;
};

// Reads framed messages through a buffer of kReadBufferSize bytes.
class FrameReader {
 public:
  explicit FrameReader(ByteSource& source) : source_(source) {}

  // The body of the next message, or the error that ends the session:
  // "read header: %w", "parse content length: %w", "missing content
  // length", a length out of bounds, or "read message body: %w". The body
  // buffer grows as bytes arrive, so a lying length allocates nothing up
  // front.
  platform::Result<std::string> next();

 private:
  // One header line without its final CR/LF run.
  platform::Result<std::string> readLine();
  platform::Status fill();

  ByteSource& source_;
  std::vector<char> buf_ = std::vector<char>(kReadBufferSize);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The announced length of one "Content-Length" value (already split off
// its name): trimmed, decimal, optional sign. Errors: "parse content
// length: ..." for text that is not an int64, and our own wording for a
// negative value or one above kMaxContentLength.
platform::Result<std::int64_t> parseContentLength(std::string_view value);

// "Content-Length: N\r\n\r\n" followed by the body.
std::string frame(std::string_view body);

// The compact wire form of an outgoing message: members in ascending byte
// order of their keys, except a position ({"line", "character"}) written
// line first; < > & U+2028 U+2029 escaped; invalid UTF-8 as U+FFFD.
std::string encodeMessage(const platform::Json& message);

// The outgoing envelopes. `params` is left out when not given.
platform::Json requestMessage(std::int64_t id, std::string_view method, const std::optional<platform::Json>& params);
platform::Json notificationMessage(std::string_view method, const std::optional<platform::Json>& params);
// {"textDocument": {"uri": uri}}: the parameters that name one document.
platform::Json textDocumentParams(std::string_view uri);

// The id of a reply from its raw JSON bytes: an integer (null reads as 0,
// which no request has), or a text holding a decimal int64. Errors: "parse
// response id %q: %w" for a text that is no number, "decode response id:
// %w" for any other kind.
platform::Result<std::int64_t> decodeID(std::string_view raw);

// The last non-blank line of what the server wrote to its error output, or
// "(the server said nothing)".
std::string lastStderrLine(std::string_view text);

// Whether the timing lines are on for a value of KAVOR_WRITE_TIMING (unset
// counts as on): everything but a value that trims to "0".
bool writeTimingFromEnv(const char* value);
// The switch as read once, at the first call.
bool writeTimingEnabled();

}  // namespace kavor::lsp
