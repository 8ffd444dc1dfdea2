// The WebSocket side of /ws, over Boost.Beast. A connection arrives from the
// HTTP transport (Response::takeover) and moves to the hub's own I/O
// thread, so its life ends with the hub and never with the HTTP server.
#include "ws/serve.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <thread>
#include <unistd.h>

#include "platform/log.h"
#include "platform/unicode.h"
#include "server/http/connection.h"

namespace kavor::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct Hub::Connections {
  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;

  Connections() {
    work.emplace(ioc.get_executor());
    thread = std::thread([this] {
      for (;;) {
        try {
          ioc.run();
          return;
        } catch (const std::exception& e) {
          platform::logf("dropped a websocket connection: %s", e.what());
        }
      }
    });
  }
  // Stops the I/O; the pending operations, and with them every session and
  // its socket, go when the context does.
  ~Connections() {
    work.reset();
    ioc.stop();
    if (thread.joinable()) thread.join();
  }
};

std::shared_ptr<Hub::Connections> Hub::connections() {
  std::lock_guard lock(connectionsMu_);
  if (!connections_) connections_ = std::make_shared<Connections>();
  return connections_;
}

namespace {

// A socket that first gives back the bytes the HTTP transport had already
// read past the upgrade request.
class PrefixedSocket {
 public:
  using executor_type = tcp::socket::executor_type;

  PrefixedSocket(tcp::socket socket, std::string prefix) : socket_(std::move(socket)), prefix_(std::move(prefix)) {}

  executor_type get_executor() { return socket_.get_executor(); }
  tcp::socket& socket() { return socket_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          if (used_ < prefix_.size()) {
            std::size_t n = asio::buffer_copy(b, asio::buffer(prefix_) + used_);
            used_ += n;
            asio::post(socket_.get_executor(), beast::bind_front_handler(std::move(handler), error_code{}, n));
            return;
          }
          socket_.async_read_some(b, std::move(handler));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  tcp::socket socket_;
  std::string prefix_;
  std::size_t used_ = 0;
};

// The closing handshake's end of the TCP connection, as for a plain socket.
[[maybe_unused]] void teardown(beast::role_type role, PrefixedSocket& s, error_code& ec) {
  websocket::teardown(role, s.socket(), ec);
}
[[maybe_unused]] void beast_close_socket(PrefixedSocket& s) {
  error_code ignored;
  s.socket().close(ignored);
}
template <class Handler>
void async_teardown(beast::role_type role, PrefixedSocket& s, Handler&& handler) {
  websocket::async_teardown(role, s.socket(), std::forward<Handler>(handler));
}

// Beast's own timers: only the handshake is bounded by one, and only the
// handshake's write, so `handshake` is the write deadline until it is done.
websocket::stream_base::timeout beastTimeouts(std::chrono::steady_clock::duration handshake) {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = handshake;
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  return t;
}

using Request = boost::beast::http::request<boost::beast::http::string_body>;

class Session : public std::enable_shared_from_this<Session> {
 public:
  // `place`: the connection's place under the HTTP server's connection
  // caps, held until the socket closes.
  Session(tcp::socket socket, std::string prefix, Request request, Hub& hub, std::shared_ptr<void> place)
      : ws_(std::move(socket), std::move(prefix)),
        request_(std::move(request)),
        place_(std::move(place)),
        hub_(hub),
        settings_(hub.settings()),
        readTimer_(ws_.get_executor()),
        writeTimer_(ws_.get_executor()),
        pingTimer_(ws_.get_executor()),
        holdTimer_(ws_.get_executor()) {}

  PrefixedSocket::executor_type executor() { return ws_.get_executor(); }

