// The session: outgoing bytes, replies, and the end of the session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "client_test_peer.h"
#include "lsp/uri.h"
#include "platform/format.h"
#include "session_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::lsp::test {
namespace {

using platform::Error;
using platform::Json;
using platform::Result;
using platform::Status;
using ::testing::HasSubstr;


// Compares a whole session byte for byte, from Initialize to Shutdown. The bytes are read from the
// peer's log, so the test sees what arrived and not what the client meant to send.
TEST(Session, HandshakeAndGoodbyeBytes) {
  kavor::test::TempDir tmp;
  std::string folder = tmp.mkdir("My Model");
  Session s;
  ASSERT_TRUE(s.client->Initialize(guardCtx(), folder));
  ASSERT_TRUE(s.client->Shutdown(guardCtx()));
  // The exit message is a notification and gets no reply, so Shutdown can return before the peer
  // has read it. Without this wait the log could hold three entries instead of four.
  s.peer.waitFor("exit");

  // The folder name holds a space, so the expected text takes its URI from fileURI, while the
  // workspace name further down keeps the plain "My Model".
  std::string uri = *fileURI(folder);
  std::vector<Received> log = s.peer.log();
  ASSERT_EQ(log.size(), 4u);
  // Keys stand in alphabetical order at every level, and a change of order fails here just like a
  // change of value. The process id is the test's own, because the client runs inside this
  // process.
  std::string expected = platform::format(
      "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"capabilities\":{\"textDocument\":{"
      "\"completion\":{\"completionItem\":{\"snippetSupport\":false}},\"documentSymbol\":{"
      "\"hierarchicalDocumentSymbolSupport\":true},\"hover\":{\"contentFormat\":[\"plaintext\",\"markdown\"]},"
      "\"publishDiagnostics\":{\"relatedInformation\":true}}},\"processId\":%d,\"rootUri\":\"%s\","
      "\"workspaceFolders\":[{\"name\":\"My Model\",\"uri\":\"%s\"}]}}",
      static_cast<std::int64_t>(::getpid()), uri, uri);
  EXPECT_EQ(log[0].body, expected);
  EXPECT_EQ(log[1].body, "{\"jsonrpc\":\"2.0\",\"method\":\"initialized\",\"params\":{}}");
  // Shutdown carries id 2 although it is the third message: initialized is a notification and uses
  // up no id. The request also has no params key at all, while initialized sends an empty object.
  EXPECT_EQ(log[2].body, "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"shutdown\"}");
  EXPECT_EQ(log[3].body, "{\"jsonrpc\":\"2.0\",\"method\":\"exit\"}");
  for (const Received& r : log) {
    // The length counts the bytes of the body alone, without the header or the blank line that
    // ends it.
    EXPECT_EQ(r.header, platform::format("Content-Length: %d\r\n\r\n", r.body.size()));
  }
}

TEST(Session, DidOpenTextIsEscapedAndRenamePositionIsLineFirst) {
  kavor::test::TempDir tmp;
  std::string path = tmp.join("a.sysml");
  std::string uri = *fileURI(path);
  // Answering rename is enough here, since didOpen is a notification. The null result must come
  // back as an empty set of edits, not as an error.
  Session s([](ScriptedPeer& p, const Received& r) {
    if (r.method == "textDocument/rename") p.reply(r.id, nullptr);
  });
  ASSERT_TRUE(s.client->OpenDocumentText(guardCtx(), path, std::string("<a&b>\xE2\x80\xA8\xFF")));
  Result<RenameEdits> edits = s.client->Rename(guardCtx(), uri, Position{3, 4}, "b");
  ASSERT_TRUE(edits) << edits.error().message();
  EXPECT_TRUE(edits->empty());
  std::vector<Received> log = s.peer.log();
  // No wait is needed before reading the log: Rename returned after the peer's reply, and the peer
  // had received didOpen before that request.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].body, "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":{"
                         "\"languageId\":\"sysml\",\"text\":\"\\u003ca\\u0026b\\u003e\\u2028\\ufffd\",\"uri\":\"" +
                             uri + "\",\"version\":1}}}");
  // Here line comes before character, the one place in this body where the keys are not
  // alphabetical. The id is 1 because didOpen took none.
  EXPECT_EQ(log[1].body, "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"textDocument/rename\",\"params\":{\"newName\":"
                         "\"b\",\"position\":{\"line\":3,\"character\":4},\"textDocument\":{\"uri\":\"" +
                             uri + "\"}}}");
  EXPECT_EQ(log[0].header, platform::format("Content-Length: %d\r\n\r\n", log[0].body.size()));
}

