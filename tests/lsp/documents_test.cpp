// The document table: what the server is told, as transcripts; residency;
// candidate holds; ordering under concurrent opens and closes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client_test_peer.h"
#include "lsp/uri.h"
#include "session_fixture.h"
#include "support/temp_dir.h"

namespace kavor::lsp::test {
namespace {

using platform::Error;
using platform::Json;
using platform::Result;
using platform::Status;

// A URI with no slash comes back whole: rfind gives npos, and npos + 1 wraps round to 0.
std::string baseName(const std::string& uri) { return uri.substr(uri.rfind('/') + 1); }

// The document notifications the peer received, one line each.
std::vector<std::string> transcript(ScriptedPeer& peer) {
  std::vector<std::string> out;
  for (const Received& r : peer.log()) {
    const Json p = r.message.is_object() && r.message.contains("params") ? r.message["params"] : Json();
    if (r.method == "textDocument/didOpen") {
      out.push_back("open " + baseName(r.uri) + " v" + std::to_string(p["textDocument"]["version"].get<int>()) + " " +
                    p["textDocument"]["text"].get<std::string>());
    } else if (r.method == "textDocument/didChange") {
      out.push_back("change " + baseName(r.uri) + " v" + std::to_string(p["textDocument"]["version"].get<int>()) +
                    " " + p["contentChanges"][0]["text"].get<std::string>());
    } else if (r.method == "textDocument/didClose") {
      out.push_back("close " + baseName(r.uri));
    } else if (r.method == "workspace/didChangeWatchedFiles") {
      std::string line = "forget";
      // The changes of one notification share a line in the order sent, so a case can check their
      // grouping and sorting. In the protocol type 3 means deleted.
      for (const Json& c : p["changes"]) {
        line += " " + baseName(c["uri"].get<std::string>()) + ":" + std::to_string(c["type"].get<int>());
      }
      out.push_back(line);
    }
  }
  return out;
}

// No file is created here: a test that goes through OpenDocument must write one first, while
// OpenDocumentText brings its own text. tmp has to stay the first member, because the paths are
// initialized from it, and the URIs from the paths, in declaration order.
struct Docs {
  kavor::test::TempDir tmp;
  std::string a = tmp.join("a.sysml");
  std::string b = tmp.join("b.sysml");
  std::string c = tmp.join("c.sysml");
  std::string ua = *fileURI(a);
  std::string ub = *fileURI(b);
  std::string uc = *fileURI(c);
};

// Each case gets its own directory and session, so versions, references and the closed and
// resident sets start afresh. The whole transcript is compared, so an extra notification fails a
// case just as a missing one does.
TEST(Documents, Transcripts) {
  struct Case {
    const char* name;
    std::function<void(Client&, Docs&)> ops;
    std::vector<std::string> expected;
    std::function<void(Client&, Docs&)> check = nullptr;
  };
  const Context ctx = guardCtx();
  // ASSERT_TRUE returns only from this lambda, not from the case that called it: after a failed
  // open the remaining steps still run, with the test already marked as failed.
  auto open = [&](Client& c, const std::string& path, const std::string& text) {
    Result<std::string> uri = c.OpenDocumentText(ctx, path, text);
    ASSERT_TRUE(uri) << uri.error().message();
  };
  auto close = [&](Client& c, const std::string& uri) { ASSERT_TRUE(c.CloseDocument(ctx, uri)); };
  // A and B opened, kept resident and closed again: both stay open at the
  // server, and the transcript so far is their two opens.
  auto residentAB = [&](Client& c, Docs& d) {
    open(c, d.a, "x");
    open(c, d.b, "y");
    // Must come before the closes: residency is given only to documents open at that moment, and
    // closing first would send a didClose for each.
    c.KeepResident(ctx, {d.ua, d.ub});
    close(c, d.ua);
    close(c, d.ub);
  };
  const std::vector<Case> cases = {
      {"the same text twice, then a change",
       [&](Client& c, Docs& d) {
         open(c, d.a, "x");
         // Same text, so nothing is sent, yet the version still moves on to 2; the change to "y"
         // is therefore v3. The protocol asks only that versions increase, not that they be
         // consecutive.
         open(c, d.a, "x");
         open(c, d.a, "y");
       },
       {"open a.sysml v1 x", "change a.sysml v3 y"}},
      {"a different text",
       [&](Client& c, Docs& d) {
         open(c, d.a, "x");
         open(c, d.a, "y");
       },
       {"open a.sysml v1 x", "change a.sysml v2 y"}},
      {"nested opens and closes, then a reopen at version 1",
       [&](Client& c, Docs& d) {
         open(c, d.a, "x");
         open(c, d.a, "x");
         // Two opens took two references: this close sends nothing, the next one sends didClose
         // and ends the version count, which is why the reopen starts again at v1.
         close(c, d.ua);
         close(c, d.ua);
         open(c, d.a, "x");
       },
       {"open a.sysml v1 x", "close a.sysml", "open a.sysml v1 x"}},
      {"the close of a URI that is not open",
       [&](Client& c, Docs& d) { close(c, d.ua); },
       {"close a.sysml"},
       [](Client& c, Docs& d) { EXPECT_EQ(ClientTestPeer::closedURIs(c), std::set<std::string>{d.ua}); }},
      {"forget with nothing closed under an ended context",
       [&](Client& c, Docs&) {
         auto [ended, cancel] = platform::withCancel(ctx);
         cancel();
         EXPECT_TRUE(c.ForgetClosedDocumentsExcept(ended, {}));
       },
       {}},
      {"forget with A kept and B sent",
       [&](Client& c, Docs& d) {
         open(c, d.a, "x");
         open(c, d.b, "y");
         close(c, d.ua);
         close(c, d.ub);
         // The closed set is {a, b} at this point. Keeping a leaves b to be reported; b then
         // leaves the set, while a stays in it.
         ASSERT_TRUE(c.ForgetClosedDocumentsExcept(ctx, {d.ua}));
       },
       {"open a.sysml v1 x", "open b.sysml v1 y", "close a.sysml", "close b.sysml", "forget b.sysml:3"},
       [](Client& c, Docs& d) { EXPECT_EQ(ClientTestPeer::closedURIs(c), std::set<std::string>{d.ua}); }},
      {"forget sends changes sorted by URI",
       [&](Client& c, Docs& d) {
         close(c, d.uc);
         close(c, d.ua);
         close(c, d.ub);
         ASSERT_TRUE(c.ForgetClosedDocumentsExcept(ctx, {}));
       },
       {"close c.sysml", "close a.sysml", "close b.sysml", "forget a.sysml:3 b.sysml:3 c.sysml:3"},
       [](Client& c, Docs&) { EXPECT_TRUE(ClientTestPeer::closedURIs(c).empty()); }},
      {"residency keeps a document open past its last close",
       [&](Client& c, Docs& d) {
         open(c, d.a, "x");
         open(c, d.b, "y");
         c.KeepResident(ctx, {d.ua, d.ub, d.uc});  // c is not open: not made resident
         close(c, d.ua);
         close(c, d.ub);
         c.KeepResident(ctx, {d.ub, d.ua});  // the same set: nothing changes
       },
       {"open a.sysml v1 x", "open b.sysml v1 y"},
       [](Client& c, Docs& d) { EXPECT_EQ(ClientTestPeer::residentURIs(c), (std::set<std::string>{d.ua, d.ub})); }},
      {"KeepResident without a URI ends its residency",
       [&](Client& c, Docs& d) {
         residentAB(c, d);
         // The list replaces the resident set instead of adding to it. a is left out and has no
         // reference any more, so its didClose goes out now.
         c.KeepResident(ctx, {d.ub});
       },
       {"open a.sysml v1 x", "open b.sysml v1 y", "close a.sysml"}},
      {"release for the same model, reordered and duplicated, does nothing",
       [&](Client& c, Docs& d) {
         residentAB(c, d);
         // The URIs are compared as a set: {b, a, b} reduces to {a, b}, which equals the resident
         // set, so both documents stay open.
         c.ReleaseResidencyForAnotherModel(ctx, {d.ub, d.ua, d.ub});
       },
       {"open a.sysml v1 x", "open b.sysml v1 y"}},
      {"release with one URI more closes every resident document",
       [&](Client& c, Docs& d) {
         residentAB(c, d);
         c.ReleaseResidencyForAnotherModel(ctx, {d.ua, d.ub, d.uc});
       },
       {"open a.sysml v1 x", "open b.sysml v1 y", "close a.sysml", "close b.sysml"},
       [](Client& c, Docs&) { EXPECT_TRUE(ClientTestPeer::residentURIs(c).empty()); }},
      {"release with one URI fewer closes every resident document",
       [&](Client& c, Docs& d) {
         residentAB(c, d);
         // A subset does not count as the same model: a is closed along with b although the list
         // names it.
         c.ReleaseResidencyForAnotherModel(ctx, {d.ua});
       },
       {"open a.sysml v1 x", "open b.sysml v1 y", "close a.sysml", "close b.sysml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Docs d;
    Session s;
    c.ops(*s.client, d);
    // Notifications get no reply, so the peer's log is read only after this sync; without it the
    // transcript could be taken before the last messages arrive.
    s.sync();
    EXPECT_EQ(transcript(s.peer), c.expected);
    if (c.check) c.check(*s.client, d);
  }
}

TEST(Documents, AVanishedFileCouldNotBeRead) {
  Docs d;
  Session s;
  Result<std::string> got = s.client->OpenDocument(guardCtx(), d.tmp.join("gone.sysml"));
  ASSERT_FALSE(got);
  // The error must match both the general failure and its underlying cause, so a caller can test
  // for either one.
  EXPECT_TRUE(platform::is(got.error(), ErrCouldNotRead()));
  EXPECT_TRUE(platform::is(got.error(), platform::errNotExist()));
  EXPECT_TRUE(startsWith(got.error().message(), ErrCouldNotRead().message() + ": ")) << got.error().message();
  EXPECT_TRUE(ClientTestPeer::openRefs(*s.client).empty());
}

TEST(Documents, OpenDocumentReadsTheFile) {
  Docs d;
  d.tmp.write("a.sysml", "package A;");
  Session s;
  Result<std::string> uri = s.client->OpenDocument(guardCtx(), d.a);
  ASSERT_TRUE(uri);
  EXPECT_EQ(*uri, d.ua);
  s.sync();
  EXPECT_EQ(transcript(s.peer), std::vector<std::string>{"open a.sysml v1 package A;"});
}

TEST(Documents, AFirstOpenWhoseSendFailsGivesItsReferenceBack) {
  Docs d;
  Session s([](ScriptedPeer&, const Received&) {});
  // Waiting for done() after the hang-up makes the outcome certain: the open below then starts on
  // a session that has already ended, instead of racing with its end.
  s.peer.hangUp();
  (void)waitAny(guardCtx(), s.client->done());
  Result<std::string> got = s.client->OpenDocumentText(guardCtx(), d.a, "x");
  ASSERT_FALSE(got);
  EXPECT_TRUE(platform::is(got.error(), ErrServerStopped()));
  EXPECT_TRUE(ClientTestPeer::openRefs(*s.client).empty());
  EXPECT_TRUE(ClientTestPeer::openTexts(*s.client).empty());
}

TEST(Documents, CandidateHoldsAreAllOrNothing) {
  Docs d;
  Session s;
  Client& c = *s.client;
  const Context ctx = guardCtx();
  {
    SCOPED_TRACE("A open for an analysis");
    ASSERT_TRUE(c.OpenDocumentText(ctx, d.a, "x"));
    // b is free and comes first in the list, so a hold taken one URI at a time would leave b held
    // when a is refused. The empty held set shows that nothing was taken.
    EXPECT_FALSE(c.HoldCandidateDocuments({d.ub, d.ua}));
    EXPECT_TRUE(ClientTestPeer::heldURIs(c).empty());
  }
  {
    SCOPED_TRACE("a resident A does not block");
    // Residency is granted while a is still open; the close then removes the last reference,
    // leaving a open at the server for residency alone.
    c.KeepResident(ctx, {d.ua});
    ASSERT_TRUE(c.CloseDocument(ctx, d.ua));
    EXPECT_TRUE(c.HoldCandidateDocuments({d.ua, d.ub}));
    EXPECT_EQ(ClientTestPeer::heldURIs(c), (std::set<std::string>{d.ua, d.ub}));
  }
  {
    SCOPED_TRACE("B already held");
    EXPECT_FALSE(c.HoldCandidateDocuments({d.uc, d.ub}));
    EXPECT_EQ(ClientTestPeer::heldURIs(c), (std::set<std::string>{d.ua, d.ub}));
  }
  c.ReleaseCandidateDocuments({d.ua, d.ub, d.uc});
  EXPECT_TRUE(ClientTestPeer::heldURIs(c).empty());
}

// A partial release wakes the waiter, which blocks again until its own URI
// is released, without spinning.
TEST(Documents, APartialReleaseDoesNotMakeAWaiterSpin) {
  Docs d;
  d.tmp.write("b.sysml", "B");
  Session s;
  Client& c = *s.client;
  ASSERT_TRUE(c.HoldCandidateDocuments({d.ua, d.ub}));

  std::atomic<bool> opened{false};
  auto waiting = std::async(std::launch::async, [&] {
    Result<std::string> r = c.OpenDocument(guardCtx(), d.b);
    opened = true;
    return r;
  });
  while (ClientTestPeer::holdWaiters(c) < 1) std::this_thread::sleep_for(1ms);
  c.ReleaseCandidateDocuments({d.ua});
  // Woken once, and waiting again.
  while (ClientTestPeer::holdWakeups(c) < 1 || ClientTestPeer::holdWaiters(c) < 1) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(opened.load());
  EXPECT_EQ(ClientTestPeer::heldURIs(c), std::set<std::string>{d.ub});
  c.ReleaseCandidateDocuments({d.ub});
  Result<std::string> r = waiting.get();
  ASSERT_TRUE(r) << r.error().message();
  // Two releases allow two wakeups: one for a, after which the waiter blocks again, and one for b.
  // A waiter that polled would push the count higher.
  EXPECT_LE(ClientTestPeer::holdWakeups(c), 2u) << "the waiter spun instead of blocking again";
  s.sync();
  EXPECT_EQ(transcript(s.peer), std::vector<std::string>{"open b.sysml v1 B"});
}

TEST(Documents, AWaitingOpenMeetsTheEndOfItsContextOrOfTheSession) {
  Docs d;
  d.tmp.write("a.sysml", "A");
  {
    SCOPED_TRACE("context");
    Session s;
    ASSERT_TRUE(s.client->HoldCandidateDocuments({d.ua}));
    auto [ctx, cancel] = platform::withCancel(guardCtx());
    // The init-capture gives the task its own copy of the context. The cancel may come before the
    // open has begun to wait or after; both orders must end in errCanceled.
    auto waiting = std::async(std::launch::async, [&, c = ctx] { return s.client->OpenDocument(c, d.a); });
    cancel();
    Result<std::string> r = waiting.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::is(r.error(), platform::errCanceled()));
    EXPECT_TRUE(ClientTestPeer::openRefs(*s.client).empty());
  }
  {
    SCOPED_TRACE("session");
    Session s;
    ASSERT_TRUE(s.client->HoldCandidateDocuments({d.ua}));
    auto waiting = std::async(std::launch::async, [&] { return s.client->OpenDocument(guardCtx(), d.a); });
    // The hold on a is never released, so the end of the session has to wake the waiter by itself.
    s.peer.closeOutput();
    Result<std::string> r = waiting.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::is(r.error(), ErrServerStopped()));
  }
}

// A first open held up between its table update and its send: a change
// made meanwhile by another caller must still reach the server after it.
TEST(Documents, MessagesAboutOneURIKeepTheOrderOfTheirUpdates) {
  Docs d;
  // Declared before the session because the hook below refers to them and may run as long as the
  // client lives; locals are destroyed in reverse order.
  platform::Flag firstUpdated, releaseFirst, secondUpdated;
  std::atomic<int> calls{0};
  ClientOptions options;
  options.beforeDocumentSend = [&](std::string_view) {
    // The atomic increment gives each call its own number. Call 1 belongs to the open of "one",
    // since the second open starts only after firstUpdated is set. Call 2 only signals, and later
    // calls pass straight through.
    int n = ++calls;
    if (n == 1) {
      firstUpdated.set();
      (void)waitAny(guardCtx(), releaseFirst);
    } else if (n == 2) {
      secondUpdated.set();
    }
  };
  Session s(ScriptedPeer::defaultHandler(), options);
  auto first = std::async(std::launch::async, [&] { return s.client->OpenDocumentText(guardCtx(), d.a, "one"); });
  ASSERT_EQ(waitAny(guardCtx(), firstUpdated), 1);
  auto second = std::async(std::launch::async, [&] { return s.client->OpenDocumentText(guardCtx(), d.a, "two"); });
  ASSERT_EQ(waitAny(guardCtx(), secondUpdated), 1);
  // A change that overtook the open would reach the peer now; give it the
  // chance before letting the open go.
  (void)waitAny(guardCtx(), 50ms);
  releaseFirst.set();
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  s.sync();
  EXPECT_EQ(transcript(s.peer), (std::vector<std::string>{"open a.sysml v1 one", "change a.sysml v2 two"}));
  EXPECT_EQ(s.peer.texts().at(d.ua), "two");
}

// Concurrent opens and closes with random texts: the server's copy of each
// document always ends as the client's table says.
TEST(Documents, OrderingUnderLoad) {
  Docs d;
  Session s;
  Client& c = *s.client;
  const std::vector<std::string> paths = {d.a, d.b, d.c};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Fixed seeds, 1 for thread 0, 7920 for thread 1 and so on, repeat each thread's random
      // sequence in every run; only the interleaving varies.
      std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
      std::vector<std::string> mine;  // URIs this thread holds open
      for (int i = 0; i < 500; ++i) {
        bool doOpen = mine.empty() || rng() % 2 == 0;
        if (doOpen) {
          const std::string& path = paths[rng() % paths.size()];
          Result<std::string> uri = c.OpenDocumentText(guardCtx(), path, "text " + std::to_string(rng() % 4));
          // One entry per successful open, so a URI can occur several times; each close below
          // removes one entry and so matches exactly one open.
          if (uri) mine.push_back(*uri);
        } else {
          std::size_t k = rng() % mine.size();
          (void)c.CloseDocument(guardCtx(), mine[k]);
          mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(k));
        }
      }
      // Threads 0, 2, 4 and 6 close what they still hold; the odd ones leave theirs open, so the
      // final comparison can cover open documents too.
      if (t % 2 == 0) {
        for (const std::string& uri : mine) (void)c.CloseDocument(guardCtx(), uri);
      }
    });
  }
  // The tables are compared only once no thread changes them and sync has run; earlier, a
  // difference could just be a message on its way.
  for (std::thread& t : threads) t.join();
  s.sync();
  std::map<std::string, std::string> peerTexts = s.peer.texts();
  EXPECT_EQ(peerTexts, ClientTestPeer::openTexts(c));
  for (const std::string& uri : ClientTestPeer::closedURIs(c)) EXPECT_FALSE(peerTexts.contains(uri)) << uri;
}

}  // namespace
}  // namespace kavor::lsp::test