  void start() {
    ws_.set_option(beastTimeouts(settings_.writeDeadline));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(beast::http::field::server, "kavor"); }));
    ws_.read_message_max(settings_.maxMessage);
    ws_.async_accept(request_, [self = shared_from_this()](error_code ec) { self->onAccept(ec); });
  }

 private:
  void onAccept(error_code ec) {
    if (ec) {
      platform::logf("websocket upgrade failed: %v", ec.message());
      closeSocket();
      return;
    }
    // The deadlines below are ours: Beast's idle timer would be renewed by
    // any data, not only by a pong.
    ws_.set_option(beastTimeouts(websocket::stream_base::none()));
    ws_.text(true);
    client_ = std::make_shared<Client>(settings_.queueSize);
    std::weak_ptr<Session> weak = shared_from_this();
    client_->setWaker([weak, ex = ws_.get_executor()] {
      asio::post(ex, [weak] {
        if (auto self = weak.lock()) self->pump();
      });
    });
    hub_.registerClient(client_);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) armRead();
    });
    armRead();
    armPing();
    read();
    pump();
  }

  // Read task: every message goes to the hub unchanged, a binary one as text
  // only when it is valid UTF-8 (a browser fails a text frame that is not,
  // and would lose the connection for one client's bytes).
  void read() {
    ws_.async_read(in_, [self = shared_from_this()](error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(error_code ec) {
    if (ec) {
      hub_.unregisterClient(client_);
      closeSocket();
      return;
    }
    std::string message = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    if (ws_.got_text() || platform::isValidUTF8(message)) hub_.BroadcastJSON(std::move(message));
    read();
  }

  void armRead() {
    if (closed_) return;
    readTimer_.expires_after(settings_.readDeadline);
    readTimer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->closeSocket();  // no pong in time
    });
  }

  void armPing() {
    if (closed_) return;
    pingTimer_.expires_after(settings_.pingPeriod);
    pingTimer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec) return;
      self->pingDue_ = true;
      self->pump();
      self->armPing();
    });
  }

  void armWrite() {
    writeTimer_.expires_after(settings_.writeDeadline);
    writeTimer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->closeSocket();  // the write did not finish in time
    });
  }

  bool held() const { return settings_.holdWrites && settings_.holdWrites(std::string_view(request_.target())); }

  // Write task: one write at a time, a ping when one is due, else the next
  // queued message; a closed queue gets a close frame and ends the task.
  void pump() {
    if (writing_ || closed_ || !client_) return;
    if (held()) {
      holdTimer_.expires_after(std::chrono::milliseconds(5));
      holdTimer_.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec) self->pump();
      });
      return;
    }
    auto self = shared_from_this();
    if (pingDue_) {
      pingDue_ = false;
      writing_ = true;
      armWrite();
      ws_.async_ping({}, [self](error_code ec) { self->onWritten(ec); });
      return;
    }
    Frame message;
    switch (client_->take(message)) {
      case Client::Taken::message:
        writing_ = true;
        armWrite();
        ws_.async_write(asio::buffer(*message),
                        [self, message](error_code ec, std::size_t) { self->onWritten(ec); });
        return;
      case Client::Taken::closed:
        writing_ = true;
        armWrite();
        ws_.async_close(websocket::close_reason{}, [self](error_code) {
          self->writing_ = false;
          self->closeSocket();
        });
        return;
      case Client::Taken::empty:
        return;
    }
  }

  void onWritten(error_code ec) {
    writing_ = false;
    writeTimer_.cancel();
    if (ec) {
      closeSocket();
      return;
    }
    pump();
  }

  void closeSocket() {
    if (closed_) return;
    closed_ = true;
    readTimer_.cancel();
    writeTimer_.cancel();
    pingTimer_.cancel();
    holdTimer_.cancel();
    error_code ignored;
    ws_.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().socket().close(ignored);
    place_.reset();
  }

  websocket::stream<PrefixedSocket> ws_;
  Request request_;
  std::shared_ptr<void> place_;
  Hub& hub_;
  const HubSettings& settings_;
  asio::steady_timer readTimer_;
  asio::steady_timer writeTimer_;
  asio::steady_timer pingTimer_;
  asio::steady_timer holdTimer_;
  beast::flat_buffer in_;
  std::shared_ptr<Client> client_;
  bool writing_ = false;
  bool pingDue_ = false;
  bool closed_ = false;
};

void adopt(server::Connection&& conn, Hub& hub) {
  error_code ec;
  tcp::endpoint local = conn.socket.local_endpoint(ec);
  if (ec) {
    platform::logf("websocket upgrade failed: %v", ec.message());
    return;
  }
  auto fd = conn.socket.release(ec);
  if (ec) {
    platform::logf("websocket upgrade failed: %v", ec.message());
    return;
  }
  auto connections = hub.connections();
  tcp::socket socket(asio::make_strand(connections->ioc));
  socket.assign(local.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    platform::logf("websocket upgrade failed: %v", ec.message());
    return;
  }
  std::string prefix = beast::buffers_to_string(conn.buffer.data());
  auto session = std::make_shared<Session>(std::move(socket), std::move(prefix), std::move(conn.request), hub,
                                           std::move(conn.place));
  asio::dispatch(session->executor(), [session] { session->start(); });
}

}  // namespace

server::Handler ServeWS(std::vector<std::string> origins, std::shared_ptr<Hub> hub) {
  return [origins = std::move(origins), hub = std::move(hub)](server::Request& req, server::Response& res) {
    auto origin = req.headers.get("Origin");
    if (origin && !origin->empty() && std::find(origins.begin(), origins.end(), *origin) == origins.end()) {
      platform::logf("websocket upgrade failed: %v", "request origin not allowed by the origin set");
      res.status = 403;
      res.headers.set("Content-Type", "text/plain; charset=utf-8");
      res.body = "Forbidden\n";
      return;
    }
    res.takeover = [hub](server::Connection&& conn) { adopt(std::move(conn), *hub); };
  };
}

}  // namespace kavor::ws
