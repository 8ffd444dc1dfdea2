#include "lsp/client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "lsp/uri.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace kavor::lsp {

using platform::Clock;
using platform::Error;
using platform::errorf;
using platform::fail;
using platform::Flag;
using platform::Json;
using platform::Result;
using platform::Status;
using platform::waitAny;
using namespace std::chrono_literals;

const Error& ErrServerStopped() {
  static const Error e("the SysML language server stopped, so the model could not be read — restart Kavor and try again");
  return e;
}

const Error& ErrCouldNotRead() {
  static const Error e(
      "Kavor could not read that file, so the model could not be analysed — check that it still exists and is "
      "readable");
  return e;
}

namespace {

// The server's output as a ByteSource for the frame reader.
class TransportSource final : public ByteSource {
 public:
  explicit TransportSource(Transport& t) : t_(t) {}
  Result<std::size_t> read(char* buf, std::size_t n) override { return t_.read(buf, n); }

 private:
  Transport& t_;
};

List<Diagnostic> copyList(const std::vector<Diagnostic>& v) {
  if (v.empty()) return std::nullopt;
  return v;
}

std::int64_t wholeMillis(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

}  // namespace

// ---------------------------------------------------------------------------
// Session

Client::Client(std::unique_ptr<Transport> transport, ClientOptions options)
    : transport_(std::move(transport)),
      timings_(options.timings),
      clock_(options.clock != nullptr ? options.clock : &steadyWaitClock()),
      writeTiming_(options.writeTiming.value_or(writeTimingEnabled())),
      beforeDocumentSend_(std::move(options.beforeDocumentSend)),
      startedAt_(Clock::now()) {}

Client::~Client() {
  (void)Close();
  // The tasks end with the streams, which Close has ended; the jthreads
  // join here, before the transport goes.
  if (readTask_.joinable()) readTask_.join();
  if (stderrTask_.joinable()) stderrTask_.join();
}

void Client::startTasks() {
  stderrTask_ = std::jthread([this] { copyStderr(); });
  readTask_ = std::jthread([this] { readLoop(); });
}

Result<std::unique_ptr<Client>> Client::Start(const std::string& nodePath, const std::string& serverPath,
                                              ClientOptions options) {
  struct stat st {};
  if (::stat(serverPath.c_str(), &st) != 0) {
    return fail(errorf("stat server bundle: %w", platform::pathError("stat", serverPath, errno)));
  }
  Result<std::unique_ptr<Transport>> transport = startServerProcess(nodePath, serverPath);
  if (!transport) return fail(transport.error());
  return Connect(std::move(*transport), options);
}

std::unique_ptr<Client> Client::Connect(std::unique_ptr<Transport> transport, ClientOptions options) {
  std::unique_ptr<Client> c(new Client(std::move(transport), options));
  c->startTasks();
  return c;
}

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
  params["processId"] = static_cast<std::int64_t>(::getpid());
  params["rootUri"] = *uri;
  params["capabilities"] = std::move(capabilities);
  params["workspaceFolders"] = Json::array({std::move(folder)});

  if (Status st = request(ctx, "initialize", params, nullptr); !st) return st;
  return notify("initialized", Json::object());
}

std::int64_t Client::nextRequestID() {
  std::lock_guard lock(mu_);
  return ++nextID_;
}

Status Client::request(const Context& ctx, std::string_view method, const std::optional<Json>& params,
                       std::string* rawResult) {
  std::int64_t id = nextRequestID();
  ReplySlot slot;
  {
    std::lock_guard lock(mu_);
    pending_.emplace(id, slot);
  }
  if (Status st = send(requestMessage(id, method, params)); !st) {
    std::lock_guard lock(mu_);
    pending_.erase(id);
    return st;
  }
  switch (waitAny(ctx, slot, done_)) {
    case 0: {
      std::lock_guard lock(mu_);
      pending_.erase(id);
      return fail(*ctx.err());
    }
    case 1: {
      std::optional<RpcResponse> reply = slot.take();
      if (reply->err) return fail(*reply->err);
      if (rawResult != nullptr && !reply->result.empty()) *rawResult = std::move(reply->result);
      return {};
    }
    default:
      return fail(sessionError());
  }
}

