/*
 * Counts the references to each document and turns changes of that count into messages to the
 * server. A first open sends didOpen, a further one with different text didChange, and giving back
 * the last reference didClose; the URI is then remembered as closed until it is reopened or
 * reported as gone. The table is updated under mu_, where the diagnostics store is told and a send
 * ticket taken; the message goes out after mu_ is released, in ticket order per URI. Residency is
 * one more reference, owned by the table itself, and a candidate hold makes opens from disk wait.
 */
#include "lsp/document_table.h"

#include <algorithm>

#include "lsp/uri.h"
#include "platform/file.h"
#include "platform/format.h"

namespace kavor::lsp {

using platform::Context;
using platform::Error;
using platform::errorf;
using platform::fail;
using platform::Flag;
using platform::Json;
using platform::Result;
using platform::Status;
using platform::waitAny;

const Error& ErrCouldNotRead() {
  static const Error e(
      "Kavor could not read that file, so the model could not be analysed — check that it still exists and is "
      "readable");
  return e;
}

DocumentTable::DocumentTable(RpcSession& session, DiagnosticsStore& diagnostics, BeforeSend beforeSend)
    : session_(session), diagnostics_(diagnostics), beforeSend_(std::move(beforeSend)) {}

// Callers hold mu_, which makes ticket order the order of table updates. A ticket taken has to
// reach sendInOrder(), or later senders for that URI wait for good.
std::uint64_t DocumentTable::takeTicket(const std::string& uri) {
  std::lock_guard lock(orderMu_);
  return order_[uri].next++;
}

// A sender with ticket 5 waits until the sender with ticket 4 has raised served to 5. A failed
// send passes the turn on as well, since otherwise the senders behind it would block.
Status DocumentTable::sendInOrder(const std::vector<std::pair<std::string, std::uint64_t>>& tickets,
                                  const Json& message) {
  // Turns are awaited in URI order; tickets of one message were all taken
  // under one hold of mu_, so two such senders never wait on each other.
  for (const auto& [uri, ticket] : tickets) {
    std::unique_lock lock(orderMu_);
    orderCv_.wait(lock, [&, &u = uri, t = ticket] { return order_[u].served == t; });
  }
  // Sent without orderMu_, so messages for other URIs can take tickets and turns meanwhile.
  Status st = session_.send(message);
  {
    std::lock_guard lock(orderMu_);
    for (const auto& [uri, ticket] : tickets) {
      auto it = order_.find(uri);
      ++it->second.served;  // also after a failed send
      // With no ticket outstanding the entry goes, which keeps the map from growing with the
      // number of URIs seen.
      if (it->second.served == it->second.next) order_.erase(it);
    }
  }
  // Senders for different URIs share one condition variable, so waking a single one could pick a
  // thread whose turn hasn't come.
  orderCv_.notify_all();
  return st;
}

Result<std::string> DocumentTable::open(const Context& ctx, std::string_view path) {
  Result<std::string> bytes = platform::readModelFile(std::string(path));
  if (!bytes) return fail(errorf("%w: %w", ErrCouldNotRead(), bytes.error()));
  Result<std::string> uri = fileURI(path);
  if (!uri) return fail(uri.error());
  // openText() has no such wait, so a thread that holds a URI can open a text for it without
  // blocking on its own hold.
  if (Status st = awaitCandidateRelease(ctx, *uri); !st) return fail(st.error());
  return openURI(ctx, *uri, *bytes);
}

Result<std::string> DocumentTable::openText(const Context& ctx, std::string_view path, std::string_view content) {
  Result<std::string> uri = fileURI(path);
  if (!uri) return fail(uri.error());
  return openURI(ctx, *uri, content);
}

Result<std::string> DocumentTable::openURI(const Context& ctx, const std::string& uri, std::string_view content) {
  bool same = false;
  std::int64_t before = 0;
  std::int64_t version = 0;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mu_);
    // A reopened document must not be reported as deleted by a later forgetClosedExcept().
    closedURIs_.erase(uri);
    std::int64_t& refs = openRefs_[uri];
    before = refs;
    refs = before + 1;
    auto text = openTexts_.find(uri);
    // An unchanged text of an open document needs no message, and the store keeps its verdict,
    // which is still about this text.
    same = before > 0 && text != openTexts_.end() && text->second == content;
    // Counts up even when nothing is sent: after version 1, a reopen with the same text takes 2
    // and a changed text goes out as 3. Versions have to rise, not be consecutive.
    version = ++versions_[uri];
    openTexts_[uri] = std::string(content);
    if (!same) {
      // Told before the message is sent, so that the server's answer finds the new version in the
      // store.
      diagnostics_.textSent(uri, version);
      ticket = takeTicket(uri);
    }
  }
  Status sent;
  if (!same) {
    if (beforeSend_) beforeSend_(uri);
    Json td = Json::object();
    td["uri"] = uri;
    Json params = Json::object();
    if (before == 0) {
      td["languageId"] = "sysml";
      td["version"] = version;
      td["text"] = std::string(content);
      params["textDocument"] = std::move(td);
      sent = sendInOrder({{uri, ticket}}, notificationMessage("textDocument/didOpen", params));
    } else {
      td["version"] = version;
      Json change = Json::object();
      // A change without a range replaces the whole text in the protocol.
      change["text"] = std::string(content);
      params["textDocument"] = std::move(td);
      params["contentChanges"] = Json::array({std::move(change)});
      sent = sendInOrder({{uri, ticket}}, notificationMessage("textDocument/didChange", params));
    }
  }
  // The context is looked at after the send, so a cancelled open may already have reached the
  // server; close() then undoes it.
  if (!sent || ctx.done()) {
    Error err = !sent ? sent.error() : *ctx.err();
    (void)close(ctx, uri);  // gives the reference back
    return fail(err);
  }
  return uri;
}