// Replies with raw ids: answered, dropped, or the end of the session.
TEST(Session, ReplyIds) {
  struct Case {
    const char* name;
    std::string id;
    const char* outcome;  // "answer", "dropped" or the expected cause text
  };
  // Every case opens a fresh session whose first request has id 1, so 1 and "1" match the waiting
  // request. Null and 42 match nothing and leave the session running, while an id that cannot be
  // read as a whole number ends it.
  const std::vector<Case> cases = {
      {"integer", "1", "answer"},
      {"decimal text", "\"1\"", "answer"},
      {"null", "null", "dropped"},
      {"an id never handed out", "42", "dropped"},
      {"fraction", "2.5", "cause: decode response id: "},
      {"text that is no number", "\"x7\"", "cause: parse response id \"x7\": "},
      {"boolean", "true", "cause: decode response id: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s([&](ScriptedPeer& p, const Received& r) {
      if (r.method != "sysml/model") return;
      // The version tells which reply was taken: 7 for a raw reply that should count, 8 for one
      // that should not, 9 for the proper reply behind it. For id 42 the client must pass over 8
      // and return 9; getting 8 would mean a stray reply was accepted.
      p.sendBody("{\"jsonrpc\":\"2.0\",\"id\":" + c.id + ",\"result\":{\"version\":" +
                 (std::string(c.outcome) == "answer" ? "7" : "8") + "}}");
      // A proper reply after it: a dropped reply leaves the request waiting
      // for this one.
      p.reply(r.id, Json::object({{"version", 9}}));
    });
    Result<ModelResult> got = s.client->Model(guardCtx(), "file:///a");
    std::string outcome = c.outcome;
    if (outcome == "answer") {
      // In these cases the proper reply with version 9 arrives for a request already answered, and
      // the result must stay 7.
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->Version, 7);
    } else if (outcome == "dropped") {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->Version, 9);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(platform::is(got.error(), ErrServerStopped()));
      // The parenthesis is part of the match, so the cause has to start with the expected text.
      // Several expected texts stop at a colon because the decoder's own wording follows.
      EXPECT_THAT(got.error().message(), HasSubstr("(" + outcome));
    }
  }
}

// When both members are present the error wins, even though the empty result would be an object to
// decode. The raw id 1 fits because this is the session's first request.
TEST(Session, ReplyWithResultAndErrorIsAnError) {
  Session s([](ScriptedPeer& p, const Received& r) {
    if (r.method == "sysml/model") {
      p.sendBody("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{},\"error\":{\"code\":-32000,\"message\":\"bad\"}}");
    }
  });
  Result<ModelResult> got = s.client->Model(guardCtx(), "file:///a");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "lsp error -32000: bad");
  // An error reply concerns one request. A caller that tests for ErrServerStopped must not take it
  // for the end of the session.
  EXPECT_FALSE(platform::is(got.error(), ErrServerStopped()));
}

// The time a reply's last byte was read, handed to the caller that asks,
// for an answer and for an error alike: it lies between the sending and the
// caller's return.
TEST(Session, ARequestTellsWhenItsReplyArrived) {
  Session s([](ScriptedPeer& p, const Received& r) {
    if (r.method == "sysml/model") p.reply(r.id, Json::object({{"version", 1}}));
    if (r.method == "test/fails") {
      p.sendBody("{\"jsonrpc\":\"2.0\",\"id\":" + r.id.dump() + ",\"error\":{\"code\":-1,\"message\":\"no\"}}");
    }
  });
  for (const char* method : {"sysml/model", "test/fails"}) {
    SCOPED_TRACE(method);
    const platform::Clock::time_point sent = platform::Clock::now();
    // Starts at the clock's zero point, so a request that left it unset would fail the lower bound
    // below.
    platform::Clock::time_point arrived{};
    std::string raw;
    Status st = s.client->request(guardCtx(), method, std::nullopt, &raw, &arrived);
    const platform::Clock::time_point returned = platform::Clock::now();
    // The time has to be filled in for the failing method too, so the status is checked against
    // the method instead of being required to succeed.
    EXPECT_EQ(static_cast<bool>(st), std::string(method) == "sysml/model");
    EXPECT_GE(arrived, sent);
    EXPECT_LE(arrived, returned);
  }
}