template <class T>
Status Client::requestInto(const Context& ctx, std::string_view method, const Json& params, T& out) {
  std::string raw;
  if (Status st = request(ctx, method, params, &raw); !st) return st;
  if (raw.empty()) return {};
  Result<T> decoded = platform::decodeJSON<T>(raw);
  if (!decoded) return fail(errorf("decode %s result: %w", method, decoded.error()));
  out = std::move(*decoded);
  return {};
}

Status Client::notify(std::string_view method, const std::optional<Json>& params) {
  return send(notificationMessage(method, params));
}

Status Client::send(const Json& message) {
  std::string body = encodeMessage(message);
  std::string header = platform::format("Content-Length: %d\r\n\r\n", body.size());
  std::optional<Error> cause;
  {
    std::lock_guard lock(writeMu_);
    if (inputClosed_) {
      cause = errorf("write header: %w", Error("the server's input is closed"));
    } else if (Status st = transport_->write(header); !st) {
      cause = errorf("write header: %w", st.error());
    } else if (Status st2 = transport_->write(body); !st2) {
      cause = errorf("write body: %w", st2.error());
    }
  }
  if (!cause) return {};
  if (!inputClosed()) {
    // A server that stopped reading is usually going: let the copier take
    // in its last words before they are quoted.
    (void)waitAny(platform::background(), stderrDone_, std::chrono::seconds(2));
  }
  return fail(stoppedError(cause));
}

bool Client::inputClosed() {
  std::lock_guard lock(writeMu_);
  return inputClosed_;
}

Result<RpcEnvelope> Client::readMessage(FrameReader& reader) {
  Result<std::string> body = reader.next();
  if (!body) return fail(body.error());
  Result<RpcEnvelope> env = decodeRpcEnvelope(*body);
  if (!env) return fail(errorf("decode message: %w", env.error()));
  return env;
}

void Client::readLoop() {
  TransportSource source(*transport_);
  FrameReader reader(source);
  for (;;) {
    Result<RpcEnvelope> env = readMessage(reader);
    if (!env) {
      endSession(env.error());
      return;
    }
    if (!env->Method.empty()) {
      // Requests from the server are never answered.
      handleNotification(env->Method, env->Params);
      continue;
    }
    if (env->ID.empty()) continue;
    Result<std::int64_t> id = decodeID(env->ID);
    if (!id) {
      endSession(id.error());
      return;
    }
    std::optional<ReplySlot> slot;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(*id);
      if (it != pending_.end()) {
        slot = it->second;
        pending_.erase(it);
      }
    }
    if (!slot) continue;  // unknown id, or its caller gave up
    RpcResponse reply;
    if (env->Error) {
      reply.err = errorf("lsp error %d: %s", env->Error->Code, env->Error->Message);
    } else {
      reply.result = std::move(env->Result);
    }
    slot->put(std::move(reply));
  }
}

void Client::copyStderr() {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    Result<std::size_t> n = transport_->readStderr(buf.data(), buf.size());
    if (!n || *n == 0) {
      stderrDone_.set();
      return;
    }
    std::lock_guard lock(stderrMu_);
    stderr_.append(buf.data(), *n);
    if (stderr_.size() > kMaxStderrTail) stderr_.erase(0, stderr_.size() - kMaxStderrTail);
  }
}

std::string Client::stderrTail() {
  std::lock_guard lock(stderrMu_);
  return stderr_;
}

void Client::endSession(const Error& cause) {
  if (platform::is(cause, errEOF()) || platform::is(cause, errUnexpectedEOF())) {
    // A server that ends usually closes both streams at once: give the
    // copier a moment to take in its last words before they are quoted.
    (void)waitAny(platform::background(), stderrDone_, std::chrono::seconds(2));
  }
  if (!stopping_.load()) {
    Duration uptime = platform::round(Clock::now() - startedAt_, std::chrono::seconds(1));
    platform::logf("[lsp] the SysML language server stopped after %s of uptime — %v; stderr tail: %s",
                   platform::durationText(uptime), cause, lastStderrLine(stderrTail()));
  }
  failPending(stoppedError(cause));
}