Status DocumentTable::close(const Context& ctx, std::string_view uriView) {
  std::string uri(uriView);
  bool last = false;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mu_);
    auto it = openRefs_.find(uri);
    std::int64_t n = it != openRefs_.end() ? it->second : 0;
    // With two references one is left, so the server isn't told anything; the steps below are for
    // the last one.
    if (n >= 2) {
      it->second = n - 1;
    } else {
      last = true;
      if (it != openRefs_.end()) openRefs_.erase(it);
      openTexts_.erase(uri);
      versions_.erase(uri);
      diagnostics_.documentClosed(uri);
      ticket = takeTicket(uri);
    }
  }
  if (last) {
    if (beforeSend_) beforeSend_(uri);
    if (Status st = sendInOrder({{uri, ticket}}, notificationMessage("textDocument/didClose", textDocumentParams(uri)));
        !st) {
      return st;
    }
    // Recorded after didClose has been sent, so that forgetClosedExcept() can't report the URI as
    // deleted ahead of its close.
    std::lock_guard lock(mu_);
    // An open that came in meanwhile has taken the URI out of the closed
    // state for good.
    if (!openRefs_.contains(uri)) closedURIs_.insert(uri);
  }
  // An ended context doesn't stop the close; it is reported once the work is done.
  if (ctx.done()) return fail(*ctx.err());
  return {};
}

// Takes all the URIs or none: the checks finish before the first hold is stored. A URI open once
// for residency (1 and 1) can be held; one with two references and one of them resident is in use
// elsewhere and refuses the hold.
bool DocumentTable::holdCandidates(const std::vector<std::string>& uris) {
  std::lock_guard lock(mu_);
  for (const std::string& uri : uris) {
    auto open = openRefs_.find(uri);
    auto resident = residentRefs_.find(uri);
    std::int64_t openCount = open != openRefs_.end() ? open->second : 0;
    std::int64_t residentCount = resident != residentRefs_.end() ? resident->second : 0;
    if (residentCount < openCount || candidateHolds_.contains(uri)) return false;
  }
  // One signal serves the whole hold, so releasing its URIs together wakes waiters through a
  // single flag.
  auto signal = std::make_shared<Flag>();
  for (const std::string& uri : uris) candidateHolds_[uri] = signal;
  return true;
}

void DocumentTable::releaseCandidates(const std::vector<std::string>& uris) {
  std::vector<std::shared_ptr<Flag>> fire;
  {
    std::lock_guard lock(mu_);
    for (const std::string& uri : uris) {
      auto it = candidateHolds_.find(uri);
      if (it == candidateHolds_.end()) continue;
      if (std::find(fire.begin(), fire.end(), it->second) == fire.end()) fire.push_back(it->second);
      candidateHolds_.erase(it);
    }
    // URIs of a hold that are still held move to a fresh signal, so that a
    // waiter woken by this release blocks again instead of spinning.
    for (const std::shared_ptr<Flag>& old : fire) {
      std::shared_ptr<Flag> fresh;
      // URIs that shared the old signal go on sharing the fresh one.
      for (auto& [uri, signal] : candidateHolds_) {
        if (signal != old) continue;
        if (!fresh) fresh = std::make_shared<Flag>();
        signal = fresh;
      }
    }
  }
  // Raised after the lock is released, because woken waiters take mu_ to look again.
  for (const std::shared_ptr<Flag>& f : fire) f->set();
}

