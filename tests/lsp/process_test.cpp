// The client against a real child process: the scripted node peer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "client_test_peer.h"
#include "lsp/client.h"
#include "lsp/uri.h"
#include "process_support.h"
#include "session_fixture.h"
#include "support/log_capture.h"

namespace kavor::lsp::test {
namespace {

using platform::Error;
using platform::Result;
using platform::Status;
using ::testing::HasSubstr;

#define REQUIRE_NODE() \
  if (!haveNode()) GTEST_SKIP() << "node is not installed; process tests skipped"

// The threads of this process.
std::size_t threadCount() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

std::unique_ptr<Client> start(const std::string& script) {
  Result<std::unique_ptr<Client>> c = Client::Start("node", script);
  EXPECT_TRUE(c) << c.error().message();
  return c ? std::move(*c) : nullptr;
}

TEST(Process, StartFailures) {
  kavor::test::TempDir tmp;
  {
    SCOPED_TRACE("a script that does not exist");
    Result<std::unique_ptr<Client>> c = Client::Start("/nonexistent/node", tmp.join("missing.js"));
    ASSERT_FALSE(c);
    EXPECT_TRUE(startsWith(c.error().message(), "stat server bundle: ")) << c.error().message();
    EXPECT_TRUE(platform::is(c.error(), platform::errNotExist()));
  }
  {
    SCOPED_TRACE("a runtime that does not exist");
    std::string script = tmp.write("server.js", "");
    const std::size_t threadsBefore = threadCount();
    Result<std::unique_ptr<Client>> c = Client::Start("kavor-no-such-runtime", script);
    ASSERT_FALSE(c);
    EXPECT_TRUE(startsWith(c.error().message(), "start server process: ")) << c.error().message();
    EXPECT_EQ(threadCount(), threadsBefore) << "no task is left running";
  }
}

TEST(Process, DefaultPeerSessionAndCleanClose) {
  REQUIRE_NODE();
  kavor::test::TempDir tmp;
  std::string path = tmp.write("a.sysml", "package A;\nERROR here\n");
  kavor::test::LogCapture log;
  std::unique_ptr<Client> c = start(peerScript());
  ASSERT_TRUE(c);
  const int group = ClientTestPeer::serverProcessGroup(*c);
  ASSERT_TRUE(c->Initialize(guardCtx(), tmp.path()));
  Result<std::string> uri = c->OpenDocument(guardCtx(), path);
  ASSERT_TRUE(uri) << uri.error().message();
  Result<List<Diagnostic>> verdict = c->WaitForDiagnostics(guardCtx(), *uri);
  ASSERT_TRUE(verdict && verdict->has_value());
  ASSERT_EQ((*verdict)->size(), 1u);
  EXPECT_EQ((**verdict)[0].Range.Start.Line, 1);
  Result<ModelResult> model = c->Model(guardCtx(), *uri);
  ASSERT_FALSE(model);
  EXPECT_TRUE(startsWith(model.error().message(), "lsp error -32603: ")) << model.error().message();
  ASSERT_TRUE(c->Shutdown(guardCtx()));
  ASSERT_TRUE(c->Close());
  EXPECT_TRUE(c->Close());
  EXPECT_TRUE(groupEmptiesWithin(group));
  c.reset();
  for (const std::string& m : log.messages()) EXPECT_EQ(m.find("[lsp] the SysML language server stopped"), std::string::npos);
}

TEST(Process, ClosePeerThatIgnoresExitIsKilledAndReaped) {
  REQUIRE_NODE();
  kavor::test::TempDir tmp;
  std::string script = peerWithScenario(tmp, R"({"ignoreExit": true, "rules": [{"method": "test/never", "actions": []}]})");
  std::unique_ptr<Client> c = start(script);
  ASSERT_TRUE(c);
  const int group = ClientTestPeer::serverProcessGroup(*c);
  ASSERT_TRUE(c->Initialize(guardCtx(), tmp.path()));
  ASSERT_TRUE(c->Shutdown(guardCtx()));
  auto waiting = std::async(std::launch::async, [&] {
    std::string raw;
    return c->request(guardCtx(), "test/never", std::nullopt, &raw);
  });
  while (ClientTestPeer::pendingRequests(*c) < 1) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(c->Close());
  Status st = waiting.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(platform::is(st.error(), ErrServerStopped()));
  EXPECT_TRUE(groupEmptiesWithin(group));
}

TEST(Process, ThePeerDiesWithLastWords) {
  REQUIRE_NODE();
  kavor::test::TempDir tmp;
  kavor::test::LogCapture log;
  std::string script = peerWithScenario(
      tmp, R"({"rules": [{"method": "sysml/model", "actions": [{"stderr": "starting\nboom\n"}, {"exit": 3}]}]})");
  std::unique_ptr<Client> c = start(script);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Initialize(guardCtx(), tmp.path()));
  Result<ModelResult> got = c->Model(guardCtx(), "file:///a");
  ASSERT_FALSE(got);
  EXPECT_TRUE(platform::is(got.error(), ErrServerStopped()));
  EXPECT_TRUE(endsWith(got.error().message(), " (cause: read header: EOF; last words: boom)")) << got.error().message();
  int lines = 0;
  for (const std::string& m : log.messages()) {
    if (m.starts_with("[lsp] the SysML language server stopped after ")) {
      ++lines;
      EXPECT_TRUE(endsWith(m, "; stderr tail: boom")) << m;
    }
  }
  EXPECT_EQ(lines, 1);
  // The output can end a moment before the process has: write once it
  // has died.
  ASSERT_TRUE(groupEmptiesWithin(ClientTestPeer::serverProcessGroup(*c)));
  Status write = c->notify("x", std::nullopt);
  ASSERT_FALSE(write) << "a write to a dead server fails instead of killing the engine";
  EXPECT_TRUE(platform::is(write.error(), ErrServerStopped()));
  EXPECT_THAT(write.error().message(), HasSubstr("(cause: write header: "));
}

TEST(Process, AnErrorOutputFloodKeepsOnlyItsTail) {
  REQUIRE_NODE();
  kavor::test::TempDir tmp;
  std::string script = peerWithScenario(
      tmp, R"({"rules": [{"method": "sysml/model", "actions": [{"stderrFlood": 52428800}, {"stderr": "bye\n"}, {"reply": {"version": 5}}]}]})");
  std::unique_ptr<Client> c = start(script);
  ASSERT_TRUE(c);
  Result<ModelResult> got = c->Model(guardCtx(), "file:///a");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Version, 5);
  // The copier may still be taking in the last bytes: the reply was sent
  // after them, but on another pipe.
  std::string tail;
  for (int i = 0; i < 6000 && lastStderrLine(tail = ClientTestPeer::stderrTail(*c)) != "bye"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(tail.size(), kMaxStderrTail);
  EXPECT_EQ(lastStderrLine(tail), "bye");
  EXPECT_TRUE(c->Close());
}

// Driven through the peer's control channel: a reply that arrives after
// its caller gave up is dropped, and the session goes on.
TEST(Process, ControlChannelLateReplyIsDropped) {
  REQUIRE_NODE();
  kavor::test::TempDir tmp;
  const std::string sock = tmp.join("peer.sock");
  std::string script = peerWithScenario(
      tmp, "{\"control\": \"" + sock + "\", \"rules\": [{\"method\": \"sysml/model\", \"actions\": []}]}");
  std::unique_ptr<Client> c = start(script);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Initialize(guardCtx(), tmp.path()));
  PeerControl control(sock);
  ASSERT_TRUE(control.connected());

  auto [ctx, cancel] = platform::withCancel(guardCtx());
  auto waiting = std::async(std::launch::async, [&, cx = ctx] { return c->Model(cx, "file:///a"); });
  std::string request = control.call(R"({"waitFor": {"method": "sysml/model"}})");
  ASSERT_FALSE(request.empty());
  cancel();
  Result<ModelResult> gaveUp = waiting.get();
  ASSERT_FALSE(gaveUp);
  EXPECT_TRUE(platform::is(gaveUp.error(), platform::errCanceled()));
  EXPECT_EQ(ClientTestPeer::pendingRequests(*c), 0u);
  EXPECT_EQ(control.call(R"({"do": [{"reply": {"version": 1}}], "as": )" + request + "}"), R"({"done":true})");
  Result<List<DocumentSymbol>> next = c->DocumentSymbols(guardCtx(), "file:///a");
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_FALSE(c->done().isSet());
  EXPECT_TRUE(c->Close());
}

}  // namespace
}  // namespace kavor::lsp::test
