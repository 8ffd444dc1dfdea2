#include "server/bind.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/format.h"
#include "platform/unicode.h"

namespace kavor::server {
namespace {

std::string_view stripBrackets(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  return s;
}

bool isLoopbackAddress(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (reinterpret_cast<const unsigned char*>(&v4.s_addr)[0]) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(v6.s6_addr, loopback, 16) == 0) return true;
  static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(v6.s6_addr, mappedPrefix, 12) == 0 && v6.s6_addr[12] == 127;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> splitHostPort(std::string_view hostport) {
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 >= hostport.size() || hostport[close + 1] != ':') return std::nullopt;
    std::string_view host = hostport.substr(1, close - 1);
    std::string_view port = hostport.substr(close + 2);
    if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    if (port.find_first_of("[]:") != std::string_view::npos) return std::nullopt;
    return std::make_pair(host, port);
  }
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = hostport.substr(0, colon);
  if (host.find(':') != std::string_view::npos) return std::nullopt;  // a bare IPv6 literal
  if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  std::string_view port = hostport.substr(colon + 1);
  if (port.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return std::make_pair(host, port);
}

bool isLoopbackHost(std::string_view host) {
  std::string_view h = host;
  if (auto split = splitHostPort(host)) h = split->first;
  std::string name = platform::lowerASCII(stripBrackets(h));
  if (name == "localhost") return true;
  if (name.empty()) return false;
  return isLoopbackAddress(name);
}

BindDecision resolveBind(std::string_view configuredHost, const config::RemoteAccess& remote) {
  BindDecision d;
  d.requestedHost = std::string(platform::trimSpace(configuredHost));
  if (d.requestedHost.empty()) d.requestedHost = "127.0.0.1";
  if (isLoopbackHost(d.requestedHost)) {
    d.host = d.requestedHost;
    return d;
  }
  d.refusals = config::Missing(remote);
  if (d.refusals.empty()) {
    d.host = d.requestedHost;
    d.remote = remote;
    return d;
  }
  d.host = "127.0.0.1";
  return d;
}

bool BindDecision::hostAllowed(std::string_view hostHeader) const {
  if (isLoopbackHost(hostHeader)) return true;
  if (!remoteMode()) return false;
  std::string whole = platform::lowerASCII(platform::trimSpace(hostHeader));
  std::string_view hostPart = whole;
  if (auto split = splitHostPort(whole)) hostPart = split->first;
  hostPart = stripBrackets(hostPart);
  for (const std::string& entry : remote.allowedHosts) {
    std::string want = platform::lowerASCII(platform::trimSpace(entry));
    if (want.empty()) continue;
    if (want == whole) return true;
    // An entry without a port admits the name on any port.
    if (!splitHostPort(want) && stripBrackets(want) == hostPart) return true;
  }
  return false;
}

std::vector<std::string> localOrigins(const std::string& frontendOrigin, std::int64_t port,
                                      const BindDecision& decision) {
  std::vector<std::string> set;
  auto add = [&](std::string origin) {
    if (origin.empty()) return;
    for (const std::string& have : set) {
      if (have == origin) return;
    }
    set.push_back(std::move(origin));
  };
  add(frontendOrigin);
  add("http://127.0.0.1:" + std::to_string(port));
  add("http://localhost:" + std::to_string(port));
  if (decision.remoteMode()) {
    for (const std::string& o : decision.remote.allowedOrigins) add(std::string(platform::trimSpace(o)));
  }
  return set;
}

std::string listenAddress(const BindDecision& decision, std::int64_t port) {
  std::string host = decision.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

}  // namespace kavor::server

namespace kavor::server {

std::vector<std::string> bindLogLines(const BindDecision& decision) {
  std::vector<std::string> lines;
  for (const std::string& reason : decision.refusals) {
    lines.push_back(platform::format("REFUSED the requested bind to %q — %s", decision.requestedHost, reason));
  }
  if (!decision.refusals.empty()) {
    lines.push_back(platform::format(
        "Listening on %s instead. A non-loopback bind needs KAVOR_REMOTE_ACCESS=1, KAVOR_REMOTE_TOKEN, "
        "KAVOR_REMOTE_ALLOWED_HOSTS and KAVOR_REMOTE_ALLOWED_ORIGINS together; the model stays local until all "
        "four are set.",
        decision.host));
  }
  if (decision.remoteMode()) {
    std::string hosts;
    for (const std::string& h : decision.remote.allowedHosts) {
      if (!hosts.empty()) hosts += ", ";
      hosts += h;
    }
    lines.push_back(platform::format(
        "REMOTE MODE: bound to %q, reachable from the network. Every request must carry the remote access token, "
        "and only these Hosts are served: %s.",
        decision.host, hosts));
  }
  return lines;
}

}  // namespace kavor::server
