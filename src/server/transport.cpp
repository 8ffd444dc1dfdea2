// The only translation unit that includes Boost.Asio and Boost.Beast for
// HTTP. Everything above it sees the plain structs of http.h.
#include "server/transport.h"

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/duration.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/task_pool.h"
#include "server/bind.h"
#include "server/http/connection.h"

namespace kavor::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kPipelineLimit = 1 << 20;
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kTooManyConnections =
    R"({"message":"too many connections from this address; try again shortly","status":"too_many_connections"})";
constexpr std::string_view kTooManyConnectionsInAll =
    R"({"message":"too many connections to the engine; try again shortly","status":"too_many_connections"})";
// Connections past a cap that are still read, so that health can answer
// whoever holds the caps, and how long each may take over its header.
constexpr std::size_t kInlineReserve = 16;
constexpr auto kReserveHeaderTimeout = std::chrono::seconds(1);
// Descriptors the connections never take: files, pipes of the language
// server, the reserve above, the WebSockets' own.
constexpr std::size_t kDescriptorReserve = 256;

bool isBodyMethod(std::string_view method) { return method == "PUT" || method == "POST" || method == "PATCH"; }

// The answer to a handler that failed with an exception.
void internalError(Response& res) {
  res = Response{};
  res.status = 500;
  res.headers.set("Content-Type", "text/plain; charset=utf-8");
  res.body = "internal server error\n";
}

// Splits "host:port" and checks the port.
platform::Result<std::pair<std::string, unsigned short>> parseAddress(const std::string& address) {
  auto split = splitHostPort(address);
  if (!split) return platform::fail("listen tcp " + address + ": missing port in address");
  std::string_view portText = split->second;
  long long port = -1;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) {
    return platform::fail("listen tcp: address " + address + ": invalid port");
  }
  return std::make_pair(std::string(split->first), static_cast<unsigned short>(port));
}

// Open connections per client address and in all. Shared with the
// sessions and the WebSockets they become, which give their place back when
// they go, possibly while the server's own members are already torn down.
struct ClientTable {
  enum class Refusal { none, perAddress, total };

  std::mutex mu;
  std::unordered_map<std::string, std::size_t> open;
  std::size_t total = 0;
  std::size_t reserved = 0;  // refused connections read for an inline answer
  std::size_t cap = 1;       // per address; set by listen
  std::size_t totalCap = 1;  // set by listen

  Refusal admit(const std::string& who) {
    std::lock_guard lock(mu);
    if (total >= totalCap) return Refusal::total;
    std::size_t& n = open[who];
    if (n >= cap) return Refusal::perAddress;
    ++n;
    ++total;
    return Refusal::none;
  }

  void release(const std::string& who) {
    std::lock_guard lock(mu);
    auto it = open.find(who);
    if (it != open.end() && --it->second == 0) open.erase(it);
    --total;
  }

  bool reserve() {
    std::lock_guard lock(mu);
    if (reserved >= kInlineReserve) return false;
    ++reserved;
    return true;
  }

  void unreserve() {
    std::lock_guard lock(mu);
    --reserved;
  }
};

// One place in the table, given back when its last holder (the session, or
// the protocol that took its connection over) goes.
class ClientPlace {
 public:
  ClientPlace(std::shared_ptr<ClientTable> table, std::string who, bool reserve)
      : table_(std::move(table)), who_(std::move(who)), reserve_(reserve) {}
  ~ClientPlace() {
    if (reserve_) {
      table_->unreserve();
    } else {
      table_->release(who_);
    }
  }
  ClientPlace(const ClientPlace&) = delete;
  ClientPlace& operator=(const ClientPlace&) = delete;

 private:
  std::shared_ptr<ClientTable> table_;
  std::string who_;
  bool reserve_;
};

}  // namespace

