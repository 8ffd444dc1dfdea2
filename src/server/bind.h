#pragma once
// Where the server may listen, and which Host values and Origins it serves.
// A non-loopback bind is honoured only when remote access is fully
// configured; otherwise the engine stays on 127.0.0.1.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"

namespace kavor::server {

struct BindDecision {
  std::string host;            // the host actually bound
  config::RemoteAccess remote;  // filled only in remote mode
  std::string requestedHost;   // after trimming and defaulting
  std::vector<std::string> refusals;

  // Remote mode: the carried settings are complete.
  bool remoteMode() const { return config::Authorised(remote); }
  // Whether a request's Host header (port included) is served.
  bool hostAllowed(std::string_view hostHeader) const;
};

BindDecision resolveBind(std::string_view configuredHost, const config::RemoteAccess& remote);

// The log lines that announce a decision, in order: one refusal line per
// reason and the fall-back line, or the remote-mode line. Empty for an
// ordinary loopback bind.
std::vector<std::string> bindLogLines(const BindDecision& decision);

// "localhost", or an address in 127.0.0.0/8, ::1 or IPv4-mapped 127.0.0.0/8;
// with or without a port, with or without square brackets.
bool isLoopbackHost(std::string_view host);

// "host:port" -> {host, port}; "[v6]:port" -> {v6, port}. nullopt when the
// text has no port part or is malformed (as for a bare IPv6 literal).
std::optional<std::pair<std::string_view, std::string_view>> splitHostPort(std::string_view hostport);

// The Origins that the origin check admits: the front-end origin, the two
// loopback origins of the configured port and, in remote mode, the allowed
// origins.
std::vector<std::string> localOrigins(const std::string& frontendOrigin, std::int64_t port,
                                      const BindDecision& decision);

// The bound host, ":" and the port. An IPv6 literal is bracketed.
std::string listenAddress(const BindDecision& decision, std::int64_t port);

}  // namespace kavor::server
