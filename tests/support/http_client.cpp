#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kavor::test {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> HttpReply::headerValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) out.push_back(v);
  }
  return out;
}

std::string requestText(std::string_view method, std::string_view target, const HeaderList& headers,
                        std::string_view body, int port) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  bool host = false, length = false;
  for (const auto& [k, v] : headers) {
    host = host || equalFold(k, "Host");
    length = length || equalFold(k, "Content-Length") || equalFold(k, "Transfer-Encoding");
  }
  if (!host) out.append("Host: 127.0.0.1:").append(std::to_string(port)).append("\r\n");
  for (const auto& [k, v] : headers) out.append(k).append(": ").append(v).append("\r\n");
  if (!body.empty() && !length) out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("\r\n");
  out.append(body);
  return out;
}

HttpConnection::HttpConnection(int port) : port_(port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  timeval tv{};
  tv.tv_sec = 20;  // a hang guard, not a measured bound
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

HttpConnection::~HttpConnection() { close(); }

void HttpConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool HttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (fd_ < 0) return false;
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool HttpConnection::fill() {
  if (fd_ < 0 || eof_) return false;
  char chunk[16384];
  while (true) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

std::optional<std::string> HttpConnection::readLine() {
  while (true) {
    size_t nl = buf_.find("\r\n");
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 2);
      return line;
    }
    if (!fill()) return std::nullopt;
  }
}

std::optional<HttpReply> HttpConnection::read(bool head, bool interim) {
  HttpReply reply;
  while (true) {
    auto status = readLine();
    if (!status) return std::nullopt;
    if (status->size() < 12) return std::nullopt;
    reply.status = std::atoi(status->c_str() + 9);
    reply.headers.clear();
    while (true) {
      auto line = readLine();
      if (!line) return std::nullopt;
      if (line->empty()) break;
      size_t colon = line->find(':');
      if (colon == std::string::npos) continue;
      reply.headers.emplace_back(std::string(trim(line->substr(0, colon))), std::string(trim(line->substr(colon + 1))));
    }
    if (reply.status >= 200) break;
    if (interim) return reply;
  }
  if (head || reply.status == 204 || reply.status == 304) return reply;
  if (auto te = reply.header("Transfer-Encoding"); te && equalFold(*te, "chunked")) {
    while (true) {
      auto sizeLine = readLine();
      if (!sizeLine) return std::nullopt;
      size_t size = std::strtoul(sizeLine->c_str(), nullptr, 16);
      if (size == 0) {
        while (auto trailer = readLine()) {
          if (trailer->empty()) break;
        }
        return reply;
      }
      while (buf_.size() < size + 2) {
        if (!fill()) return std::nullopt;
      }
      reply.body.append(buf_, 0, size);
      buf_.erase(0, size + 2);
    }
  }
  if (auto len = reply.header("Content-Length")) {
    size_t want = std::strtoull(len->c_str(), nullptr, 10);
    while (buf_.size() < want) {
      if (!fill()) return std::nullopt;
    }
    reply.body = buf_.substr(0, want);
    buf_.erase(0, want);
    return reply;
  }
  while (fill()) {
  }
  reply.body = std::move(buf_);
  buf_.clear();
  return reply;
}

bool HttpConnection::waitClosed() {
  if (fd_ < 0) return true;
  char chunk[16384];
  while (true) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET || errno == EPIPE;
  }
}

std::string HttpConnection::readToEnd() {
  while (fill()) {
  }
  std::string out = std::move(buf_);
  buf_.clear();
  return out;
}

bool HttpConnection::closedNow() {
  if (fd_ < 0 || eof_) return true;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::optional<HttpReply> httpRequest(int port, std::string_view method, std::string_view target,
                                     const HeaderList& headers, std::string_view body) {
  HttpConnection c(port);
  if (!c.connected()) return std::nullopt;
  if (!c.send(requestText(method, target, headers, body, port))) return std::nullopt;
  return c.read(method == "HEAD");
}

std::string inflateBody(std::string_view packed) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return {};  // gzip or zlib, detected
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

}  // namespace kavor::test
