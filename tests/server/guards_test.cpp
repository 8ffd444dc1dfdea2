// The request guards, through the real server on loopback.
#include "server/guards.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "support/log_capture.h"
#include "server/server.h"

namespace kavor::server {
namespace {

using test::HeaderList;
using testing::answerJSON;
using testing::row;

// Routes that show whether a request got through and what it carried.
std::vector<Route> guardRoutes() {
  Handler ok = [](Request&, Response& res) { answerJSON(res, R"({"status":"ok"})"); };
  Handler bodySize = [](Request& req, Response& res) {
    if (req.bodyError) {
      answerJSON(res, R"({"status":"body_unreadable"})", 400);
      return;
    }
    answerJSON(res, "{\"size\":" + std::to_string(req.body.size()) + "}");
  };
  return {
      row("GET", "/api/ok", Group::api, ok),
      row("POST", "/api/file", Group::api, bodySize),
      row("POST", "/api/file/open", Group::api, bodySize),
      row("POST", "/api/client-log", Group::api, bodySize),
      row("PUT", "/api/put", Group::api, bodySize),
  };
}

struct GuardCase {
  const char* name;
  bool remote;
  std::string method;
  std::string target;
  HeaderList headers;
  std::string body;
  int wantStatus;
  std::string wantBody;                // exact when non-empty
  std::vector<std::string> wantLog;    // messages that must appear
  bool wantCORS = true;                // the three cross-origin headers
  bool wantCookie = false;             // a fresh session cookie
};

constexpr const char* kToken = "0123456789abcdef";

TEST(Guards, Table) {
  const std::string bigDeclared = std::to_string(33554433);
  const GuardCase cases[] = {
      {"unknown api path", false, "GET", "/api/nothing", {}, "", 404, "404 page not found\n", {}},
      {"passes every guard", false, "GET", "/api/ok", {}, "", 200, R"({"status":"ok"})", {}},
      {"untrusted Host", false, "GET", "/api/nothing", {{"Host", "evil.example"}}, "", 403,
       R"({"status":"untrusted_host"})",
       {R"(rejected GET /api/nothing: untrusted Host "evil.example" (DNS-rebinding defence))"},
       false},
      {"empty Host", false, "GET", "/api/ok", {{"Host", ""}}, "", 403, R"({"status":"untrusted_host"})", {}, false},
      {"localhost Host on another port", false, "GET", "/api/ok", {{"Host", "LOCALHOST:1"}}, "", 200, "", {}},
      {"bracketed v6 loopback Host", false, "GET", "/api/ok", {{"Host", "[::1]:8080"}}, "", 200, "", {}},
      {"untrusted Origin", false, "GET", "/api/nothing", {{"Origin", "http://evil.example"}}, "", 403,
       R"({"status":"untrusted_origin"})", {R"(rejected GET /api/nothing: untrusted Origin "http://evil.example")"}},
      {"loopback origin of the configured port", false, "GET", "/api/ok", {{"Origin", "http://127.0.0.1:8080"}}, "",
       200, "", {}},
      {"localhost origin of the configured port", false, "GET", "/api/ok", {{"Origin", "http://localhost:8080"}}, "",
       200, "", {}},
      {"front-end origin", false, "GET", "/api/ok", {{"Origin", "http://localhost:5173"}}, "", 200, "", {}},
      {"secure scheme refused", false, "GET", "/api/ok", {{"Origin", "https://127.0.0.1:8080"}}, "", 403,
       R"({"status":"untrusted_origin"})", {}},
      {"other port refused", false, "GET", "/api/ok", {{"Origin", "http://127.0.0.1:8081"}}, "", 403,
       R"({"status":"untrusted_origin"})", {}},
      {"origin compared with case", false, "GET", "/api/ok", {{"Origin", "HTTP://127.0.0.1:8080"}}, "", 403,
       R"({"status":"untrusted_origin"})", {}},
      {"empty origin passes", false, "GET", "/api/ok", {{"Origin", ""}}, "", 200, "", {}},
      {"OPTIONS answered before the origin check", false, "OPTIONS", "/api/nothing",
       {{"Origin", "http://evil.example"}}, "", 204, "", {}},
      {"declared body at the upload cap", false, "POST", "/api/file", {}, std::string(33554432, 'x'), 200,
       R"({"size":33554432})", {}},
      {"declared body one over the upload cap", false, "POST", "/api/file", {{"Content-Length", bigDeclared}}, "",
       413, R"({"status":"request_too_large","limitBytes":33554432})",
       {"rejected POST /api/file: declared body 33554433 bytes exceeds the 33554432-byte cap"}},
      {"open is capped like any other path", false, "POST", "/api/file/open", {{"Content-Length", "8388609"}}, "",
       413, R"({"status":"request_too_large","limitBytes":8388608})", {}},
      {"client log cap", false, "POST", "/api/client-log", {{"Content-Length", "1048577"}}, "", 413,
       R"({"status":"request_too_large","limitBytes":1048576})", {}},
      {"PUT is capped", false, "PUT", "/api/put", {{"Content-Length", "8388609"}}, "", 413,
       R"({"status":"request_too_large","limitBytes":8388608})", {}},
      {"client log at its cap", false, "POST", "/api/client-log", {}, std::string(1048576, 'y'), 200,
       R"({"size":1048576})", {}},
      {"GET with a huge declared body is not capped", false, "GET", "/api/ok", {{"Content-Length", "1000000000000"}},
       "", 200, R"({"status":"ok"})", {}},
      {"unknown path with a huge declared body", false, "POST", "/api/nothing", {{"Content-Length", "8388608"}}, "",
       404, "404 page not found\n", {}},

      {"remote: no credential", true, "GET", "/api/ok", {}, "", 401, R"({"status":"authentication_required"})",
       {"rejected GET /api/ok: remote request without a valid access token"}},
      {"remote: token in the query sets the cookie", true, "GET", std::string("/api/ok?token=") + kToken, {}, "",
       200, "", {}, true, true},
      {"remote: Bearer token", true, "GET", "/api/ok", {{"Authorization", std::string("Bearer ") + kToken}}, "", 200,
       "", {}, true, true},
      {"remote: X-Kavor-Token trimmed", true, "GET", "/api/ok", {{"X-Kavor-Token", std::string(" ") + kToken + " "}},
       "", 200, "", {}, true, true},
      {"remote: lower-case bearer ignored, header token admits", true, "GET", "/api/ok",
       {{"Authorization", std::string("bearer ") + kToken}, {"X-Kavor-Token", kToken}}, "", 200, "", {}, true, true},
      {"remote: wrong Bearer decides before a valid header", true, "GET", "/api/ok",
       {{"Authorization", "Bearer wrong-token-xxxxxxx"}, {"X-Kavor-Token", kToken}}, "", 401,
       R"({"status":"authentication_required"})", {}},
      {"remote: wrong token", true, "GET", "/api/ok", {{"X-Kavor-Token", "0123456789abcdeF"}}, "", 401, "", {}},
      {"remote: token prefix", true, "GET", "/api/ok", {{"X-Kavor-Token", "0123456789abcde"}}, "", 401, "", {}},
      {"remote: earlier run's cookie with a valid token", true, "GET", "/api/ok",
       {{"Cookie", "kavor_remote_session=" + std::string(64, 'a')}, {"X-Kavor-Token", kToken}}, "", 200, "", {},
       true, true},
      {"remote: earlier run's cookie alone", true, "GET", "/api/ok",
       {{"Cookie", "kavor_remote_session=" + std::string(64, 'a')}}, "", 401, "", {}},
      {"remote: allowed name in capitals on any port", true, "GET", "/api/ok",
       {{"Host", "KAVOR.TEST:9999"}, {"X-Kavor-Token", kToken}}, "", 200, "", {}, true, true},
      {"remote: entry with a port admits only it", true, "GET", "/api/ok",
       {{"Host", "port.test:9090"}, {"X-Kavor-Token", kToken}}, "", 403, R"({"status":"untrusted_host"})", {}, false},
      {"remote: unlisted host", true, "GET", "/api/ok", {{"Host", "other.test"}, {"X-Kavor-Token", kToken}}, "", 403,
       R"({"status":"untrusted_host"})", {}, false},
      {"remote: localhost passes the host check but needs a credential", true, "GET", "/api/ok",
       {{"Host", "localhost:8080"}}, "", 401, "", {}},
      {"remote: OPTIONS needs no credential", true, "OPTIONS", "/api/ok", {{"Origin", "http://evil.example"}}, "",
       204, "", {}},
      {"remote: allowed origin", true, "GET", "/api/ok", {{"Origin", "http://kavor.test:8080"}, {"X-Kavor-Token", kToken}},
       "", 200, "", {}, true, true},
      {"remote: cap after the token", true, "POST", "/api/file/open",
       {{"X-Kavor-Token", kToken}, {"Content-Length", "8388609"}}, "", 413,
       R"({"status":"request_too_large","limitBytes":8388608})", {}, true, true},
  };

  auto local = testing::startServer(testing::localConfig(), guardRoutes());
  auto remote = testing::startServer(testing::remoteConfig(), guardRoutes());
  ASSERT_TRUE(local && remote);
  const std::string session = remote->guards().sessionValue;
  ASSERT_EQ(session.size(), 64u);

  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    Server& srv = c.remote ? *remote : *local;
    auto reply = test::httpRequest(srv.port(), c.method, c.target, c.headers, c.body);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.wantStatus);
    if (!c.wantBody.empty()) {
      EXPECT_EQ(reply->body, c.wantBody);
    }
    if (c.wantStatus == 204) {
      EXPECT_EQ(reply->body, "");
    }
    if (c.wantStatus == 401) {
      EXPECT_EQ(reply->header("WWW-Authenticate"), R"(Bearer realm="Kavor")");
      EXPECT_EQ(reply->body, R"({"status":"authentication_required"})");
    }
    if (c.wantStatus == 403 || c.wantStatus == 401 || c.wantStatus == 413) {
      EXPECT_EQ(reply->header("Content-Type"), "application/json");
    }
    if (c.wantCORS) {
      EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), "http://localhost:5173");
      EXPECT_EQ(reply->header("Access-Control-Allow-Methods"), "GET,POST,OPTIONS");
      EXPECT_EQ(reply->header("Access-Control-Allow-Headers"), "Content-Type");
    } else {
      EXPECT_FALSE(reply->header("Access-Control-Allow-Origin").has_value());
    }
    std::vector<std::string> cookies = reply->headerValues("Set-Cookie");
    if (c.wantCookie) {
      ASSERT_EQ(cookies.size(), 1u);
      EXPECT_EQ(cookies[0], "kavor_remote_session=" + session + "; Path=/; HttpOnly; SameSite=Strict");
    } else {
      EXPECT_TRUE(cookies.empty());
    }
    std::vector<std::string> messages = log.messages();
    for (const std::string& want : c.wantLog) EXPECT_THAT(messages, ::testing::Contains(want));
    // Every request leaves exactly one line after its answer, and neither
    // secret reaches the log.
    size_t requestLines = 0;
    const std::string path = c.target.substr(0, c.target.find('?'));
    for (const std::string& m : messages) {
      if (m.starts_with(c.method + " ")) {
        ++requestLines;
        // Method, path (never the query) and the elapsed time.
        EXPECT_THAT(m, ::testing::MatchesRegex(c.method + " " + path + " [0-9.]+(ms|s)")) << m;
      }
      EXPECT_EQ(m.find(kToken), std::string::npos) << m;
      EXPECT_EQ(m.find(session), std::string::npos) << m;
    }
    EXPECT_EQ(requestLines, 1u);
    EXPECT_EQ(reply->body.find(kToken), std::string::npos);
  }
}

