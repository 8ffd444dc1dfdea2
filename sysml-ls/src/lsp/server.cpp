/*
 * Serves LSP from a message queue: run drains a batch, handles its messages in order and flushes
 * when the queue falls quiet. Notifications change the document store and mark what is stale;
 * flush turns that into a new workspace and published diagnostics. Requests flush first, so their
 * answers reflect each change handled before them. The phase moves from uninitialized through
 * running to shut down and decides which messages are accepted.
 */
#include "lsp/server.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <unistd.h>

#include <fmt/format.h>

#include "rpc/framing.h"
#include "rpc/io.h"

namespace sysmlls::lsp {

namespace {

// Messages handled before a flush at the latest, however fast they come.
constexpr size_t kMaxBatch = 4096;

// JSON-RPC ids may be numbers or strings; the dumped text gives both one comparable form for the
// cancelled set.
std::string idKey(const Json& id) { return rpc::dump(id); }

// The first two fields of statm are the total and resident sizes in pages, so 2,560 resident pages
// of 4,096 bytes give 10,485,760. An unreadable file gives 0.
int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
}

Json uriList(const std::vector<std::string>& uris) {
  Json out = Json::array();
  for (const auto& u : uris) out.push_back(u);
  return out;
}

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

// Both fields must be integers; a half-given position counts as missing.
std::optional<text::Position> positionAt(const Json& object, std::string_view key) {
  const Json* p = member(object, key);
  if (!p) return std::nullopt;
  const auto line = integerAt(*p, "line");
  const auto character = integerAt(*p, "character");
  if (!line || !character) return std::nullopt;
  return text::Position{*line, *character};
}

}  // namespace

std::string version() { return SYSML_LS_VERSION; }

Json initializeResult() {
  Json sync = Json::object();
  sync["openClose"] = true;
  // 1 is full-text synchronisation in LSP: clients are asked to send the whole text with each
  // change.
  sync["change"] = int64_t{1};
  Json capabilities = Json::object();
  capabilities["textDocumentSync"] = std::move(sync);
  capabilities["documentSymbolProvider"] = true;
  capabilities["renameProvider"] = true;
  Json info = Json::object();
  info["name"] = "sysml-ls";
  info["version"] = version();
  Json result = Json::object();
  result["capabilities"] = std::move(capabilities);
  result["serverInfo"] = std::move(info);
  return result;
}

Server::Server(Output& out, ServerOptions options) : out_(out), options_(std::move(options)) {}

// Without a log callback in the options, lines go to the rpc logger.
void Server::log(std::string_view line) {
  if (options_.log) {
    options_.log(line);
  } else {
    rpc::logLine(line);
  }
}

// Ends only when handle yields an exit status. That return skips the flush, so diagnostics still
// pending at that moment are not published.
int Server::run(rpc::MessageQueue& queue) {
  for (;;) {
    batch_ = queue.waitDrain();
    // Must be reset before noteCancels, which searches for waiting requests from next_ onwards.
    next_ = 0;
    noteCancels(0);
    for (;;) {
      while (next_ < batch_.size()) {
        // Moved out into a local because handling a request can call pullMore, which grows batch_
        // and may reallocate it under a reference.
        rpc::Incoming item = std::move(batch_[next_++]);
        if (auto status = handle(item, queue)) return *status;
      }
      // Drain once more before flushing, so that back-to-back changes share
      // one analysis and the verdicts written are for the newest texts; a
      // client that never pauses still gets its verdicts.
      if (batch_.size() >= kMaxBatch || !pullMore(queue)) break;
    }
    flush();
  }
}

// Appends without waiting for input. Only the new items are scanned for cancels, but those may hit
// requests taken earlier and not yet handled.
bool Server::pullMore(rpc::MessageQueue& queue) {
  std::vector<rpc::Incoming> more = queue.tryDrain();
  if (more.empty()) return false;
  const size_t from = batch_.size();
  for (auto& m : more) batch_.push_back(std::move(m));
  noteCancels(from);
  return true;
}

