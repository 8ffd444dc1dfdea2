/*
 * Holds the latest verdict per document URI and lets callers wait for it. A decoded publication
 * passes a version check, replaces the stored list and is handed to the waiters registered for
 * that URI; sending a new text or closing a document discards the stored list, so the next wait
 * blocks again. One wait parks on a slot that a publication fills, while the quiet and grace waits
 * poll once per tick on the injected clock. The mutex guards the maps and is let go before slots
 * are filled, before sleeping and before timing lines are written.
 */
#include "lsp/diagnostics_store.h"

#include <algorithm>
#include <chrono>

#include "platform/format.h"
#include "platform/json.h"
#include "platform/log.h"

namespace kavor::lsp {

using platform::Clock;
using platform::Context;
using platform::Duration;
using platform::fail;
using platform::Json;
using platform::Result;
using platform::Status;
using platform::waitAny;

namespace {

// An empty verdict comes back as an unset list, so a caller can't tell a published [] from a
// publication that gave no list.
List<Diagnostic> copyList(const std::vector<Diagnostic>& v) {
  if (v.empty()) return std::nullopt;
  return v;
}

// The parameters of a "textDocument/publishDiagnostics" notification.
struct Publication {
  std::string uri;
  // Whether this is set matters to publish(): an explicit [] can count as a change where a missing
  // list doesn't.
  List<Diagnostic> diagnostics;
  // Read leniently: a version of the wrong kind counts as none.
  std::optional<std::int64_t> version;
};

template <platform::JsonValue V>
bool fromJSON(const V& j, Publication& v, platform::JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  if (!o || !o.map("uri", v.uri) || !o.map("diagnostics", v.diagnostics)) return false;
  if (auto version = o.find("version")) {
    // A throwaway path root takes the error of a version that isn't an integer, so the rest of the
    // publication still decodes.
    platform::JsonPath::Root lenient;
    std::int64_t x = 0;
    if (platform::integerFromJSON(*version, x, platform::JsonPath(lenient))) v.version = x;
  }
  return true;
}

}  // namespace

DiagnosticsStore::DiagnosticsStore(RpcSession& session, WaitClock& clock, const Timings& timings, bool writeTiming)
    : session_(session), clock_(clock), timings_(timings), writeTiming_(writeTiming) {}

void DiagnosticsStore::timingLine(const std::string& line) {
  if (writeTiming_) platform::logLine(line);
}

void DiagnosticsStore::publish(std::string_view params) {
  Result<Publication> publication = platform::decodeJSON<Publication>(params);
  if (!publication) return;
  const std::string& uri = publication->uri;
  const std::optional<std::int64_t> version = publication->version;
  // Both cases are stored as an empty vector below; this flag is what still tells them apart.
  const bool listGiven = publication->diagnostics.has_value();
  // Decoded once, then shared by the store and every waiter it wakes.
  Verdict list = std::make_shared<const std::vector<Diagnostic>>(
      listGiven ? std::move(*publication->diagnostics) : std::vector<Diagnostic>{});
  // Filled under the lock and served after it, so a woken thread that calls the store again
  // doesn't run into the held mutex.
  std::vector<std::pair<std::uint64_t, VerdictSlot>> woken;
  {
    std::lock_guard lock(mu_);
    auto sent = sentVersions_.find(uri);
    if (version) {
      // A verdict on a text older than the one last sent is stale. Only an
      // open document has a sent version.
      if (sent != sentVersions_.end() && *version < sent->second) return;
    }
    // If 5 was sent last, a publication naming 5 sets the mark. One naming no version, or a later
    // one, clears it, because the mark has to describe the verdict stored now and not its
    // predecessor.
    if (version && sent != sentVersions_.end() && *version == sent->second) {
      verdictsOnSentText_.insert(uri);
    } else {
      verdictsOnSentText_.erase(uri);
    }
    // Decides whether this publication restarts a quiet period. A repeated, equal list with
    // problems doesn't; a different size or different entries do. Empty after empty does when the
    // server gave an explicit [].
    auto stored = diagnostics_.find(uri);
    bool changed = false;
    if (stored == diagnostics_.end()) {
      changed = !list->empty() || listGiven;  // an explicit [] is a fresh verdict
    } else if (stored->second->size() != list->size()) {
      changed = true;
    } else if (!list->empty()) {
      changed = !(*stored->second == *list);
    } else {
      changed = listGiven;
    }
    if (changed) changedAt_[uri] = clock_.now();
    if (stored != diagnostics_.end()) {
      stored->second = list;
    } else {
      diagnostics_.emplace(uri, list);
    }
    // Waiters are served once: the whole entry leaves the map, and a caller that wants a later
    // verdict has to register again.
    if (auto w = waiters_.find(uri); w != waiters_.end()) {
      woken = std::move(w->second);
      waiters_.erase(w);
    }
  }
  for (auto& [id, slot] : woken) slot.put(list);
}

// The first cause is kept. Setting it and emptying the waiters share one hold of the lock, so a
// concurrent wait() either registered earlier and gets a null verdict here, or finds the cause and
// fails at once.
void DiagnosticsStore::stop(const platform::Error& cause) {
  std::map<std::string, std::vector<std::pair<std::uint64_t, VerdictSlot>>, std::less<>> waiters;
  {
    std::lock_guard lock(mu_);
    if (!stopped_) stopped_ = cause;
    waiters.swap(waiters_);
  }
  for (auto& [uri, list] : waiters) {
    for (auto& [wid, slot] : list) slot.put(nullptr);
  }
}

// Has to run before the message goes out, or a quick verdict on the new text would be compared
// with the old version. Waiters already registered stay, and the next publication that isn't stale
// serves them.
void DiagnosticsStore::textSent(const std::string& uri, std::int64_t version) {
  std::lock_guard lock(mu_);
  diagnostics_.erase(uri);
  verdictsOnSentText_.erase(uri);
  changedAt_.erase(uri);
  sentVersions_[uri] = version;
}

void DiagnosticsStore::documentClosed(const std::string& uri) {
  std::lock_guard lock(mu_);
  sentVersions_.erase(uri);
  auto verdict = diagnostics_.find(uri);
  // The mark is read from the verdict before that is erased. Closing without a verdict, or with an
  // empty one, clears a mark left by an earlier close.
  if (verdict != diagnostics_.end() && !verdict->second->empty()) {
    carriedProblemsWhenClosed_[uri] = true;
  } else {
    carriedProblemsWhenClosed_.erase(uri);
  }
  if (verdict != diagnostics_.end()) diagnostics_.erase(verdict);
  verdictsOnSentText_.erase(uri);
  changedAt_.erase(uri);
}

Result<List<Diagnostic>> DiagnosticsStore::wait(const Context& ctx, std::string_view uriView) {
  std::string uri(uriView);
  VerdictSlot slot;
  std::uint64_t id = 0;
  {
    // Lookup, stop check and registration share one hold of the lock, so no publication can slip
    // in between and be missed. A stored verdict is returned even after the session has stopped.
    std::lock_guard lock(mu_);
    if (auto it = diagnostics_.find(uri); it != diagnostics_.end()) return copyList(*it->second);
    if (stopped_) return fail(*stopped_);
    id = ++nextWaiter_;
    waiters_[uri].emplace_back(id, slot);
  }
  // The result is the position of what woke the caller: 0 the context, 1 the slot, otherwise the
  // end of the session.
  switch (waitAny(ctx, slot, session_.done())) {
    case 0:
      // Without this the abandoned slot would stay registered until the next publication or
      // stop().
      removeWaiter(uri, id);
      return fail(*ctx.err());
    case 1: {
      std::optional<Verdict> verdict = slot.take();
      // A null verdict comes from stop() and becomes the session's error.
      if (verdict && *verdict) return copyList(**verdict);
      return fail(session_.sessionError());
    }
    default:
      return fail(session_.sessionError());
  }
}

void DiagnosticsStore::removeWaiter(const std::string& uri, std::uint64_t waiter) {
  std::lock_guard lock(mu_);
  auto it = waiters_.find(uri);
  // Finding nothing is normal: a publication may have taken the entry after the context ended and
  // before this lock.
  if (it == waiters_.end()) return;
  auto& list = it->second;
  for (auto w = list.begin(); w != list.end(); ++w) {
    if (w->first == waiter) {
      list.erase(w);
      break;
    }
  }
  if (list.empty()) waiters_.erase(it);
}

// The mark is used up by the first wait that gets a verdict, whatever that verdict is; a failed
// wait leaves it. For example, a document closed with two problems and reopened first gets []:
// that triggers one grace wait, and a later call returns directly.
Result<List<Diagnostic>> DiagnosticsStore::waitAfterAClose(const Context& ctx, std::string_view uriView) {
  std::string uri(uriView);
  Result<List<Diagnostic>> verdict = wait(ctx, uri);
  if (!verdict) return verdict;
  bool marked = false;
  {
    std::lock_guard lock(mu_);
    if (auto it = carriedProblemsWhenClosed_.find(uri); it != carriedProblemsWhenClosed_.end()) {
      marked = it->second;
      carriedProblemsWhenClosed_.erase(it);
    }
  }
  if ((*verdict && !(*verdict)->empty()) || !marked) return verdict;
  awaitAVerdictForReplacedText(ctx, {uri});
  std::lock_guard lock(mu_);
  // The grace wait reports no outcome, so the store is read again. The verdict may be gone by now
  // if the text was replaced or the document closed meanwhile; the list is then unset.
  if (auto it = diagnostics_.find(uri); it != diagnostics_.end()) return copyList(*it->second);
  return List<Diagnostic>{};
}

Clock::time_point DiagnosticsStore::latestChange(const std::vector<std::string>& uris) {
  std::lock_guard lock(mu_);
  // The zero time means that none of the URIs has a recorded change; waitQuiet() tests for it.
  Clock::time_point latest{};
  for (const std::string& uri : uris) {
    if (auto it = changedAt_.find(uri); it != changedAt_.end()) latest = std::max(latest, it->second);
  }
  return latest;
}

// Polls the change stamps. With a tick of 50ms and a period of 300ms, a change 120ms after the
// start is seen at 150ms, and the wait settles at 450ms, the first tick at or past 420ms.
Status DiagnosticsStore::waitQuiet(const Context& ctx, const std::vector<std::string>& uris, Duration period) {
  if (period <= Duration::zero() || uris.empty()) return {};
  const Clock::time_point zero{};
  const Clock::time_point start = clock_.now();
  Clock::time_point last = latestChange(uris);
  std::int64_t changes = 0;
  Duration widest{0};
  auto line = [&](std::string_view outcome) {
    Duration sinceStart = clock_.now() - start;
    Duration lastAt = last != zero && last > start ? last - start : Duration::zero();
    timingLine(platform::format("[lsp] quiet barrier %s total=%dms changes=%d last=%dms widestGap=%dms period=%dms",
                                outcome, wholeMillis(sinceStart), changes, wholeMillis(lastAt), wholeMillis(widest),
                                wholeMillis(period)));
  };
  Clock::time_point next = start + timings_.tick;
  for (;;) {
    int woke = clock_.sleepUntil(ctx, session_.done(), next);
    if (woke == 1) return fail(session_.sessionError());
    if (woke == 0) {
      line("gave up");
      return fail(*ctx.err());
    }
    const Clock::time_point t = clock_.now();
    next += timings_.tick;
    if (next <= t) next = t + timings_.tick;  // ticks missed while busy are dropped
    Clock::time_point latest = latestChange(uris);
    // Changes between two ticks count as one, since just the latest stamp is visible.
    if (latest > last) {
      if (last != zero) widest = std::max<Duration>(widest, latest - last);
      last = latest;
      ++changes;
      continue;
    }
    // A change from before the start counts too: if the last one is already a full period old, the
    // first tick settles the wait.
    Clock::time_point reference = last != zero ? last : start;
    if (t - reference >= period) {
      line("settled");
      return {};
    }
  }
}

std::set<std::string> DiagnosticsStore::carryingProblems(const std::vector<std::string>& uris) {
  std::lock_guard lock(mu_);
  std::set<std::string> out;
  for (const std::string& uri : uris) {
    if (auto it = diagnostics_.find(uri); it != diagnostics_.end() && !it->second->empty()) out.insert(uri);
  }
  return out;
}

// Counts the URIs without a verdict, and those with an empty one that didn't name the sent
// version. Problems count as an answer whatever version they named.
std::size_t DiagnosticsStore::pendingVerdicts(const std::vector<std::string>& uris) {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const std::string& uri : uris) {
    auto it = diagnostics_.find(uri);
    if (it == diagnostics_.end() || (it->second->empty() && !verdictsOnSentText_.contains(uri))) ++n;
  }
  return n;
}