TEST(Guards, SessionCookieAdmitsWithoutNewCookie) {
  auto srv = testing::startServer(testing::remoteConfig(), guardRoutes());
  ASSERT_TRUE(srv);
  auto first = test::httpRequest(srv->port(), "GET", std::string("/api/ok?token=") + kToken);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  std::string cookie = first->header("Set-Cookie").value_or("");
  cookie = cookie.substr(0, cookie.find(';'));
  EXPECT_THAT(cookie, ::testing::MatchesRegex("kavor_remote_session=[0-9a-f]{64}"));
  EXPECT_EQ(cookie.find(kToken), std::string::npos);

  struct Case {
    const char* name;
    std::string cookieHeader;
    int want;
  };
  const Case cases[] = {
      {"the cookie alone", cookie, 200},
      {"among other cookies", "a=1; " + cookie + "; b=2", 200},
      {"an empty cookie first hides the valid one", "kavor_remote_session=; " + cookie, 401},
      {"a wrong cookie first hides the valid one", "kavor_remote_session=abc; " + cookie, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = test::httpRequest(srv->port(), "GET", "/api/ok", {{"Cookie", c.cookieHeader}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.want);
    EXPECT_TRUE(reply->headerValues("Set-Cookie").empty());
  }

  // A new server is a new run: its session value differs, so the old cookie
  // no longer admits anything.
  auto next = testing::startServer(testing::remoteConfig(), guardRoutes());
  ASSERT_TRUE(next);
  EXPECT_NE(next->guards().sessionValue, srv->guards().sessionValue);
  auto stale = test::httpRequest(next->port(), "GET", "/api/ok", {{"Cookie", cookie}});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 401);
}

TEST(Guards, PresentedCredentialOrder) {
  const std::string session(64, 'c');
  struct Case {
    const char* name;
    HeaderList headers;
    std::string target;
    std::string wantValue;
    bool wantSession;
  };
  const Case cases[] = {
      {"nothing", {}, "/x", "", false},
      {"query, trimmed", {}, "/x?token=%20abc%20&token=def", "abc", false},
      {"header before query", {{"X-Kavor-Token", "hdr"}}, "/x?token=q", "hdr", false},
      {"empty header falls through", {{"X-Kavor-Token", ""}}, "/x?token=q", "q", false},
      {"bearer before header", {{"Authorization", "Bearer  b "}, {"X-Kavor-Token", "hdr"}}, "/x", "b", false},
      {"other scheme ignored", {{"Authorization", "Basic b"}, {"X-Kavor-Token", "hdr"}}, "/x", "hdr", false},
      {"session cookie first", {{"Cookie", "kavor_remote_session=" + session}, {"X-Kavor-Token", "hdr"}}, "/x",
       session, true},
      {"foreign cookie ignored", {{"Cookie", "kavor_remote_session=zz"}, {"X-Kavor-Token", "hdr"}}, "/x", "hdr",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    for (const auto& [k, v] : c.headers) req.headers.add(k, v);
    std::string_view target = c.target;
    size_t q = target.find('?');
    if (q != std::string_view::npos) req.query = parseQuery(target.substr(q + 1));
    PresentedCredential got = presentedRemoteToken(req, session);
    EXPECT_EQ(got.value, c.wantValue);
    EXPECT_EQ(got.session, c.wantSession);
  }
}

// The transport reads a body before a worker sees the request only when
// every guard will let it through, under the cap the last guard sets.
TEST(Guards, BodyAdmissionFollowsTheGuards) {
  auto settingsFor = [](const config::EngineConfig& cfg) {
    GuardSettings s;
    s.bind = resolveBind(cfg.host, cfg.remote);
    s.origins = localOrigins("", cfg.port, s.bind);
    s.sessionValue = std::string(64, 'c');
    return s;
  };
  const GuardSettings local = settingsFor(testing::localConfig());
  const GuardSettings remote = settingsFor(testing::remoteConfig());
  struct Case {
    const char* name;
    const GuardSettings* settings;
    std::string method;
    std::string path;
    HeaderList headers;
    std::optional<std::uint64_t> declared;
    bool read;
    std::optional<std::uint64_t> cap;
  };
  const Case cases[] = {
      {"a post", &local, "POST", "/api/model/edit", {{"Host", "127.0.0.1:8080"}}, 10, true, 8388608},
      {"an upload", &local, "POST", "/api/file", {{"Host", "127.0.0.1:8080"}}, std::nullopt, true, 33554432},
      {"a put", &local, "PUT", "/api/client-log", {{"Host", "127.0.0.1:8080"}}, 10, true, 1048576},
      {"a get with a body", &local, "GET", "/api/graph", {{"Host", "127.0.0.1:8080"}}, 10, false, std::nullopt},
      {"an options request", &local, "OPTIONS", "/api/file", {{"Host", "127.0.0.1:8080"}}, 10, false, std::nullopt},
      {"an untrusted host", &local, "POST", "/api/file", {{"Host", "evil.example"}}, 10, false, std::nullopt},
      {"an untrusted origin", &local, "POST", "/api/file",
       {{"Host", "127.0.0.1:8080"}, {"Origin", "http://evil.example"}}, 10, false, std::nullopt},
      {"a declared body past the cap", &local, "POST", "/api/client-log", {{"Host", "127.0.0.1:8080"}}, 1048577,
       false, std::nullopt},
      {"remote without a token", &remote, "POST", "/api/file", {{"Host", "kavor.test"}}, 10, false, std::nullopt},
      {"remote with the token", &remote, "POST", "/api/file", {{"Host", "kavor.test"}, {"X-Kavor-Token", kToken}}, 10,
       true, 33554432},
      {"remote with the session cookie", &remote, "POST", "/api/file",
       {{"Host", "kavor.test"}, {"Cookie", "kavor_remote_session=" + std::string(64, 'c')}}, 10, true, 33554432},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.method = c.method;
    req.path = c.path;
    for (const auto& [k, v] : c.headers) req.headers.add(k, v);
    req.contentLength = c.declared;
    BodyAdmission got = admitBody(*c.settings, req);
    EXPECT_EQ(got.read, c.read);
    if (c.read) {
      EXPECT_EQ(got.cap, c.cap);
    }
  }
}

TEST(Guards, ConstantTimeEqual) {
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(constantTimeEqual("abc", "abcd"));
  EXPECT_FALSE(constantTimeEqual("", "a"));
}

}  // namespace
}  // namespace kavor::server
