/*
 * Ties the session with the language server, the store of its diagnostics and the table of open
 * documents into one client. Start launches the server process and hands its transport to Connect,
 * which starts the session; Initialize must then succeed before other requests are sent. Requests
 * go through the session and their replies are decoded into records under a memory budget, while
 * published diagnostics arrive as notifications and go straight to the store. The document and
 * diagnostics calls pass through to the table and the store, which share the same session.
 */
#include "lsp/client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "lsp/framing.h"
#include "lsp/uri.h"
#include "platform/format.h"
#include "platform/memory_budget.h"
#include "platform/path.h"

namespace kavor::lsp {

using platform::errorf;
using platform::fail;
using platform::Json;
using platform::Result;
using platform::Status;

namespace {

// What a reply holds as a multiple of its text: the records bound from it
// for as long as the work keeps them, and, while they are bound, the parsed
// document (measured on generated models of 1,000 to 100,000 definitions).
constexpr std::uint64_t kReplyRecordsFactor = 4;
constexpr std::uint64_t kReplyDocumentFactor = 12;

// Decodes the raw reply to a request into `out`.
template <class T>
Status decodeInto(const Context& ctx, std::string_view method, const RpcResult& raw, T& out) {
  // An empty reply is a success that leaves `out` as the caller set it up.
  if (raw.empty()) return {};
  const std::size_t size = raw.text().size();
  // The reply read as a document and then as records holds many times its
  // text: both shares are taken before either is built, and the document's
  // goes back once the records are bound.
  if (Status st = platform::chargeMemory(ctx, size * kReplyRecordsFactor); !st) return st;
  // A reply of 1 MiB is charged 4 MiB and lent another 12 MiB, 16 MiB at the peak. The loan ends
  // with this function, on the failure paths too.
  Result<platform::MemoryLoan> document = platform::lendMemory(ctx, size * kReplyDocumentFactor);
  if (!document) return fail(document.error());
  Result<T> decoded = decodeRpcResult<T>(raw);
  if (!decoded) return fail(errorf("decode %s result: %w", method, decoded.error()));
  // Assigned only after decoding has succeeded, so a failure never leaves half a result.
  out = std::move(*decoded);
  return {};
}

// The memory is claimed after the reply has arrived, because its size is not known earlier.
template <class T>
Status requestInto(RpcSession& session, const Context& ctx, std::string_view method, const Json& params, T& out) {
  RpcResult raw;
  if (Status st = session.request(ctx, method, params, &raw); !st) return st;
  return decodeInto(ctx, method, raw, out);
}

constexpr std::string_view kModelMethod = "sysml/model";

}  // namespace

// Members are initialised in the order the class declares them, whatever the order here: the
// session has to come before the store, and both before the table that receives them. Nothing is
// started yet. An unset writeTiming falls back on writeTimingEnabled(), while an explicit false
// stays false.
Client::Client(std::unique_ptr<Transport> transport, ClientOptions options)
    : timings_(options.timings),
      session_(std::move(transport)),
      diagnostics_(session_, options.clock != nullptr ? *options.clock : steadyWaitClock(), options.timings,
                   options.writeTiming.value_or(writeTimingEnabled())),
      documents_(session_, diagnostics_, std::move(options.beforeDocumentSend)) {}

Client::~Client() {
  (void)Close();
  // The tasks end with the streams, which Close has ended; they are joined
  // here, before the store and the table they call into go.
  session_.join();
}

Result<std::unique_ptr<Client>> Client::Start(const std::string& nodePath, const std::string& serverPath,
                                              ClientOptions options) {
  struct stat st {};
  // Checked before launching, so a wrong bundle path is reported as such and not as a server that
  // fails to come up.
  if (::stat(serverPath.c_str(), &st) != 0) {
    return fail(errorf("stat server bundle: %w", platform::pathError("stat", serverPath, errno)));
  }
  Result<std::unique_ptr<Transport>> transport = startServerProcess(nodePath, serverPath);
  if (!transport) return fail(transport.error());
  return Connect(std::move(*transport), std::move(options));
}

std::unique_ptr<Client> Client::Connect(std::unique_ptr<Transport> transport, ClientOptions options) {
  std::unique_ptr<Client> c(new Client(std::move(transport), std::move(options)));
  // The callbacks keep this raw address. It stays valid when the unique_ptr is moved to the
  // caller, and the destructor joins the session's tasks before the object goes.
  Client* client = c.get();
  // Started only once the client is fully built, because a callback may run right away. The second
  // callback passes the cause to the diagnostics store when the session ends.
  client->session_.start(
      [client](std::string_view method, std::string_view params) { client->handleNotification(method, params); },
      [client](const platform::Error& cause) { client->diagnostics_.stop(cause); });
  return c;
}

void Client::handleNotification(std::string_view method, std::string_view params) {
  // Other notifications are dropped. The parameters go on as raw text, and the store does the
  // decoding.
  if (method == "textDocument/publishDiagnostics") diagnostics_.publish(params);
}

// ---------------------------------------------------------------------------
// Session

Status Client::Initialize(const Context& ctx, std::string_view workspaceFolder) {
  Result<std::string> uri = fileURI(workspaceFolder);
  if (!uri) return fail(uri.error());

  Json hover = Json::object();
  hover["contentFormat"] = Json::array({"plaintext", "markdown"});
  Json completionItem = Json::object();
  completionItem["snippetSupport"] = false;
  Json completion = Json::object();
  completion["completionItem"] = std::move(completionItem);
  Json documentSymbol = Json::object();
  // Asks for symbols as a tree; DocumentSymbols decodes the reply as DocumentSymbol records, not
  // as the protocol's flat symbol list.
  documentSymbol["hierarchicalDocumentSymbolSupport"] = true;
  Json publish = Json::object();
  publish["relatedInformation"] = true;
  Json td = Json::object();
  td["hover"] = std::move(hover);
  td["completion"] = std::move(completion);
  td["documentSymbol"] = std::move(documentSymbol);
  td["publishDiagnostics"] = std::move(publish);
  Json capabilities = Json::object();
  capabilities["textDocument"] = std::move(td);
  Json folder = Json::object();
  folder["uri"] = *uri;
  folder["name"] = platform::posix::base(workspaceFolder);

  Json params = Json::object();
  // The protocol lets the server watch this process and exit when it is gone.
  params["processId"] = static_cast<std::int64_t>(::getpid());
  params["rootUri"] = *uri;
  params["capabilities"] = std::move(capabilities);
  // The same folder as rootUri, which the protocol keeps for servers that do not know workspace
  // folders.
  params["workspaceFolders"] = Json::array({std::move(folder)});

  // The reply is awaited but its content, the server's capabilities, is not kept.
  if (Status st = session_.request(ctx, "initialize", params, nullptr); !st) return st;
  // The protocol wants this only after the initialize reply, so a failed request must not reach
  // it.
  return session_.notify("initialized", Json::object());
}

Status Client::request(const Context& ctx, std::string_view method, const std::optional<Json>& params,
                       std::string* rawResult, platform::Clock::time_point* arrived) {
  RpcResult result;
  Status st = session_.request(ctx, method, params, rawResult != nullptr ? &result : nullptr, arrived);
  // Written only when a result came back; otherwise the caller's string keeps what it held.
  if (rawResult != nullptr && !result.empty()) *rawResult = std::string(result.text());
  return st;
}

Status Client::notify(std::string_view method, const std::optional<Json>& params) {
  return session_.notify(method, params);
}

// Asks and waits in one go. A caller with several documents can instead send every AskModel first
// and then take the replies, so that the requests overlap.
Result<ModelResult> Client::Model(const Context& ctx, std::string_view uri) {
  Result<PendingModel> asked = AskModel(uri);
  if (!asked) return fail(asked.error());
  return TakeModel(ctx, *asked);
}

// Takes no context: time limits and cancellation apply only when TakeModel awaits the reply.
Result<Client::PendingModel> Client::AskModel(std::string_view uri) {
  return session_.startRequest(kModelMethod, textDocumentParams(uri));
}

// The context given here bounds the wait and also pays for the memory of the decoded model.
Result<ModelResult> Client::TakeModel(const Context& ctx, PendingModel& asked) {
  RpcResult raw;
  if (Status st = session_.awaitReply(ctx, asked, &raw); !st) return fail(st.error());
  ModelResult out;
  if (Status st = decodeInto(ctx, kModelMethod, raw, out); !st) return fail(st.error());
  return out;
}

Result<List<DocumentSymbol>> Client::DocumentSymbols(const Context& ctx, std::string_view uri) {
  List<DocumentSymbol> out;
  if (Status st = requestInto(session_, ctx, "textDocument/documentSymbol", textDocumentParams(uri), out); !st) {
    return fail(st.error());
  }
  return out;
}

// A server may answer with a map of changes, a list of document changes, or both; the two are
// merged by document URI. Two edits in the map and one in the list for the same document give
// three, those of the map first.
Result<RenameEdits> Client::Rename(const Context& ctx, std::string_view uri, Position position,
                                   std::string_view newName) {
  Json params = textDocumentParams(uri);
  params["position"] = toJSON(position);
  params["newName"] = std::string(newName);
  WorkspaceEdit edit;
  if (Status st = requestInto(session_, ctx, "textDocument/rename", params, edit); !st) return fail(st.error());
  RenameEdits out;
  if (edit.Changes) {
    // A document with a null edit list still gets an entry, an empty one.
    for (const auto& [docURI, edits] : *edit.Changes) out[docURI] = edits.value_or(std::vector<TextEdit>{});
  }
  if (edit.DocumentChanges) {
    for (const TextDocumentEdit& change : *edit.DocumentChanges) {
      // Creates the entry when the map had none, and repeated changes to one document append in
      // the order received.
      std::vector<TextEdit>& list = out[change.URI];
      if (change.Edits) list.insert(list.end(), change.Edits->begin(), change.Edits->end());
    }
  }
  return out;
}

Status Client::Shutdown(const Context& ctx) { return session_.shutdown(ctx); }

// The destructor calls this as well, so it has to tolerate a second call after an explicit one.
Status Client::Close() { return session_.close(); }

// ---------------------------------------------------------------------------
// Document table

Result<std::string> Client::OpenDocument(const Context& ctx, std::string_view path) {
  return documents_.open(ctx, path);
}

Result<std::string> Client::OpenDocumentText(const Context& ctx, std::string_view path, std::string_view content) {
  return documents_.openText(ctx, path, content);
}

Status Client::CloseDocument(const Context& ctx, std::string_view uri) { return documents_.close(ctx, uri); }

// A true answer must be matched by ReleaseCandidateDocuments with the same URIs; on false nothing
// is to be released. DiagnoseCandidate turns false into ErrDocumentsBusy.
bool Client::HoldCandidateDocuments(const std::vector<std::string>& uris) { return documents_.holdCandidates(uris); }

void Client::ReleaseCandidateDocuments(const std::vector<std::string>& uris) { documents_.releaseCandidates(uris); }

void Client::KeepResident(const Context& ctx, const std::vector<std::string>& uris) {
  documents_.keepResident(ctx, uris);
}

void Client::ReleaseResidencyForAnotherModel(const Context& ctx, const std::vector<std::string>& uris) {
  documents_.releaseResidencyForAnotherModel(ctx, uris);
}

Status Client::ForgetClosedDocumentsExcept(const Context& ctx, const std::vector<std::string>& keep) {
  // DiagnoseCandidate calls this with the model's URIs before opening, and with an empty list
  // during cleanup when a candidate had no file on disk.
  return documents_.forgetClosedExcept(ctx, keep);
}

// ---------------------------------------------------------------------------
// Diagnostics store

Result<List<Diagnostic>> Client::WaitForDiagnostics(const Context& ctx, std::string_view uri) {
  // DiagnoseCandidate calls this twice per document: first under a short limit just to let a
  // verdict arrive, then to read the one that stands.
  return diagnostics_.wait(ctx, uri);
}

Result<List<Diagnostic>> Client::waitForDiagnosticsAfterAClose(const Context& ctx, std::string_view uri) {
  return diagnostics_.waitAfterAClose(ctx, uri);
}

// `period` is how long the quiet has to last; the limit on the whole wait comes from the context.
Status Client::waitForDiagnosticsQuiet(const Context& ctx, const std::vector<std::string>& uris, Duration period) {
  return diagnostics_.waitQuiet(ctx, uris, period);
}

// Ask before sending new text, since the answer reflects what the store holds at that moment.
std::set<std::string> Client::documentsCarryingProblems(const std::vector<std::string>& uris) {
  return diagnostics_.carryingProblems(uris);
}

// Reports nothing back, so the verdict has to be read afterwards with WaitForDiagnostics.
void Client::awaitAVerdictForReplacedText(const Context& ctx, const std::vector<std::string>& uris) {
  diagnostics_.awaitAVerdictForReplacedText(ctx, uris);
}

}  // namespace kavor::lsp