std::uint64_t DiagnosticsStore::graceWaits() {
  std::lock_guard lock(mu_);
  return graceWaits_;
}

void DiagnosticsStore::awaitAVerdictForReplacedText(const Context& ctx, const std::vector<std::string>& uris) {
  if (uris.empty()) return;
  // Checked before the counter goes up, so a call with nothing to wait for isn't counted as a
  // grace wait.
  if (pendingVerdicts(uris) == 0) return;
  {
    std::lock_guard lock(mu_);
    ++graceWaits_;
  }
  const Clock::time_point start = clock_.now();
  const Clock::time_point deadline = start + timings_.grace;
  Clock::time_point next = start + timings_.tick;
  for (;;) {
    // The deadline cuts the last tick short: with a tick of 50ms and a grace of 120ms the wake-ups
    // fall at 50, 100 and 120ms.
    int woke = clock_.sleepUntil(ctx, session_.done(), std::min(next, deadline));
    if (woke != 2) return;
    const Clock::time_point t = clock_.now();
    if (t >= deadline) {
      timingLine(platform::format("[lsp] %d document(s) whose verdict was discarded still had no new one after %dms "
                                  "of grace; believing the empty set",
                                  pendingVerdicts(uris), wholeMillis(timings_.grace)));
      return;
    }
    if (pendingVerdicts(uris) == 0) {
      timingLine(platform::format("[lsp] a replaced document answered %dms after the quiet barrier had settled on "
                                  "its silence",
                                  wholeMillis(t - start)));
      return;
    }
    next += timings_.tick;
    if (next <= t) next = t + timings_.tick;
  }
}

}  // namespace kavor::lsp
