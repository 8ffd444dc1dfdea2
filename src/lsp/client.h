#pragma once
// Client: the engine's end of one session with a SysML v2 language server.
//
//   auto client = Client::Start("node", "/opt/sysml-ls/server.js");
//   if (!client) return fail(client.error());
//   (*client)->Initialize(ctx, modelFolder);
//   auto uri = (*client)->OpenDocument(ctx, "model/a.sysml");
//   auto verdict = (*client)->WaitForDiagnostics(ctx, *uri);
//   (*client)->CloseDocument(ctx, *uri);
//   (*client)->Shutdown(ctx);
//   (*client)->Close();
//
// It speaks framed JSON-RPC over a Transport, numbers requests and matches
// their replies, stores the verdicts the server publishes, and keeps the
// document table (reference-counted opens, versions, residency, candidate
// holds). When the session ends, every waiting caller receives the same
// stop error, which tests as ErrServerStopped(). All methods may be called
// from any number of threads at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lsp/framing.h"
#include "lsp/protocol.h"
#include "lsp/timing.h"
#include "lsp/transport.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/json.h"

namespace kavor::lsp {

using platform::Context;
using platform::Duration;

// The session has ended.
const platform::Error& ErrServerStopped();
// A model file could not be read from disk.
const platform::Error& ErrCouldNotRead();

struct ClientOptions {
  Timings timings{};
  // Not owned; must outlive the client. nullptr: steadyWaitClock().
  WaitClock* clock = nullptr;
  // The timing lines; unset: writeTimingEnabled().
  std::optional<bool> writeTiming{};
  // For tests: runs on the caller's thread after a document's table update
  // and before its notification is sent.
  std::function<void(std::string_view uri)> beforeDocumentSend{};
};

// The edits of a rename, by document URI (sorted).
using RenameEdits = std::map<std::string, std::vector<TextEdit>>;

class Client {
 public:
  // Starts `nodePath serverPath --stdio` and the client's two tasks.
  // Errors: "stat server bundle: %w", "start server process: %w".
  static platform::Result<std::unique_ptr<Client>> Start(const std::string& nodePath, const std::string& serverPath,
                                                         ClientOptions options = {});
  // A session over an already connected transport (tests, other hosts).
  static std::unique_ptr<Client> Connect(std::unique_ptr<Transport> transport, ClientOptions options = {});

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // --- session -----------------------------------------------------------
  platform::Status Initialize(const Context& ctx, std::string_view workspaceFolder);
  platform::Result<ModelResult> Model(const Context& ctx, std::string_view uri);
  platform::Result<List<DocumentSymbol>> DocumentSymbols(const Context& ctx, std::string_view uri);
  platform::Result<RenameEdits> Rename(const Context& ctx, std::string_view uri, Position position,
                                       std::string_view newName);
  platform::Status Shutdown(const Context& ctx);
  // Ends the process; later calls do nothing and return no error.
  platform::Status Close();

  // --- document table ----------------------------------------------------
  platform::Result<std::string> OpenDocument(const Context& ctx, std::string_view path);
  platform::Result<std::string> OpenDocumentText(const Context& ctx, std::string_view path, std::string_view content);
  platform::Status CloseDocument(const Context& ctx, std::string_view uri);
  bool HoldCandidateDocuments(const std::vector<std::string>& uris);
  void ReleaseCandidateDocuments(const std::vector<std::string>& uris);
  void KeepResident(const Context& ctx, const std::vector<std::string>& uris);
  void ReleaseResidencyForAnotherModel(const Context& ctx, const std::vector<std::string>& uris);
  platform::Status ForgetClosedDocumentsExcept(const Context& ctx, const std::vector<std::string>& keep);

  // --- diagnostics store -------------------------------------------------
  platform::Result<List<Diagnostic>> WaitForDiagnostics(const Context& ctx, std::string_view uri);
  platform::Result<List<Diagnostic>> waitForDiagnosticsAfterAClose(const Context& ctx, std::string_view uri);
  platform::Status waitForDiagnosticsQuiet(const Context& ctx, const std::vector<std::string>& uris, Duration period);
  std::set<std::string> documentsCarryingProblems(const std::vector<std::string>& uris);
  void awaitAVerdictForReplacedText(const Context& ctx, const std::vector<std::string>& uris);

  // --- for the service and the tests ---------------------------------------
  // Sends a request and waits for its reply; the raw result lands in
  // `rawResult` (left untouched for a reply without "result").
  platform::Status request(const Context& ctx, std::string_view method, const std::optional<platform::Json>& params,
                           std::string* rawResult);
  platform::Status notify(std::string_view method, const std::optional<platform::Json>& params);
  std::optional<platform::Error> currentReadError();
  platform::Error stoppedError(const std::optional<platform::Error>& cause);
  // Raised once, when the session has ended.
  const platform::Flag& done() const { return done_; }
  // The read task's handler of every message with a method.
  void handleNotification(std::string_view method, std::string_view params);