void Client::failPending(const Error& err) {
  std::map<std::int64_t, ReplySlot> replies;
  std::map<std::string, std::vector<std::pair<std::uint64_t, VerdictSlot>>, std::less<>> waiters;
  {
    std::lock_guard lock(mu_);
    if (!readErr_) readErr_ = err;
    replies.swap(pending_);
    waiters.swap(waiters_);
  }
  for (auto& [id, slot] : replies) {
    RpcResponse r;
    r.err = err;
    slot.put(std::move(r));
  }
  for (auto& [uri, list] : waiters) {
    for (auto& [wid, slot] : list) slot.put(std::nullopt);
  }
  done_.set();
}

std::optional<Error> Client::currentReadError() {
  std::lock_guard lock(mu_);
  return readErr_;
}

Error Client::sessionError() {
  if (std::optional<Error> e = currentReadError()) return *e;
  return stoppedError(std::nullopt);
}

Error Client::stoppedError(const std::optional<Error>& cause) {
  std::string parts;
  if (cause) parts = "cause: " + cause->message();
  std::string tail = stderrTail();
  if (!platform::trimSpace(tail).empty()) {
    if (!parts.empty()) parts += "; ";
    parts += "last words: " + lastStderrLine(tail);
  }
  if (parts.empty()) return ErrServerStopped();
  return errorf("%w (%s)", ErrServerStopped(), parts);
}

void Client::log(bool timing, const std::string& line) {
  if (timing && !writeTiming_) return;
  platform::logLine(line);
}

Result<ModelResult> Client::Model(const Context& ctx, std::string_view uri) {
  ModelResult out;
  if (Status st = requestInto(ctx, "sysml/model", textDocumentParams(uri), out); !st) return fail(st.error());
  return out;
}

Result<List<DocumentSymbol>> Client::DocumentSymbols(const Context& ctx, std::string_view uri) {
  List<DocumentSymbol> out;
  if (Status st = requestInto(ctx, "textDocument/documentSymbol", textDocumentParams(uri), out); !st) {
    return fail(st.error());
  }
  return out;
}

Result<RenameEdits> Client::Rename(const Context& ctx, std::string_view uri, Position position,
                                   std::string_view newName) {
  Json params = textDocumentParams(uri);
  params["position"] = toJSON(position);
  params["newName"] = std::string(newName);
  WorkspaceEdit edit;
  if (Status st = requestInto(ctx, "textDocument/rename", params, edit); !st) return fail(st.error());
  RenameEdits out;
  if (edit.Changes) {
    for (const auto& [docURI, edits] : *edit.Changes) out[docURI] = edits.value_or(std::vector<TextEdit>{});
  }
  if (edit.DocumentChanges) {
    for (const TextDocumentEdit& change : *edit.DocumentChanges) {
      std::vector<TextEdit>& list = out[change.URI];
      if (change.Edits) list.insert(list.end(), change.Edits->begin(), change.Edits->end());
    }
  }
  return out;
}

Status Client::Shutdown(const Context& ctx) {
  stopping_.store(true);
  if (Status st = request(ctx, "shutdown", std::nullopt, nullptr); !st) return st;
  return notify("exit", std::nullopt);
}

Status Client::Close() {
  // Only the first call acts; concurrent and later calls return at once.
  if (closeOnce_.exchange(true)) return {};
  Status result;
  {
    stopping_.store(true);
    std::optional<Error> noted;
    {
      // A write blocked on a server that no longer reads holds the lock:
      // end the server first so that the write fails and lets go.
      std::unique_lock lock(writeMu_, std::defer_lock);
      if (!lock.try_lock()) {
        (void)transport_->kill();
        lock.lock();
      }
      if (!inputClosed_) {
        inputClosed_ = true;
        if (Status st = transport_->closeInput(); !st) noted = st.error();
      }
    }
    if (!transport_->finished()) {
      if (Status st = transport_->kill(); !st) noted = st.error();
    }
    transport_->wait();
    if (noted) result = fail(*noted);
  }
  return result;
}

std::optional<Clock::time_point> Client::changeTime(std::string_view uri) {
  std::lock_guard lock(mu_);
  auto it = diagnosticChangedAt_.find(uri);
  if (it == diagnosticChangedAt_.end()) return std::nullopt;
  return it->second;
}