TEST(Session, RequestsFromTheServerAreNotAnswered) {
  Session s([](ScriptedPeer& p, const Received& r) {
    if (r.method == "sysml/model") {
      // Sent ahead of the model reply, so the client has read this request by the time Model
      // returns. It has both an id and a method, which sets it apart from a reply.
      p.sendBody("{\"jsonrpc\":\"2.0\",\"id\":99,\"method\":\"workspace/configuration\",\"params\":{}}");
      p.reply(r.id, nullptr);
    } else {
      p.defaultHandle(r);
    }
  });
  ASSERT_TRUE(s.client->Model(guardCtx(), "file:///a"));
  // If the client had answered id 99 before this point, that answer would reach the peer ahead of
  // the sync request and so be in the log.
  s.sync();
  for (const Received& r : s.peer.log()) {
    // A reply carries no method, so an entry with an empty method would be an answer from the
    // client.
    EXPECT_FALSE(r.method.empty()) << "the client answered something: " << r.body;
  }
}

TEST(Session, AReplyAfterTheCallerGaveUpIsDropped) {
  Session s([](ScriptedPeer& p, const Received& r) {
    // The model request is left unanswered on purpose, so that it is still pending when the caller
    // cancels.
    if (r.method == "textDocument/documentSymbol") p.reply(r.id, Json::array());
  });
  auto [ctx, cancel] = platform::withCancel(guardCtx());
  // The context is copied into the lambda by name because C++17 does not let a lambda capture a
  // structured binding directly.
  auto waiting = std::async(std::launch::async, [&, c = ctx] { return s.client->Model(c, "file:///a"); });
  // Cancelling before the request went out would test something else, so wait for it first. Its id
  // is kept for the late reply.
  Received req = s.peer.waitFor("sysml/model");
  cancel();
  Result<ModelResult> got = waiting.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(platform::is(got.error(), platform::errCanceled()));
  // The canceled call must have removed its own entry by the time it returned; otherwise the late
  // reply would still find a request to answer.
  EXPECT_EQ(ClientTestPeer::pendingRequests(*s.client), 0u);
  s.peer.reply(req.id, Json::object({{"version", 1}}));
  // This reply follows the late one on the same stream, so receiving it shows that the client read
  // past the late reply and kept going.
  Result<List<DocumentSymbol>> next = s.client->DocumentSymbols(guardCtx(), "file:///a");
  ASSERT_TRUE(next) << next.error().message();
  // An empty array gives a list with no elements, which differs from the missing list that null
  // gives.
  EXPECT_TRUE(next->has_value());
  EXPECT_FALSE(s.client->done().isSet());
}