struct HttpServer::Impl {
  // Declared first so that it is destroyed last: sockets and timers of
  // pending handlers go with it.
  asio::io_context ioc;
  TransportSettings settings;
  Handler root;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> acceptRetry;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> ioThreads;
  platform::TaskPool pool;
  int boundPort = 0;

  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  bool torndown = false;

  // Contexts of requests in flight, so that stopping the server ends them.
  std::mutex liveMu;
  std::vector<std::pair<platform::Context, platform::CancelFunc>> live;

  std::shared_ptr<ClientTable> clients = std::make_shared<ClientTable>();

  // A client that reuses a connection after the server has dropped it as
  // idle loses the request it sends (most clients retry nothing but
  // reads): told how long an idle connection is kept, they drop it first.
  // The value of the Keep-Alive header of every kept-alive answer.
  const std::string keepAlive = platform::format(
      "timeout=%d",
      static_cast<std::int64_t>(std::chrono::floor<std::chrono::seconds>(settings.readHeaderTimeout).count()));

  Impl(TransportSettings s, Handler h) : settings(std::move(s)), root(std::move(h)), pool(settings.maxWorkers) {}

  void track(const platform::Context& ctx, const platform::CancelFunc& cancel) {
    std::lock_guard lock(liveMu);
    std::erase_if(live, [](const auto& entry) { return entry.first.done(); });
    live.emplace_back(ctx, cancel);
  }

  void cancelAll() {
    std::vector<std::pair<platform::Context, platform::CancelFunc>> running;
    {
      std::lock_guard lock(liveMu);
      running.swap(live);
    }
    for (auto& entry : running) entry.second();
  }

  void accept();
  void teardown();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  // `place`: this connection's place under the caps (none for a refused
  // connection that is not read); `refusal`: the cap that refuses it.
  Session(tcp::socket socket, HttpServer::Impl& srv, std::shared_ptr<ClientPlace> place,
          ClientTable::Refusal refusal = ClientTable::Refusal::none)
      : strand_(socket.get_executor()),
        sock_(std::move(socket)),
        timer_(strand_),
        waitTimer_(strand_),
        srv_(srv),
        place_(std::move(place)),
        refusal_(refusal) {}

  ~Session() { cancel_(); }

