#include "lsp/rpc_session.h"

#include <new>

#include "platform/duration.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/unicode.h"

namespace kavor::lsp {

using platform::Clock;
using platform::Error;
using platform::errorf;
using platform::fail;
using platform::Json;
using platform::Result;
using platform::Status;
using platform::waitAny;

const Error& ErrServerStopped() {
  static const Error e("the SysML language server stopped, so the model could not be read — restart Kavor and try again");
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

Result<IncomingMessage> readMessage(FrameReader& reader, Clock::time_point& arrived) {
  Result<std::string> body = reader.next();
  if (!body) return fail(body.error());
  arrived = Clock::now();
  Result<IncomingMessage> in = readRpcMessage(std::move(*body));
  if (!in) return fail(errorf("decode message: %w", in.error()));
  return in;
}

}  // namespace

RpcSession::RpcSession(std::unique_ptr<Transport> transport)
    : transport_(std::move(transport)), startedAt_(Clock::now()) {}

RpcSession::~RpcSession() {
  (void)close();
  join();
}

void RpcSession::start(NotificationHandler onNotification, StopHandler onStop) {
  onNotification_ = std::move(onNotification);
  onStop_ = std::move(onStop);
  stderrTask_ = std::jthread([this] { copyStderr(); });
  readTask_ = std::jthread([this] { readLoop(); });
}

void RpcSession::join() {
  if (readTask_.joinable()) readTask_.join();
  if (stderrTask_.joinable()) stderrTask_.join();
}

Status RpcSession::request(const platform::Context& ctx, std::string_view method, const std::optional<Json>& params,
                           RpcResult* rawResult, Clock::time_point* arrived) {
  Result<PendingRequest> pending = startRequest(method, params);
  if (!pending) return fail(pending.error());
  return awaitReply(ctx, *pending, rawResult, arrived);
}

RpcSession::PendingRequest::~PendingRequest() {
  if (session_ != nullptr) session_->forget(id_);
}

void RpcSession::forget(std::int64_t id) {
  std::lock_guard lock(mu_);
  pending_.erase(id);
}

Result<RpcSession::PendingRequest> RpcSession::startRequest(std::string_view method,
                                                            const std::optional<Json>& params) {
  ReplySlot slot;
  std::int64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = ++nextID_;
    pending_.emplace(id, slot);
  }
  if (Status st = send(requestMessage(id, method, params)); !st) {
    forget(id);
    return fail(st.error());
  }
  return PendingRequest(this, id, std::move(slot));
}

Status RpcSession::awaitReply(const platform::Context& ctx, PendingRequest& pending, RpcResult* rawResult,
                              Clock::time_point* arrived) {
  if (pending.session_ == nullptr) return fail(Error("the reply was taken already"));
  switch (waitAny(ctx, pending.slot_, done_)) {
    case 0:
      return fail(*ctx.err());  // the request is forgotten with `pending`
    case 1: {
      pending.session_ = nullptr;  // the read task has let go of it
      std::optional<RpcResponse> reply = pending.slot_.take();
      if (arrived != nullptr) *arrived = reply->arrived;
      if (reply->err) return fail(*reply->err);
      if (rawResult != nullptr && !reply->result.empty()) *rawResult = std::move(reply->result);
      return {};
    }
    default:
      return fail(sessionError());
  }
}

Status RpcSession::notify(std::string_view method, const std::optional<Json>& params) {
  return send(notificationMessage(method, params));
}