std::size_t Client::pendingRequests() {
  std::lock_guard lock(mu_);
  return pending_.size();
}

std::size_t Client::waiterCount(std::string_view uri) {
  std::lock_guard lock(mu_);
  auto it = waiters_.find(uri);
  return it == waiters_.end() ? 0 : it->second.size();
}

std::size_t Client::waitingURIs() {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

// ---------------------------------------------------------------------------
// Diagnostics store

void Client::handleNotification(std::string_view method, std::string_view params) {
  if (method != "textDocument/publishDiagnostics") return;
  Result<Json> value = platform::parseJSON(params);
  if (!value) return;
  platform::JsonPath::Root root;
  platform::ObjectMapper o(*value, platform::JsonPath(root));
  std::string uri;
  List<Diagnostic> published;
  if (!o || !o.map("uri", uri) || !o.map("diagnostics", published)) return;
  // Read leniently: a version of the wrong kind counts as none.
  std::optional<std::int64_t> version;
  if (const Json* v = o.find("version"); v != nullptr && v->is_number_integer()) {
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      version = v->get<std::int64_t>();
    }
  }

  static const std::vector<Diagnostic> kNone;
  const std::vector<Diagnostic>& list = published ? *published : kNone;
  std::vector<std::pair<std::uint64_t, VerdictSlot>> woken;
  {
    std::lock_guard lock(mu_);
    if (version) {
      // A verdict on a text older than the one last sent is stale.
      auto sent = sentVersions_.find(uri);
      if (sent != sentVersions_.end() && openRefs_.contains(uri) && *version < sent->second) return;
    }
    auto stored = diagnostics_.find(uri);
    const std::vector<Diagnostic>& old = stored != diagnostics_.end() ? stored->second : kNone;
    bool changed = false;
    if (old.size() != list.size()) {
      changed = true;
    } else if (!list.empty()) {
      changed = !(old == list);
    } else {
      changed = published.has_value();  // an explicit [] is a fresh verdict
    }
    if (changed) diagnosticChangedAt_[uri] = clock_->now();
    diagnostics_[uri] = list;
    if (auto w = waiters_.find(uri); w != waiters_.end()) {
      woken = std::move(w->second);
      waiters_.erase(w);
    }
  }
  for (auto& [id, slot] : woken) slot.put(std::optional<std::vector<Diagnostic>>(list));
}

Result<List<Diagnostic>> Client::WaitForDiagnostics(const Context& ctx, std::string_view uriView) {
  std::string uri(uriView);
  VerdictSlot slot;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    if (auto it = diagnostics_.find(uri); it != diagnostics_.end()) return copyList(it->second);
    if (readErr_) return fail(*readErr_);
    id = ++nextWaiter_;
    waiters_[uri].emplace_back(id, slot);
  }
  switch (waitAny(ctx, slot, done_)) {
    case 0:
      removeWaiter(uri, id);
      return fail(*ctx.err());
    case 1: {
      std::optional<std::optional<std::vector<Diagnostic>>> verdict = slot.take();
      if (verdict && *verdict) return copyList(**verdict);
      return fail(sessionError());
    }
    default:
      return fail(sessionError());
  }
}

