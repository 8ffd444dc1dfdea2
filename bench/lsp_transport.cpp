// Language-server transport benchmarks. Targets on the release preset, on
// the 2-core CI machine:
//   BM_LspLargeReply16MiB      a 16 MiB reply read, cut into members and
//                              handed to its caller in under 250 ms
//   BM_LspSmallRoundTrips      at least 2,000 sequential small request
//                              round trips per second against the scripted
//                              node peer (a polling wait would show here)
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "lsp/client.h"
#include "lsp/framing.h"
#include "platform/context.h"
#include "platform/json.h"
#include "platform/process.h"

namespace {

using kavor::lsp::Client;
using kavor::platform::Json;
using kavor::platform::Result;
using kavor::platform::Status;

// Answers every request written to it with `result`, in memory.
class LoopbackTransport final : public kavor::lsp::Transport {
 public:
  // Takes the JSON text that becomes the "result" member of each reply. It is spliced in unparsed,
  // so it must be valid JSON by itself.
  explicit LoopbackTransport(std::string result) : result_(std::move(result)) {}

  // Blocks until a reply is queued or kill() has been called. Bytes still queued are handed out
  // even after kill(); 0, the end of the stream, comes only once they are used up.
  Result<std::size_t> read(char* buf, std::size_t n) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || pos_ < out_.size(); });
    if (pos_ >= out_.size()) return std::size_t{0};
    std::size_t k = std::min(n, out_.size() - pos_);
    std::memcpy(buf, out_.data() + pos_, k);
    // A large reply leaves in many pieces. Advancing a cursor spares moving the remaining
    // megabytes to the front after each one; the buffer is reset once drained.
    pos_ += k;
    if (pos_ == out_.size()) {
      out_.clear();
      pos_ = 0;
    }
    return k;
  }
  Result<std::size_t> readStderr(char*, std::size_t) override { return std::size_t{0}; }
  // Collects bytes until a whole framed message is in in_, then queues its reply before returning.
  // A partial header or body stays there for the next call, and one call takes out at most one
  // message.
  Status write(std::string_view bytes) override {
    in_.append(bytes);
    std::size_t end = in_.find("\r\n\r\n");
    if (end == std::string::npos) return {};
    // The length starts at offset 16, just after "Content-Length: ", so that header must come
    // first. With "Content-Length: 52", end is 18, the digits are the 2 characters from 16, and
    // the body starts at 22.
    std::size_t length = std::stoul(in_.substr(16, end - 16));
    if (in_.size() < end + 4 + length) return {};
    Result<Json> msg = kavor::platform::parseJSON(std::string_view(in_).substr(end + 4, length));
    in_.erase(0, end + 4 + length);
    // A notification has no id and expects no reply, so it is consumed silently, as is a body that
    // does not parse.
    if (!msg || !msg->contains("id")) return {};
    std::string body = "{\"jsonrpc\":\"2.0\",\"id\":" + (*msg)["id"].dump() + ",\"result\":" + result_ + "}";
    std::lock_guard lock(mu_);
    out_ += kavor::lsp::frame(body);
    cv_.notify_all();
    return {};
  }
  Status closeInput() override { return {}; }
  bool finished() override {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Wakes a read() blocked on an empty queue, which then reports the end of the stream.
  Status kill() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  void wait() override {}

 private:
  std::string result_;
  std::string in_;
  // Guards out_, pos_ and closed_, which read() shares with write() and kill(). in_ is used by
  // write() alone, outside the lock.
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  std::size_t pos_ = 0;
  bool closed_ = false;
};

void BM_LspLargeReply16MiB(benchmark::State& state) {
  std::string result = "[";
  const std::string item = "\"" + std::string(1000, 'x') + "\"";
  while (result.size() < 16 * 1024 * 1024) result += item + ",";
  // The last item left a comma, so a final 0 keeps the array valid. Each item adds 1,003 bytes, so
  // 16,728 of them pass 16 MiB and the text ends at 16,778,187 bytes.
  result += "0]";
  auto client = Client::Connect(std::make_unique<LoopbackTransport>(result));
  for (auto _ : state) {
    std::string raw;
    Status st = client->request(kavor::platform::background(), "sysml/model", std::nullopt, &raw);
    if (!st || raw.size() != result.size()) state.SkipWithError("the reply did not arrive whole");
    benchmark::DoNotOptimize(raw);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(result.size()));
}
BENCHMARK(BM_LspLargeReply16MiB)->Unit(benchmark::kMillisecond);

void BM_LspSmallRoundTrips(benchmark::State& state) {
  const std::string peer = "tests/lsp/peer/peer.js";  // run from the repository root
  if (!std::filesystem::exists(peer)) {
    state.SkipWithError("tests/lsp/peer/peer.js not found; run from the repository root");
    return;
  }
  // Writing to a pipe whose reader has exited raises SIGPIPE, which by default would end the whole
  // benchmark run.
  kavor::platform::ignoreSigpipe();
  Result<std::unique_ptr<Client>> client = Client::Start("node", peer);
  if (!client) {
    state.SkipWithError(client.error().message().c_str());
    return;
  }
  // The protocol wants initialize before other requests; doing it here also keeps the handshake
  // out of the timed loop.
  if (!(*client)->Initialize(kavor::platform::background(), ".")) {
    state.SkipWithError("the peer did not answer the handshake");
    return;
  }
  for (auto _ : state) {
    std::string raw;
    Status st = (*client)->request(kavor::platform::background(), "textDocument/documentSymbol",
                                   Json::object({{"textDocument", Json::object({{"uri", "file:///none"}})}}), &raw);
    if (!st) state.SkipWithError(st.error().message().c_str());
  }
  state.SetItemsProcessed(state.iterations());
  (void)(*client)->Shutdown(kavor::platform::background());
  (void)(*client)->Close();
}
BENCHMARK(BM_LspSmallRoundTrips)->Unit(benchmark::kMicrosecond);

}  // namespace
