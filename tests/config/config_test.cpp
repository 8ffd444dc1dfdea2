#include "config/config.h"

#include <gtest/gtest.h>

#include <map>

namespace kavor::config {
namespace {

// A fake environment: only the listed variables are set.
Getenv envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ConfigLoad, DefaultsWhenNothingIsSet) {
  EngineConfig c = Load(envOf({}));
  EXPECT_EQ(c.port, 8080);
  EXPECT_EQ(c.host, "127.0.0.1");
  EXPECT_EQ(c.frontendOrigin, "http://localhost:5173");
  EXPECT_EQ(c.lspCommand, "");
  EXPECT_EQ(c.modelDir, "./fixtures");
  EXPECT_EQ(c.lspServer, "");
  EXPECT_EQ(c.lspRuntime, "");
  EXPECT_FALSE(c.remote.enabled);
  EXPECT_EQ(c.remote.token, "");
  EXPECT_TRUE(c.remote.allowedHosts.empty());
  EXPECT_TRUE(c.remote.allowedOrigins.empty());
}

TEST(ConfigLoad, Port) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::int64_t want;
  };
  const Case cases[] = {
      {"unset", std::nullopt, 8080},
      {"empty", "", 8080},
      {"plain", "9090", 9090},
      {"zero picks a free port later", "0", 0},
      {"explicit plus", "+81", 81},
      {"negative is carried", "-1", -1},
      {"out of range is carried", "70000", 70000},
      {"leading space", " 8081", 8080},
      {"trailing space", "8081 ", 8080},
      {"letter after digits", "8081a", 8080},
      {"sign only", "-", 8080},
      {"hex", "0x10", 8080},
      {"largest int64", "9223372036854775807", INT64_MAX},
      {"smallest int64", "-9223372036854775808", INT64_MIN},
      {"overflow", "9223372036854775808", 8080},
      {"huge overflow", "99999999999999999999999", 8080},
      {"negative overflow", "-9223372036854775809", 8080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> vars;
    if (c.value) vars["PORT"] = *c.value;
    EXPECT_EQ(Load(envOf(vars)).port, c.want);
  }
}

TEST(ConfigLoad, ClientCaps) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::int64_t connections, perAddress, bodySeconds;  // each variable set to `value`
  };
  const Case cases[] = {
      {"unset", std::nullopt, 4096, 1024, 120},
      {"plain", "50", 50, 50, 50},
      {"zero keeps the default", "0", 4096, 1024, 120},
      {"negative keeps the default", "-3", 4096, 1024, 120},
      {"not a number keeps the default", "many", 4096, 1024, 120},
      {"a deadline beyond reach is bounded", "9223372036854775807", INT64_MAX, INT64_MAX, 1'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> vars;
    if (c.value) {
      for (const char* name : {"KAVOR_MAX_CONNECTIONS", "KAVOR_MAX_CONNECTIONS_PER_ADDRESS", "KAVOR_BODY_DEADLINE"})
        vars[name] = *c.value;
    }
    EngineConfig got = Load(envOf(vars));
    EXPECT_EQ(got.maxConnections, c.connections);
    EXPECT_EQ(got.maxConnectionsPerAddress, c.perAddress);
    EXPECT_EQ(got.bodyDeadlineSeconds, c.bodySeconds);
  }
}