// Runs when messages are taken from the queue, ahead of their turn, so that a cancel takes effect
// before the request it names is reached.
void Server::noteCancels(size_t from) {
  for (size_t i = from; i < batch_.size(); ++i) {
    const rpc::Incoming& item = batch_[i];
    if (item.kind != rpc::Incoming::Kind::Message) continue;
    if (stringAt(item.message, "method") != "$/cancelRequest") continue;
    const Json* params = member(item.message, "params");
    const Json* id = params ? member(*params, "id") : nullptr;
    if (!id) continue;
    // Only a request still waiting in the batch can be cancelled.
    const std::string key = idKey(*id);
    // The search covers requests ahead of the cancel and not yet handled. A cancel for an answered
    // or unknown id matches nothing and leaves no key behind to hit a later request.
    for (size_t k = next_; k < i; ++k) {
      const rpc::Incoming& earlier = batch_[k];
      if (earlier.kind != rpc::Incoming::Kind::Message) continue;
      const Json* eid = member(earlier.message, "id");
      // A method is required too, so a response carrying the same id is not taken for the request.
      if (eid && member(earlier.message, "method") && idKey(*eid) == key) {
        cancelled_.insert(key);
        break;
      }
    }
  }
}

std::optional<int> Server::handle(rpc::Incoming& item, rpc::MessageQueue& queue) {
  switch (item.kind) {
    case rpc::Incoming::Kind::End:
      if (!item.reason.empty()) rpc::fatal(fmt::format("cannot read from the client: {}", item.reason));
      log("sysml-ls: the input ended before 'exit'; exiting");
      return 1;
    case rpc::Incoming::Kind::Message:
      break;
  }
  const auto started = std::chrono::steady_clock::now();
  std::optional<int> status = handleMessage(item.message, queue);
  if (options_.debugLog) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const std::string method = stringAt(item.message, "method").value_or("(response)");
    log(fmt::format("sysml-ls: {} {:.3f} ms", method, static_cast<double>(us.count()) / 1000.0));
  }
  return status;
}

// Returns a status only for "exit". The id decides between the two paths: with one the message is
// a request and gets a reply, without one it is a notification.
std::optional<int> Server::handleMessage(Json& message, rpc::MessageQueue& queue) {
  if (!message.is_object()) {
    log("sysml-ls: a message that is not a JSON object was ignored");
    return std::nullopt;
  }
  const Json* id = member(message, "id");
  const Json* methodValue = member(message, "method");
  if (!methodValue) return std::nullopt;  // a response: the server sends no requests
  // Static so that the reference below stays valid; handlers then treat absent params like an
  // empty object.
  static const Json kNoParams = Json::object();
  const Json* paramsPtr = member(message, "params");
  const Json& params = paramsPtr ? *paramsPtr : kNoParams;
  if (!methodValue->is_string()) {
    if (id) out_.send(errorResponse(*id, code::kInvalidRequest, "the method is not a string"));
    return std::nullopt;
  }
  const std::string method = methodValue->get<std::string>();
  if (id) {
    handleRequest(*id, method, params, queue);
    return std::nullopt;
  }
  // Tested before the phase, so "exit" works even without "initialize". LSP asks for status 0 only
  // after a shutdown request.
  if (method == "exit") return phase_ == Phase::ShutDown ? 0 : 1;
  if (phase_ == Phase::Uninitialized) return std::nullopt;
  // A notification has no reply to carry an error, so a failure is logged and the server goes on.
  try {
    handleNotification(method, params);
  } catch (...) {
    log(fmt::format("sysml-ls: {} failed: {}", method, describe(std::current_exception())));
  }
  return std::nullopt;
}

void Server::handleRequest(const Json& id, const std::string& method, const Json& params,
                           rpc::MessageQueue& queue) {
  pullMore(queue);
  // Publishes outstanding changes and refreshes the workspace before answering, so that the reply
  // and the diagnostics describe the same texts.
  flush();
  const std::string key = idKey(id);
  // erase both tests and consumes the key, so a later request that reuses the id is not cancelled
  // as well.
  if (cancelled_.erase(key) > 0) {
    out_.send(errorResponse(id, code::kRequestCancelled, "request cancelled"));
    return;
  }
  if (method == "initialize") {
    if (phase_ != Phase::Uninitialized) {
      out_.send(errorResponse(id, code::kInvalidRequest, "initialize may be sent only once"));
      return;
    }
    phase_ = Phase::Running;
    // Answered before the library is loaded, so the client does not wait for that.
    out_.send(response(id, initializeResult()));
    const auto pid = integerAt(params, "processId");
    // LSP allows a null processId, which reads as no value. Zero, negative and over-large numbers
    // are not handed on as process ids.
    if (pid && *pid > 0 && *pid <= INT32_MAX && options_.watchParent) options_.watchParent(*pid);
    // Before the next batch: a document opened meanwhile is first analysed
    // with the library in place.
    loadLibrary(params);
    return;
  }
  if (phase_ == Phase::Uninitialized) {
    out_.send(errorResponse(id, code::kServerNotInitialized, "the server is not initialized"));
    return;
  }
  if (phase_ == Phase::ShutDown) {
    out_.send(errorResponse(id, code::kInvalidRequest, "the server is shutting down"));
    return;
  }
  Json reply;
  std::string resultText;
  try {
    reply = method == "sysml/model" ? modelRequest(params, id, resultText) : answer(method, params, id);
  } catch (...) {
    reply = errorResponse(id, code::kInternalError,
                          fmt::format("{} failed: {}", method, describe(std::current_exception())));
  }
  // A null reply means that modelRequest succeeded and left its answer in resultText. An ordinary
  // null result is no such case: response() wraps it in an object. After an exception the reply is
  // an error object, so a partly filled text is not sent.
  if (reply.is_null()) {
    out_.sendResult(id, resultText);
  } else {
    out_.send(reply);
  }
}

