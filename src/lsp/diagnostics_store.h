#pragma once
// DiagnosticsStore: the verdicts the language server publishes, by document
// URI, and the waits on them. A verdict on a text older than the one last
// sent is stale and dropped; a document whose text changes or that closes
// loses its verdict until the server publishes a new one. When the session
// ends, every waiter is released and later waits fail with the session's
// error. Any number of threads may call it at once.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lsp/protocol.h"
#include "lsp/rpc_session.h"
#include "lsp/timing.h"
#include "platform/context.h"
#include "platform/error.h"

namespace kavor::lsp {

class DiagnosticsStore {
 public:
  // `session` and `clock` must outlive the store. Timing lines are written
  // when `writeTiming` is set.
  DiagnosticsStore(RpcSession& session, WaitClock& clock, const Timings& timings, bool writeTiming);

  // A "textDocument/publishDiagnostics" notification's parameters;
  // anything else is ignored.
  void publish(std::string_view params);
  // The session has ended with `cause`: waiters are released.
  void stop(const platform::Error& cause);

  // What the document table tells the store, under its own lock: `uri`
  // was sent with a new text at `version` (its verdict is gone until the
  // server publishes one for it), or was closed.
  void textSent(const std::string& uri, std::int64_t version);
  void documentClosed(const std::string& uri);

  // The document's verdict, waiting for the first one.
  platform::Result<List<Diagnostic>> wait(const platform::Context& ctx, std::string_view uri);
  // The same; when the document had problems as it was last closed and its
  // new verdict has none, waits within the grace period for a verdict on
  // the replaced text (at once done when the verdict named the version of
  // the text sent).
  platform::Result<List<Diagnostic>> waitAfterAClose(const platform::Context& ctx, std::string_view uri);
  // Waits until no verdict of `uris` has changed for `period`.
  platform::Status waitQuiet(const platform::Context& ctx, const std::vector<std::string>& uris,
                             platform::Duration period);
  // The URIs among `uris` whose verdict holds a problem.
  std::set<std::string> carryingProblems(const std::vector<std::string>& uris);
  // Waits within the grace period until every one of `uris` has a verdict
  // with problems or a verdict naming the version of the text last sent.
  // A publication that names that version is the server's verdict on that
  // very text, so only a verdict naming none, or none at all, can be the
  // server still clearing what it said about an earlier text.
  void awaitAVerdictForReplacedText(const platform::Context& ctx, const std::vector<std::string>& uris);
  // Grace waits that ran (started their timer) so far.
  std::uint64_t graceWaits();

 private:
  friend struct ClientTestPeer;
  // A published verdict, shared by the store and the waiters it wakes.
  using Verdict = std::shared_ptr<const std::vector<Diagnostic>>;
  // Closed without a verdict (null) when the session ends.
  using VerdictSlot = platform::Slot<Verdict>;

  void removeWaiter(const std::string& uri, std::uint64_t waiter);
  platform::Clock::time_point latestChange(const std::vector<std::string>& uris);
  std::size_t pendingVerdicts(const std::vector<std::string>& uris);
  void timingLine(const std::string& line);

  RpcSession& session_;
  WaitClock& clock_;
  const Timings timings_;
  const bool writeTiming_;

  std::mutex mu_;
  std::map<std::string, Verdict, std::less<>> diagnostics_;
  // The URIs whose stored verdict named the version of the text last sent.
  std::set<std::string, std::less<>> verdictsOnSentText_;
  std::map<std::string, bool, std::less<>> carriedProblemsWhenClosed_;
  std::map<std::string, platform::Clock::time_point, std::less<>> changedAt_;
  std::map<std::string, std::vector<std::pair<std::uint64_t, VerdictSlot>>, std::less<>> waiters_;
  std::uint64_t nextWaiter_ = 0;
  // The version of the last didOpen or didChange sent per open URI: older
  // publications are stale.
  std::map<std::string, std::int64_t, std::less<>> sentVersions_;
  std::optional<platform::Error> stopped_;
  std::uint64_t graceWaits_ = 0;
};

}  // namespace kavor::lsp
