#include "server/guards.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "platform/unicode.h"
#include "platform/codec.h"
#include "platform/duration.h"
#include "platform/format.h"
#include "platform/log.h"

namespace kavor::server {
namespace {

void refuseJSON(Response& res, int status, std::string body) {
  res.status = status;
  res.headers.set("Content-Type", "application/json");
  res.body = std::move(body);
}

bool isBodyMethod(std::string_view method) { return method == "PUT" || method == "POST" || method == "PATCH"; }

}  // namespace

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::uint64_t bodyCap(std::string_view path) {
  if (path == "/api/file") return 33554432;
  if (path == "/api/client-log") return 1048576;
  return 8388608;
}

void refuseRequestTooLarge(Response& res, std::uint64_t cap) {
  refuseJSON(res, 413, platform::format(R"({"status":"request_too_large","limitBytes":%d})", cap));
}

std::string newSessionValue() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bytes && RAND_bytes(bytes, sizeof bytes) != 1) {
    // Without a random source there is no safe session value; stop here
    // rather than serve remote requests with a guessable one.
    std::terminate();
  }
  return platform::hexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

PresentedCredential presentedRemoteToken(const Request& req, std::string_view sessionValue) {
  if (auto c = req.cookie(kSessionCookie); c && !c->empty() && !sessionValue.empty() &&
                                             constantTimeEqual(*c, sessionValue)) {
    return {*c, true};
  }
  if (auto auth = req.headers.get("Authorization"); auth && auth->starts_with("Bearer ")) {
    return {std::string(platform::trimSpace(std::string_view(*auth).substr(7))), false};
  }
  if (auto t = req.headers.get("X-Kavor-Token"); t && !t->empty()) {
    return {std::string(platform::trimSpace(*t)), false};
  }
  if (auto q = req.queryValue("token")) return {std::string(platform::trimSpace(*q)), false};
  return {};
}

Handler loggingMiddleware(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    auto start = std::chrono::steady_clock::now();
    next(req, res);
    // The path only: a remote token can ride in the query string. A waiting
    // answer is logged once its wait is over.
    afterAnswer(res, [method = req.method, path = req.path, start](Response&) {
      auto elapsed = platform::round(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1));
      platform::logf("%s %s %s", method, path, platform::durationText(elapsed));
    });
  };
}

Handler recoverMiddleware(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    std::string what;
    try {
      next(req, res);
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    // No stack is captured for exceptions; the line keeps its shape.
    platform::logf("panic while handling %s %s: %v\n%s", req.method, req.path, what, "");
    res.status = 500;
    res.headers.remove("Content-Encoding");
    res.headers.remove("Content-Length");
    res.headers.set("Content-Type", "text/plain; charset=utf-8");
    res.body = "internal server error\n";
  };
}

Handler hostMiddleware(std::shared_ptr<const GuardSettings> settings, Handler next) {
  return [settings = std::move(settings), next = std::move(next)](Request& req, Response& res) {
    std::string host = req.headers.get("Host").value_or("");
    if (!settings->bind.hostAllowed(host)) {
      platform::logf("rejected %s %s: untrusted Host %q (DNS-rebinding defence)", req.method, req.path, host);
      refuseJSON(res, 403, R"({"status":"untrusted_host"})");
      return;
    }
    next(req, res);
  };
}

Handler corsMiddleware(std::shared_ptr<const GuardSettings> settings, Handler next) {
  return [settings = std::move(settings), next = std::move(next)](Request& req, Response& res) {
    if (!settings->frontendOrigin.empty()) res.headers.set("Access-Control-Allow-Origin", settings->frontendOrigin);
    res.headers.set("Access-Control-Allow-Methods", "GET,POST,OPTIONS");
    res.headers.set("Access-Control-Allow-Headers", "Content-Type");
    if (req.method == "OPTIONS") {
      res.status = 204;
      return;
    }
    next(req, res);
  };
}

namespace {

bool originAllowed(const GuardSettings& settings, const Request& req) {
  std::string origin = req.headers.get("Origin").value_or("");
  if (origin.empty()) return true;
  return std::find(settings.origins.begin(), settings.origins.end(), origin) != settings.origins.end();
}

// Outside remote mode every request passes; the presented credential decides
// otherwise.
bool credentialValid(const GuardSettings& settings, const PresentedCredential& cred) {
  return !settings.bind.remoteMode() || cred.session || constantTimeEqual(cred.value, settings.bind.remote.token);
}

}  // namespace

Handler originMiddleware(std::shared_ptr<const GuardSettings> settings, Handler next) {
  return [settings = std::move(settings), next = std::move(next)](Request& req, Response& res) {
    if (!originAllowed(*settings, req)) {
      platform::logf("rejected %s %s: untrusted Origin %q", req.method, req.path,
                     req.headers.get("Origin").value_or(""));
      refuseJSON(res, 403, R"({"status":"untrusted_origin"})");
      return;
    }
    next(req, res);
  };
}

Handler authMiddleware(std::shared_ptr<const GuardSettings> settings, Handler next) {
  return [settings = std::move(settings), next = std::move(next)](Request& req, Response& res) {
    if (!settings->bind.remoteMode()) {
      next(req, res);
      return;
    }
    PresentedCredential cred = presentedRemoteToken(req, settings->sessionValue);
    if (!credentialValid(*settings, cred)) {
      platform::logf("rejected %s %s: remote request without a valid access token", req.method, req.path);
      res.headers.set("WWW-Authenticate", R"(Bearer realm="Kavor")");
      refuseJSON(res, 401, R"({"status":"authentication_required"})");
      return;
    }
    if (!cred.session) {
      res.headers.add("Set-Cookie", platform::format("%s=%s; Path=/; HttpOnly; SameSite=Strict", kSessionCookie,
                                                     settings->sessionValue));
    }
    next(req, res);
  };
}

Handler requestLimitMiddleware(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    if (!isBodyMethod(req.method)) {
      next(req, res);
      return;
    }
    std::uint64_t cap = bodyCap(req.path);
    if (req.contentLength && *req.contentLength > cap) {
      platform::logf("rejected %s %s: declared body %d bytes exceeds the %d-byte cap", req.method, req.path,
                     *req.contentLength, cap);
      refuseRequestTooLarge(res, cap);
      return;
    }
    req.bodyLimit = cap;
    next(req, res);
  };
}

BodyAdmission admitBody(const GuardSettings& settings, const Request& req) {
  const BodyAdmission unread{false, std::nullopt};
  // The guards in their order, each as the test it makes on the head
  // (OPTIONS, answered by the cross-origin guard, is no body method).
  if (!isBodyMethod(req.method) || !settings.bind.hostAllowed(req.headers.get("Host").value_or(""))) return unread;
  if (!originAllowed(settings, req)) return unread;
  if (!credentialValid(settings, presentedRemoteToken(req, settings.sessionValue))) return unread;
  std::uint64_t cap = bodyCap(req.path);
  if (req.contentLength && *req.contentLength > cap) return unread;
  return {true, cap};
}

Handler guardChain(std::shared_ptr<const GuardSettings> settings, Handler inner) {
  Handler h = requestLimitMiddleware(std::move(inner));
  h = authMiddleware(settings, std::move(h));
  h = originMiddleware(settings, std::move(h));
  h = corsMiddleware(settings, std::move(h));
  h = hostMiddleware(settings, std::move(h));
  h = recoverMiddleware(std::move(h));
  return loggingMiddleware(std::move(h));
}

}  // namespace kavor::server
