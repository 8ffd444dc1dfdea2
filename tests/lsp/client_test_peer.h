#pragma once
// ClientTestPeer: what the lsp tests look at inside a Client (its tables,
// its waiters, its process), each a snapshot taken under the lock of the
// part that owns it. The client itself offers none of this.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lsp/client.h"

namespace kavor::lsp {

struct ClientTestPeer {
  // --- the document table
  static std::map<std::string, std::string> openTexts(Client& c) {
    DocumentTable& t = c.documents_;
    std::lock_guard lock(t.mu_);
    return {t.openTexts_.begin(), t.openTexts_.end()};
  }
  static std::map<std::string, std::int64_t> openRefs(Client& c) {
    DocumentTable& t = c.documents_;
    std::lock_guard lock(t.mu_);
    return {t.openRefs_.begin(), t.openRefs_.end()};
  }
  static std::set<std::string> closedURIs(Client& c) {
    DocumentTable& t = c.documents_;
    std::lock_guard lock(t.mu_);
    return {t.closedURIs_.begin(), t.closedURIs_.end()};
  }
  static std::set<std::string> residentURIs(Client& c) {
    DocumentTable& t = c.documents_;
    std::lock_guard lock(t.mu_);
    std::set<std::string> out;
    for (const auto& [uri, n] : t.residentRefs_) out.insert(uri);
    return out;
  }
  static std::set<std::string> heldURIs(Client& c) {
    DocumentTable& t = c.documents_;
    std::lock_guard lock(t.mu_);
    std::set<std::string> out;
    for (const auto& [uri, signal] : t.candidateHolds_) out.insert(uri);
    return out;
  }
  // How often a wait for a candidate hold's release woke up.
  static std::uint64_t holdWakeups(Client& c) { return c.documents_.holdWakeups_.load(); }
  // How many opens are waiting for a candidate hold's release now.
  static int holdWaiters(Client& c) { return c.documents_.holdWaiters_.load(); }

  // --- the diagnostics store
  // When the URI's verdict last changed, if it has a change time.
  static std::optional<platform::Clock::time_point> changeTime(Client& c, std::string_view uri) {
    DiagnosticsStore& d = c.diagnostics_;
    std::lock_guard lock(d.mu_);
    auto it = d.changedAt_.find(uri);
    if (it == d.changedAt_.end()) return std::nullopt;
    return it->second;
  }
  static std::size_t waitingURIs(Client& c) {
    DiagnosticsStore& d = c.diagnostics_;
    std::lock_guard lock(d.mu_);
    return d.waiters_.size();
  }
  static std::size_t waiterCount(Client& c, std::string_view uri) {
    DiagnosticsStore& d = c.diagnostics_;
    std::lock_guard lock(d.mu_);
    auto it = d.waiters_.find(uri);
    return it == d.waiters_.end() ? 0 : it->second.size();
  }
  // Hands a message with a method to the client as its read task does.
  static void handleNotification(Client& c, std::string_view method, std::string_view params) {
    c.handleNotification(method, params);
  }

  // --- the session
  static std::size_t pendingRequests(Client& c) {
    RpcSession& s = c.session_;
    std::lock_guard lock(s.mu_);
    return s.pending_.size();
  }
  // The kept tail of the server's error output.
  static std::string stderrTail(Client& c) { return c.session_.stderrTail(); }
  // The server's process group (-1 without a process).
  static int serverProcessGroup(Client& c) { return c.session_.transport_->processGroup(); }
};

}  // namespace kavor::lsp