TEST(ConfigLoad, TextVariables) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::string host, origin, lsp, modelDir;
  };
  const Case cases[] = {
      {"HOST alone", {{"HOST", "0.0.0.0"}}, "0.0.0.0", "http://localhost:5173", "", "./fixtures"},
      {"KAVOR_HOST wins", {{"HOST", "0.0.0.0"}, {"KAVOR_HOST", "10.0.0.1"}}, "10.0.0.1", "http://localhost:5173", "", "./fixtures"},
      {"empty KAVOR_HOST gives HOST", {{"HOST", "0.0.0.0"}, {"KAVOR_HOST", ""}}, "0.0.0.0", "http://localhost:5173", "", "./fixtures"},
      {"empty KAVOR_HOST and no HOST gives default", {{"KAVOR_HOST", ""}}, "127.0.0.1", "http://localhost:5173", "", "./fixtures"},
      {"values are not trimmed", {{"HOST", " ::1 "}, {"MODEL_DIR", " m "}}, " ::1 ", "http://localhost:5173", "", " m "},
      {"everything set",
       {{"FRONTEND_ORIGIN", "http://x:1"}, {"LSP_COMMAND", "run it"}, {"MODEL_DIR", "/models"}},
       "127.0.0.1", "http://x:1", "run it", "/models"},
      {"empty values count as unset", {{"FRONTEND_ORIGIN", ""}, {"MODEL_DIR", ""}, {"HOST", ""}},
       "127.0.0.1", "http://localhost:5173", "", "./fixtures"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineConfig got = Load(envOf(c.vars));
    EXPECT_EQ(got.host, c.host);
    EXPECT_EQ(got.frontendOrigin, c.origin);
    EXPECT_EQ(got.lspCommand, c.lsp);
    EXPECT_EQ(got.modelDir, c.modelDir);
  }
}

TEST(ConfigLoad, FrontendOriginDependsOnMode) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    const char* mode;
    const char* want;
  };
  const Case cases[] = {
      {"dev trusts the development server by default", {}, "dev", "http://localhost:5173"},
      {"release trusts no other origin by default", {}, "release", ""},
      {"release with FRONTEND_ORIGIN trusts it", {{"FRONTEND_ORIGIN", "http://localhost:5173"}}, "release",
       "http://localhost:5173"},
      {"dev with FRONTEND_ORIGIN trusts it", {{"FRONTEND_ORIGIN", "http://x:1"}}, "dev", "http://x:1"},
      {"an empty FRONTEND_ORIGIN counts as unset", {{"FRONTEND_ORIGIN", ""}}, "release", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frontendOriginFor(Load(envOf(c.vars)), c.mode), c.want);
  }
}

TEST(ConfigLoad, LanguageServerVariables) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::string server, runtime;
  };
  const Case cases[] = {
      {"unset", {}, "", ""},
      {"both set", {{"KAVOR_LSP_SERVER", "/ls/server.js"}, {"KAVOR_NODE", "/bin/node"}}, "/ls/server.js", "/bin/node"},
      {"blanks are carried for the launch to judge", {{"KAVOR_LSP_SERVER", " "}, {"KAVOR_NODE", " n "}}, " ", " n "},
      {"empty values count as unset", {{"KAVOR_LSP_SERVER", ""}, {"KAVOR_NODE", ""}}, "", ""},
      {"LSP_COMMAND is no launch setting", {{"LSP_COMMAND", "node x.js"}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineConfig got = Load(envOf(c.vars));
    EXPECT_EQ(got.lspServer, c.server);
    EXPECT_EQ(got.lspRuntime, c.runtime);
  }
}

TEST(ConfigLoad, MemoryLimits) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::uint64_t engine;
    std::uint64_t request;
  };
  const Case cases[] = {
      {"unset: 1 GiB each", {}, 1024 * kMiB, 1024 * kMiB},
      {"engine only: the request gets as much", {{"KAVOR_MEMORY_LIMIT_MB", "2048"}}, 2048 * kMiB, 2048 * kMiB},
      {"both", {{"KAVOR_MEMORY_LIMIT_MB", "2048"}, {"KAVOR_REQUEST_MEMORY_LIMIT_MB", "512"}}, 2048 * kMiB,
       512 * kMiB},
      {"a request never gets more than the engine",
       {{"KAVOR_MEMORY_LIMIT_MB", "256"}, {"KAVOR_REQUEST_MEMORY_LIMIT_MB", "512"}}, 256 * kMiB, 256 * kMiB},
      {"zero keeps the default", {{"KAVOR_MEMORY_LIMIT_MB", "0"}}, 1024 * kMiB, 1024 * kMiB},
      {"negative keeps the default", {{"KAVOR_REQUEST_MEMORY_LIMIT_MB", "-5"}}, 1024 * kMiB, 1024 * kMiB},
      {"not a number keeps the default", {{"KAVOR_MEMORY_LIMIT_MB", "1G"}}, 1024 * kMiB, 1024 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineConfig got = Load(envOf(c.vars));
    EXPECT_EQ(got.memoryLimit, c.engine);
    EXPECT_EQ(got.requestMemoryLimit, c.request);
  }
}