  // Snapshots of the tables.
  std::map<std::string, std::string> openTexts();
  std::map<std::string, std::int64_t> openRefs();
  std::set<std::string> closedURIs();
  std::set<std::string> residentURIs();
  std::set<std::string> heldURIs();
  // When the URI's verdict last changed, if it has a change time.
  std::optional<platform::Clock::time_point> changeTime(std::string_view uri);
  std::size_t pendingRequests();
  // How often a wait for a candidate hold's release woke up.
  std::uint64_t holdWakeups() const { return holdWakeups_.load(); }
  // How many opens are waiting for a candidate hold's release now.
  int holdWaiters() const { return holdWaiters_.load(); }
  std::size_t waitingURIs();
  std::size_t waiterCount(std::string_view uri);
  // The kept tail of the server's error output.
  std::string stderrTail();
  const Timings& timings() const { return timings_; }
  // The server's process group (-1 without a process).
  int serverProcessGroup() const { return transport_->processGroup(); }

 private:
  using ReplySlot = platform::Slot<RpcResponse>;
  // Closed without a verdict (nullopt) when the session ends.
  using VerdictSlot = platform::Slot<std::optional<std::vector<Diagnostic>>>;

  Client(std::unique_ptr<Transport> transport, ClientOptions options);
  void startTasks();

  std::int64_t nextRequestID();
  platform::Status send(const platform::Json& message);
  bool inputClosed();
  void readLoop();
  void copyStderr();
  platform::Result<RpcEnvelope> readMessage(FrameReader& reader);
  void endSession(const platform::Error& cause);
  void failPending(const platform::Error& err);
  platform::Error sessionError();
  void log(bool timing, const std::string& line);

  template <class T>
  platform::Status requestInto(const Context& ctx, std::string_view method, const platform::Json& params, T& out);

  platform::Result<std::string> openDocumentText(const Context& ctx, const std::string& uri, std::string_view content);
  platform::Status awaitCandidateRelease(const Context& ctx, const std::string& uri);
  void removeWaiter(const std::string& uri, std::uint64_t waiter);
  // Sends `message` about `uri` in the order its ticket was taken.
  platform::Status sendInOrder(const std::string& uri, std::uint64_t ticket, const platform::Json& message);
  platform::Status sendInOrder(const std::vector<std::pair<std::string, std::uint64_t>>& tickets,
                               const platform::Json& message);
  std::uint64_t takeTicket(const std::string& uri);  // under mu_
  platform::Clock::time_point latestChange(const std::vector<std::string>& uris);
  std::size_t pendingVerdicts(const std::vector<std::string>& uris);

  std::unique_ptr<Transport> transport_;
  Timings timings_;
  WaitClock* clock_;
  bool writeTiming_;
  std::function<void(std::string_view uri)> beforeDocumentSend_;

  std::mutex stderrMu_;
  std::string stderr_;  // the last kMaxStderrTail bytes

  std::mutex writeMu_;
  bool inputClosed_ = false;  // under writeMu_

  std::mutex mu_;
  std::int64_t nextID_ = 0;
  std::map<std::int64_t, ReplySlot> pending_;
  // The diagnostics store.
  std::map<std::string, std::vector<Diagnostic>, std::less<>> diagnostics_;
  std::map<std::string, bool, std::less<>> carriedProblemsWhenClosed_;
  std::map<std::string, platform::Clock::time_point, std::less<>> diagnosticChangedAt_;
  std::map<std::string, std::vector<std::pair<std::uint64_t, VerdictSlot>>, std::less<>> waiters_;
  std::uint64_t nextWaiter_ = 0;
  // The document table.
  std::map<std::string, std::int64_t, std::less<>> versions_;
  std::map<std::string, std::int64_t, std::less<>> openRefs_;
  std::map<std::string, std::string, std::less<>> openTexts_;
  std::set<std::string, std::less<>> closedURIs_;
  std::map<std::string, std::shared_ptr<platform::Flag>, std::less<>> candidateHolds_;
  std::map<std::string, std::int64_t, std::less<>> residentRefs_;
  // The version of the last didOpen or didChange sent per open URI: older
  // publications are stale.
  std::map<std::string, std::int64_t, std::less<>> sentVersions_;
  std::optional<platform::Error> readErr_;

  // Per-URI send order: tickets taken under mu_ with each table update,
  // served in order.
  struct SendOrder {
    std::uint64_t next = 0;
    std::uint64_t served = 0;
  };
  std::mutex orderMu_;
  std::condition_variable orderCv_;
  std::map<std::string, SendOrder, std::less<>> order_;  // next under mu_ and orderMu_

  platform::Flag done_;
  platform::Flag stderrDone_;  // the copier has met the end of the error output
  std::atomic<bool> closeOnce_{false};
  platform::Clock::time_point startedAt_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> holdWakeups_{0};
  std::atomic<int> holdWaiters_{0};

  std::jthread stderrTask_;
  std::jthread readTask_;
};

// How much of the server's error output is kept.
inline constexpr std::size_t kMaxStderrTail = 64 * 1024;

}  // namespace kavor::lsp
