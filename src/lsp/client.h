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
// Three parts, each with its own lock: the RPC session (lsp/rpc_session.h)
// speaks framed JSON-RPC over a Transport; the diagnostics store
// (lsp/diagnostics_store.h) keeps the verdicts the server publishes; the
// document table (lsp/document_table.h) keeps what the server was told
// about each document.
//
// Lock order, outermost first: the document table's lock, then either its
// send-order lock or the diagnostics store's lock (an open or close takes
// its send ticket and tells the store within one table update, so tickets
// and the store's sent versions follow the order the table gave). The
// session's locks (pending requests, writes, error output) are taken alone:
// no other lock is held with one of them, and no lock but the write lock is
// held while a message is written.
//
// When the session ends, every waiting caller receives the same stop
// error, which tests as ErrServerStopped(). All methods may be called from
// any number of threads at once.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/diagnostics_store.h"
#include "lsp/document_table.h"
#include "lsp/protocol.h"
#include "lsp/rpc_session.h"
#include "lsp/timing.h"
#include "lsp/transport.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/json.h"

namespace kavor::lsp {

using platform::Context;
using platform::Duration;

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
  // The model asked for now and taken later: the server answers requests in
  // the order it reads them, so a model asked for right after a document's
  // text is the model of that text, and the server can write it while the
  // engine is still reading the document's verdict.
  using PendingModel = RpcSession::PendingRequest;
  platform::Result<PendingModel> AskModel(std::string_view uri);
  platform::Result<ModelResult> TakeModel(const Context& ctx, PendingModel& asked);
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
  // Grace waits that ran so far (benchmarks and tests count them).
  std::uint64_t graceWaits() { return diagnostics_.graceWaits(); }

  // --- for the service and the tests ---------------------------------------
  // Sends a request and waits for its reply; the raw result lands in
  // `rawResult` (left untouched for a reply without "result"), and the time
  // the reply's last byte was read, before it was decoded, in `arrived`
  // (benchmarks time the server's own answer by it).
  platform::Status request(const Context& ctx, std::string_view method, const std::optional<platform::Json>& params,
                           std::string* rawResult, platform::Clock::time_point* arrived = nullptr);
  platform::Status notify(std::string_view method, const std::optional<platform::Json>& params);
  // Raised once, when the session has ended.
  const platform::Flag& done() const { return session_.done(); }
  const Timings& timings() const { return timings_; }

 private:
  friend struct ClientTestPeer;

  Client(std::unique_ptr<Transport> transport, ClientOptions options);
  // The read task's handler of every message with a method.
  void handleNotification(std::string_view method, std::string_view params);

  const Timings timings_;
  // Declared in the order they depend on each other; the destructor joins
  // the session's tasks before any of them goes.
  RpcSession session_;
  DiagnosticsStore diagnostics_;
  DocumentTable documents_;
};

}  // namespace kavor::lsp
