#include "support/https_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace kavor::test {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test HTTPS server: ") + what);
}

// Writes a fresh P-256 key and a certificate for 127.0.0.1 signed by it.
void makeCertificate(const std::string& keyPath, const std::string& certPath) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key generation");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  check(cert != nullptr, "certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_subject_key_identifier, "hash"},
                            std::pair{NID_subject_alt_name, "IP:127.0.0.1"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  FILE* k = std::fopen(keyPath.c_str(), "w");
  check(k != nullptr, "key file");
  bool wroteKey = PEM_write_PrivateKey(k, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(k);
  check(wroteKey, "key file");
  FILE* c = std::fopen(certPath.c_str(), "w");
  check(c != nullptr, "certificate file");
  bool wroteCert = PEM_write_X509(c, cert.get()) == 1;
  std::fclose(c);
  check(wroteCert, "certificate file");
}

}  // namespace

struct HttpsTestServer::State {
  Handler handler;
  TempDir dir;
  std::string certPath;
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  unsigned short port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptThread;
  std::mutex mu;
  std::vector<std::thread> connections;
  std::set<int> openSockets;

  void serve(tcp::socket socket) {
    const int fd = socket.native_handle();
    boost::beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (!ec) {
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(stream, buffer, request, ec);
      if (!ec) {
        Reply reply = handler(std::string(request.target()));
        if (reply.stall) {
          // Blocks until the client hangs up or the server shuts the socket.
          char byte;
          stream.next_layer().read_some(asio::buffer(&byte, 1), ec);
        } else {
          http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
          response.set(http::field::content_type, "application/json");
          if (!reply.location.empty()) response.set(http::field::location, reply.location);
          response.body() = reply.body;
          response.prepare_payload();
          response.keep_alive(false);
          http::write(stream, response, ec);
          stream.shutdown(ec);
        }
      }
    }
    std::lock_guard lock(mu);
    openSockets.erase(fd);
  }

  void acceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (stopping) return;
      if (ec) continue;
      std::lock_guard lock(mu);
      // Known before its thread runs, so stopping can always wake it.
      openSockets.insert(socket.native_handle());
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }
};

HttpsTestServer::HttpsTestServer(Handler handler) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.handler = std::move(handler);
  const std::string keyPath = s.dir.join("key.pem");
  s.certPath = s.dir.join("cert.pem");
  makeCertificate(keyPath, s.certPath);
  s.tls.use_certificate_chain_file(s.certPath);
  s.tls.use_private_key_file(keyPath, ssl::context::pem);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  s.acceptor.open(endpoint.protocol());
  s.acceptor.bind(endpoint);
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  s.acceptThread = std::thread([&s] { s.acceptLoop(); });
}

HttpsTestServer::~HttpsTestServer() {
  State& s = *state_;
  s.stopping = true;
  // A connection of our own wakes the blocking accept.
  {
    boost::system::error_code ec;
    tcp::socket wake(s.io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), s.port), ec);
    s.acceptThread.join();
  }
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(s.mu);
    for (int fd : s.openSockets) ::shutdown(fd, SHUT_RDWR);
    connections.swap(s.connections);
  }
  for (std::thread& t : connections) t.join();
}

unsigned short HttpsTestServer::port() const { return state_->port; }

std::string HttpsTestServer::url(const std::string& target) const {
  return "https://127.0.0.1:" + std::to_string(state_->port) + target;
}

const std::string& HttpsTestServer::caFile() const { return state_->certPath; }

}  // namespace kavor::test