void Client::removeWaiter(const std::string& uri, std::uint64_t waiter) {
  std::lock_guard lock(mu_);
  auto it = waiters_.find(uri);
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

Result<List<Diagnostic>> Client::waitForDiagnosticsAfterAClose(const Context& ctx, std::string_view uriView) {
  std::string uri(uriView);
  Result<List<Diagnostic>> verdict = WaitForDiagnostics(ctx, uri);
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
  if (auto it = diagnostics_.find(uri); it != diagnostics_.end()) return copyList(it->second);
  return List<Diagnostic>{};
}

Clock::time_point Client::latestChange(const std::vector<std::string>& uris) {
  std::lock_guard lock(mu_);
  Clock::time_point latest{};
  for (const std::string& uri : uris) {
    if (auto it = diagnosticChangedAt_.find(uri); it != diagnosticChangedAt_.end()) latest = std::max(latest, it->second);
  }
  return latest;
}

Status Client::waitForDiagnosticsQuiet(const Context& ctx, const std::vector<std::string>& uris, Duration period) {
  if (period <= Duration::zero() || uris.empty()) return {};
  const Clock::time_point zero{};
  const Clock::time_point start = clock_->now();
  Clock::time_point last = latestChange(uris);
  std::int64_t changes = 0;
  Duration widest{0};
  auto line = [&](std::string_view outcome) {
    Duration sinceStart = clock_->now() - start;
    Duration lastAt = last != zero && last > start ? last - start : Duration::zero();
    log(true, platform::format("[lsp] quiet barrier %s total=%dms changes=%d last=%dms widestGap=%dms period=%dms",
                               outcome, wholeMillis(sinceStart), changes, wholeMillis(lastAt), wholeMillis(widest),
                               wholeMillis(period)));
  };
  Clock::time_point next = start + timings_.tick;
  for (;;) {
    int woke = clock_->sleepUntil(ctx, done_, next);
    if (woke == 1) return fail(sessionError());
    if (woke == 0) {
      line("gave up");
      return fail(*ctx.err());
    }
    const Clock::time_point t = clock_->now();
    next += timings_.tick;
    if (next <= t) next = t + timings_.tick;  // ticks missed while busy are dropped
    Clock::time_point latest = latestChange(uris);
    if (latest > last) {
      if (last != zero) widest = std::max<Duration>(widest, latest - last);
      last = latest;
      ++changes;
      continue;
    }
    Clock::time_point reference = last != zero ? last : start;
    if (t - reference >= period) {
      line("settled");
      return {};
    }
  }
}

std::set<std::string> Client::documentsCarryingProblems(const std::vector<std::string>& uris) {
  std::lock_guard lock(mu_);
  std::set<std::string> out;
  for (const std::string& uri : uris) {
    if (auto it = diagnostics_.find(uri); it != diagnostics_.end() && !it->second.empty()) out.insert(uri);
  }
  return out;
}

std::size_t Client::pendingVerdicts(const std::vector<std::string>& uris) {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const std::string& uri : uris) {
    auto it = diagnostics_.find(uri);
    if (it == diagnostics_.end() || it->second.empty()) ++n;
  }
  return n;
}

void Client::awaitAVerdictForReplacedText(const Context& ctx, const std::vector<std::string>& uris) {
  if (uris.empty()) return;
  if (pendingVerdicts(uris) == 0) return;
  const Clock::time_point start = clock_->now();
  const Clock::time_point deadline = start + timings_.grace;
  Clock::time_point next = start + timings_.tick;
  for (;;) {
    int woke = clock_->sleepUntil(ctx, done_, std::min(next, deadline));
    if (woke != 2) return;
    const Clock::time_point t = clock_->now();
    if (t >= deadline) {
      log(true, platform::format("[lsp] %d document(s) whose verdict was discarded still had no new one after %dms "
                                 "of grace; believing the empty set",
                                 pendingVerdicts(uris), wholeMillis(timings_.grace)));
      return;
    }
    if (pendingVerdicts(uris) == 0) {
      log(true, platform::format("[lsp] a replaced document answered %dms after the quiet barrier had settled on its "
                                 "silence",
                                 wholeMillis(t - start)));
      return;
    }
    next += timings_.tick;
    if (next <= t) next = t + timings_.tick;
  }
}

// ---------------------------------------------------------------------------
// Document table

std::uint64_t Client::takeTicket(const std::string& uri) {
  std::lock_guard lock(orderMu_);
  return order_[uri].next++;
}

Status Client::sendInOrder(const std::string& uri, std::uint64_t ticket, const Json& message) {
  return sendInOrder(std::vector<std::pair<std::string, std::uint64_t>>{{uri, ticket}}, message);
}

Status Client::sendInOrder(const std::vector<std::pair<std::string, std::uint64_t>>& tickets, const Json& message) {
  // Turns are awaited in URI order; tickets of one message were all taken
  // under one hold of mu_, so two such senders never wait on each other.
  for (const auto& [uri, ticket] : tickets) {
    std::unique_lock lock(orderMu_);
    orderCv_.wait(lock, [&, &u = uri, t = ticket] { return order_[u].served == t; });
  }
  Status st = send(message);
  {
    std::lock_guard lock(orderMu_);
    for (const auto& [uri, ticket] : tickets) {
      auto it = order_.find(uri);
      ++it->second.served;  // also after a failed send
      if (it->second.served == it->second.next) order_.erase(it);
    }
  }
  orderCv_.notify_all();
  return st;
}

