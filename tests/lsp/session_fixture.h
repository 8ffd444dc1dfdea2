#pragma once
// A client connected to a scripted peer, for the session tests.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lsp/client.h"
#include "scripted_peer.h"

namespace kavor::lsp::test {

using namespace std::chrono_literals;

// Turns a hang into a failure; far longer than anything a test waits for.
inline constexpr auto kGuardTimeout = 60s;

struct Session {
  explicit Session(ScriptedPeer::Handler handler = ScriptedPeer::defaultHandler(), ClientOptions options = {}) {
    if (!options.writeTiming) options.writeTiming = true;
    client = Client::Connect(peer.transport(), options);
    peer.start(std::move(handler));
  }
  ~Session() { client.reset(); }  // before the peer goes

  // Returns once the peer has received everything sent before: a request
  // it does not know gets an error reply after all earlier messages.
  void sync() {
    auto [ctx, cancel] = platform::withTimeout(platform::background(), kGuardTimeout);
    (void)client->request(ctx, "test/sync", std::nullopt, nullptr);
  }

  ScriptedPeer peer;
  std::unique_ptr<Client> client;
};

inline platform::Context guardCtx() {
  static auto pair = platform::withTimeout(platform::background(), std::chrono::hours(1));
  return pair.first;
}

inline bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
inline bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace kavor::lsp::test