Json Server::answer(const std::string& method, const Json& params, const Json& id) {
  if (method == "shutdown") {
    // From here on requests are refused and "exit" gives status 0.
    phase_ = Phase::ShutDown;
    return response(id, nullptr);
  }
  if (method == "textDocument/documentSymbol") return symbolsRequest(params, id);
  if (method == "textDocument/rename") return renameRequest(params, id);
  if (method == "sysml-ls/state") return stateRequest(id);
  return errorResponse(id, code::kMethodNotFound, fmt::format("method not found: {}", method));
}

// Returns an error reply, or null with the answer in resultText. Passing the text through spares
// parsing a large model into JSON just to write it out again.
Json Server::modelRequest(const Json& params, const Json& id, std::string& resultText) {
  const auto uri = documentUri(params);
  if (!uri) return errorResponse(id, code::kInvalidParams, "missing textDocument.uri");
  analysis::Document* doc = store_.find(*uri);
  if (!doc) return errorResponse(id, code::kInvalidParams, fmt::format("unknown document: {}", *uri));
  const analysis::ParsedDocument& parsed = ensureParsed(*doc);
  // The flush before a request returns early when nothing changed, so the workspace can still be
  // missing here, for example after a build that failed; this tries again.
  if (!workspace_) rebuildWorkspace();
  // When the workspace failed or holds no unit for this parse, the answer comes from the document
  // alone.
  resultText = workspace_ && workspace_->unitOf(parsed) ? workspace_->modelAnswerText(parsed)
                                                        : analysis::modelAnswerText(parsed);
  return nullptr;
}

Json Server::renameRequest(const Json& params, const Json& id) {
  const auto uri = documentUri(params);
  if (!uri) return errorResponse(id, code::kInvalidParams, "missing textDocument.uri");
  // Nothing to rename in a document the server does not know: no edit.
  analysis::Document* doc = store_.find(*uri);
  // An unknown document gives a null result here, where the model and symbols requests give an
  // error.
  if (!doc) return response(id, nullptr);
  const auto position = positionAt(params, "position");
  const auto newName = stringAt(params, "newName");
  if (!position || !newName) return errorResponse(id, code::kInvalidParams, "missing position or newName");
  const analysis::ParsedDocument& parsed = ensureParsed(*doc);
  if (!workspace_) rebuildWorkspace();
  // Without a workspace there is nothing to resolve the name against, so the reply is again a null
  // result.
  if (!workspace_) return response(id, nullptr);
  auto answer = workspace_->rename(parsed, position->line, position->character, *newName);
  switch (answer.kind) {
    case analysis::Workspace::RenameAnswer::Kind::Null:
      return response(id, nullptr);
    case analysis::Workspace::RenameAnswer::Kind::LibraryTarget:
      return errorResponse(id, code::kRequestFailed, "standard library elements cannot be renamed");
    case analysis::Workspace::RenameAnswer::Kind::Edits:
      break;
  }
  return response(id, std::move(answer.result));
}

// Needs the document's own parse alone, so no workspace is built for it.
Json Server::symbolsRequest(const Json& params, const Json& id) {
  const auto uri = documentUri(params);
  if (!uri) return errorResponse(id, code::kInvalidParams, "missing textDocument.uri");
  analysis::Document* doc = store_.find(*uri);
  if (!doc) return errorResponse(id, code::kInvalidParams, fmt::format("unknown document: {}", *uri));
  return response(id, analysis::documentSymbols(ensureParsed(*doc)));
}

Json Server::stateRequest(const Json& id) {
  Json result = Json::object();
  result["open"] = uriList(store_.uris(analysis::Tier::Open));
  result["retained"] = uriList(store_.uris(analysis::Tier::Retained));
  // Counts the library files that were parsed; those that could not be read are not included.
  result["libraryFiles"] = static_cast<int64_t>(library_ ? library_->docs.size() : 0);
  result["residentBytes"] = residentBytes();
  // Texts lexed, parsed and built since the start (the library's included):
  // an unchanged text, re-opened or re-sent, adds nothing.
  result["parses"] = static_cast<int64_t>(analysis::parseCount());
  return response(id, std::move(result));
}

