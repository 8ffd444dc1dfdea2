#include "config/config.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "platform/unicode.h"

namespace kavor::config {

Getenv processEnv() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

std::optional<std::string> envText(const Getenv& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parseInt(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude as unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr std::uint64_t maxPositive = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > maxPositive + 1) return std::nullopt;
    if (magnitude == maxPositive + 1) return INT64_MIN;
    return -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > maxPositive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::int64_t envInt(const Getenv& env, std::string_view name, std::int64_t fallback) {
  auto v = envText(env, name);
  if (!v) return fallback;
  return parseInt(*v).value_or(fallback);
}

bool envBool(const Getenv& env, std::string_view name) {
  auto v = env(name);
  if (!v) return false;
  std::string word = platform::lowerASCII(platform::trimSpace(*v));
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

std::vector<std::string> envList(const Getenv& env, std::string_view name) {
  std::vector<std::string> out;
  auto v = env(name);
  if (!v) return out;
  std::string_view rest = *v;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view piece = platform::trimSpace(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

RemoteAccess loadRemoteAccess(const Getenv& env) {
  RemoteAccess r;
  r.enabled = envBool(env, "KAVOR_REMOTE_ACCESS");
  r.token = envText(env, "KAVOR_REMOTE_TOKEN").value_or("");
  r.allowedHosts = envList(env, "KAVOR_REMOTE_ALLOWED_HOSTS");
  r.allowedOrigins = envList(env, "KAVOR_REMOTE_ALLOWED_ORIGINS");
  return r;
}

EngineConfig Load(const Getenv& env) {
  EngineConfig c;
  c.port = envInt(env, "PORT", 8080);
  if (auto v = envText(env, "HOST")) c.host = *v;
  if (auto v = envText(env, "KAVOR_HOST")) c.host = *v;
  if (auto v = envText(env, "FRONTEND_ORIGIN")) {
    c.frontendOrigin = *v;
    c.frontendOriginSet = true;
  }
  if (auto v = envText(env, "LSP_COMMAND")) c.lspCommand = *v;
  if (auto v = envText(env, "MODEL_DIR")) c.modelDir = *v;
  c.remote = loadRemoteAccess(env);
  if (auto v = envText(env, "KAVOR_LSP_SERVER")) c.lspServer = *v;
  if (auto v = envText(env, "KAVOR_NODE")) c.lspRuntime = *v;
  auto positive = [&](std::string_view name, std::int64_t fallback) {
    const std::int64_t v = envInt(env, name, fallback);
    return v > 0 ? v : fallback;
  };
  c.maxConnections = positive("KAVOR_MAX_CONNECTIONS", c.maxConnections);
  c.maxConnectionsPerAddress = positive("KAVOR_MAX_CONNECTIONS_PER_ADDRESS", c.maxConnectionsPerAddress);
  // Beyond about thirty years a deadline no longer fits in nanoseconds.
  c.bodyDeadlineSeconds = std::min<std::int64_t>(positive("KAVOR_BODY_DEADLINE", c.bodyDeadlineSeconds), 1'000'000'000);

  // Whole mebibytes above zero; anything else keeps the default. A request
  // never gets more than the engine has.
  const std::int64_t engineMB = envInt(env, "KAVOR_MEMORY_LIMIT_MB", kDefaultMemoryLimitMB);
  if (engineMB > 0 && engineMB < (std::int64_t{1} << 40)) c.memoryLimit = static_cast<std::uint64_t>(engineMB) << 20;
  const std::int64_t requestMB = envInt(env, "KAVOR_REQUEST_MEMORY_LIMIT_MB", -1);
  c.requestMemoryLimit = c.memoryLimit;
  if (requestMB > 0 && static_cast<std::uint64_t>(requestMB) < (c.memoryLimit >> 20)) {
    c.requestMemoryLimit = static_cast<std::uint64_t>(requestMB) << 20;
  }
  return c;
}

EngineConfig Load() { return Load(processEnv()); }

std::string frontendOriginFor(const EngineConfig& config, std::string_view mode) {
  if (config.frontendOriginSet || mode == "dev") return config.frontendOrigin;
  return "";
}

std::vector<std::string> Missing(const RemoteAccess& remote) {
  std::vector<std::string> reasons;
  if (!remote.enabled) reasons.emplace_back("KAVOR_REMOTE_ACCESS is not set to 1");
  if (remote.token.size() < 16)
    reasons.emplace_back("KAVOR_REMOTE_TOKEN is absent or shorter than 16 characters");
  if (remote.allowedHosts.empty())
    reasons.emplace_back("KAVOR_REMOTE_ALLOWED_HOSTS is empty (list the exact Host values clients send)");
  if (remote.allowedOrigins.empty())
    reasons.emplace_back("KAVOR_REMOTE_ALLOWED_ORIGINS is empty (list the exact browser Origins)");
  return reasons;
}

bool Authorised(const RemoteAccess& remote) { return remote.enabled && Missing(remote).empty(); }

}  // namespace kavor::config