// A model asked for now is taken later, once; one dropped untaken is
// forgotten, and its late reply is passed over.
TEST(Session, AModelAskedForNowIsTakenLater) {
  Session s([](ScriptedPeer& p, const Received& r) {
    if (r.method == "sysml/model") return p.reply(r.id, Json::object({{"version", 7}}));
    p.defaultHandle(r);
  });
  {
    SCOPED_TRACE("taken after its reply came");
    Result<Client::PendingModel> asked = s.client->AskModel("file:///a");
    ASSERT_TRUE(asked) << asked.error().message();
    s.sync();  // the reply came before the sync's
    Result<ModelResult> got = s.client->TakeModel(guardCtx(), *asked);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Version, 7);
    // Taking the model uses up the handle, so a second take of the same one fails rather than
    // returning version 7 again.
    Result<ModelResult> again = s.client->TakeModel(guardCtx(), *asked);
    EXPECT_FALSE(again);
  }
  {
    SCOPED_TRACE("dropped untaken");
    Session quiet([](ScriptedPeer& p, const Received& r) {
      if (r.method != "sysml/model") p.defaultHandle(r);
    });
    // Declared outside the inner block because the id is still needed after the handle is gone.
    Json id;
    {
      // The handle lives until the end of this block. Its destruction is what takes the request
      // off the table: the count is 1 inside the block and 0 right after it.
      Result<Client::PendingModel> asked = quiet.client->AskModel("file:///a");
      ASSERT_TRUE(asked);
      id = quiet.peer.waitFor("sysml/model").id;
      EXPECT_EQ(ClientTestPeer::pendingRequests(*quiet.client), 1u);
    }
    EXPECT_EQ(ClientTestPeer::pendingRequests(*quiet.client), 0u);
    quiet.peer.reply(id, Json::object({{"version", 1}}));
    Result<List<DocumentSymbol>> next = quiet.client->DocumentSymbols(guardCtx(), "file:///a");
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_FALSE(quiet.client->done().isSet());
  }
  {
    SCOPED_TRACE("the session ended before the reply");
    Session gone([](ScriptedPeer&, const Received&) {});
    Result<Client::PendingModel> asked = gone.client->AskModel("file:///a");
    ASSERT_TRUE(asked);
    // Hanging up before the request arrived could make the asking itself fail; here the session
    // has to end between asking and taking.
    gone.peer.waitFor("sysml/model");
    gone.peer.hangUp();
    Result<ModelResult> got = gone.client->TakeModel(guardCtx(), *asked);
    ASSERT_FALSE(got);
    EXPECT_TRUE(platform::is(got.error(), ErrServerStopped())) << got.error().message();
  }
}

