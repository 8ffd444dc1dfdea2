#pragma once
// RpcSession: the framed JSON-RPC conversation with one language-server
// process. It numbers requests and matches their replies, serialises writes,
// keeps the tail of the server's error output, and hands every message with
// a method to the notification handler on its read task. When the
// conversation ends, every waiting request receives the same stop error
// (it tests as ErrServerStopped()), the stop handler runs once, and done()
// is raised. Any number of threads may call it at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "lsp/framing.h"
#include "lsp/protocol.h"
#include "lsp/transport.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace kavor::lsp {

struct ClientTestPeer;

// The session has ended.
const platform::Error& ErrServerStopped();

class RpcSession {
 public:
  // Runs on the read task for every message with a method; requests from
  // the server are never answered.
  using NotificationHandler = std::function<void(std::string_view method, std::string_view params)>;
  // Runs once on the read task when the session ends, after the pending
  // requests have failed and before done() is raised.
  using StopHandler = std::function<void(const platform::Error& cause)>;

  explicit RpcSession(std::unique_ptr<Transport> transport);
  // Ends the process and waits for both tasks.
  ~RpcSession();
  RpcSession(const RpcSession&) = delete;
  RpcSession& operator=(const RpcSession&) = delete;

  // Starts the read task and the error-output copier; called once.
  void start(NotificationHandler onNotification, StopHandler onStop);

  // A request sent whose reply is taken later, so that the caller can go on
  // while the server answers. Dropped before its reply is taken, it is
  // forgotten, and its reply is passed over when it comes. It must not
  // outlive its session.
  class PendingRequest {
   public:
    PendingRequest(PendingRequest&& o) noexcept
        : session_(std::exchange(o.session_, nullptr)), id_(o.id_), slot_(std::move(o.slot_)) {}
    PendingRequest& operator=(PendingRequest&&) = delete;
    PendingRequest(const PendingRequest&) = delete;
    ~PendingRequest();

   private:
    friend class RpcSession;
    PendingRequest(RpcSession* session, std::int64_t id, platform::Slot<RpcResponse> slot)
        : session_(session), id_(id), slot_(std::move(slot)) {}
    RpcSession* session_;  // null once the reply was taken or the request forgotten
    std::int64_t id_;
    platform::Slot<RpcResponse> slot_;
  };

  // Sends a request and waits for its reply; the raw result lands in
  // `rawResult` (left untouched for a reply without "result"), and the time
  // the reply's last byte was read, before it was decoded, in `arrived`.
  platform::Status request(const platform::Context& ctx, std::string_view method,
                           const std::optional<platform::Json>& params, RpcResult* rawResult,
                           platform::Clock::time_point* arrived = nullptr);
  // The two halves of request: sending, and waiting for the reply (once).
  platform::Result<PendingRequest> startRequest(std::string_view method, const std::optional<platform::Json>& params);
  platform::Status awaitReply(const platform::Context& ctx, PendingRequest& pending, RpcResult* rawResult,
                              platform::Clock::time_point* arrived = nullptr);
  platform::Status notify(std::string_view method, const std::optional<platform::Json>& params);
  // Writes one framed message. A failed write returns the stop error with
  // the write's cause; the session itself ends when the read task meets
  // the broken stream.
  platform::Status send(const platform::Json& message);

  // Asks the server to shut down and exit.
  platform::Status shutdown(const platform::Context& ctx);
  // Ends the process; later calls do nothing and return no error.
  platform::Status close();
  // Waits for both tasks; they end with the streams, which close() ends.
  void join();

  // Raised once, when the session has ended.
  const platform::Flag& done() const { return done_; }
  // The error the session ended with, or the bare stop error.
  platform::Error sessionError();

 private:
  friend struct ClientTestPeer;
  using ReplySlot = platform::Slot<RpcResponse>;

  platform::Error stoppedError(const std::optional<platform::Error>& cause);
  std::string stderrTail();
  bool inputClosed();
  void readLoop();
  void copyStderr();
  void endSession(const platform::Error& cause);
  // Answers every waiting request with `err`.
  void failPending(const platform::Error& err);
  void forget(std::int64_t id);
  static const platform::Error& errOutOfMemoryReading();

  std::unique_ptr<Transport> transport_;
  NotificationHandler onNotification_;
  StopHandler onStop_;

  std::mutex stderrMu_;
  std::string stderr_;  // the last kMaxStderrTail bytes

  std::mutex writeMu_;
  bool inputClosed_ = false;  // under writeMu_

  std::mutex mu_;
  std::int64_t nextID_ = 0;
  std::map<std::int64_t, ReplySlot> pending_;
  std::optional<platform::Error> readErr_;

  platform::Flag done_;
  platform::Flag stderrDone_;  // the copier has met the end of the error output
  std::atomic<bool> closeOnce_{false};
  platform::Clock::time_point startedAt_;
  std::atomic<bool> stopping_{false};

  std::jthread stderrTask_;
  std::jthread readTask_;
};

// How much of the server's error output is kept.
inline constexpr std::size_t kMaxStderrTail = 64 * 1024;

}  // namespace kavor::lsp
