#pragma once
// A small blocking HTTP/1.1 client for tests of the engine's server: raw
// requests over one loopback connection, answers read by Content-Length,
// chunked coding or end of stream.
//
//   HttpConnection c(port);
//   c.send(requestText("GET", "/api/x", {{"Origin", "http://a"}}));
//   auto reply = c.read();
//
// Every read gives up after a generous receive timeout, so a broken server
// fails the test instead of hanging it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavor::test {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header (name compared without case).
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> headerValues(std::string_view name) const;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request's bytes. A "Host" entry in `headers` replaces the default
// "127.0.0.1:<port>" (an empty value sends an empty Host); a body gets its
// Content-Length unless `headers` declares a length or a coding.
std::string requestText(std::string_view method, std::string_view target, const HeaderList& headers = {},
                        std::string_view body = {}, int port = 0);

class HttpConnection {
 public:
  explicit HttpConnection(int port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  int port() const { return port_; }
  // Sends all bytes; false when the connection failed.
  bool send(std::string_view bytes);
  // One answer; nullopt when the connection ended first. `head` for the
  // answer of a HEAD request (no body follows). Interim (1xx) answers are
  // skipped unless `interim` asks for them.
  std::optional<HttpReply> read(bool head = false, bool interim = false);
  // Reads and drops until the server closes; true on end of stream or reset,
  // false when the receive timeout passed first.
  bool waitClosed();
  // Every byte until the server closes (for connections that stop speaking
  // HTTP).
  std::string readToEnd();
  // Whether the server has closed the connection, without waiting.
  bool closedNow();
  void close();

 private:
  bool fill();
  std::optional<std::string> readLine();
  int fd_ = -1;
  int port_ = 0;
  std::string buf_;
  bool eof_ = false;
};

// One request on a fresh connection.
std::optional<HttpReply> httpRequest(int port, std::string_view method, std::string_view target,
                                     const HeaderList& headers = {}, std::string_view body = {});

// The body of a gzip or zlib ("deflate") answer, unpacked.
std::string inflateBody(std::string_view packed);

}  // namespace kavor::test