TEST(Session, ResultDecoding) {
  struct Case {
    const char* name;
    const char* method;  // which request the peer answers with `result`
    std::string result;
  };
  const std::string rangeText = "{\"start\":{\"line\":1,\"character\":2},\"end\":{\"line\":1,\"character\":5}}";
  // One session serves all the blocks below, and the handler reads these strings when a request
  // arrives. Each block therefore sets its string before it calls; an empty one would make the
  // reply invalid JSON and end the session.
  std::string modelResult, symbolsResult, renameResult;
  Session s([&](ScriptedPeer& p, const Received& r) {
    if (r.method == "sysml/model") p.sendBody("{\"jsonrpc\":\"2.0\",\"id\":" + r.id.dump() + ",\"result\":" + modelResult + "}");
    if (r.method == "textDocument/documentSymbol")
      p.sendBody("{\"jsonrpc\":\"2.0\",\"id\":" + r.id.dump() + ",\"result\":" + symbolsResult + "}");
    if (r.method == "textDocument/rename")
      p.sendBody("{\"jsonrpc\":\"2.0\",\"id\":" + r.id.dump() + ",\"result\":" + renameResult + "}");
  });

  {
    SCOPED_TRACE("model null");
    modelResult = "null";
    Result<ModelResult> got = s.client->Model(guardCtx(), "file:///a");
    ASSERT_TRUE(got);
    // A null model is no error: it decodes to a default ModelResult.
    EXPECT_EQ(*got, ModelResult{});
  }
  {
    SCOPED_TRACE("symbols null");
    symbolsResult = "null";
    Result<List<DocumentSymbol>> got = s.client->DocumentSymbols(guardCtx(), "file:///a");
    ASSERT_TRUE(got);
    // Null means that the server gave no list, and callers can tell this from an empty one.
    EXPECT_FALSE(got->has_value());
  }
  {
    SCOPED_TRACE("flat symbols");
    // The flat form puts the range inside location and names a container instead of nesting
    // children. It must decode into the same DocumentSymbol type.
    symbolsResult = "[{\"name\":\"Car\",\"kind\":5,\"location\":{\"uri\":\"file:///a\",\"range\":" + rangeText +
                    "},\"containerName\":\"P\"}]";
    Result<List<DocumentSymbol>> got = s.client->DocumentSymbols(guardCtx(), "file:///a");
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_TRUE(got->has_value());
    ASSERT_EQ((*got)->size(), 1u);
    EXPECT_EQ((**got)[0].Name, "Car");
    EXPECT_EQ((**got)[0].Kind, 5);
  }
  {
    SCOPED_TRACE("rename merge");
    auto e = [&](const char* text) { return std::string("{\"range\":") + rangeText + ",\"newText\":\"" + text + "\"}"; };
    renameResult = "{\"changes\":{\"file:///a\":[" + e("c1") + "," + e("c2") + "]},\"documentChanges\":[" +
                   "{\"textDocument\":{\"uri\":\"file:///a\",\"version\":3},\"edits\":[" + e("d1") + "]}," +
                   "{\"textDocument\":{\"uri\":\"file:///b\"},\"edits\":[]}," + "{\"edits\":[" + e("n1") + "]}," +
                   "{\"textDocument\":{\"uri\":\"file:///a\"},\"edits\":[" + e("d2") + "]}]}";
    Result<RenameEdits> got = s.client->Rename(guardCtx(), "file:///a", Position{1, 2}, "x");
    ASSERT_TRUE(got) << got.error().message();
    std::vector<std::string> keys;
    for (const auto& [k, v] : *got) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"", "file:///a", "file:///b"}));
    std::vector<std::string> aTexts;
    for (const TextEdit& t : got->at("file:///a")) aTexts.push_back(t.NewText);
    EXPECT_EQ(aTexts, (std::vector<std::string>{"c1", "c2", "d1", "d2"}));
    EXPECT_TRUE(got->at("file:///b").empty());
    ASSERT_EQ(got->at("").size(), 1u);
    EXPECT_EQ(got->at("")[0].NewText, "n1");
  }
  {
    SCOPED_TRACE("rename null");
    renameResult = "null";
    Result<RenameEdits> got = s.client->Rename(guardCtx(), "file:///a", Position{1, 2}, "x");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
  }
  {
    SCOPED_TRACE("strict rules: a line of 1.5 fails only the request");
    // The frame and the JSON are valid; it is the fractional line number that does not fit. Such a
    // failure stays with its own request, unlike a bad frame.
    symbolsResult = "[{\"name\":\"Car\",\"kind\":5,\"range\":{\"start\":{\"line\":1.5,\"character\":0}}}]";
    Result<List<DocumentSymbol>> got = s.client->DocumentSymbols(guardCtx(), "file:///a");
    ASSERT_FALSE(got);
    EXPECT_TRUE(startsWith(got.error().message(), "decode textDocument/documentSymbol result: "))
        << got.error().message();
    modelResult = "{\"version\":2}";
    // A second call that succeeds on the same session shows that the decoding error did not end
    // it.
    Result<ModelResult> next = s.client->Model(guardCtx(), "file:///a");
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(next->Version, 2);
  }
}