Status DocumentTable::awaitCandidateRelease(const Context& ctx, const std::string& uri) {
  for (;;) {
    std::shared_ptr<Flag> signal;
    {
      std::lock_guard lock(mu_);
      auto it = candidateHolds_.find(uri);
      if (it == candidateHolds_.end()) return {};
      // The copied pointer keeps the signal alive after the hold is erased from the map.
      signal = it->second;
    }
    ++holdWaiters_;
    int woke = waitAny(ctx, session_.done(), *signal);
    --holdWaiters_;
    switch (woke) {
      case 0:
        return fail(*ctx.err());
      case 1:
        return fail(session_.sessionError());
      default:
        ++holdWakeups_;
        break;  // look again: a new hold may have been taken
    }
  }
}

// Makes the resident set match the URIs given, as far as they are open. A document with one
// reference goes to two, so the caller's own close leaves it open on the server.
void DocumentTable::keepResident(const Context& ctx, const std::vector<std::string>& uris) {
  std::set<std::string> wanted(uris.begin(), uris.end());
  std::vector<std::string> dropped;
  {
    std::lock_guard lock(mu_);
    for (auto it = residentRefs_.begin(); it != residentRefs_.end();) {
      if (wanted.contains(it->first)) {
        ++it;
        continue;
      }
      dropped.push_back(it->first);
      it = residentRefs_.erase(it);
    }
    for (const std::string& uri : wanted) {
      if (residentRefs_.contains(uri)) continue;
      auto open = openRefs_.find(uri);
      // Residency needs a live reference to add to; a URI that isn't open is skipped.
      if (open == openRefs_.end() || open->second < 1) continue;
      residentRefs_[uri] = 1;
      ++open->second;
    }
  }
  // Closed after the lock is released, since close() takes mu_ itself.
  for (const std::string& uri : dropped) (void)close(ctx, uri);
}

void DocumentTable::releaseResidencyForAnotherModel(const Context& ctx, const std::vector<std::string>& uris) {
  std::vector<std::string> dropped;
  {
    std::lock_guard lock(mu_);
    if (residentRefs_.empty()) return;
    std::set<std::string> given(uris.begin(), uris.end());
    // Equal sizes and every resident URI being among those given prove the two sets equal;
    // duplicates in the argument were merged by the set.
    bool same = given.size() == residentRefs_.size() &&
                std::all_of(residentRefs_.begin(), residentRefs_.end(),
                            [&](const auto& entry) { return given.contains(entry.first); });
    if (same) return;
    for (const auto& [uri, refs] : residentRefs_) dropped.push_back(uri);
    residentRefs_.clear();
  }
  for (const std::string& uri : dropped) (void)close(ctx, uri);
}

Status DocumentTable::forgetClosedExcept(const Context& ctx, const std::vector<std::string>& keep) {
  std::set<std::string> kept(keep.begin(), keep.end());
  Json changes = Json::array();
  // A later open of a forgotten URI must not overtake the forgetting.
  std::vector<std::pair<std::string, std::uint64_t>> tickets;
  {
    std::lock_guard lock(mu_);
    if (closedURIs_.empty()) return {};
    for (auto it = closedURIs_.begin(); it != closedURIs_.end();) {
      if (kept.contains(*it)) {
        ++it;
        continue;
      }
      Json change = Json::object();
      change["uri"] = *it;
      // In the protocol, change type 3 means deleted.
      change["type"] = 3;
      changes.push_back(std::move(change));
      tickets.emplace_back(*it, takeTicket(*it));
      it = closedURIs_.erase(it);
    }
  }
  // Nothing is sent when the closed URIs are all among those to keep.
  if (!changes.empty()) {
    Json params = Json::object();
    params["changes"] = std::move(changes);
    if (Status st = sendInOrder(tickets, notificationMessage("workspace/didChangeWatchedFiles", params)); !st) {
      return st;
    }
  }
  if (ctx.done()) return fail(*ctx.err());
  return {};
}

}  // namespace kavor::lsp