void Server::handleNotification(const std::string& method, const Json& params) {
  if (method == "textDocument/didOpen") return didOpen(params);
  if (method == "textDocument/didChange") return didChange(params);
  if (method == "textDocument/didClose") return didClose(params);
  if (method == "workspace/didChangeWatchedFiles") return didChangeWatchedFiles(params);
  // "initialized", "$/cancelRequest" (seen when the batch was taken) and
  // everything else need nothing here.
}

void Server::didOpen(const Json& params) {
  const Json* doc = member(params, "textDocument");
  const auto uri = doc ? stringAt(*doc, "uri") : std::nullopt;
  const auto text = doc ? stringAt(*doc, "text") : std::nullopt;
  if (!uri || !text) {
    log("sysml-ls: didOpen without textDocument.uri or text was ignored");
    return;
  }
  // Reopening moves the document from retained to open, which changes its tier in the index
  // although its declarations, and so its signature, may be the same. The old tier must be read
  // before open() runs.
  if (analysis::Document* old = store_.find(*uri); old && old->tier == analysis::Tier::Retained) workspaceChanged_ = true;
  store_.open(*uri, *text, integerAt(*doc, "version").value_or(0));
}

void Server::didChange(const Json& params) {
  const Json* doc = member(params, "textDocument");
  const auto uri = doc ? stringAt(*doc, "uri") : std::nullopt;
  const Json* changes = member(params, "contentChanges");
  if (!uri || !changes || !changes->is_array()) {
    log("sysml-ls: didChange without textDocument.uri or contentChanges was ignored");
    return;
  }
  std::vector<analysis::TextChange> list;
  for (const Json& c : *changes) {
    auto t = stringAt(c, "text");
    // An entry without text is skipped while the rest of the list still applies, in order.
    if (!t) continue;
    analysis::TextChange change;
    change.text = std::move(*t);
    if (const Json* range = member(c, "range")) {
      change.start = positionAt(*range, "start");
      change.end = positionAt(*range, "end");
      // A range is kept only when both ends could be read; the store is not handed half of one.
      if (!change.start || !change.end) change.start.reset(), change.end.reset();
    }
    list.push_back(std::move(change));
  }
  // As in didOpen, a retained document is noted before the store handles the change.
  if (analysis::Document* old = store_.find(*uri); old && old->tier == analysis::Tier::Retained) workspaceChanged_ = true;
  store_.change(*uri, list, integerAt(*doc, "version").value_or(0));
}

void Server::didClose(const Json& params) {
  if (const auto uri = documentUri(params)) {
    // Only closing an open document marks the workspace; a repeated close or an unknown URI leaves
    // the flag alone.
    if (analysis::Document* doc = store_.find(*uri); doc && doc->tier == analysis::Tier::Open) workspaceChanged_ = true;
    store_.close(*uri);
  }
}

void Server::didChangeWatchedFiles(const Json& params) {
  const Json* changes = member(params, "changes");
  if (!changes || !changes->is_array()) return;
  for (const Json& c : *changes) {
    const auto uri = stringAt(c, "uri");
    // 3 is "deleted" in LSP; created and changed files are ignored here. The store's answer tells
    // whether a retained document was really dropped.
    if (uri && integerAt(c, "type") == 3 && store_.forgetIfRetained(*uri)) {
      // Without this, the same URI opened later with equal declarations would look unchanged to
      // flush.
      signatures_.erase(*uri);
      workspaceChanged_ = true;
    }
  }
}

void Server::loadLibrary(const Json& params) {
  if (options_.noLibrary) {
    log("sysml-ls: no standard library (disabled)");
    return;
  }
  // A copy, so the client's folders are not added to the server's options.
  analysis::LibrarySearch search = options_.librarySearch;
  if (const Json* folders = member(params, "workspaceFolders"); folders && folders->is_array()) {
    // A URI that is no local file yields an empty path, which the folder search skips.
    for (const Json& f : *folders)
      if (auto uri = stringAt(f, "uri")) search.workspaceFolders.push_back(analysis::pathOfFileUri(*uri));
  }
  // Added last, so rootUri is consulted only after the workspace folders.
  if (auto root = stringAt(params, "rootUri")) search.workspaceFolders.push_back(analysis::pathOfFileUri(*root));
  const std::string folder = analysis::findLibraryFolder(search);
  if (folder.empty()) {
    log("sysml-ls: no standard library found; names from it stay unresolved");
    return;
  }
  try {
    library_ = analysis::loadLibrary(folder, [this](std::string_view line) { log(line); });
    log(fmt::format("sysml-ls: standard library {} ({} files)", folder, library_->docs.size()));
    // Makes the next flush rebuild even if no document is pending.
    workspaceChanged_ = true;
  } catch (...) {
    // The server goes on without a library; names from it then stay unresolved.
    library_.reset();
    log(fmt::format("sysml-ls: the standard library in {} could not be loaded: {}", folder,
                    describe(std::current_exception())));
  }
}