// Three requests and two verdict waits pending when a bad frame arrives.
TEST(Session, ABadFrameEndsTheSessionForEveryWaitingCaller) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* cause;
  };
  // Each entry breaks the framing at a different step: header name, length, body or end of stream.
  // The long line has 9 * 1024 = 9216 bytes and no line break, so it passes the 8192 limit before
  // any header is complete.
  const std::vector<Case> cases = {
      {"space before the colon", "Content-Length : 2\r\n\r\n{}", "(cause: missing content length)"},
      {"bad length", "Content-Length: 2x\r\n\r\n{}", "(cause: parse content length: "},
      {"negative length", "Content-Length: -1\r\n\r\n", "(cause: negative content length -1)"},
      {"not JSON", "Content-Length: 3\r\n\r\nabc", "(cause: decode message: "},
      {"a JSON array", "Content-Length: 2\r\n\r\n[]", "(cause: decode message: "},
      {"short body then the end", "Content-Length: 10\r\n\r\n{}", "(cause: read message body: unexpected EOF)"},
      {"long header line", std::string(9 * 1024, 'h'), "(cause: read header: header line longer than 8192 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s([](ScriptedPeer&, const Received&) {});
    // Declared after the session, so it is destroyed first. A future from std::async waits for its
    // task when destroyed, which keeps the session alive while tasks still use it, even if an
    // assertion leaves early.
    std::vector<std::future<Status>> callers;
    for (int i = 0; i < 3; ++i) {
      callers.push_back(std::async(std::launch::async, [&] {
        Result<ModelResult> r = s.client->Model(guardCtx(), "file:///a");
        // Model and diagnostics calls return different types; reducing both to a Status lets one
        // loop compare their errors.
        return r ? Status{} : Status(platform::fail(r.error()));
      }));
    }
    for (const char* uri : {"file:///a", "file:///b"}) {
      // The uri is captured by value because the loop variable changes while the tasks may still
      // be starting.
      callers.push_back(std::async(std::launch::async, [&, uri] {
        Result<List<Diagnostic>> r = s.client->WaitForDiagnostics(guardCtx(), uri);
        return r ? Status{} : Status(platform::fail(r.error()));
      }));
    }
    s.peer.waitFor("sysml/model", 3);
    // The waits register before the frame goes out: poll the table.
    while (ClientTestPeer::waitingURIs(*s.client) < 2) std::this_thread::sleep_for(1ms);
    s.peer.writeRaw(c.bytes);
    // With 2 of the 10 announced bytes sent, the client would go on waiting for the other 8.
    // Closing the output turns the wait into an unexpected end.
    if (std::string(c.name) == "short body then the end") s.peer.closeOutput();
    std::optional<Error> first;
    for (auto& f : callers) {
      Status st = f.get();
      ASSERT_FALSE(st);
      EXPECT_TRUE(platform::is(st.error(), ErrServerStopped()));
      EXPECT_THAT(st.error().message(), HasSubstr(c.cause));
      if (!first) first = st.error();
      EXPECT_TRUE(st.error().sameAs(*first)) << "every caller gets the same error value";
    }
    EXPECT_EQ(ClientTestPeer::pendingRequests(*s.client), 0u);
  }
}

TEST(Session, TheServerDiesWithLastWords) {
  kavor::test::LogCapture log;
  Session s([](ScriptedPeer& p, const Received& r) {
    if (r.method != "test/never") p.defaultHandle(r);
  });
  // A stored verdict survives the end of the session.
  s.peer.publish("file:///kept", Json::array());
  // Waiting here makes sure the verdict is stored before the output closes, which the last check
  // of this test relies on.
  ASSERT_TRUE(s.client->WaitForDiagnostics(guardCtx(), "file:///kept"));

  std::vector<std::future<Status>> callers;
  for (int i = 0; i < 2; ++i) {
    callers.push_back(std::async(std::launch::async, [&] {
      std::string raw;
      return s.client->request(guardCtx(), "test/never", std::nullopt, &raw);
    }));
  }
  callers.push_back(std::async(std::launch::async, [&] {
    Result<List<Diagnostic>> r = s.client->WaitForDiagnostics(guardCtx(), "file:///never");
    return r ? Status{} : Status(platform::fail(r.error()));
  }));
  kavor::test::TempDir tmp;
  std::string held = tmp.write("held.sysml", "x");
  // Once the file is held, opening it joins the calls that must fail with the shared stop error.
  // Nothing below waits for that task to get going, so the same error is expected whether it
  // starts before or after the end.
  ASSERT_TRUE(s.client->HoldCandidateDocuments({*fileURI(held)}));
  callers.push_back(std::async(std::launch::async, [&] {
    Result<std::string> r = s.client->OpenDocument(guardCtx(), held);
    return r ? Status{} : Status(platform::fail(r.error()));
  }));
  // Both requests have arrived and the verdict wait is registered.
  s.peer.waitFor("test/never", 2);
  while (ClientTestPeer::waitingURIs(*s.client) < 1) std::this_thread::sleep_for(1ms);

  // Written before the output closes so that the text belongs to this end of session. Of the two
  // lines, the last one, boom, is what the error and the log quote.
  s.peer.writeStderr("starting\nboom\n");
  s.peer.closeOutput();
  std::optional<Error> first;
  for (auto& f : callers) {
    Status st = f.get();
    ASSERT_FALSE(st);
    EXPECT_TRUE(platform::is(st.error(), ErrServerStopped()));
    // The match runs to the end of the message, so nothing may follow the last words.
    EXPECT_TRUE(endsWith(st.error().message(), " (cause: read header: EOF; last words: boom)"))
        << st.error().message();
    if (!first) first = st.error();
    EXPECT_TRUE(st.error().sameAs(*first));
  }
  int stopLines = 0;
  for (const std::string& m : log.messages()) {
    if (m.find("[lsp] the SysML language server stopped after") == 0) {
      ++stopLines;
      // The 0s depends on the session being short; a long delay added to this test would change
      // the logged text.
      EXPECT_EQ(m, "[lsp] the SysML language server stopped after 0s of uptime — read header: EOF; stderr tail: boom");
    }
  }
  // Five callers fail, yet the end is logged once.
  EXPECT_EQ(stopLines, 1);

  // Afterwards: requests and waits fail at once; the stored verdict reads.
  std::string raw;
  Status later = s.client->request(guardCtx(), "sysml/model", std::nullopt, &raw);
  ASSERT_FALSE(later);
  EXPECT_TRUE(platform::is(later.error(), ErrServerStopped()));
  // No verdict was stored for this file, so the wait returns the very error the earlier callers
  // got instead of waiting for the guard context.
  Result<List<Diagnostic>> never = s.client->WaitForDiagnostics(guardCtx(), "file:///other");
  ASSERT_FALSE(never);
  EXPECT_TRUE(never.error().sameAs(*first));
  EXPECT_TRUE(s.client->WaitForDiagnostics(guardCtx(), "file:///kept"));
}

