#pragma once
// A service over a client connected to the in-memory scripted peer, with
// scaled time rules, for the service and candidate tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lsp/service.h"
#include "scripted_peer.h"
#include "session_fixture.h"

namespace kavor::lsp::test {

inline Timings scaledTimings() {
  Timings t;
  t.tick = std::chrono::milliseconds(2);
  t.grace = std::chrono::milliseconds(150);
  t.quietPeriod = std::chrono::milliseconds(20);
  t.quietBudget = std::chrono::milliseconds(150);
  t.firstVerdict = std::chrono::milliseconds(150);
  return t;
}

struct ServiceSession {
  explicit ServiceSession(ScriptedPeer::Handler handler = ScriptedPeer::defaultHandler(),
                          Timings timings = scaledTimings()) {
    ServiceOptions o;
    o.client.timings = timings;
    o.client.writeTiming = true;
    auto client = Client::Connect(peer.transport(), o.client);
    peer.start(std::move(handler));
    service = Service::WithClient(std::move(client), o);
  }
  ~ServiceSession() { service.reset(); }  // before the peer goes

  Client& client() { return *service->client(); }
  // Returns once the peer has received everything sent before.
  void sync() {
    auto [ctx, cancel] = platform::withTimeout(platform::background(), kGuardTimeout);
    (void)client().request(ctx, "test/sync", std::nullopt, nullptr);
  }
  // The messages with `method` (and `uri` when given) the peer received.
  int count(const std::string& method, const std::string& uri = "") {
    int n = 0;
    for (const Received& r : peer.log()) {
      if (r.method == method && (uri.empty() || r.uri == uri)) ++n;
    }
    return n;
  }
  // Index in the peer's log of the first message with `method` and `uri`
  // at or after `from`; -1 when none.
  int indexOf(const std::string& method, const std::string& uri, int from = 0) {
    std::vector<Received> log = peer.log();
    for (int i = from; i < static_cast<int>(log.size()); ++i) {
      if (log[static_cast<std::size_t>(i)].method == method && (uri.empty() || log[static_cast<std::size_t>(i)].uri == uri)) return i;
    }
    return -1;
  }

  ScriptedPeer peer;
  std::unique_ptr<Service> service;
};

inline std::vector<std::string> pathsOf(const std::vector<FileDiagnostics>& files) {
  std::vector<std::string> out;
  for (const FileDiagnostics& f : files) out.push_back(f.Path);
  return out;
}

inline std::vector<std::string> pathsOf(const std::vector<FileModel>& files) {
  std::vector<std::string> out;
  for (const FileModel& f : files) out.push_back(f.Path);
  return out;
}

inline bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

}  // namespace kavor::lsp::test
