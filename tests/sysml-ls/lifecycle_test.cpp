// The conversation's lifecycle, through `node server.js --stdio` as the
// engine starts it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "support/paths.h"
#include "transcript/transcript.h"

namespace sysmlls::testing {
namespace {

// Each test starts a server process, sends framed JSON-RPC messages to its input, waits for
// responses by id and finally checks the exit status. The usual order is initialize, requests,
// shutdown, then exit, and several tests break that order on purpose. Where finish() is told to
// leave the input open, the server has to end for another reason, such as the exit message, a
// signal or a vanished client. The last test starts the server binary directly to reach a failing
// write. The text below is compared as a string, so member order counts too.
constexpr const char* kInitializeResult =
    R"({"capabilities":{"textDocumentSync":{"openClose":true,"change":1},"documentSymbolProvider":true,)"
    R"("renameProvider":true},"serverInfo":{"name":"sysml-ls","version":")" SYSML_LS_VERSION R"("}})";

// Gives 0 when the response holds no error, so one comparison covers both success and failure. An
// error without a code would also read as 0.
int64_t errorCode(const Json& response) {
  if (!response.contains("error")) return 0;
  return response["error"].value("code", int64_t{0});
}

TEST(Lifecycle, InitializeWithTheEngineParamsGetsTheFixedResult) {
  // Both launchers must behave alike, and each gets a fresh process.
  for (const std::string& launcher : {bundleLauncher(), standaloneLauncher()}) {
    SCOPED_TRACE(launcher);
    Transcript t({}, launcher);
    // The test's own process id is sent as the client, so the client the server is told of is
    // alive throughout.
    const Json reply = t.call("initialize", engineInitializeParams(::getpid()));
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    EXPECT_EQ(reply["result"].dump(), kInitializeResult);
    t.notify("initialized", Json::object());
    EXPECT_TRUE(t.call("shutdown").contains("result"));
    t.notify("exit");
    // The input stays open, so it is the exit message that ends the server; status 0 requires the
    // shutdown before it.
    EXPECT_EQ(t.finish(false), 0);
    // The ready line, then the one note on the standard library.
    const std::string err = t.stderrText();
    EXPECT_NE(err.find("sysml-ls " SYSML_LS_VERSION " ready\n"), std::string::npos) << err;
    EXPECT_EQ(t.lastStderrLine(), "sysml-ls: no standard library found; names from it stay unresolved");
  }
}

TEST(Lifecycle, AWholeConversationWrittenAtOnce) {
  Transcript t;
  // The complete input, exit included, is there before any answer has been read, so the server
  // must still answer the queued requests before it ends. Each Content-Length is the exact byte
  // count of its body, 74 for the first, and must be updated when a body is edited.
  t.sendRaw(
      "Content-Length: 74\r\n\r\n"
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null}})"
      "Content-Length: 43\r\n\r\n"
      R"({"jsonrpc":"2.0","id":2,"method":"no/such"})"
      "Content-Length: 44\r\n\r\n"
      R"({"jsonrpc":"2.0","id":3,"method":"shutdown"})"
      "Content-Length: 33\r\n\r\n"
      R"({"jsonrpc":"2.0","method":"exit"})");
  EXPECT_EQ(t.finish(), 0);
  // Three requests give three frames; exit is a notification and gets no answer.
  ASSERT_EQ(t.frames().size(), 3u);
  EXPECT_EQ(t.frames()[0].dump(), std::string(R"({"jsonrpc":"2.0","id":1,"result":)") + kInitializeResult + "}");
  EXPECT_EQ(t.frames()[1].dump(),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"method not found: no/such"}})");
  EXPECT_EQ(t.frames()[2].dump(), R"({"jsonrpc":"2.0","id":3,"result":null})");
}