  // Serves requests; a refused connection only its first one, and that
  // only when it is answered inline, else it is refused.
  void start() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->readHeader(); });
  }

  // A connection past a cap, at once: told to come back, then closed.
  void refuse() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->answerRefused(); });
  }

 private:
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(srv_.settings.headerLimit));
    // No cap while the header is read: the guards' admission decides on the
    // declared length, and an admitted body is read under its cap before a
    // worker sees the request.
    parser_->body_limit(boost::none);
    hasBody_ = bodyRead_ = bodyFailed_ = expectContinue_ = continueSent_ = false;
    waitingHeader_ = true;
    timer_.expires_after(refusal_ == ClientTable::Refusal::none
                             ? srv_.settings.readHeaderTimeout
                             : std::min<std::chrono::nanoseconds>(srv_.settings.readHeaderTimeout,
                                                                  kReserveHeaderTimeout));
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || !self->waitingHeader_) return;
      error_code ignored;
      self->sock_.close(ignored);
    });
    http::async_read_header(sock_, buf_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
      self->onHeader(ec);
    });
  }

  void onHeader(error_code ec) {
    waitingHeader_ = false;
    timer_.cancel();
    if (ec) {
      if (ec == http::error::header_limit) {
        answerAndClose(431, "431 Request Header Fields Too Large");
      } else if (ec.category() == beast::http::make_error_code(http::error::bad_method).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
        answerAndClose(400, "400 Bad Request");
      } else {
        closeNow();
      }
      return;
    }
    auto& msg = parser_->get();
    auto req = std::make_shared<Request>();
    req->method = std::string(msg.method_string());
    req->target = std::string(msg.target());
    auto parsed = boost::urls::parse_uri_reference(req->target);
    if (!parsed || req->target.empty()) {
      answerAndClose(400, "400 Bad Request");
      return;
    }
    req->path = parsed->path();
    if (req->path.empty()) req->path = "/";
    if (parsed->has_query()) req->query = parseQuery(parsed->encoded_query());
    for (const auto& field : msg) req->headers.add(std::string(field.name_string()), std::string(field.value()));
    if (auto len = parser_->content_length()) req->contentLength = *len;
    req->chunked = parser_->chunked();
    hasBody_ = req->hasBody();
    keepAlive_ = msg.keep_alive();
    ctxMethodHead_ = req->method == "HEAD";
    if (auto expect = req->headers.get("Expect")) expectContinue_ = equalFoldASCII(*expect, "100-continue");
    auto [ctx, cancel] = platform::withCancel(platform::background());
    req->context = ctx;
    cancel_ = cancel;
    srv_.track(ctx, cancel);

    std::weak_ptr<Session> weak = shared_from_this();
    req->watchClose = [weak] {
      if (auto self = weak.lock()) {
        asio::dispatch(self->strand_, [self] { self->startWatch(); });
      }
    };
    const bool inlineAnswer = srv_.settings.answerInline && srv_.settings.answerInline(*req);
    if (refusal_ != ClientTable::Refusal::none) {
      if (!inlineAnswer) {
        answerRefused();
        return;
      }
      keepAlive_ = false;
    }
    if (inlineAnswer) {
      answerHere(req);
      return;
    }
    if (hasBody_ && isBodyMethod(req->method)) {
      BodyAdmission admission = srv_.settings.admitBody ? srv_.settings.admitBody(*req) : BodyAdmission{};
      if (admission.read) {
        readBodyFirst(req, admission.cap);
        return;
      }
      // The guards answer this request without its body.
      req->readBody = [](std::optional<std::uint64_t>) -> platform::Result<std::string> {
        return platform::fail("read request body: the body was not admitted");
      };
    }
    runOnPool(req);
  }

  // The handler chain, with a failure turned into a 500.
  void runRoot(Request& req, Response& res) {
    try {
      srv_.root(req, res);
    } catch (...) {
      internalError(res);
    }
  }

  // On a worker: the chain, then the answer or the wait it hands back.
  void runOnPool(std::shared_ptr<Request> req) {
    srv_.pool.submit([self = shared_from_this(), req] {
      auto res = std::make_shared<Response>();
      self->runRoot(*req, *res);
      asio::dispatch(self->strand_, [self, req, res] { self->answer(req, res); });
    });
  }

  // On the strand, for the requests that never wait behind the workers.
  void answerHere(std::shared_ptr<Request> req) {
    auto res = std::make_shared<Response>();
    runRoot(*req, *res);
    answer(req, res);
  }

  void answer(std::shared_ptr<Request> req, std::shared_ptr<Response> res) {
    if (res->waiting) {
      waitNext(std::move(req), std::move(res));
      return;
    }
    write(std::move(res));
  }

  // A handler's wait: no worker is held between its steps.
  void waitNext(std::shared_ptr<Request> req, std::shared_ptr<Response> res) {
    waitTimer_.expires_after(res->waiting->interval);
    waitTimer_.async_wait([self = shared_from_this(), req, res](error_code ec) {
      if (ec) return;  // the session is closing
      self->srv_.pool.submit([self, req, res] { self->waitStep(req, res); });
    });
  }

  // On a worker: one step of the wait, unless the client has gone.
  void waitStep(std::shared_ptr<Request> req, std::shared_ptr<Response> res) {
    std::shared_ptr<Waiting> waiting = res->waiting;
    const bool gone = req->context.done();
    bool over = gone;
    if (!gone) {
      try {
        over = waiting->step(*res);
      } catch (...) {
        internalError(*res);
        over = true;
      }
    }
    if (!over) {
      asio::dispatch(strand_, [self = shared_from_this(), req, res] { self->waitNext(req, res); });
      return;
    }
    res->waiting.reset();
    for (auto& touch : waiting->finish) {
      try {
        touch(*res);
      } catch (...) {
        internalError(*res);
      }
    }
    asio::dispatch(strand_, [self = shared_from_this(), res, gone] {
      if (gone) {
        self->closeNow();
      } else {
        self->write(res);
      }
    });
  }

  // Reads an admitted body on this strand before a worker sees the request:
  // a stalled client costs a socket, never a worker.
  void readBodyFirst(std::shared_ptr<Request> req, std::optional<std::uint64_t> cap) {
    bodyDeadline_ = std::chrono::steady_clock::now() + srv_.settings.readBodyDeadline;
    if (cap) {
      parser_->body_limit(*cap);
    } else {
      parser_->body_limit(boost::none);
    }
    // The client waits for our go-ahead; the guards will let it through.
    if (expectContinue_ && !continueSent_ && !parser_->is_done()) {
      continueSent_ = true;
      asio::async_write(sock_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this(), req](error_code ec, std::size_t) {
                          if (ec) {
                            self->cancel_();
                            self->closeNow();
                            return;
                          }
                          self->readBodySome(req);
                        });
      return;
    }
    readBodySome(req);
  }

  void readBodySome(std::shared_ptr<Request> req) {
    if (parser_->is_done()) {
      bodyOver(req, std::move(parser_->get().body()));
      return;
    }
    // The timeout runs from one received piece to the next, within the
    // deadline of the whole body.
    const auto now = std::chrono::steady_clock::now();
    if (now >= bodyDeadline_) {
      bodyTooSlow();
      return;
    }
    const std::uint64_t tick = ++bodyTick_;
    const bool deadlineFirst = bodyDeadline_ <= now + srv_.settings.readBodyTimeout;
    timer_.expires_at(deadlineFirst ? bodyDeadline_ : now + srv_.settings.readBodyTimeout);
    timer_.async_wait([self = shared_from_this(), tick, deadlineFirst](error_code ec) {
      if (ec || tick != self->bodyTick_) return;
      error_code ignored;
      if (deadlineFirst) {
        // Ends the read; onBodySome answers.
        self->bodyOverdue_ = true;
        self->sock_.cancel(ignored);
        return;
      }
      self->sock_.close(ignored);
    });
    http::async_read_some(sock_, buf_, *parser_, [self = shared_from_this(), req](error_code ec, std::size_t) {
      self->onBodySome(req, ec);
    });
  }

  void onBodySome(std::shared_ptr<Request> req, error_code ec) {
    if (bodyOverdue_) {
      bodyTooSlow();
      return;
    }
    if (!ec) {
      readBodySome(req);
      return;
    }
    ++bodyTick_;
    timer_.cancel();
    bodyRead_ = true;
    bodyFailed_ = true;
    if (ec == http::error::body_limit) {
      bodyOver(req, platform::fail(errBodyTooLarge()));
      return;
    }
    if (ec.category() == beast::http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      bodyOver(req, platform::fail("read request body: " + ec.message()));
      return;
    }
    // The client went away, or stalled past the timeout: nobody to answer.
    cancel_();
    closeNow();
  }

  // The body did not arrive within its deadline: nobody sees the request,
  // the client hears why.
  void bodyTooSlow() {
    ++bodyTick_;
    timer_.cancel();
    bodyRead_ = true;
    bodyFailed_ = true;
    cancel_();
    const std::string limit = platform::durationText(srv_.settings.readBodyDeadline);
    answerAndClose(408,
                   platform::format(R"({"limit":"%s","message":"the request body did not arrive within %s",)"
                                    R"("status":"body_too_slow"})",
                                    limit, limit),
                   "application/json");
  }

  void bodyOver(std::shared_ptr<Request> req, platform::Result<std::string> body) {
    ++bodyTick_;
    timer_.cancel();
    bodyRead_ = true;
    auto read = std::make_shared<platform::Result<std::string>>(std::move(body));
    req->readBody = [read](std::optional<std::uint64_t>) { return std::move(*read); };
    runOnPool(req);
  }

  // Watches the connection while the handler runs, so that a client that
  // goes away cancels the request. Bytes of a pipelined next request are
  // kept; bytes of an unread body are dropped (the connection closes after
  // the answer).
  void startWatch() {
    if (watching_ || closing_) return;
    watching_ = true;
    discard_ = hasBody_ && !bodyRead_;
    watch();
  }

  void watch() {
    if (!discard_ && !closing_ && buf_.size() >= kPipelineLimit) {
      watching_ = false;
      return;
    }
    auto handler = [self = shared_from_this()](error_code ec, std::size_t n) { self->onWatch(ec, n); };
    if (discard_ || closing_) {
      sock_.async_read_some(asio::buffer(scratch_), handler);
    } else {
      sock_.async_read_some(buf_.prepare(4096), handler);
    }
  }

  void onWatch(error_code ec, std::size_t n) {
    if (!ec && !discard_ && !closing_) buf_.commit(n);
    if (afterWatch_) {
      watching_ = false;
      auto next = std::move(afterWatch_);
      afterWatch_ = nullptr;
      next();
      return;
    }
    if (!ec) {
      watch();
      return;
    }
    watching_ = false;
    // The client went away.
    cancel_();
    if (closing_) closeNow();
  }

  void write(std::shared_ptr<Response> res) {
    if (res->takeover) {
      handOver(std::move(res->takeover));
      return;
    }
    bool close = res->closeAfter || !keepAlive_ || bodyFailed_ || (hasBody_ && !bodyRead_);
    auto out = std::make_shared<http::response<http::string_body>>();
    out->version(11);
    out->result(static_cast<unsigned>(res->status));
    for (const Header& h : res->headers.all()) {
      if (equalFoldASCII(h.name, "Content-Length") || equalFoldASCII(h.name, "Connection")) continue;
      out->insert(h.name, h.value);
    }
    // No answer may be sniffed into a page: a refusal that echoes request
    // text would otherwise be one.
    out->set("X-Content-Type-Options", "nosniff");
    bool noBody = res->status < 200 || res->status == 204 || res->status == 304;
    if (!noBody) {
      out->content_length(res->body.size());
      if (ctxMethodHead_) res->body.clear();
      out->body() = std::move(res->body);
    }
    out->keep_alive(!close);
    if (!close) out->set(http::field::keep_alive, srv_.keepAlive);
    http::async_write(sock_, *out, [self = shared_from_this(), out, close](error_code ec, std::size_t) {
      // The request is over once its answer is out.
      self->cancel_();
      self->cancel_ = platform::CancelFunc();
      if (ec) {
        self->closeNow();
        return;
      }
      if (close) {
        self->lingerClose();
        return;
      }
      self->next();
    });
  }

  // Gives the connection away once the watch read (if any) has stopped.
  void handOver(std::function<void(Connection&&)> takeover) {
    if (watching_) {
      // The continuation is stored in the session itself, so it must not own
      // the session: that cycle would outlive a shutdown that drops the
      // pending read. It only ever runs from onWatch, whose handler holds
      // the session alive.
      afterWatch_ = [this, takeover = std::move(takeover)]() mutable { handOver(std::move(takeover)); };
      error_code ignored;
      sock_.cancel(ignored);
      return;
    }
    cancel_ = platform::CancelFunc();
    closing_ = true;  // this session no longer owns the socket
    takeover(Connection{std::move(sock_), std::move(buf_), parser_->release(), place_});
  }

  // The next request on a kept-alive connection, once the watch read (if
  // any) has stopped.
  void next() {
    if (watching_) {
      afterWatch_ = [this] { readHeader(); };  // not owning: see handOver
      error_code ignored;
      sock_.cancel(ignored);
      return;
    }
    readHeader();
  }

  // Stop sending, let the client read the answer, drop what it still sends
  // for a short while, then close.
  void lingerClose() {
    closing_ = true;
    // A refused connection has had its answer: its place in the reserve
    // goes to the next one.
    if (refusal_ != ClientTable::Refusal::none) place_.reset();
    error_code ignored;
    sock_.shutdown(tcp::socket::shutdown_send, ignored);
    timer_.expires_after(kLingerTime);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->closeNow();
    });
    if (!watching_) {
      watching_ = true;
      watch();
    }
  }

  void closeNow() {
    error_code ignored;
    timer_.cancel();
    sock_.shutdown(tcp::socket::shutdown_both, ignored);
    sock_.close(ignored);
  }

  void answerRefused() {
    answerAndClose(503,
                   std::string(refusal_ == ClientTable::Refusal::total ? kTooManyConnectionsInAll
                                                                       : kTooManyConnections),
                   "application/json", "1");
  }

  void answerAndClose(unsigned status, std::string text, std::string_view contentType = "text/plain; charset=utf-8",
                      std::string_view retryAfter = {}) {
    auto out = std::make_shared<http::response<http::string_body>>();
    out->version(11);
    out->result(status);
    out->set(http::field::content_type, contentType);
    out->set("X-Content-Type-Options", "nosniff");
    if (!retryAfter.empty()) out->set(http::field::retry_after, retryAfter);
    out->body() = std::move(text);
    out->content_length(out->body().size());
    out->keep_alive(false);
    http::async_write(sock_, *out, [self = shared_from_this(), out](error_code, std::size_t) { self->lingerClose(); });
  }

  // The connection's strand: every member below is touched only on it.
  asio::any_io_executor strand_;
  tcp::socket sock_;
  asio::steady_timer timer_;
  asio::steady_timer waitTimer_;
  HttpServer::Impl& srv_;
  std::shared_ptr<ClientPlace> place_;
  ClientTable::Refusal refusal_;
  std::uint64_t bodyTick_ = 0;
  std::chrono::steady_clock::time_point bodyDeadline_{};
  bool bodyOverdue_ = false;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::array<char, 4096> scratch_{};
  platform::CancelFunc cancel_;
  std::function<void()> afterWatch_;
  bool waitingHeader_ = false;
  bool hasBody_ = false;
  bool bodyRead_ = false;
  bool bodyFailed_ = false;
  bool expectContinue_ = false;
  bool continueSent_ = false;
  bool keepAlive_ = true;
  bool watching_ = false;
  bool discard_ = false;
  bool closing_ = false;
  bool ctxMethodHead_ = false;
};

}  // namespace

