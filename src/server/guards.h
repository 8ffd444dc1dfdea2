#pragma once
// The seven request guards every request passes, outermost first: logging,
// failure recovery, host check, cross-origin headers, origin check,
// remote-access token and body cap.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/bind.h"
#include "server/http/http.h"

namespace kavor::server {

// Read-only data the guards share; fixed when the server is built.
struct GuardSettings {
  BindDecision bind;
  std::vector<std::string> origins;  // the origin set
  std::string frontendOrigin;
  std::string sessionValue;  // remote mode only: this run's session value
};

inline constexpr std::string_view kSessionCookie = "kavor_remote_session";

Handler loggingMiddleware(Handler next);
Handler recoverMiddleware(Handler next);
Handler hostMiddleware(std::shared_ptr<const GuardSettings> settings, Handler next);
Handler corsMiddleware(std::shared_ptr<const GuardSettings> settings, Handler next);
Handler originMiddleware(std::shared_ptr<const GuardSettings> settings, Handler next);
Handler authMiddleware(std::shared_ptr<const GuardSettings> settings, Handler next);
Handler requestLimitMiddleware(Handler next);

// What the guards do with a request's body, judged from its head alone: a
// body of PUT, POST or PATCH that every guard lets through is read under
// its path's cap; any other is left unread, for the guard that answers the
// request without it. The transport reads an admitted body before a worker
// sees the request.
BodyAdmission admitBody(const GuardSettings& settings, const Request& req);

// All seven around `inner`, in order.
Handler guardChain(std::shared_ptr<const GuardSettings> settings, Handler inner);

// The one credential a request presents: the first found of a valid session
// cookie, a Bearer authorisation, X-Kavor-Token and the "token" query
// parameter; else an empty token.
struct PresentedCredential {
  std::string value;
  bool session = false;
};
PresentedCredential presentedRemoteToken(const Request& req, std::string_view sessionValue);

// Length first, then every byte without early exit.
bool constantTimeEqual(std::string_view a, std::string_view b);

// The body cap of PUT, POST and PATCH by exact path.
std::uint64_t bodyCap(std::string_view path);

// The refusal of a body over `cap`, declared or received: 413
// {"status":"request_too_large","limitBytes":cap}.
void refuseRequestTooLarge(Response& res, std::uint64_t cap);

// 32 random bytes as 64 lowercase hex characters.
std::string newSessionValue();

}  // namespace kavor::server
