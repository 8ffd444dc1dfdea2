#pragma once
// DocumentTable: what the language server has been told about each
// document. Opens are reference-counted: the first sends didOpen, a later
// one with another text didChange, the last close didClose. Residency keeps
// a model's documents open between analyses; a candidate hold keeps opens
// of the held URIs waiting until it is released. Messages about one URI
// reach the server in the order of the table updates that made them. Any
// number of threads may call it at once.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lsp/diagnostics_store.h"
#include "lsp/rpc_session.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace kavor::lsp {

// A model file could not be read from disk.
const platform::Error& ErrCouldNotRead();

class DocumentTable {
 public:
  // Runs on the caller's thread after a document's table update and before
  // its notification is sent (tests hold a send up with it).
  using BeforeSend = std::function<void(std::string_view uri)>;

  // `session` and `diagnostics` must outlive the table.
  DocumentTable(RpcSession& session, DiagnosticsStore& diagnostics, BeforeSend beforeSend);

  // Opens the file with its text on disk, once no candidate hold covers it;
  // returns its URI.
  platform::Result<std::string> open(const platform::Context& ctx, std::string_view path);
  // Opens `path` with `content`, hold or not; returns its URI.
  platform::Result<std::string> openText(const platform::Context& ctx, std::string_view path,
                                         std::string_view content);
  // Gives one reference back; the last one closes the document.
  platform::Status close(const platform::Context& ctx, std::string_view uri);
  // Holds all of `uris` or none: fails when one is held already or is open
  // beyond its residency.
  bool holdCandidates(const std::vector<std::string>& uris);
  void releaseCandidates(const std::vector<std::string>& uris);
  // Makes the open documents among `uris` resident and ends the residency
  // of every other.
  void keepResident(const platform::Context& ctx, const std::vector<std::string>& uris);
  // Ends every residency unless `uris` name exactly the resident documents.
  void releaseResidencyForAnotherModel(const platform::Context& ctx, const std::vector<std::string>& uris);
  // Tells the server that the closed documents, except `keep`, are gone.
  platform::Status forgetClosedExcept(const platform::Context& ctx, const std::vector<std::string>& keep);

 private:
  friend struct ClientTestPeer;

  platform::Result<std::string> openURI(const platform::Context& ctx, const std::string& uri,
                                        std::string_view content);
  platform::Status awaitCandidateRelease(const platform::Context& ctx, const std::string& uri);
  std::uint64_t takeTicket(const std::string& uri);  // under mu_
  // Sends `message` about each URI once every earlier ticket of it has been
  // served.
  platform::Status sendInOrder(const std::vector<std::pair<std::string, std::uint64_t>>& tickets,
                               const platform::Json& message);

  RpcSession& session_;
  DiagnosticsStore& diagnostics_;
  BeforeSend beforeSend_;

  std::mutex mu_;
  std::map<std::string, std::int64_t, std::less<>> versions_;
  std::map<std::string, std::int64_t, std::less<>> openRefs_;
  std::map<std::string, std::string, std::less<>> openTexts_;
  std::set<std::string, std::less<>> closedURIs_;
  std::map<std::string, std::shared_ptr<platform::Flag>, std::less<>> candidateHolds_;
  std::map<std::string, std::int64_t, std::less<>> residentRefs_;

  // Per-URI send order: tickets taken under mu_ with each table update,
  // served in order.
  struct SendOrder {
    std::uint64_t next = 0;
    std::uint64_t served = 0;
  };
  std::mutex orderMu_;
  std::condition_variable orderCv_;
  std::map<std::string, SendOrder, std::less<>> order_;  // next under mu_ and orderMu_

  std::atomic<std::uint64_t> holdWakeups_{0};  // waits for a release that woke up
  std::atomic<int> holdWaiters_{0};            // opens waiting for a release now
};

}  // namespace kavor::lsp
