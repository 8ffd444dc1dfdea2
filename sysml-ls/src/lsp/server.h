#pragma once
// The language server's main loop: lifecycle, dispatch, the document store
// and the publication of verdicts.
//
// Processing model: wait for at least one message, take every message
// already queued, and handle them in order. Notifications update the store
// and mark documents dirty. Before the first request, and at the end of the
// batch, the server drains its input once more (so that queued changes and
// cancellations are seen) and flushes: it analyses what is dirty, publishes,
// and only then answers the request.
//
// Publication: every open and change of a document gets one publish after
// it, even when the list is unchanged; a document opened and closed within
// one batch gets none; other open documents are published again only when
// their list differs from the last one sent. Nothing is published for
// retained or unknown documents.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analyse.h"
#include "lsp/protocol.h"
#include "rpc/queue.h"
#include "analysis/document_store.h"

namespace sysmlls::lsp {

// Where the server's messages go. The process writes frames to standard
// output; tests collect them.
class Output {
 public:
  virtual ~Output() = default;
  virtual void send(const Json& message) = 0;
  // A response whose result is JSON text already written (a large answer
  // is framed as it is, never parsed again).
  virtual void sendResult(const Json& id, const std::string& resultText) {
    send(response(id, Json::parse(resultText)));
  }
};

struct ServerOptions {
  AnalysisOptions analysis;
  // One timing line per message on standard error (SYSML_LS_LOG=debug).
  bool debugLog = false;
  // Called once with the client's process id from "initialize", when it
  // gives one; the process starts its watchdog here.
  std::function<void(int64_t pid)> watchParent;
  // Log sink for notes and timing lines; standard error when empty.
  std::function<void(std::string_view)> log;
  // Where the standard library is looked for once "initialize" is answered
  // (the workspace folders are added from its params); none with noLibrary.
  analysis::LibrarySearch librarySearch;
  bool noLibrary = false;
};

std::string version();

// The "initialize" result.
Json initializeResult();

class Server {
 public:
  Server(Output& out, ServerOptions options);

  // Runs until "exit" or the end of the input. Returns the exit status:
  // 0 for "exit" after "shutdown", 1 otherwise.
  int run(rpc::MessageQueue& queue);

  analysis::DocumentStore& documents() { return store_; }

 private:
  enum class Phase { Uninitialized, Running, ShutDown };

  // Handles one incoming item; a value means the loop ends with that status.
  std::optional<int> handle(rpc::Incoming& item, rpc::MessageQueue& queue);
  std::optional<int> handleMessage(Json& message, rpc::MessageQueue& queue);
  void handleRequest(const Json& id, const std::string& method, const Json& params, rpc::MessageQueue& queue);
  void handleNotification(const std::string& method, const Json& params);

  Json answer(const std::string& method, const Json& params, const Json& id);
  // Null with the result written into resultText, or an error response.
  Json modelRequest(const Json& params, const Json& id, std::string& resultText);
  Json symbolsRequest(const Json& params, const Json& id);
  Json renameRequest(const Json& params, const Json& id);
  Json stateRequest(const Json& id);

  void didOpen(const Json& params);
  void didChange(const Json& params);
  void didClose(const Json& params);
  void didChangeWatchedFiles(const Json& params);

  // Takes what is queued now into the batch; true when anything came.
  bool pullMore(rpc::MessageQueue& queue);
  void noteCancels(size_t from);
  void flush();
  void log(std::string_view line);
  void loadLibrary(const Json& initializeParams);
  // A new resolution state over the open and retained documents.
  void rebuildWorkspace();

  Output& out_;
  ServerOptions options_;
  analysis::DocumentStore store_;
  Phase phase_ = Phase::Uninitialized;
  std::vector<rpc::Incoming> batch_;
  size_t next_ = 0;
  std::set<std::string> cancelled_;  // ids (as JSON text) cancelled while queued
  std::shared_ptr<const analysis::Library> library_;
  std::unique_ptr<analysis::Workspace> workspace_;
  std::string workspaceFailure_;
  // The declaration signature each document was last resolved with; a
  // difference (or a tier change) makes every open document be checked again.
  std::map<std::string, std::string> signatures_;
  bool workspaceChanged_ = false;
};

}  // namespace sysmlls::lsp
