#include "server/fetch.h"

#include <gtest/gtest.h>

#include <chrono>

#include "server/handlers/health.h"
#include "server/update_check.h"
#include "support/environment.h"
#include "support/https_server.h"

namespace kavor::server {
namespace {

using test::EnvVar;
using test::HttpsTestServer;

const char* const kPrefix = "https://releases.example/kavor/";

class RealFetcher : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curlGlobalInit(); }

  // libcurl would send the requests through a proxy named here.
  EnvVar https_{"https_proxy", std::nullopt};
  EnvVar HTTPS_{"HTTPS_PROXY", std::nullopt};
  EnvVar all_{"all_proxy", std::nullopt};
  EnvVar ALL_{"ALL_PROXY", std::nullopt};
};

// A release site: "/latest.json" names a newer release, "/moved" sends there
// over https, "/insecure" over plain http, "/stall" never answers.
HttpsTestServer::Reply releaseSite(const HttpsTestServer& self, const std::string& target) {
  if (target == "/latest.json") {
    return {200, std::string(R"({"version":"9.0.0","artifacts":{"linux-x64":{"url":")") + kPrefix +
                     R"(kavor-9.0.0-linux-x64.tar.gz"}}})",
            ""};
  }
  if (target == "/moved") return {302, "", self.url("/latest.json")};
  if (target == "/insecure") return {302, "", "http://127.0.0.1:" + std::to_string(self.port()) + "/latest.json"};
  if (target == "/stall") return {0, "", "", true};
  return {404, "{}", ""};
}

TEST_F(RealFetcher, TheUpdateCheckFollowsHttpsRedirectsOnly) {
  struct Case {
    const char* path;
    bool found;
  };
  const Case cases[] = {
      {"/latest.json", true},
      {"/moved", true},
      {"/insecure", false},
      {"/missing", false},
  };
  HttpsTestServer* server = nullptr;
  HttpsTestServer site([&](const std::string& target) { return releaseSite(*server, target); });
  server = &site;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    UpdateCheckSettings settings;
    settings.manifestURL = site.url(c.path);
    settings.downloadPrefix = kPrefix;
    settings.target = "linux-x64";
    settings.caFile = site.caFile();
    handlers::UpdateStatus holder;
    checkForUpdate(settings, [](std::string_view) { return std::nullopt; }, "1.0.0", holder);
    auto found = holder.Get();
    ASSERT_EQ(found.has_value(), c.found);
    if (found) {
      EXPECT_EQ(found->version, "9.0.0");
    }
  }
}

TEST_F(RealFetcher, RefusesWhatItCannotTrustOrWaitFor) {
  HttpsTestServer* server = nullptr;
  HttpsTestServer site([&](const std::string& target) { return releaseSite(*server, target); });
  server = &site;
  FetchOptions trusted;
  trusted.caFile = site.caFile();
  trusted.maxRedirects = 10;

  auto ok = fetchURL(site.url("/latest.json"), trusted);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->status, 200);

  FetchOptions cut = trusted;
  cut.maxBody = 10;
  auto kept = fetchURL(site.url("/latest.json"), cut);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->body.size(), 10u) << "a longer body is cut, not refused";

  FetchOptions untrusted = trusted;
  untrusted.caFile = "/nonexistent/ca.pem";
  EXPECT_FALSE(fetchURL(site.url("/latest.json"), untrusted)) << "a certificate nobody vouches for is refused";

  // Refused for its scheme, before any plain-http request is made.
  auto insecure = fetchURL(site.url("/insecure"), trusted);
  ASSERT_FALSE(insecure) << "a redirect to plain http is refused";
  EXPECT_NE(insecure.error().message().find("Protocol \"http\""), std::string::npos) << insecure.error().message();

  FetchOptions impatient = trusted;
  impatient.timeout = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  auto stalled = fetchURL(site.url("/stall"), impatient);
  ASSERT_FALSE(stalled) << "a server that never answers is given up on";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "given up at the time-out, not the default one";
}

}  // namespace
}  // namespace kavor::server
