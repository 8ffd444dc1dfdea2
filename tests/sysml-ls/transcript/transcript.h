#pragma once
// A scripted LSP client for transcript tests. It starts
// `node <launcher> --stdio`, writes frames, and reads every frame the server
// writes, in order, under a hang guard. Any byte on standard output that is
// not part of a well-formed frame fails the test, and so does any request
// from the server or any notification other than publishDiagnostics.
// Publishes are recorded in arrival order, so tests check the guarantees by
// counting and ordering, never by timing.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "transcript/child.h"

namespace sysmlls::testing {

using Json = nlohmann::ordered_json;

// The launcher of the engine's bundle layout in the build folder.
std::string bundleLauncher();
std::string standaloneLauncher();

// The "initialize" params exactly as the engine sends them.
Json engineInitializeParams(int64_t processId);

// A hang guard: only stops a stuck test; never a speed target.
inline constexpr std::chrono::seconds kGuard{20};

class Transcript {
 public:
  // Starts the server; `env` adds "NAME=value" entries.
  explicit Transcript(std::vector<std::string> env = {}, std::string launcher = bundleLauncher());
  ~Transcript();
  bool started() const { return child_ != nullptr; }
  // The launcher's process id, which is also its process group.
  pid_t pid() const { return child_ ? child_->pid() : -1; }

  void sendRaw(const std::string& bytes);
  // Writes several messages at once; the requests among them are noted so
  // that their answers are checked.
  void sendRaw(const std::string& bytes, const std::vector<Json>& messages);
  void send(const Json& message);
  // A request with the next integer id (from 1); returns the id.
  int64_t request(const std::string& method, Json params = nullptr);
  void notify(const std::string& method, Json params = nullptr);
  // The frame of a message, for writing several at once with sendRaw.
  static std::string frame(const Json& message);
  Json requestMessage(const std::string& method, Json params = nullptr);  // takes the next id
  static Json notificationMessage(const std::string& method, Json params = nullptr);

  // initialize with the engine's params, then initialized. Returns the result.
  Json initialize();

  // Reads frames until the response with this id arrives; returns it (null
  // JSON when the output ended or the guard expired, with a failure).
  Json awaitResponse(const Json& id);
  // request + awaitResponse.
  Json call(const std::string& method, Json params = nullptr);

  // Every frame read so far, in order.
  const std::vector<Json>& frames() const { return frames_; }
  // Every message written so far, in order: those given to send and
  // sendRaw, and the well-formed frames of raw bytes.
  const std::vector<Json>& sent() const { return sent_; }
  // Whether standard output was read to its end.
  bool outputEnded() const { return outputEnded_; }
  size_t mark() const { return frames_.size(); }
  // The publishDiagnostics params among frames [from, to), in order;
  // for one URI when `uri` is given.
  std::vector<Json> publishes(size_t from = 0, size_t to = SIZE_MAX, const std::string& uri = "") const;
  // Index of the response with this id among the frames, or SIZE_MAX.
  size_t indexOfResponse(const Json& id) const;

  // Closes stdin (unless `keepStdin`), reads what is left of standard output
  // to its end and waits for the exit. Returns the exit status, or -1 when
  // the guard expired.
  int finish(bool closeStdin = true);
  // Standard error so far (complete after finish).
  // Whether, when the launcher had exited, a process of its group was still
  // there (finish kills such leftovers).
  bool groupOutlivedLauncher() const { return groupOutlived_; }
  std::string stderrText();
  std::string lastStderrLine();

 private:
  std::optional<Json> readFrame(std::chrono::steady_clock::time_point deadline);
  bool fill(std::chrono::steady_clock::time_point deadline);
  void check(const Json& message);
  void note(const Json& message);
  void write(const std::string& bytes);

  std::unique_ptr<Child> child_;
  std::thread stderrReader_;
  std::mutex stderrMu_;
  std::string stderr_;
  std::string buffer_;
  bool outputEnded_ = false;
  std::vector<Json> frames_;
  std::vector<Json> sent_;
  std::map<std::string, std::string> methods_;  // request id (JSON text) -> method
  int64_t nextId_ = 0;
  std::optional<int> status_;
  bool groupOutlived_ = false;
};

// didOpen (language "sysml"), didChange (whole text) and didClose messages.
Json openMsg(const std::string& uri, int64_t version, const std::string& text);
Json changeMsg(const std::string& uri, int64_t version, const std::string& text);
Json closeMsg(const std::string& uri);

}  // namespace sysmlls::testing