TEST(Lifecycle, RequestErrorsEchoTheId) {
  Transcript t;
  // Before initialize: only "initialize" is served.
  Json early = Transcript::notificationMessage("textDocument/documentSymbol");
  // Adding an id turns the notification into a request, and a text id checks that ids need not be
  // numbers.
  early["id"] = "early-1";
  t.send(early);
  const Json beforeInit = t.awaitResponse("early-1");
  // The protocol reserves -32002 for a request that comes before initialize.
  EXPECT_EQ(errorCode(beforeInit), -32002) << beforeInit.dump();

  t.initialize();
  struct Case {
    const char* name;
    // Held as JSON so that a case can use a number or a text.
    Json id;
    const char* method;
    int64_t code;
    // Left empty where the wording is not compared, as for the second initialize.
    std::string message;
  };
  // The codes are those of JSON-RPC: -32601 for an unknown method, -32600 for a request that is
  // not valid at this point, -32602 for bad parameters.
  const std::vector<Case> cases = {
      {"unknown method, integer id", 7, "no/such", -32601, "method not found: no/such"},
      {"unknown method, text id", "abc", "textDocument/hover", -32601, "method not found: textDocument/hover"},
      {"second initialize", 8, "initialize", -32600, ""},
      {"model of an unknown document", 9, "sysml/model", -32602, "unknown document: file:///nowhere.sysml"},
      {"symbols of an unknown document", 10, "textDocument/documentSymbol", -32602,
       "unknown document: file:///nowhere.sysml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All the cases send the same parameters, naming a document that was never opened.
    Json m = Transcript::notificationMessage(c.method, Json::parse(R"({"textDocument":{"uri":"file:///nowhere.sysml"}})"));
    m["id"] = c.id;
    t.send(m);
    const Json reply = t.awaitResponse(c.id);
    // JSON comparison keeps types apart, so an id of 7 returned as "7" would fail.
    EXPECT_EQ(reply["id"], c.id);
    EXPECT_EQ(errorCode(reply), c.code) << reply.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(reply["error"].value("message", ""), c.message);
    }
  }
  // Unlike the model and symbol requests, a rename in an unknown document is answered with a null
  // result and not with an error.
  EXPECT_TRUE(t.call("textDocument/rename", Json::parse(R"({"textDocument":{"uri":"file:///x.sysml"},"position":{"line":0,"character":0},"newName":"y"})"))
                  .at("result")
                  .is_null());

  EXPECT_TRUE(t.call("shutdown").at("result").is_null());
  // After shutdown further requests are refused with -32600, a second shutdown included, yet the
  // refusals do not spoil the exit status checked below.
  EXPECT_EQ(errorCode(t.call("sysml-ls/state")), -32600);
  EXPECT_EQ(errorCode(t.call("shutdown")), -32600);
  t.notify("exit");
  EXPECT_EQ(t.finish(false), 0);
}

// Status 0 needs both shutdown and exit; leaving out either gives 1.
TEST(Lifecycle, ExitStatus) {
  struct Case {
    const char* name;
    bool shutdown;
    bool exit;
    int status;
  };
  const std::vector<Case> cases = {
      {"exit after shutdown", true, true, 0},
      {"exit without shutdown", false, true, 1},
      {"input closed after shutdown, without exit", true, false, 1},
      {"input closed without exit", false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transcript t;
    t.initialize();
    if (c.shutdown) t.call("shutdown");
    if (c.exit) t.notify("exit");
    // The input is closed just in the cases that send no exit. In the others it stays open, which
    // shows that exit ends the server without waiting for the end of input.
    EXPECT_EQ(t.finish(/*closeStdin=*/!c.exit), c.status);
    // The launcher's exit alone would not show that the server behind it ended too.
    EXPECT_FALSE(t.groupOutlivedLauncher());
  }
}

// Exit is obeyed even before the handshake. With no shutdown the status is 1, and a notification
// leaves no frame behind.
TEST(Lifecycle, ExitBeforeInitializeEndsWithOne) {
  Transcript t;
  t.notify("exit");
  EXPECT_EQ(t.finish(false), 1);
  EXPECT_TRUE(t.frames().empty());
}

TEST(Lifecycle, EndsWhenTheClientProcessIsGone) {
  // A process id that no longer exists: start a child and reap it.
  const pid_t gone = ::fork();
  // _exit skips the exit handlers and buffered output inherited from the test process, which a
  // plain exit would run a second time.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  int status = 0;
  // Until it is reaped, an ended child remains a zombie and its id still counts as existing, so
  // the server could take the client for alive.
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);

  Transcript t;
  Json params = engineInitializeParams(gone);
  // The handshake succeeds even though the client is already gone; the check on the process takes
  // effect afterwards.
  EXPECT_TRUE(t.call("initialize", params).contains("result"));
  // The input stays open: only the watchdog can end the server.
  EXPECT_EQ(t.finish(/*closeStdin=*/false), 1);
  EXPECT_EQ(t.lastStderrLine(), "sysml-ls: client process " + std::to_string(gone) + " is gone; exiting");
}

TEST(Lifecycle, CancellingAQueuedRequestAnswersIt) {
  Transcript t;
  t.initialize();
  // The request and its cancellation arrive together, so the request is
  // still queued when the cancellation is read.
  Json req = t.requestMessage("sysml-ls/state");
  Json cancel = Transcript::notificationMessage("$/cancelRequest", Json{{"id", req["id"]}});
  // One write carries both frames. Sent separately, the request might be answered before its
  // cancellation arrived, and the result would depend on timing.
  t.sendRaw(Transcript::frame(req) + Transcript::frame(cancel));
  const Json reply = t.awaitResponse(req["id"]);
  // The protocol's code for a cancelled request is -32800. The request still gets a response, so a
  // client waiting on the id is not left hanging.
  EXPECT_EQ(errorCode(reply), -32800) << reply.dump();
  // A cancellation of a request already answered changes nothing.
  const Json answered = t.call("sysml-ls/state");
  t.notify("$/cancelRequest", Json{{"id", answered["id"]}});
  EXPECT_TRUE(t.call("sysml-ls/state").contains("result"));
  t.call("shutdown");
  t.notify("exit");
  EXPECT_EQ(t.finish(false), 0);
}

TEST(Lifecycle, BrokenFramesAreSkippedAndTheNextIsAnswered) {
  Transcript t;
  t.initialize();
  const Json req = t.requestMessage("sysml-ls/state");
  // Two broken frames come before the good one. The first has a correct length of 9 but a body
  // that is not JSON; the second has a header without a length, so the reader has to find the next
  // frame by itself.
  t.sendRaw("Content-Length: 9\r\n\r\nnot json!" + std::string("Content-Type: x\r\n\r\n{\"a\":1}") + Transcript::frame(req));
  EXPECT_TRUE(t.awaitResponse(req["id"]).contains("result"));
  // The input ends with neither shutdown nor exit, so the status is 1 even though the request was
  // answered.
  EXPECT_EQ(t.finish(), 1);
}

TEST(Lifecycle, TheLauncherForwardsTerminationAndLeavesNothingBehind) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Transcript t;
    t.initialize();
    const pid_t group = t.pid();
    // A positive id makes kill signal that one process and not its group, so the launcher alone
    // receives the signal and has to pass it on.
    ASSERT_EQ(::kill(group, sig), 0);
    // The launcher exits only after the server did, with status 1.
    EXPECT_EQ(t.finish(/*closeStdin=*/false), 1);
    EXPECT_FALSE(t.groupOutlivedLauncher());
  }
}

TEST(Lifecycle, MalformedMessagesNeverEndTheConversation) {
  Transcript t;
  t.initialize();
  struct Case {
    const char* name;
    std::string body;
    int64_t code;  // the error answered for it, 0 when nothing is answered
  };
  // Notifications and stray messages expect 0, since there is no request to answer. The bodies
  // with both an id and a method expect an error under that id.
  const std::vector<Case> cases = {
      {"didOpen without params", R"({"jsonrpc":"2.0","method":"textDocument/didOpen"})", 0},
      {"didOpen with a numeric text",
       R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///a.sysml","text":5}}})", 0},
      {"didChange with an object of changes",
       R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///a.sysml"},"contentChanges":{}}})",
       0},
      {"didChange with a broken range",
       R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///b.sysml","version":1.5},"contentChanges":[{"range":{"start":7},"text":"package B;"}]}})",
       0},
      {"watched files without a list", R"({"jsonrpc":"2.0","method":"workspace/didChangeWatchedFiles","params":{"changes":3}})",
       0},
      {"a message that is a list", R"([1,2,3])", 0},
      {"a response to nothing", R"({"jsonrpc":"2.0","id":99,"result":{}})", 0},
      {"a method that is not text", R"({"jsonrpc":"2.0","id":"m","method":7})", -32600},
      {"model with params that are a list", R"({"jsonrpc":"2.0","id":"p","method":"sysml/model","params":[1]})", -32602},
      {"symbols with a numeric uri",
       R"({"jsonrpc":"2.0","id":"u","method":"textDocument/documentSymbol","params":{"textDocument":{"uri":1}}})", -32602},
      {"cancel without an id", R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{}})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Marks where the received frames stand before the case is sent, so that an answer can be
    // shown to belong to it.
    const size_t from = t.mark();
    const std::string frame = "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    t.sendRaw(frame);
    // A request sent straight after the bad message serves as a check and a barrier: its result
    // shows that the conversation goes on, and an answer to the bad message is looked for once it
    // has arrived.
    const Json state = t.call("sysml-ls/state");
    ASSERT_TRUE(state.contains("result")) << state.dump();
    if (c.code != 0) {
      const Json id = Json::parse(c.body)["id"];
      const size_t at = t.indexOfResponse(id);
      // SIZE_MAX is the index for "no such response"; stopping here keeps it from being used to
      // index the frames.
      ASSERT_NE(at, SIZE_MAX);
      EXPECT_GE(at, from);
      EXPECT_EQ(errorCode(t.frames()[at]), c.code) << t.frames()[at].dump();
    }
  }
  // The broken-range change still opened its document (as a whole-text
  // change), and it was published once.
  EXPECT_EQ(t.publishes(0, SIZE_MAX, "file:///b.sysml").size(), 1u);
  t.call("shutdown");
  t.notify("exit");
  EXPECT_EQ(t.finish(false), 0);
}

TEST(Lifecycle, DebugLogWritesOneTimingLinePerMessage) {
  Transcript t({"SYSML_LS_LOG=debug"});
  t.initialize();
  t.call("sysml-ls/state");
  t.call("shutdown");
  t.notify("exit");
  EXPECT_EQ(t.finish(false), 0);
  const std::string err = t.stderrText();
  for (const char* method : {"initialize", "initialized", "sysml-ls/state", "shutdown", "exit"}) {
    SCOPED_TRACE(method);
    // The newline ties the match to the start of a line, and the space after the method keeps
    // "initialize" from matching the line for "initialized".
    const std::string prefix = std::string("\nsysml-ls: ") + method + " ";
    const size_t at = err.find(prefix);
    ASSERT_NE(at, std::string::npos) << err;
    // A second search from just past the first match must find nothing, which makes it exactly one
    // line for each method.
    EXPECT_EQ(err.find(prefix, at + 1), std::string::npos) << err;
  }
}

TEST(Lifecycle, AClientThatStopsReadingEndsTheServer) {
  // Without the launcher, so that the server itself meets the closed pipe.
  auto child = Child::start({bundleDir() + "/sysml-ls", "--stdio"});
  ASSERT_TRUE(child);
  // The reading end is closed before the request is sent, so the server's answer is certain to
  // meet a broken pipe.
  child->closeStdout();
  Json req = Json::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null}})");
  ASSERT_TRUE(kavor::platform::writeAll(child->stdinFd(), Transcript::frame(req)).has_value());
  // A failed write is fatal, never a crash by signal, and never silent.
  EXPECT_EQ(child->wait(kGuard), 1);
  const auto err = kavor::platform::readAll(child->stderrFd());
  ASSERT_TRUE(err.has_value());
  std::string text = *err;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // With a single line rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken. Just
  // the start of the line is compared, leaving the reason after the colon open.
  EXPECT_TRUE(text.substr(text.rfind('\n') + 1).starts_with("sysml-ls: fatal: cannot write to the client: "))
      << text;
}

}  // namespace
}  // namespace sysmlls::testing
