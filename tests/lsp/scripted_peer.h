#pragma once
// A scripted language-server peer on socket pairs, in the style of clangd's
// transcript tests: the client under test gets a Transport whose other end
// this peer holds. The peer logs every message it receives (raw header and
// body, in order), lets a handler answer on its own thread, and lets the
// test act at any moment: reply, publish, write raw bytes or error output,
// close its output. Tests synchronise on what the peer has received
// (waitFor), never on sleeps.
//
// Default mode (defaultHandler): answers the handshake and "shutdown",
// keeps the documents it is given, and after every open or change publishes
// one error per line holding "ERROR" (or [] when none does); "sysml/model"
// gets an error, "textDocument/documentSymbol" [].
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lsp/transport.h"
#include "platform/json.h"

namespace kavor::lsp::test {

using platform::Json;

struct Received {
  std::string header;  // the raw header block, CR LF included
  std::string body;
  Json message;  // the parsed body (null when it does not parse)
  std::string method;
  std::string uri;  // params.textDocument.uri when present
  Json id;          // null for notifications
};

class ScriptedPeer {
 public:
  // Runs on the peer's reading thread for every message.
  using Handler = std::function<void(ScriptedPeer&, const Received&)>;

  ScriptedPeer();
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // The client's end; call once, before start.
  std::unique_ptr<Transport> transport();
  // Starts reading; `handler` may be empty (log only).
  void start(Handler handler);

  // Actions (from any thread).
  void send(const Json& message);
  void sendBody(const std::string& body);
  void reply(const Json& id, const Json& result);
  void replyError(const Json& id, std::int64_t code, const std::string& message);
  void publish(const std::string& uri, const Json& diagnostics, std::optional<Json> version = std::nullopt);
  void writeRaw(const std::string& bytes);
  void writeStderr(const std::string& text);
  // Ends the error output and then the output: the client's read task sees
  // the end of its stream.
  void closeOutput();
  // Closes both directions and the error output at once, as a server that
  // dies does.
  void hangUp();

  // Blocks until the `nth` (1-based) message with `method` has arrived and
  // returns it; fails the test after a long guard.
  Received waitFor(const std::string& method, int nth = 1);
  // Blocks until the input has ended (the client closed it or was killed).
  void waitInputEnd();
  std::vector<Received> log();
  // Methods of the messages received so far, in order.
  std::vector<std::string> methods();

  // The default server behaviour, usable from a custom handler. Without
  // `nameVersion` its verdicts name no version of the text they judge, as
  // a server's may when it clears what it said about a closed document.
  void defaultHandle(const Received& r, bool nameVersion = true);
  static Handler defaultHandler() {
    return [](ScriptedPeer& p, const Received& r) { p.defaultHandle(r); };
  }
  static Handler handlerNamingNoVersion() {
    return [](ScriptedPeer& p, const Received& r) { p.defaultHandle(r, false); };
  }
  // The texts the peer holds for open documents.
  std::map<std::string, std::string> texts();
  // Publications the default mode made so far.
  int publications();

 private:
  void readLoop();

  int ioPeer_ = -1;    // our end of the client's stdin/stdout socket
  int ioClient_ = -1;  // handed to the transport
  int errPeer_ = -1;
  int errClient_ = -1;
  Handler handler_;
  std::mutex writeMu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Received> log_;
  bool inputEnded_ = false;
  std::map<std::string, std::string> texts_;
  int publications_ = 0;
  std::thread thread_;
};

// Every line of `text` holding "ERROR" as a diagnostic, as the default mode
// publishes them.
Json markerDiagnostics(const std::string& text);

}  // namespace kavor::lsp::test
