#pragma once
// The engine's configuration, read once from the environment at start-up.
// There is no configuration file; the command line carries only two flags.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavor::config {

// The engine's memory limit when none is set: 1 GiB.
inline constexpr std::uint64_t kDefaultMemoryLimitMB = 1024;

// Settings that open the server beyond loopback. All four must be present
// before a non-loopback bind is honoured.
struct RemoteAccess {
  bool enabled = false;
  std::string token;  // secret: never logged, never returned
  std::vector<std::string> allowedHosts;
  std::vector<std::string> allowedOrigins;
};

struct EngineConfig {
  // Carried unchecked: an out-of-range port fails only when listening.
  std::int64_t port = 8080;
  std::string host = "127.0.0.1";
  // The development front end's origin; see frontendOriginFor.
  std::string frontendOrigin = "http://localhost:5173";
  bool frontendOriginSet = false;  // FRONTEND_ORIGIN was given
  std::string lspCommand;  // LSP_COMMAND: part of the record's published shape; the launch does not use it
  std::string modelDir = "./fixtures";
  RemoteAccess remote;
  // The language-server script (KAVOR_LSP_SERVER) and the program that runs
  // it (KAVOR_NODE), untrimmed; lsp::resolveServerLaunch decides what blank
  // values mean.
  std::string lspServer;
  std::string lspRuntime;
  // Caps on what clients hold (KAVOR_MAX_CONNECTIONS,
  // KAVOR_MAX_CONNECTIONS_PER_ADDRESS, KAVOR_BODY_DEADLINE in whole
  // seconds, at most 10^9); a value that is not a positive whole number
  // keeps the default.
  std::int64_t maxConnections = 4096;
  std::int64_t maxConnectionsPerAddress = 1024;
  std::int64_t bodyDeadlineSeconds = 120;

  // How much memory the engine's work on models may hold, all requests
  // together (KAVOR_MEMORY_LIMIT_MB) and one request alone
  // (KAVOR_REQUEST_MEMORY_LIMIT_MB, at most the first), in bytes.
  std::uint64_t memoryLimit = kDefaultMemoryLimitMB << 20;
  std::uint64_t requestMemoryLimit = kDefaultMemoryLimitMB << 20;
};

// Looks a variable up; nullopt when unset. Tests pass their own table so
// they never touch the process environment.
using Getenv = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
Getenv processEnv();

// The front-end origin the engine trusts in `mode` ("dev" or "release"):
// FRONTEND_ORIGIN when given; otherwise the development default in "dev"
// mode only. A release engine serves its own page, same-origin, so it trusts
// no other origin unless told to.
std::string frontendOriginFor(const EngineConfig& config, std::string_view mode);

// Reads the configuration record. Cannot fail: malformed values fall back to
// their defaults.
EngineConfig Load();
EngineConfig Load(const Getenv& env);
RemoteAccess loadRemoteAccess(const Getenv& env);

// The reasons why remote access is not fully configured, in a fixed order;
// empty when nothing is missing.
std::vector<std::string> Missing(const RemoteAccess& remote);
// Enabled and nothing missing.
bool Authorised(const RemoteAccess& remote);

// A whole signed decimal (no spaces, no trailing text, no overflow), else
// `fallback`.
std::int64_t envInt(const Getenv& env, std::string_view name, std::int64_t fallback);
// "1", "on", "yes", "true" in any case, surrounding white space ignored.
bool envBool(const Getenv& env, std::string_view name);
// Comma-separated, each entry trimmed, empty entries dropped, order and case
// kept.
std::vector<std::string> envList(const Getenv& env, std::string_view name);

// The value when set and non-empty.
std::optional<std::string> envText(const Getenv& env, std::string_view name);

// The parsing rules on plain texts, shared with the standalone preparation.
std::optional<std::int64_t> parseInt(std::string_view text);

}  // namespace kavor::config