void HttpServer::Impl::accept() {
  acceptor->async_accept(asio::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
    if (!acceptor->is_open()) return;
    if (!ec) {
      error_code unknown;
      tcp::endpoint remote = socket.remote_endpoint(unknown);
      std::string who = unknown ? std::string() : remote.address().to_string();
      const ClientTable::Refusal refusal = clients->admit(who);
      if (refusal == ClientTable::Refusal::none) {
        std::make_shared<Session>(std::move(socket), *this, std::make_shared<ClientPlace>(clients, who, false))
            ->start();
      } else if (clients->reserve()) {
        std::make_shared<Session>(std::move(socket), *this, std::make_shared<ClientPlace>(clients, who, true),
                                  refusal)
            ->start();
      } else {
        std::make_shared<Session>(std::move(socket), *this, nullptr, refusal)->refuse();
      }
      accept();
      return;
    }
    // Out of descriptors or similar: try again shortly instead of spinning.
    acceptRetry->expires_after(std::chrono::milliseconds(50));
    acceptRetry->async_wait([this](error_code) {
      if (acceptor->is_open()) accept();
    });
  });
}

void HttpServer::Impl::teardown() {
  {
    std::lock_guard lock(mu);
    if (torndown) return;
    torndown = true;
    stopped = true;
  }
  cv.notify_all();
  if (acceptor) {
    asio::dispatch(acceptor->get_executor(), [this] {
      error_code ignored;
      acceptor->close(ignored);
      acceptRetry->cancel();
    });
  }
  cancelAll();
  // Let running requests finish (their I/O still runs), then stop the I/O.
  pool.shutdown();
  work.reset();
  ioc.stop();
  for (auto& t : ioThreads) {
    if (t.joinable()) t.join();
  }
}