Result<std::string> Client::OpenDocument(const Context& ctx, std::string_view path) {
  Result<std::string> bytes = platform::readModelFile(std::string(path));
  if (!bytes) return fail(errorf("%w: %w", ErrCouldNotRead(), bytes.error()));
  Result<std::string> uri = fileURI(path);
  if (!uri) return fail(uri.error());
  if (Status st = awaitCandidateRelease(ctx, *uri); !st) return fail(st.error());
  return openDocumentText(ctx, *uri, *bytes);
}

Result<std::string> Client::OpenDocumentText(const Context& ctx, std::string_view path, std::string_view content) {
  Result<std::string> uri = fileURI(path);
  if (!uri) return fail(uri.error());
  return openDocumentText(ctx, *uri, content);
}

Result<std::string> Client::openDocumentText(const Context& ctx, const std::string& uri, std::string_view content) {
  bool same = false;
  std::int64_t before = 0;
  std::int64_t version = 0;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mu_);
    closedURIs_.erase(uri);
    std::int64_t& refs = openRefs_[uri];
    before = refs;
    refs = before + 1;
    auto text = openTexts_.find(uri);
    same = before > 0 && text != openTexts_.end() && text->second == content;
    version = ++versions_[uri];
    openTexts_[uri] = std::string(content);
    if (!same) {
      diagnostics_.erase(uri);
      diagnosticChangedAt_.erase(uri);
      sentVersions_[uri] = version;
      ticket = takeTicket(uri);
    }
  }
  Status sent;
  if (!same) {
    if (beforeDocumentSend_) beforeDocumentSend_(uri);
    Json params;
    if (before == 0) {
      Json td = Json::object();
      td["uri"] = uri;
      td["languageId"] = "sysml";
      td["version"] = version;
      td["text"] = std::string(content);
      params = Json::object();
      params["textDocument"] = std::move(td);
      sent = sendInOrder(uri, ticket, notificationMessage("textDocument/didOpen", params));
    } else {
      Json td = Json::object();
      td["uri"] = uri;
      td["version"] = version;
      Json change = Json::object();
      change["text"] = std::string(content);
      params = Json::object();
      params["textDocument"] = std::move(td);
      params["contentChanges"] = Json::array({std::move(change)});
      sent = sendInOrder(uri, ticket, notificationMessage("textDocument/didChange", params));
    }
  }
  if (!sent || ctx.done()) {
    Error err = !sent ? sent.error() : *ctx.err();
    (void)CloseDocument(ctx, uri);  // gives the reference back
    return fail(err);
  }
  return uri;
}

Status Client::CloseDocument(const Context& ctx, std::string_view uriView) {
  std::string uri(uriView);
  bool last = false;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mu_);
    auto it = openRefs_.find(uri);
    std::int64_t n = it != openRefs_.end() ? it->second : 0;
    if (n >= 2) {
      it->second = n - 1;
    } else {
      last = true;
      if (it != openRefs_.end()) openRefs_.erase(it);
      openTexts_.erase(uri);
      versions_.erase(uri);
      sentVersions_.erase(uri);
      auto verdict = diagnostics_.find(uri);
      if (verdict != diagnostics_.end() && !verdict->second.empty()) {
        carriedProblemsWhenClosed_[uri] = true;
      } else {
        carriedProblemsWhenClosed_.erase(uri);
      }
      if (verdict != diagnostics_.end()) diagnostics_.erase(verdict);
      diagnosticChangedAt_.erase(uri);
      ticket = takeTicket(uri);
    }
  }
  if (last) {
    if (beforeDocumentSend_) beforeDocumentSend_(uri);
    if (Status st = sendInOrder(uri, ticket, notificationMessage("textDocument/didClose", textDocumentParams(uri))); !st) {
      return st;
    }
    std::lock_guard lock(mu_);
    // An open that came in meanwhile has taken the URI out of the closed
    // state for good.
    if (!openRefs_.contains(uri)) closedURIs_.insert(uri);
  }
  if (ctx.done()) return fail(*ctx.err());
  return {};
}