// Leaves either a workspace and an empty failure text, or no workspace and the reason, which flush
// hands to diagnosticsFor for its warning. The old state goes first, so a failed build does not
// leave outdated trees in use.
void Server::rebuildWorkspace() {
  workspace_.reset();
  workspaceFailure_.clear();
  try {
    std::vector<analysis::Workspace::Doc> docs;
    for (analysis::Tier tier : {analysis::Tier::Open, analysis::Tier::Retained}) {
      for (const std::string& uri : store_.uris(tier)) {
        analysis::Document* doc = store_.find(uri);
        try {
          ensureParsed(*doc);
          docs.push_back({doc->parsed, tier == analysis::Tier::Open});
        } catch (...) {
          // Its own verdict reports the failure; the others resolve without it.
        }
      }
    }
    workspace_ = std::make_unique<analysis::Workspace>(std::move(docs), library_);
  } catch (...) {
    workspaceFailure_ = describe(std::current_exception());
  }
}

// Compares each pending document's declaration signature with the stored one to decide how far to
// look. With A and B open, an edit in A that keeps its declarations checks A alone; one that
// renames a declaration checks B too, and B is published only if its diagnostics differ.
void Server::flush() {
  std::vector<analysis::Document*> pending = store_.pending();
  bool changed = workspaceChanged_;
  for (analysis::Document* doc : pending) {
    std::string signature;
    try {
      signature = analysis::declarationSignature(ensureParsed(*doc));
    } catch (...) {
      // A fixed marker stands for a failed parse, so failing after a good parse, or recovering,
      // shows as a change, while failing again does not.
      signature = "\x01unparsed";
    }
    auto it = signatures_.find(doc->uri);
    // The loop does not stop at the first difference, because each pending document's stored
    // signature has to be brought up to date. A URI seen for the first time counts as a change.
    if (it == signatures_.end() || it->second != signature) {
      changed = true;
      signatures_[doc->uri] = std::move(signature);
    }
  }
  // With nothing pending and no flag set, the current workspace is still valid and is kept, along
  // with its cached lookups.
  if (pending.empty() && !changed) return;
  workspaceChanged_ = false;
  // Needed even when declarations are unchanged: the pending documents have new trees, and the old
  // workspace would not find units for them.
  rebuildWorkspace();
  // The changed documents first, in the order they were touched; then,
  // when declarations changed, every other open document, whose verdict is
  // published only when it differs from the last one.
  std::vector<analysis::Document*> check = pending;
  if (changed) {
    for (const std::string& uri : store_.uris(analysis::Tier::Open)) {
      analysis::Document* doc = store_.find(uri);
      if (std::find(pending.begin(), pending.end(), doc) == pending.end()) check.push_back(doc);
    }
  }
  for (analysis::Document* doc : check) {
    Json diagnostics = diagnosticsFor(*doc, options_.analysis, workspace_.get(), workspaceFailure_);
    // mustPublish forces a publication even of an equal list, and a document without an earlier
    // one is published even when its list is empty.
    const bool publish = doc->mustPublish || !doc->lastPublished || *doc->lastPublished != diagnostics;
    if (publish) {
      // The list goes into the message and back out of it, never copied: a
      // large one costs as much to copy as to write.
      Json params = Json::object();
      params["uri"] = doc->uri;
      params["version"] = doc->version;
      params["diagnostics"] = std::move(diagnostics);
      Json message = notification("textDocument/publishDiagnostics", std::move(params));
      out_.send(message);
      // Moved back so that the next flush can compare against it; the message has already been
      // sent and is not used again.
      diagnostics = std::move(message["params"]["diagnostics"]);
    }
    doc->lastPublished = std::move(diagnostics);
    // Cleared only after the diagnostics were computed and sent; an exception before this point
    // leaves the document marked for the next flush.
    doc->dirty = false;
    doc->mustPublish = false;
  }
}

}  // namespace sysmlls::lsp