TEST(Session, TheStandardLibraryIsReportedInTheLog) {
  struct Case {
    const char* name;
    std::string said;
    std::string want;  // the start of the one line logged, "" for none
  };
  // A bar in the text is not sent: it marks where the output is cut into separate writes.
  const Case cases[] = {
      {"found", "sysml-ls: standard library /opt/sysml.library (94 files)\n",
       "[lsp] the language server uses the SysML standard library in /opt/sysml.library (94 files)"},
      {"found, the line arriving in pieces", "sysml-ls: standard li|brary /l (1 files)\n",
       "[lsp] the language server uses the SysML standard library in /l (1 files)"},
      {"missing", "sysml-ls: no standard library found; names from it stay unresolved\n",
       "[lsp] the language server has no SysML standard library (no standard library found; names from it stay "
       "unresolved), so library types stay unresolved. Set SYSML_LS_LIBRARY"},
      {"not loadable", "sysml-ls: the standard library in /l could not be loaded: bad\n",
       "[lsp] the language server has no SysML standard library (the standard library in /l could not be loaded"},
      {"other lines", "sysml-ls: something else\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kavor::test::LogCapture log;
    {
      Session s([](ScriptedPeer&, const Received&) {});
      std::string_view said = c.said;
      // Sends the text up to each bar, then drops that piece and the bar. For "li|brary /l" the
      // first write ends in "li" and the rest starts with "brary", so the client has to join the
      // pieces before it can recognize the line. The pause gives it time to read them apart.
      for (std::size_t cut; (cut = said.find('|')) != std::string_view::npos; said.remove_prefix(cut + 1)) {
        s.peer.writeStderr(std::string(said.substr(0, cut)));
        std::this_thread::sleep_for(5ms);
      }
      s.peer.writeStderr(std::string(said));
      // The handler answers nothing, so the request below returns when the session ends, and the
      // block then destroys the session before the log is read.
      s.peer.closeOutput();
      std::string raw;
      (void)s.client->request(guardCtx(), "x", std::nullopt, &raw);
    }
    std::vector<std::string> library;
    for (const std::string& m : log.messages()) {
      // The line about the server stopping begins with "[lsp] the SysML language server", so this
      // prefix leaves it out of the count.
      if (m.rfind("[lsp] the language server ", 0) == 0) library.push_back(m);
    }
    if (c.want.empty()) {
      EXPECT_TRUE(library.empty());
    } else {
      ASSERT_EQ(library.size(), 1u);
      EXPECT_EQ(library[0].rfind(c.want, 0), 0u) << library[0];
    }
  }
}

TEST(Session, ASilentEndHasNoLastWords) {
  kavor::test::LogCapture log;
  Session s([](ScriptedPeer&, const Received&) {});
  s.peer.closeOutput();
  std::string raw;
  Status st = s.client->request(guardCtx(), "x", std::nullopt, &raw);
  ASSERT_FALSE(st);
  // Compared in full: with nothing on stderr the error has no "last words" part at all, while the
  // log line says so in words.
  EXPECT_EQ(st.error().message(), ErrServerStopped().message() + " (cause: read header: EOF)");
  std::vector<std::string> lines;
  for (const std::string& m : log.messages()) {
    if (m.find("[lsp] ") == 0) lines.push_back(m);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"[lsp] the SysML language server stopped after 0s of uptime — read "
                                             "header: EOF; stderr tail: (the server said nothing)"}));
}

