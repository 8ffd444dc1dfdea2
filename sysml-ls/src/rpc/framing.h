#pragma once
// "Content-Length" framing of JSON-RPC messages, read tolerantly and written
// strictly.
//
// Reading: header lines end in CR LF or LF alone; names are compared without
// case; the last Content-Length counts; other headers are ignored; an empty
// line ends the header. A frame without a usable length, or whose body is not
// JSON, is reported as skipped and the reader resynchronises at the next
// "Content-Length" it sees. A body longer than the cap is read and dropped in
// chunks, never held. End of input, also in the middle of a frame, ends the
// stream.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace sysmlls::rpc {

using Json = nlohmann::ordered_json;

// The largest body the server accepts: 256 MiB.
inline constexpr uint64_t kMaxContentLength = uint64_t{256} * 1024 * 1024;

// Where frames come from: the server's standard input, or a script in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes. Returns the count, 0 at end of input, or -1
  // with errno set on a failure.
  virtual ssize_t read(char* buffer, size_t size) = 0;
};

// A blocking file descriptor; EINTR is retried.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  ssize_t read(char* buffer, size_t size) override;

 private:
  int fd_;
};

struct Frame {
  enum class Kind { Message, Skipped, End, Failed };
  Kind kind = Kind::End;
  Json message;        // Message: the parsed body
  std::string reason;  // Skipped and Failed: why, for the log
};

class FrameReader {
 public:
  explicit FrameReader(ByteSource& source, uint64_t maxContentLength = kMaxContentLength)
      : source_(source), maxContentLength_(maxContentLength) {}

  // The next frame: a message, a skipped frame (with its reason), the end of
  // input, or a read failure.
  Frame next();

  // Called before every read that may block, so that a caller can hand on
  // what it has collected from the bytes already read.
  void onBeforeRead(std::function<void()> hook) { beforeRead_ = std::move(hook); }

 private:
  enum class Fill { Ok, End, Failed };
  Fill fill();
  // One line without its line end, or End/Failed. Over-long lines keep only
  // their tail, which is all a resynchronisation needs.
  Fill readLine(std::string& line);
  Frame readBody(uint64_t length);
  Frame discardBody(uint64_t length);

  ByteSource& source_;
  uint64_t maxContentLength_;
  std::string buffer_;
  size_t pos_ = 0;
  std::optional<std::string> carry_;  // a line to read before the buffer
  std::function<void()> beforeRead_;
  int errno_ = 0;
};

// The frame of one message: exactly "Content-Length: N\r\n\r\n" and the
// compact UTF-8 body (invalid UTF-8 in strings is replaced).
std::string encodeFrame(const Json& message);

// The frame of a response whose result is JSON text already written.
std::string encodeResultFrame(const Json& id, std::string_view resultText);

// Compact JSON text with invalid UTF-8 replaced.
std::string dump(const Json& value);

}  // namespace sysmlls::rpc