HttpServer::HttpServer(TransportSettings settings, Handler root)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(root))) {}

HttpServer::~HttpServer() { impl_->teardown(); }

namespace {

// Resolves `address` and opens a listening socket there with the server's
// options, on `executor`.
platform::Result<tcp::acceptor> openAcceptor(asio::io_context& ioc, const asio::any_io_executor& executor,
                                             const std::string& address) {
  auto addr = parseAddress(address);
  if (!addr) return std::unexpected(addr.error());
  error_code ec;
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(addr->first, std::to_string(addr->second), tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    return platform::fail("listen tcp " + address + ": lookup " + addr->first + ": " +
                          (ec ? ec.message() : std::string("no such host")));
  }
  tcp::endpoint endpoint = results.begin()->endpoint();
  for (const auto& r : results) {
    if (r.endpoint().address().is_v4()) {
      endpoint = r.endpoint();
      break;
    }
  }
  tcp::acceptor acceptor(executor);
  auto failed = [&](const char* what) {
    return platform::fail("listen tcp " + address + ": " + what + ": " + ec.message());
  };
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return failed("socket");
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return failed("setsockopt");
  acceptor.bind(endpoint, ec);
  if (ec) return failed("bind");
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen");
  return acceptor;
}

}  // namespace

platform::Status probeListen(const std::string& address) {
  asio::io_context ioc;
  auto acceptor = openAcceptor(ioc, ioc.get_executor(), address);
  if (!acceptor) return std::unexpected(acceptor.error());
  error_code ignored;
  acceptor->close(ignored);
  return {};
}