TEST(ConfigLoad, RemoteSwitch) {
  struct Case {
    std::string value;
    bool want;
  };
  const Case cases[] = {
      {"1", true}, {"on", true}, {"ON", true}, {"  yEs \t", true}, {"True", true},
      {"2", false}, {"enabled", false}, {"", false}, {"0", false}, {"y", false}, {"1 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value \"" + c.value + "\"");
    EXPECT_EQ(Load(envOf({{"KAVOR_REMOTE_ACCESS", c.value}})).remote.enabled, c.want);
  }
}

TEST(ConfigLoad, Lists) {
  struct Case {
    std::string value;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {",, ,", {}},
      {"a.test", {"a.test"}},
      {" Kavor.Test:8080 ,, other.test ,", {"Kavor.Test:8080", "other.test"}},
      {"http://a:1,http://b:2", {"http://a:1", "http://b:2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value \"" + c.value + "\"");
    EngineConfig got = Load(envOf({{"KAVOR_REMOTE_ALLOWED_HOSTS", c.value}, {"KAVOR_REMOTE_ALLOWED_ORIGINS", c.value}}));
    EXPECT_EQ(got.remote.allowedHosts, c.want);
    EXPECT_EQ(got.remote.allowedOrigins, c.want);
  }
}

TEST(ConfigRemote, MissingReasonsInOrder) {
  const std::string r1 = "KAVOR_REMOTE_ACCESS is not set to 1";
  const std::string r2 = "KAVOR_REMOTE_TOKEN is absent or shorter than 16 characters";
  const std::string r3 = "KAVOR_REMOTE_ALLOWED_HOSTS is empty (list the exact Host values clients send)";
  const std::string r4 = "KAVOR_REMOTE_ALLOWED_ORIGINS is empty (list the exact browser Origins)";
  const std::map<std::string, std::string> complete = {
      {"KAVOR_REMOTE_ACCESS", "1"},
      {"KAVOR_REMOTE_TOKEN", "0123456789abcdef"},
      {"KAVOR_REMOTE_ALLOWED_HOSTS", "kavor.test"},
      {"KAVOR_REMOTE_ALLOWED_ORIGINS", "http://kavor.test:8080"},
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> overrides;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"complete", {}, {}},
      {"token of exactly 16 bytes", {{"KAVOR_REMOTE_TOKEN", "abcdefghijklmnop"}}, {}},
      {"token of 15 bytes", {{"KAVOR_REMOTE_TOKEN", "abcdefghijklmno"}}, {r2}},
      {"switch off", {{"KAVOR_REMOTE_ACCESS", "enabled"}}, {r1}},
      {"no hosts", {{"KAVOR_REMOTE_ALLOWED_HOSTS", " , "}}, {r3}},
      {"no origins", {{"KAVOR_REMOTE_ALLOWED_ORIGINS", ""}}, {r4}},
      {"all unset",
       {{"KAVOR_REMOTE_ACCESS", ""}, {"KAVOR_REMOTE_TOKEN", ""}, {"KAVOR_REMOTE_ALLOWED_HOSTS", ""}, {"KAVOR_REMOTE_ALLOWED_ORIGINS", ""}},
       {r1, r2, r3, r4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto vars = complete;
    for (const auto& [k, v] : c.overrides) vars[k] = v;
    RemoteAccess remote = Load(envOf(vars)).remote;
    EXPECT_EQ(Missing(remote), c.want);
    EXPECT_EQ(Authorised(remote), c.want.empty());
  }
  EXPECT_EQ(Missing(Load(envOf({})).remote), (std::vector<std::string>{r1, r2, r3, r4}));
}

}  // namespace
}  // namespace kavor::config
