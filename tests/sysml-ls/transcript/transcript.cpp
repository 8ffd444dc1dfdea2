/*
 * Drives a language server over pipes and checks what it answers. send frames a message, records
 * it in sent_ and notes a request's method by id, so that check can pick the right engine reader
 * for the answer. Incoming bytes go from fill into buffer_; readFrame cuts one frame at a time
 * from it, passes the message to check and keeps it in frames_. Output is read only while a caller
 * waits in awaitResponse or finish, whereas a second thread collects standard error under
 * stderrMu_. finish comes last, as it closes the input by default and drains the output before it
 * waits for the exit.
 */
#include "transcript/transcript.h"

#include <cerrno>
#include <cstring>
#include <csignal>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine_readers/engine_readers.h"
#include "support/paths.h"

namespace sysmlls::testing {

namespace {

// By default dump throws on bytes that are not UTF-8; with replace, a bad message can still be
// printed in a failure. The text also serves as the key of methods_, where id 1 and id "1" stay
// distinct because the string keeps its quotes.
std::string dumpJson(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A pipe may take fewer bytes than offered, so the loop goes on from done. On false, part of data
// may already have been written.
bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string bundleLauncher() { return bundleDir() + "/server.js"; }
std::string standaloneLauncher() { return standaloneDir() + "/server.js"; }

Json engineInitializeParams(int64_t processId) {
  return Json::parse(R"({"processId":)" + std::to_string(processId) +
                     R"(,"rootUri":"file:///tmp/My%20Models","capabilities":{"textDocument":{)"
                     R"("hover":{"contentFormat":["plaintext","markdown"]},)"
                     R"("completion":{"completionItem":{"snippetSupport":false}},)"
                     R"("documentSymbol":{"hierarchicalDocumentSymbolSupport":true},)"
                     R"("publishDiagnostics":{"relatedInformation":true}}},)"
                     R"("workspaceFolders":[{"uri":"file:///tmp/My%20Models","name":"My Models"}]})");
}

Transcript::Transcript(std::vector<std::string> env, std::string launcher) {
  child_ = Child::start({"node", launcher, "--stdio"}, env);
  if (!child_) {
    ADD_FAILURE() << "cannot start node " << launcher;
    return;
  }
  const int fd = child_->stderrFd();
  // Standard error is drained all the time, since a full pipe would block the server. The lock
  // covers the append but not the blocking read, so stderrText does not have to wait for new
  // output.
  stderrReader_ = std::thread([this, fd] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::lock_guard lock(stderrMu_);
      stderr_.append(buf, static_cast<size_t>(n));
    }
  });
}

Transcript::~Transcript() {
  if (!child_) return;
  // Without a completed finish, the server gets end of input and up to kGuard to leave by itself
  // before it is killed.
  if (!status_) {
    child_->closeStdin();
    if (!child_->wait(kGuard)) child_->kill();
  }
  child_->kill();
  child_->killGroup();  // nothing the launcher started survives the test
  // Joined after the kills: a surviving process that holds standard error open would keep the
  // reader from its end of file.
  if (stderrReader_.joinable()) stderrReader_.join();
}

std::string Transcript::frame(const Json& message) {
  const std::string body = dumpJson(message);
  // The length counts bytes, not characters: {"a":"é"} has 9 characters but is announced as 10.
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void Transcript::write(const std::string& bytes) {
  if (!child_) return;
  if (!writeAll(child_->stdinFd(), bytes)) ADD_FAILURE() << "cannot write to the server: " << std::strerror(errno);
}

void Transcript::sendRaw(const std::string& bytes) {
  // Recorded up to the first byte that is not part of a well-formed frame:
  // what follows it is whatever the test meant to break the framing with.
  static const std::string kPrefix = "Content-Length: ";
  size_t at = 0;
  while (bytes.compare(at, kPrefix.size(), kPrefix) == 0) {
    const size_t headerEnd = bytes.find("\r\n\r\n", at);
    if (headerEnd == std::string::npos) break;
    const std::string digits = bytes.substr(at + kPrefix.size(), headerEnd - at - kPrefix.size());
    // At most 9 digits, so that stoul cannot overflow. A longer number ends the recording, but the
    // bytes are still written below.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) break;
    const size_t length = std::stoul(digits);
    if (bytes.size() - headerEnd - 4 < length) break;
    Json m = Json::parse(bytes.substr(headerEnd + 4, length), nullptr, false);
    // A body that is no JSON object is left out of sent_, yet its frame is complete, so the scan
    // goes on behind it. Requests found here are not noted, so check does not pass their results
    // to the model or symbol reader.
    if (m.is_object()) sent_.push_back(std::move(m));
    at = headerEnd + 4 + length;
  }
  write(bytes);
}

// The bytes go out as given and are not compared with messages, so the caller must pass exactly
// the messages they contain.
void Transcript::sendRaw(const std::string& bytes, const std::vector<Json>& messages) {
  for (const Json& m : messages) {
    note(m);
    sent_.push_back(m);
  }
  write(bytes);
}

void Transcript::note(const Json& message) {
  // A notification has no id and a response no method, so just requests pass. A reused id replaces
  // the method noted before.
  if (message.contains("id") && message.contains("method") && message["method"].is_string()) {
    methods_[dumpJson(message["id"])] = message["method"].get<std::string>();
  }
}

void Transcript::send(const Json& message) {
  note(message);
  sent_.push_back(message);
  write(frame(message));
}

Json Transcript::requestMessage(const std::string& method, Json params) {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["id"] = ++nextId_;
  m["method"] = method;
  // Null leaves the member out; an empty object has to be passed as Json::object(), as initialize
  // does.
  if (!params.is_null()) m["params"] = std::move(params);
  return m;
}

Json Transcript::notificationMessage(const std::string& method, Json params) {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["method"] = method;
  if (!params.is_null()) m["params"] = std::move(params);
  return m;
}

int64_t Transcript::request(const std::string& method, Json params) {
  Json m = requestMessage(method, std::move(params));
  send(m);
  return m["id"].get<int64_t>();
}

void Transcript::notify(const std::string& method, Json params) { send(notificationMessage(method, std::move(params))); }

// What comes back is the whole response message, with the server's answer under "result", because
// call returns the frame as it was read.
Json Transcript::initialize() {
  Json result = call("initialize", engineInitializeParams(static_cast<int64_t>(::getpid())));
  notify("initialized", Json::object());
  return result;
}

Json Transcript::call(const std::string& method, Json params) {
  const int64_t id = request(method, std::move(params));
  return awaitResponse(id);
}

// True means that more bytes are in buffer_, not that a frame is complete. False covers the
// deadline, a failure and the end of the output; outputEnded_ tells the last apart from an expired
// guard.
bool Transcript::fill(std::chrono::steady_clock::time_point deadline) {
  if (!child_ || outputEnded_) return false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Cut to whole milliseconds, so less than 1 ms counts as expired. The test also keeps negative
    // values from poll, which would then wait without limit.
    if (left.count() <= 0) return false;
    pollfd p{child_->stdoutFd(), POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[65536];
    const ssize_t n = ::read(child_->stdoutFd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      outputEnded_ = true;
      return false;
    }
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }
}

std::optional<Json> Transcript::readFrame(std::chrono::steady_clock::time_point deadline) {
  static const std::string kPrefix = "Content-Length: ";
  for (;;) {
    // Every byte must belong to a frame of exactly this form.
    const size_t have = std::min(buffer_.size(), kPrefix.size());
    // Comparing just the bytes present lets a partial "Cont" pass until more arrives, while a
    // wrong byte fails at once.
    if (buffer_.compare(0, have, kPrefix, 0, have) != 0) {
      ADD_FAILURE() << "bytes outside a frame on the server's stdout: " << buffer_.substr(0, 200);
      buffer_.clear();
      return std::nullopt;
    }
    const size_t headerEnd = buffer_.find("\r\n\r\n");
    if (headerEnd != std::string::npos) {
      const std::string digits = buffer_.substr(kPrefix.size(), headerEnd - kPrefix.size());
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        ADD_FAILURE() << "malformed frame header: " << buffer_.substr(0, headerEnd);
        buffer_.clear();
        return std::nullopt;
      }
      const size_t length = std::stoul(digits);
      // For a buffer that starts with "Content-Length: 2\r\n\r\n{}", headerEnd is 17, start is 21
      // and 23 bytes are erased; what follows stays for the next call.
      const size_t start = headerEnd + 4;
      if (buffer_.size() - start >= length) {
        const std::string body = buffer_.substr(start, length);
        Json m = Json::parse(body, nullptr, false);
        // Erased before the checks, so that a rejected message is used up and the loop can go on
        // with the next frame.
        buffer_.erase(0, start + length);
        // The engine's own reader must accept every message.
        if (const std::string why = engineRejectsMessage(body); !why.empty()) {
          ADD_FAILURE() << "the engine cannot decode a message: " << why << ": " << body;
        }
        if (m.is_discarded() || !m.is_object()) {
          ADD_FAILURE() << "a frame whose body is not a JSON object";
          continue;
        }
        check(m);
        frames_.push_back(m);
        return m;
      }
    }
    // Reached when buffer_ holds no whole frame, so frames that arrived in one read are all handed
    // out before the pipe is read again.
    if (!fill(deadline)) {
      if (outputEnded_ && !buffer_.empty()) {
        ADD_FAILURE() << "output ended inside a frame: " << buffer_.substr(0, 200);
        // Cleared so that a later call does not report the same remains again.
        buffer_.clear();
      }
      return std::nullopt;
    }
  }
}

namespace {

bool isPosition(const Json& p) {
  // is_number_integer is false for 3.0, which parses as a float, so a position written that way is
  // refused.
  return p.is_object() && p.contains("line") && p["line"].is_number_integer() && p["line"] >= 0 &&
         p.contains("character") && p["character"].is_number_integer() && p["character"] >= 0;
}

// The engine decodes a publish strictly: integers must be plain integers,
// every member must have its kind, and one bad diagnostic drops the whole
// publish. This is the deciding rule of its reader, plus the contract's own
// promises (severity always present, codes are strings, no hints).
std::string publishProblem(const Json& params) {
  if (!params.is_object()) return "params is not an object";
  if (!params.contains("uri") || !params["uri"].is_string()) return "uri is not a string";
  if (!params.contains("version") || !params["version"].is_number_integer()) return "version is not an integer";
  if (!params.contains("diagnostics") || !params["diagnostics"].is_array()) return "diagnostics is not an array";
  for (const Json& d : params["diagnostics"]) {
    if (!d.is_object()) return "a diagnostic is not an object";
    // value gives null for a missing start or end, and isPosition refuses null.
    if (!d.contains("range") || !d["range"].is_object() || !isPosition(d["range"].value("start", Json())) ||
        !isPosition(d["range"].value("end", Json()))) {
      return "a diagnostic's range is malformed";
    }
    if (!d.contains("severity") || !d["severity"].is_number_integer() || d["severity"] < 1 || d["severity"] > 2) {
      return "a diagnostic's severity is not 1 or 2";
    }
    if (!d.contains("code") || !d["code"].is_string()) return "a diagnostic's code is not a string";
    if (!d.contains("message") || !d["message"].is_string() || d["message"].get<std::string>().empty()) {
      return "a diagnostic's message is missing";
    }
    if (d.contains("data") && !d["data"].is_object()) return "a diagnostic's data is not an object";
    if (d.contains("hint")) return "a diagnostic carries a hint";
  }
  return {};
}

}  // namespace

void expectAccepted(const std::string& why, const char* what) {
  if (!why.empty()) ADD_FAILURE() << "the engine cannot decode " << what << ": " << why;
}

// ADD_FAILURE does not stop the test, so one message can report several failures and still be
// added to frames_ by readFrame.
void Transcript::check(const Json& m) {
  if (m.value("method", "") == "textDocument/publishDiagnostics") {
    const std::string problem = publishProblem(m.value("params", Json()));
    if (!problem.empty()) ADD_FAILURE() << "a publish the engine would drop: " << problem << ": " << dumpJson(m);
    if (m.contains("params") && m["params"].contains("diagnostics")) {
      expectAccepted(engineRejectsDiagnostics(m["params"]["diagnostics"]), "a publish");
    }
  }
  if (!m.contains("method") && m.contains("id") && m.contains("result") && !m["result"].is_null()) {
    const auto sent = methods_.find(dumpJson(m["id"]));
    // An id that was never noted gives an empty method, which selects neither reader.
    const std::string method = sent == methods_.end() ? "" : sent->second;
    if (method == "sysml/model") expectAccepted(engineRejectsModel(m["result"]), "a model");
    if (method == "textDocument/documentSymbol") expectAccepted(engineRejectsSymbols(m["result"]), "document symbols");
  }
  const bool hasMethod = m.contains("method");
  if (hasMethod && m.contains("id")) ADD_FAILURE() << "the server sent a request: " << dumpJson(m);
  if (hasMethod && m["method"] != "textDocument/publishDiagnostics") {
    ADD_FAILURE() << "unexpected notification: " << dumpJson(m);
  }
  if (m.value("jsonrpc", "") != "2.0") ADD_FAILURE() << "jsonrpc is not 2.0: " << dumpJson(m);
}

// Looks only at frames read from now on; they all stay in frames_. A response that an earlier wait
// has already read past is not found here and has to be looked up with indexOfResponse.
Json Transcript::awaitResponse(const Json& id) {
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  for (;;) {
    auto m = readFrame(deadline);
    if (!m) {
      ADD_FAILURE() << "no response for id " << dumpJson(id) << " (output ended or hang guard expired)";
      return nullptr;
    }
    if (!m->contains("method") && m->contains("id") && (*m)["id"] == id) return *m;
  }
}

// Covers only what has been read so far and does not wait. Passing a mark taken before a step as
// from leaves out the older publishes.
std::vector<Json> Transcript::publishes(size_t from, size_t to, const std::string& uri) const {
  std::vector<Json> out;
  for (size_t i = from; i < frames_.size() && i < to; ++i) {
    const Json& m = frames_[i];
    if (m.value("method", "") != "textDocument/publishDiagnostics") continue;
    if (!uri.empty() && m["params"].value("uri", "") != uri) continue;
    out.push_back(m["params"]);
  }
  return out;
}

// The first match wins. Used as the end of a publishes range, the index selects the publishes that
// came before the response.
size_t Transcript::indexOfResponse(const Json& id) const {
  for (size_t i = 0; i < frames_.size(); ++i) {
    if (!frames_[i].contains("method") && frames_[i].value("id", Json()) == id) return i;
  }
  return SIZE_MAX;
}

int Transcript::finish(bool closeStdin) {
  if (!child_) return -1;
  // A second call returns the stored status and touches the process no more.
  if (status_) return *status_;
  if (closeStdin) child_->closeStdin();
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  // Drained before the wait, since a server blocked on a full output pipe could not exit. Each
  // frame still goes through check.
  while (readFrame(deadline)) {
  }
  // readFrame also returns nothing on stray bytes or a bad header, so outputEnded_ decides whether
  // the end was really reached.
  if (!outputEnded_) ADD_FAILURE() << "the server's output did not end (hang guard)";
  const auto status = child_->wait(kGuard);
  if (!status) {
    ADD_FAILURE() << "the server did not exit (hang guard)";
    child_->kill();
    return -1;
  }
  status_ = *status;
  // Signal 0 only probes, and the negative pid addresses the group, which lasts as long as it has
  // a member. This must follow the reaping, or the launcher itself would count, and precede
  // killGroup, which removes the evidence.
  groupOutlived_ = ::kill(-child_->pid(), 0) == 0;
  child_->killGroup();
  if (stderrReader_.joinable()) stderrReader_.join();
  return *status_;
}

std::string Transcript::stderrText() {
  std::lock_guard lock(stderrMu_);
  return stderr_;
}

// Trailing line ends and blanks are dropped first, so "a\nb\n" gives "b" and not an empty line.
std::string Transcript::lastStderrLine() {
  std::string text = stderrText();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

Json openMsg(const std::string& uri, int64_t version, const std::string& text) {
  Json doc = Json::object();
  doc["uri"] = uri;
  doc["languageId"] = "sysml";
  doc["version"] = version;
  doc["text"] = text;
  return Transcript::notificationMessage("textDocument/didOpen", Json{{"textDocument", doc}});
}

Json changeMsg(const std::string& uri, int64_t version, const std::string& text) {
  Json params = Json::object();
  params["textDocument"] = Json{{"uri", uri}, {"version", version}};
  // A braced list of pairs becomes an object, so the explicit Json::array is what keeps the single
  // change inside a list.
  params["contentChanges"] = Json::array({Json{{"text", text}}});
  return Transcript::notificationMessage("textDocument/didChange", params);
}

Json closeMsg(const std::string& uri) {
  return Transcript::notificationMessage("textDocument/didClose", Json{{"textDocument", Json{{"uri", uri}}}});
}

}  // namespace sysmlls::testing