platform::Status HttpServer::listen() {
  // The acceptor and its retry timer share a strand, so closing it from
  // shutdown never races an accept completion.
  auto strand = asio::make_strand(impl_->ioc);
  auto opened = openAcceptor(impl_->ioc, strand, impl_->settings.address);
  if (!opened) return std::unexpected(opened.error());
  tcp::acceptor acceptor = std::move(*opened);
  impl_->boundPort = acceptor.local_endpoint().port();
  // Half the descriptors at most go to one client's connections, and never
  // the engine's reserve to all of them.
  const std::size_t descriptors = platform::openFileLimit();
  impl_->clients->totalCap = std::max<std::size_t>(
      1, std::min(impl_->settings.maxConnections, descriptors > 2 * kDescriptorReserve
                                                      ? descriptors - kDescriptorReserve
                                                      : descriptors / 2));
  impl_->clients->cap = std::max<std::size_t>(
      1, std::min({impl_->settings.maxConnectionsPerClient, descriptors / 2, impl_->clients->totalCap}));
  impl_->acceptor.emplace(std::move(acceptor));
  impl_->acceptRetry.emplace(strand);
  impl_->work.emplace(impl_->ioc.get_executor());
  impl_->accept();
  int threads = impl_->settings.ioThreads < 1 ? 1 : impl_->settings.ioThreads;
  for (int i = 0; i < threads; ++i) {
    impl_->ioThreads.emplace_back([this] {
      // A completion handler that throws loses only its own connection,
      // whose session goes with the handler; serving goes on.
      for (;;) {
        try {
          impl_->ioc.run();
          return;
        } catch (const std::exception& e) {
          platform::logf("dropped a connection: %s", e.what());
        }
      }
    });
  }
  return {};
}

int HttpServer::port() const { return impl_->boundPort; }

void HttpServer::wait() {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->stopped; });
}

void HttpServer::shutdown() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopped = true;
  }
  impl_->cv.notify_all();
}

}  // namespace kavor::server