bool Client::HoldCandidateDocuments(const std::vector<std::string>& uris) {
  std::lock_guard lock(mu_);
  for (const std::string& uri : uris) {
    auto open = openRefs_.find(uri);
    auto resident = residentRefs_.find(uri);
    std::int64_t openCount = open != openRefs_.end() ? open->second : 0;
    std::int64_t residentCount = resident != residentRefs_.end() ? resident->second : 0;
    if (residentCount < openCount || candidateHolds_.contains(uri)) return false;
  }
  auto signal = std::make_shared<Flag>();
  for (const std::string& uri : uris) candidateHolds_[uri] = signal;
  return true;
}

void Client::ReleaseCandidateDocuments(const std::vector<std::string>& uris) {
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
      for (auto& [uri, signal] : candidateHolds_) {
        if (signal != old) continue;
        if (!fresh) fresh = std::make_shared<Flag>();
        signal = fresh;
      }
    }
  }
  for (const std::shared_ptr<Flag>& f : fire) f->set();
}

Status Client::awaitCandidateRelease(const Context& ctx, const std::string& uri) {
  for (;;) {
    std::shared_ptr<Flag> signal;
    {
      std::lock_guard lock(mu_);
      auto it = candidateHolds_.find(uri);
      if (it == candidateHolds_.end()) return {};
      signal = it->second;
    }
    ++holdWaiters_;
    int woke = waitAny(ctx, done_, *signal);
    --holdWaiters_;
    switch (woke) {
      case 0:
        return fail(*ctx.err());
      case 1:
        return fail(sessionError());
      default:
        ++holdWakeups_;
        break;  // look again: a new hold may have been taken
    }
  }
}

void Client::KeepResident(const Context& ctx, const std::vector<std::string>& uris) {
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
      if (open == openRefs_.end() || open->second < 1) continue;
      residentRefs_[uri] = 1;
      ++open->second;
    }
  }
  for (const std::string& uri : dropped) (void)CloseDocument(ctx, uri);
}

void Client::ReleaseResidencyForAnotherModel(const Context& ctx, const std::vector<std::string>& uris) {
  std::vector<std::string> dropped;
  {
    std::lock_guard lock(mu_);
    if (residentRefs_.empty()) return;
    std::set<std::string> given(uris.begin(), uris.end());
    bool same = given.size() == residentRefs_.size() &&
                std::all_of(residentRefs_.begin(), residentRefs_.end(),
                            [&](const auto& entry) { return given.contains(entry.first); });
    if (same) return;
    for (const auto& [uri, refs] : residentRefs_) dropped.push_back(uri);
    residentRefs_.clear();
  }
  for (const std::string& uri : dropped) (void)CloseDocument(ctx, uri);
}

Status Client::ForgetClosedDocumentsExcept(const Context& ctx, const std::vector<std::string>& keep) {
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
      change["type"] = 3;
      changes.push_back(std::move(change));
      tickets.emplace_back(*it, takeTicket(*it));
      it = closedURIs_.erase(it);
    }
  }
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

std::map<std::string, std::string> Client::openTexts() {
  std::lock_guard lock(mu_);
  return {openTexts_.begin(), openTexts_.end()};
}

std::map<std::string, std::int64_t> Client::openRefs() {
  std::lock_guard lock(mu_);
  return {openRefs_.begin(), openRefs_.end()};
}

std::set<std::string> Client::closedURIs() {
  std::lock_guard lock(mu_);
  return {closedURIs_.begin(), closedURIs_.end()};
}

std::set<std::string> Client::residentURIs() {
  std::lock_guard lock(mu_);
  std::set<std::string> out;
  for (const auto& [uri, n] : residentRefs_) out.insert(uri);
  return out;
}

std::set<std::string> Client::heldURIs() {
  std::lock_guard lock(mu_);
  std::set<std::string> out;
  for (const auto& [uri, s] : candidateHolds_) out.insert(uri);
  return out;
}

}  // namespace kavor::lsp
