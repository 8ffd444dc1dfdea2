#pragma once
// A small HTTPS server on 127.0.0.1 for tests of the outbound fetcher. It
// makes a private key and a self-signed certificate for 127.0.0.1 when it
// starts; a client trusts it by taking caFile() as its certificate store.
// Each request is answered by the handler on its own thread.
//
//   HttpsTestServer server([](const std::string& target) {
//     return HttpsTestServer::Reply{200, "{}"};
//   });
//   fetchURL(server.url("/latest.json"), {.caFile = server.caFile()});
#include <functional>
#include <memory>
#include <string>

namespace kavor::test {

class HttpsTestServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string location;  // a Location header when not empty
    // Read the request, then never answer (until the client gives up or
    // the server stops).
    bool stall = false;
  };
  using Handler = std::function<Reply(const std::string& target)>;

  explicit HttpsTestServer(Handler handler);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  unsigned short port() const;
  // "https://127.0.0.1:<port>" + target.
  std::string url(const std::string& target) const;
  // The PEM certificate the server presents, to trust as a CA.
  const std::string& caFile() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kavor::test