TEST(Session, NoStopLineAfterShutdownOrClose) {
  for (bool viaShutdown : {true, false}) {
    SCOPED_TRACE(viaShutdown ? "shutdown" : "close");
    kavor::test::LogCapture log;
    {
      Session s;
      if (viaShutdown) {
        ASSERT_TRUE(s.client->Shutdown(guardCtx()));
        // The same end of output that logs a stop line in other tests must stay quiet after a
        // successful shutdown. Waiting for done lets the session end by itself before Close is
        // called.
        s.peer.closeOutput();
        (void)waitAny(guardCtx(), s.client->done());
      }
      auto waiting = std::async(std::launch::async, [&] { return s.client->WaitForDiagnostics(guardCtx(), "file:///x"); });
      // Without a shutdown the wait must be registered first, so that Close is what releases it.
      // After a shutdown the session is already over and the wait fails without registering.
      if (!viaShutdown) {
        while (ClientTestPeer::waitingURIs(*s.client) < 1) std::this_thread::sleep_for(1ms);
      }
      ASSERT_TRUE(s.client->Close());
      EXPECT_TRUE(s.client->Close()) << "a second Close does nothing";
      Result<List<Diagnostic>> got = waiting.get();
      ASSERT_FALSE(got);
      EXPECT_TRUE(platform::is(got.error(), ErrServerStopped()));
    }
    // Checked after the session is destroyed, so a line logged during its destruction would be
    // caught too.
    for (const std::string& m : log.messages()) EXPECT_EQ(m.find("[lsp] the SysML language server stopped"), std::string::npos) << m;
  }
}

TEST(Session, ShutdownSendsExitOnlyAfterASuccessfulShutdown) {
  Session s([](ScriptedPeer& p, const Received& r) {
    if (r.method == "shutdown") {
      // Refuses the shutdown while the session itself goes on, which lets the sync below still get
      // its reply.
      p.replyError(r.id, -32600, "not now");
    } else {
      p.defaultHandle(r);
    }
  });
  Status st = s.client->Shutdown(guardCtx());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "lsp error -32600: not now");
  // An exit sent by Shutdown would arrive before the sync request, so once this returns its
  // absence from the log means something.
  s.sync();
  for (const std::string& m : s.peer.methods()) EXPECT_NE(m, "exit");
}

TEST(Session, AWriteToADeadServerReturnsTheStopError) {
  Session s([](ScriptedPeer&, const Received&) {});
  s.peer.hangUp();
  (void)waitAny(guardCtx(), s.client->done());
  // A notification waits for no reply, so the failure comes from the write itself. The cause names
  // writing the header, not the end of input that the reader met, and the error still counts as
  // ErrServerStopped.
  Status st = s.client->notify("x", std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_TRUE(platform::is(st.error(), ErrServerStopped()));
  EXPECT_THAT(st.error().message(), HasSubstr("(cause: write header: "));
}

}  // namespace
}  // namespace kavor::lsp::test
