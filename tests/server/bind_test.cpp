#include "server/bind.h"

#include <gtest/gtest.h>

namespace kavor::server {
namespace {

config::RemoteAccess completeRemote() {
  config::RemoteAccess r;
  r.enabled = true;
  r.token = "0123456789abcdef";
  r.allowedHosts = {"kavor.test", "port.test:8080"};
  r.allowedOrigins = {"http://kavor.test:8080", " http://spaced.test "};
  return r;
}

TEST(LoopbackHost, Table) {
  struct Case {
    std::string host;
    bool want;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LOCALHOST", true},
      {"LocalHost:8080", true},
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"127.255.3.4", true},
      {"::1", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"::ffff:127.0.0.1", true},
      {"[::ffff:127.9.9.9]:80", true},
      {"0:0:0:0:0:0:0:1", true},
      {"", false},
      {"0.0.0.0", false},
      {"::", false},
      {"128.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::2", false},
      {"evil.example", false},
      {"localhost.evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"kavor.test:9999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("host \"" + c.host + "\"");
    EXPECT_EQ(isLoopbackHost(c.host), c.want);
  }
}

TEST(BindDecision, Table) {
  struct Case {
    const char* name;
    std::string host;
    bool remoteComplete;
    std::string wantHost, wantRequested;
    size_t wantRefusals;
    bool wantRemote;
  };
  const Case cases[] = {
      {"default", "", false, "127.0.0.1", "127.0.0.1", 0, false},
      {"blank", "   ", false, "127.0.0.1", "127.0.0.1", 0, false},
      {"trimmed loopback", " 127.0.0.2 ", false, "127.0.0.2", "127.0.0.2", 0, false},
      {"localhost in capitals", "LOCALHOST", true, "LOCALHOST", "LOCALHOST", 0, false},
      {"bracketed v6 loopback", "[::1]", true, "[::1]", "[::1]", 0, false},
      {"IPv4-mapped loopback", "::ffff:127.0.0.1", true, "::ffff:127.0.0.1", "::ffff:127.0.0.1", 0, false},
      {"wildcard without remote settings", "0.0.0.0", false, "127.0.0.1", "0.0.0.0", 4, false},
      {"wildcard with remote settings", "0.0.0.0", true, "0.0.0.0", "0.0.0.0", 0, true},
      {"another name without settings", "kavor.test", false, "127.0.0.1", "kavor.test", 4, false},
      {"another name with settings", "kavor.test", true, "kavor.test", "kavor.test", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::RemoteAccess remote = c.remoteComplete ? completeRemote() : config::RemoteAccess{};
    BindDecision d = resolveBind(c.host, remote);
    EXPECT_EQ(d.host, c.wantHost);
    EXPECT_EQ(d.requestedHost, c.wantRequested);
    EXPECT_EQ(d.refusals.size(), c.wantRefusals);
    EXPECT_EQ(d.remoteMode(), c.wantRemote);
    if (!c.wantRemote) {
      // Outside remote mode no remote setting is carried, so nothing can
      // open a loopback server by accident.
      EXPECT_TRUE(d.remote.token.empty());
      EXPECT_TRUE(d.remote.allowedHosts.empty());
    }
  }
}

TEST(BindDecision, PartialSettingsRefuseWithEachReason) {
  config::RemoteAccess remote = completeRemote();
  remote.token = "short";
  BindDecision d = resolveBind("0.0.0.0", remote);
  EXPECT_EQ(d.host, "127.0.0.1");
  EXPECT_EQ(d.refusals, config::Missing(remote));
  EXPECT_FALSE(d.remoteMode());
}

TEST(BindDecision, LogLines) {
  BindDecision refused = resolveBind("0.0.0.0", {});
  std::vector<std::string> lines = bindLogLines(refused);
  ASSERT_EQ(lines.size(), 5u);
  std::vector<std::string> reasons = config::Missing({});
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i], "REFUSED the requested bind to \"0.0.0.0\" \u2014 " + reasons[i]);
  }
  EXPECT_EQ(lines[4],
            "Listening on 127.0.0.1 instead. A non-loopback bind needs KAVOR_REMOTE_ACCESS=1, KAVOR_REMOTE_TOKEN, "
            "KAVOR_REMOTE_ALLOWED_HOSTS and KAVOR_REMOTE_ALLOWED_ORIGINS together; the model stays local until all "
            "four are set.");
  EXPECT_EQ(listenAddress(refused, 8080), "127.0.0.1:8080");

  BindDecision remote = resolveBind("0.0.0.0", completeRemote());
  lines = bindLogLines(remote);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "REMOTE MODE: bound to \"0.0.0.0\", reachable from the network. Every request must carry the remote "
            "access token, and only these Hosts are served: kavor.test, port.test:8080.");
  for (const std::string& line : lines) EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos);

  EXPECT_TRUE(bindLogLines(resolveBind("127.0.0.1", completeRemote())).empty());
}

TEST(BindDecision, ListenAddress) {
  struct Case {
    std::string host;
    std::int64_t port;
    std::string want;
  };
  const Case cases[] = {
      {"127.0.0.1", 8080, "127.0.0.1:8080"},
      {"::1", 8080, "[::1]:8080"},
      {"[::1]", 0, "[::1]:0"},
      {"localhost", 70000, "localhost:70000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(listenAddress(resolveBind(c.host, {}), c.port), c.want);
  }
}

TEST(HostAllowed, Table) {
  struct Case {
    const char* name;
    bool remote;
    std::string host;
    bool want;
  };
  const Case cases[] = {
      {"loopback passes locally", false, "127.0.0.1:8080", true},
      {"localhost passes locally", false, "localhost:5173", true},
      {"empty Host is refused", false, "", false},
      {"other name refused locally", false, "kavor.test", false},
      {"allowed name refused outside remote mode", false, "kavor.test:8080", false},
      {"loopback passes in remote mode", true, "localhost:8080", true},
      {"entry without port admits any port", true, "KAVOR.TEST:9999", true},
      {"entry without port admits no port", true, "kavor.test", true},
      {"entry with port admits that port", true, "port.test:8080", true},
      {"entry with port refuses another port", true, "port.test:9090", false},
      {"entry with port refuses the bare name", true, "port.test", false},
      {"unlisted name refused", true, "other.test", false},
      {"empty Host refused in remote mode", true, "", false},
      {"suffix trick refused", true, "kavor.test.evil.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BindDecision d = resolveBind(c.remote ? "0.0.0.0" : "127.0.0.1", c.remote ? completeRemote() : config::RemoteAccess{});
    ASSERT_EQ(d.remoteMode(), c.remote);
    EXPECT_EQ(d.hostAllowed(c.host), c.want);
  }
}

TEST(LocalOrigins, LocalAndRemote) {
  EXPECT_EQ(localOrigins("http://localhost:5173", 8080, resolveBind("127.0.0.1", completeRemote())),
            (std::vector<std::string>{"http://localhost:5173", "http://127.0.0.1:8080", "http://localhost:8080"}));
  EXPECT_EQ(localOrigins("http://localhost:5173", 9000, resolveBind("0.0.0.0", completeRemote())),
            (std::vector<std::string>{"http://localhost:5173", "http://127.0.0.1:9000", "http://localhost:9000",
                                      "http://kavor.test:8080", "http://spaced.test"}));
}

}  // namespace
}  // namespace kavor::server