Status RpcSession::send(const Json& message) {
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

bool RpcSession::inputClosed() {
  std::lock_guard lock(writeMu_);
  return inputClosed_;
}

void RpcSession::readLoop() {
  TransportSource source(*transport_);
  FrameReader reader(source);
  for (;;) {
    Clock::time_point arrived;
    // A message too large for the memory left is lost, not the engine: its
    // frame has been read whole, so the next one follows, and every caller
    // waiting hears why now instead of at its deadline.
    Result<IncomingMessage> in = [&]() -> Result<IncomingMessage> {
      try {
        return readMessage(reader, arrived);
      } catch (const std::bad_alloc&) {
        return fail(errOutOfMemoryReading());
      }
    }();
    if (!in && platform::is(in.error(), errOutOfMemoryReading())) {
      failPending(in.error());
      continue;
    }
    if (!in) {
      endSession(in.error());
      return;
    }
    const RpcEnvelope* env = &in->envelope;
    if (!env->Method.empty()) {
      if (onNotification_) onNotification_(env->Method, env->Params);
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
    reply.arrived = arrived;
    if (env->Error) {
      reply.err = errorf("lsp error %d: %s", env->Error->Code, env->Error->Message);
    } else {
      reply.result = std::move(in->result);
    }
    slot->put(std::move(reply));
  }
}

namespace {

// The language server says once, at start, whether it found the SysML
// standard library. Without it a model loses every library type (its
// quantities, ScalarValues::Real, …) with no other sign than warnings, so
// the engine's log says where the library is, or how to provide it.
void reportLibraryLine(std::string_view line) {
  constexpr std::string_view kFound = "sysml-ls: standard library ";
  constexpr std::string_view kMissing = "sysml-ls: no standard library";
  constexpr std::string_view kBroken = "sysml-ls: the standard library in ";
  if (line.starts_with(kFound)) {
    platform::logf("[lsp] the language server uses the SysML standard library in %s", line.substr(kFound.size()));
  } else if (line.starts_with(kMissing) || line.starts_with(kBroken)) {
    platform::logf("[lsp] the language server has no SysML standard library (%s), so library types stay "
                   "unresolved. Set SYSML_LS_LIBRARY to the sysml.library folder of the OMG SysML v2 release "
                   "(https://github.com/Systems-Modeling/SysML-v2-Release), or put a folder named sysml.library "
                   "beside the sysml-ls program or in the model folder",
                   line.substr(std::string_view("sysml-ls: ").size()));
  }
}

}  // namespace

void RpcSession::copyStderr() {
  std::vector<char> buf(64 * 1024);
  std::string partial;  // the start of a line still to come whole
  for (;;) {
    Result<std::size_t> n = transport_->readStderr(buf.data(), buf.size());
    if (!n || *n == 0) {
      stderrDone_.set();
      return;
    }
    partial.append(buf.data(), *n);
    for (std::size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
      reportLibraryLine(std::string_view(partial).substr(0, end));
    }
    if (partial.size() > kMaxStderrTail) partial.clear();
    std::lock_guard lock(stderrMu_);
    stderr_.append(buf.data(), *n);
    if (stderr_.size() > kMaxStderrTail) stderr_.erase(0, stderr_.size() - kMaxStderrTail);
  }
}

std::string RpcSession::stderrTail() {
  std::lock_guard lock(stderrMu_);
  return stderr_;
}

const Error& RpcSession::errOutOfMemoryReading() {
  static const Error e("the engine ran out of memory reading the language server's reply");
  return e;
}

void RpcSession::failPending(const Error& err) {
  std::map<std::int64_t, ReplySlot> replies;
  {
    std::lock_guard lock(mu_);
    replies.swap(pending_);
  }
  for (auto& [id, slot] : replies) {
    RpcResponse r;
    r.err = err;
    slot.put(std::move(r));
  }
}

void RpcSession::endSession(const Error& cause) {
  if (platform::is(cause, errEOF()) || platform::is(cause, errUnexpectedEOF())) {
    // A server that ends usually closes both streams at once: give the
    // copier a moment to take in its last words before they are quoted.
    (void)waitAny(platform::background(), stderrDone_, std::chrono::seconds(2));
  }
  if (!stopping_.load()) {
    platform::Duration uptime = platform::round(Clock::now() - startedAt_, std::chrono::seconds(1));
    platform::logf("[lsp] the SysML language server stopped after %s of uptime — %v; stderr tail: %s",
                   platform::durationText(uptime), cause, lastStderrLine(stderrTail()));
  }
  const Error err = stoppedError(cause);
  {
    std::lock_guard lock(mu_);
    if (!readErr_) readErr_ = err;
  }
  failPending(err);
  if (onStop_) onStop_(err);
  done_.set();
}

Error RpcSession::sessionError() {
  {
    std::lock_guard lock(mu_);
    if (readErr_) return *readErr_;
  }
  return stoppedError(std::nullopt);
}

Error RpcSession::stoppedError(const std::optional<Error>& cause) {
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

Status RpcSession::shutdown(const platform::Context& ctx) {
  stopping_.store(true);
  if (Status st = request(ctx, "shutdown", std::nullopt, nullptr); !st) return st;
  return notify("exit", std::nullopt);
}

Status RpcSession::close() {
  // Only the first call acts; concurrent and later calls return at once.
  if (closeOnce_.exchange(true)) return {};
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
  if (noted) return fail(*noted);
  return {};
}

}  // namespace kavor::lsp
