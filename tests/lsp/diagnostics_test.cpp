// The diagnostics store: the "changed" rule, copies, waiters, stale
// versions, the grace wait and the quiet barrier.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "client_test_peer.h"
#include "lsp/uri.h"
#include "platform/format.h"
#include "platform/scope_exit.h"
#include "session_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::lsp::test {
namespace {

using platform::Clock;
using platform::Error;
using platform::Json;
using platform::Result;
using platform::Status;

const std::string kPublish = "textDocument/publishDiagnostics";

// A clock that only moves when a wait sleeps: each sleep jumps to its end
// and then runs the test's hook at the new time.
class ManualClock final : public WaitClock {
 public:
  // Starts an hour past zero, so the times it gives differ from a default time_point.
  ManualClock() : t_(Clock::time_point{} + std::chrono::hours(1)) {}
  Clock::time_point now() override { return t_.load(); }
  // Returns 0 when the context has ended, 1 when the stop flag is set and 2 when the time was
  // reached. Context and flag are checked again after the hook, because the hook may cancel the
  // context or end the session; the context wins if both hold.
  int sleepUntil(const Context& ctx, const platform::Flag& stop, Clock::time_point at) override {
    if (ctx.done()) return 0;
    if (stop.isSet()) return 1;
    // A target already in the past leaves the time where it is, so the clock never runs backwards
    // here.
    t_.store(std::max(at, t_.load()));
    // The hook runs on the waiting thread before the sleep returns, so a verdict it hands to the
    // client is in place when the wait looks again. This makes the barrier tests exact to the
    // millisecond.
    if (onTick) onTick(t_.load());
    if (ctx.done()) return 0;
    if (stop.isSet()) return 1;
    return 2;
  }
  // Moves the time without running the hook, for steps taken between waits.
  void advance(Duration d) { t_.store(t_.load() + d); }
  // Set it before the wait starts; nothing guards it against a wait running on another thread.
  std::function<void(Clock::time_point)> onTick;

 private:
  // Atomic, so now() can be read on one thread while a wait on another moves the time.
  std::atomic<Clock::time_point> t_;
};

// extra is spliced in before the closing brace, so it must begin with a comma, as in ,"code":1.
std::string diagnostic(const std::string& extra = "") {
  return "{\"range\":{\"start\":{\"line\":0,\"character\":0},\"end\":{\"line\":0,\"character\":1}},\"severity\":1,"
         "\"message\":\"m\"" +
         extra + "}";
}

// An empty diagnosticsMember leaves the member out, which is a different message from one holding
// "null". more must begin with a comma, and uri goes in without escaping.
std::string params(const std::string& uri, const std::string& diagnosticsMember, const std::string& more = "") {
  std::string p = "{\"uri\":\"" + uri + "\"";
  if (!diagnosticsMember.empty()) p += ",\"diagnostics\":" + diagnosticsMember;
  return p + more + "}";
}

// Whether a verdict is stored, without waiting.
bool stored(Client& c, const std::string& uri) {
  // The context is already cancelled, so a wait cannot block: it succeeds if a verdict is there
  // and otherwise fails at once.
  auto [ended, cancel] = platform::withCancel(platform::background());
  cancel();
  return c.WaitForDiagnostics(ended, uri).has_value();
}

// The options hold a pointer to the clock, so declare the clock before the session that uses it;
// it is then destroyed after it.
ClientOptions manual(ManualClock& clock) {
  ClientOptions o;
  o.clock = &clock;
  o.writeTiming = true;
  return o;
}

TEST(Diagnostics, TheChangedRule) {
  struct Step {
    std::string diagnosticsMember;  // "" leaves the member out
    // Whether the URI's change time must move at this step. Storing the verdict is a separate
    // matter and is expected at every step.
    bool changes;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // An empty list counts as a change each time it arrives, while a non-empty list counts only if
  // it differs from the stored one. A null or missing list is no change. Codes compare as JSON
  // values: 1 and "1" differ in kind, while 1 and 1.0 are the same number.
  const std::vector<Case> cases = {
      {"null after an empty verdict does not change it", {{"[]", true}, {"null", false}, {"", false}}},
      {"[] changes every time", {{"[]", true}, {"[]", true}}},
      {"a first null or missing list is no change", {{"null", false}, {"", false}}},
      {"the same non-empty list twice changes once", {{"[" + diagnostic() + "]", true}, {"[" + diagnostic() + "]", false}}},
      {"code 1 against \"1\" changes",
       {{"[" + diagnostic(",\"code\":1") + "]", true}, {"[" + diagnostic(",\"code\":\"1\"") + "]", true}}},
      {"code 1 against 1.0 does not", {{"[" + diagnostic(",\"code\":1") + "]", true}, {"[" + diagnostic(",\"code\":1.0") + "]", false}}},
      {"another length changes", {{"[" + diagnostic() + "]", true}, {"[]", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    // The peer stays silent. Publications are handed straight to the client on this thread, so
    // their effect can be checked on the next line without waiting.
    Session s([](ScriptedPeer&, const Received&) {}, manual(clock));
    std::optional<Clock::time_point> last;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      // The clock stands still by itself. Without this step two changes in a row would carry the
      // same time, and the second would look like no change.
      clock.advance(1ms);
      ClientTestPeer::handleNotification(*s.client, kPublish, params("file:///a", c.steps[i].diagnosticsMember));
      std::optional<Clock::time_point> t = ClientTestPeer::changeTime(*s.client, "file:///a");
      // A first null leaves no change time at all, so has_value() is false there. Later steps
      // compare with the time seen after the step before.
      EXPECT_EQ(t.has_value() && t != last, c.steps[i].changes);
      last = t;
      EXPECT_TRUE(stored(*s.client, "file:///a")) << "every decodable publication is stored";
    }
  }
}

TEST(Diagnostics, UndecodablePublicationsAreDroppedAndWaitersKeepWaiting) {
  Session s([](ScriptedPeer&, const Received&) {});
  // Blocks until a usable verdict arrives, so it runs on its own thread. The loop below waits
  // until it is registered; otherwise the bad messages might all pass before anyone was waiting.
  auto waiting = std::async(std::launch::async, [&] { return s.client->WaitForDiagnostics(guardCtx(), "file:///a"); });
  while (ClientTestPeer::waitingURIs(*s.client) < 1) std::this_thread::sleep_for(1ms);
  // In turn: data given as an array, a fractional severity, an object where the list belongs, text
  // that is not JSON, and an empty payload. The first differs from the accepted message further
  // down only in the shape of data, [1] against {"k":1}.
  for (const std::string& bad : {params("file:///a", "[" + diagnostic(",\"data\":[1]") + "]"),
                                 params("file:///a", "[{\"severity\":1.5}]"), params("file:///a", "{}"),
                                 std::string("not json"), std::string("")}) {
    SCOPED_TRACE(bad);
    ClientTestPeer::handleNotification(*s.client, kPublish, bad);
    // The message has been handled by now, so a count of 1 means the waiter was neither woken nor
    // dropped.
    EXPECT_EQ(ClientTestPeer::waitingURIs(*s.client), 1u);
    EXPECT_FALSE(ClientTestPeer::changeTime(*s.client, "file:///a"));
  }
  ClientTestPeer::handleNotification(*s.client, kPublish,
                                     params("file:///a", "[" + diagnostic(",\"data\":{\"k\":1}") + "]"));
  Result<List<Diagnostic>> got = waiting.get();
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->size(), 1u);
}

TEST(Diagnostics, CopiesAndAbsentLists) {
  Session s([](ScriptedPeer&, const Received&) {});
  ClientTestPeer::handleNotification(*s.client, kPublish, params("file:///a", "[" + diagnostic() + "]"));
  Result<List<Diagnostic>> first = s.client->WaitForDiagnostics(guardCtx(), "file:///a");
  ASSERT_TRUE(first && first->has_value());
  (**first)[0].Hint = "changed by the caller";
  Result<List<Diagnostic>> second = s.client->WaitForDiagnostics(guardCtx(), "file:///a");
  // The first caller wrote into its list; the stored verdict must not show it.
  EXPECT_EQ((**second)[0].Hint, "");

  ClientTestPeer::handleNotification(*s.client, kPublish, params("file:///b", "[]"));
  Result<List<Diagnostic>> empty = s.client->WaitForDiagnostics(guardCtx(), "file:///b");
  ASSERT_TRUE(empty);
  // Success tells the caller that a verdict exists and the absent list that it is clean. A missing
  // verdict would have kept the call waiting instead.
  EXPECT_FALSE(empty->has_value()) << "a copy of an empty verdict is an absent list";
}

TEST(Diagnostics, APublicationForAnUnopenedURIIsStoredUntilTheNextOpen) {
  kavor::test::TempDir tmp;
  std::string path = tmp.join("a.sysml");
  std::string uri = *fileURI(path);
  Session s([](ScriptedPeer&, const Received&) {});
  // Nothing is open yet, so there is no sent version to judge this against and it is kept.
  ClientTestPeer::handleNotification(*s.client, kPublish, params(uri, "[" + diagnostic() + "]"));
  EXPECT_TRUE(stored(*s.client, uri));
  ASSERT_TRUE(s.client->OpenDocumentText(guardCtx(), path, "x"));
  // The open discards the earlier verdict, which cannot be about the text just sent. The silent
  // peer publishes nothing that could take its place.
  EXPECT_FALSE(stored(*s.client, uri));
}

TEST(Diagnostics, TwoWaitersEachGetTheirOwnCopy) {
  Session s([](ScriptedPeer&, const Received&) {});
  auto one = std::async(std::launch::async, [&] { return s.client->WaitForDiagnostics(guardCtx(), "file:///a"); });
  while (ClientTestPeer::waitingURIs(*s.client) < 1) std::this_thread::sleep_for(1ms);
  // The second waiter joins the same URI, so the loop below counts waiters and not URIs; the
  // number of waiting URIs would stay at 1.
  auto two = std::async(std::launch::async, [&] { return s.client->WaitForDiagnostics(guardCtx(), "file:///a"); });
  while (ClientTestPeer::waiterCount(*s.client, "file:///a") < 2) std::this_thread::sleep_for(1ms);
  ClientTestPeer::handleNotification(*s.client, kPublish, params("file:///a", "[" + diagnostic() + "]"));
  Result<List<Diagnostic>> a = one.get();
  Result<List<Diagnostic>> b = two.get();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->has_value() && b->has_value());
  EXPECT_EQ(**a, **b);
  // Equal contents at different addresses: one waiter may change its list without the other seeing
  // it.
  EXPECT_NE(&(**a)[0], &(**b)[0]);
}

TEST(Diagnostics, AWaiterWhoseContextEndsIsRemoved) {
  Session s([](ScriptedPeer&, const Received&) {});
  auto [c1, cancel1] = platform::withCancel(guardCtx());
  auto [c2, cancel2] = platform::withCancel(guardCtx());
  auto w1 = std::async(std::launch::async, [&, c = c1] { return s.client->WaitForDiagnostics(c, "file:///a"); });
  auto w2 = std::async(std::launch::async, [&, c = c2] { return s.client->WaitForDiagnostics(c, "file:///a"); });
  while (ClientTestPeer::waiterCount(*s.client, "file:///a") < 2) std::this_thread::sleep_for(1ms);
  cancel1();
  // get() returns only after the wait has ended, so the count on the next line already reflects
  // the removal.
  EXPECT_TRUE(platform::is(w1.get().error(), platform::errCanceled()));
  EXPECT_EQ(ClientTestPeer::waiterCount(*s.client, "file:///a"), 1u) << "the other waiter keeps the entry";
  cancel2();
  EXPECT_TRUE(platform::is(w2.get().error(), platform::errCanceled()));
  EXPECT_EQ(ClientTestPeer::waitingURIs(*s.client), 0u) << "the entry goes with the last waiter";
}

TEST(Diagnostics, StalePublicationsAreIgnored) {
  kavor::test::TempDir tmp;
  std::string path = tmp.join("a.sysml");
  std::string uri = *fileURI(path);
  struct Case {
    const char* name;
    // Spliced in after the list, so it carries its own leading comma; empty means that no version
    // is named.
    std::string version;  // the version member of the late publication
    bool accepted;
  };
  // The text sent last has version 2. Version 1 is older and refused; a missing version, or one
  // that is not a number, cannot prove the verdict stale, so it is accepted.
  const std::vector<Case> cases = {
      {"an older version", ",\"version\":1", false},
      {"the current version", ",\"version\":2", true},
      {"no version", "", true},
      {"a version of the wrong kind", ",\"version\":\"abc\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s([](ScriptedPeer&, const Received&) {});
    ASSERT_TRUE(s.client->OpenDocumentText(guardCtx(), path, "v1"));
    // The path is already open, so the different text goes out as a change and raises the version
    // from 1 to 2.
    ASSERT_TRUE(s.client->OpenDocumentText(guardCtx(), path, "v2"));
    ClientTestPeer::handleNotification(*s.client, kPublish, params(uri, "[" + diagnostic() + "]", c.version));
    EXPECT_EQ(stored(*s.client, uri), c.accepted);
    // Gives the refused case something to read, as the wait below would otherwise block. In the
    // accepted cases it replaces the late verdict, so all four end with the clean one.
    ClientTestPeer::handleNotification(*s.client, kPublish, params(uri, "[]", ",\"version\":2"));
    Result<List<Diagnostic>> got = s.client->WaitForDiagnostics(guardCtx(), uri);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value()) << "the verdict on version 2";
  }
}

// The store judges a publication's version against the last text the table
// sent, not against the table's own version count.
TEST(Diagnostics, TheSentVersionIsTheLastTextSent) {
  kavor::test::TempDir tmp;
  std::string path = tmp.join("a.sysml");
  std::string uri = *fileURI(path);
  struct Case {
    const char* name;
    // Brings the document to the state under test. The silent peer sends no verdict meanwhile, so
    // the publication that follows is the only one.
    std::function<void(Client&)> steps;
    std::string version;  // the version member of the publication that follows
    bool accepted;
  };
  // A failed ASSERT in here returns from the lambda alone; the test goes on with the next step.
  auto open = [&](Client& c, const char* text) { ASSERT_TRUE(c.OpenDocumentText(guardCtx(), path, text)); };
  auto close = [&](Client& c) { ASSERT_TRUE(c.CloseDocument(guardCtx(), uri)); };
  // Opening x and then y sends versions 1 and 2, so a verdict on 1 is stale. Each open also takes
  // a reference, so two closes are needed before the sent version is forgotten. After that,
  // version 1 is accepted again, with nothing open or with z reopened as 1.
  const std::vector<Case> cases = {
      {"a same-text open sends nothing, so version 1 is still current",
       [&](Client& c) { open(c, "x"), open(c, "x"); }, ",\"version\":1", true},
      {"a resident reference sends nothing",
       [&](Client& c) { open(c, "x"), c.KeepResident(guardCtx(), {uri}); }, ",\"version\":1", true},
      {"a change makes the first text stale",
       [&](Client& c) { open(c, "x"), open(c, "y"); }, ",\"version\":1", false},
      {"the last close forgets the sent version",
       [&](Client& c) { open(c, "x"), open(c, "y"), close(c), close(c); }, ",\"version\":1", true},
      {"a close that is not the last keeps it",
       [&](Client& c) { open(c, "x"), open(c, "y"), close(c); }, ",\"version\":1", false},
      {"a reopen after the last close starts again at 1",
       [&](Client& c) { open(c, "x"), open(c, "y"), close(c), close(c), open(c, "z"); }, ",\"version\":1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s([](ScriptedPeer&, const Received&) {});
    c.steps(*s.client);
    ClientTestPeer::handleNotification(*s.client, kPublish, params(uri, "[" + diagnostic() + "]", c.version));
    EXPECT_EQ(stored(*s.client, uri), c.accepted);
  }
}

// The read task stores verdicts while two callers change the text and a
// third reads the store: whichever side wins each race, a verdict on a
// replaced text never survives, so once the changes stop the stored verdict
// is the one on the last text sent.
TEST(Diagnostics, PublicationsRacingTextChangesLeaveTheVerdictOnTheLastText) {
  kavor::test::TempDir tmp;
  std::string path = tmp.join("a.sysml");
  std::string uri = *fileURI(path);
  // Answers every text at once with a verdict naming its version.
  Session s([](ScriptedPeer& p, const Received& r) {
    // Only messages that carry a text get a verdict, so there is one publication per version.
    if (r.method != "textDocument/didOpen" && r.method != "textDocument/didChange") return;
    const Json& version = r.message["params"]["textDocument"]["version"];
    Json d = Json::parse(diagnostic());
    d["message"] = "v" + std::to_string(version.get<std::int64_t>());
    p.publish(r.uri, Json::array({d}), version);
  });
  std::atomic<bool> stop{false};
  // Adds a third thread contending for the store while verdicts come in. The future's destructor
  // waits for this loop, so the guard below is declared after it: it is destroyed first and sets
  // the stop flag before that wait begins.
  auto reader = std::async(std::launch::async, [&] {
    while (!stop.load()) {
      (void)s.client->documentsCarryingProblems({uri});
      (void)ClientTestPeer::changeTime(*s.client, uri);
    }
  });
  // A failed assertion returns early: the reader must stop all the same.
  platform::ScopeExit stopReader([&] { stop.store(true); });
  constexpr int kRounds = 20;
  constexpr int kChangesPerWriter = 10;
  int opens = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto writer = [&](int who) {
      for (int i = 0; i < kChangesPerWriter; ++i) {
        // Each text is unique. A repeated one would send nothing, the version would not rise, and
        // the count of opens would no longer match it.
        std::string text = platform::format("writer %d round %d text %d", who, round, i);
        EXPECT_TRUE(s.client->OpenDocumentText(guardCtx(), path, text));
      }
    };
    // One writer runs on another thread and one on this thread, so their opens of the same
    // document interleave.
    auto other = std::async(std::launch::async, writer, 2);
    writer(1);
    other.get();
    // Two writers with 10 texts each make 20 versions a round: the verdict must read v20 after the
    // first round and v400 after the last. The document stays open between rounds, so the version
    // keeps rising.
    opens += 2 * kChangesPerWriter;
    // Both writers are done, so no newer text can replace this one. The wait covers a last verdict
    // that is still on its way.
    Result<List<Diagnostic>> got = s.client->WaitForDiagnostics(guardCtx(), uri);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_TRUE(got->has_value());
    ASSERT_EQ((**got)[0].Message, "v" + std::to_string(opens)) << "round " << round;
  }
  stop.store(true);
  reader.get();
  // Each open took a reference, also those that only changed the text, so as many closes are
  // needed.
  for (int i = 0; i < opens; ++i) ASSERT_TRUE(s.client->CloseDocument(guardCtx(), uri));
}

// The grace wait after a document closed with problems is reopened clean.
class SignallingClock final : public WaitClock {
 public:
  Clock::time_point now() override { return Clock::now(); }
  int sleepUntil(const Context& ctx, const platform::Flag& stop, Clock::time_point at) override {
    // Set before the real sleep starts, so another thread can tell that a wait has begun. The
    // sleep itself runs in real time.
    slept.set();
    return steadyWaitClock().sleepUntil(ctx, stop, at);
  }
  platform::Flag slept;
};

TEST(Diagnostics, GraceWaitAfterAReopen) {
  kavor::test::TempDir tmp;
  std::string path = tmp.join("a.sysml");
  std::string uri = *fileURI(path);
  const auto grace = 200ms;
  auto reopen = [&](Session& s) {
    // The peer gives one diagnostic for each ERROR line, hence the two expected below.
    ASSERT_TRUE(s.client->OpenDocumentText(guardCtx(), path, "ERROR one\nERROR two\n"));
    Result<List<Diagnostic>> before = s.client->WaitForDiagnostics(guardCtx(), uri);
    ASSERT_TRUE(before && before->has_value());
    ASSERT_EQ((*before)->size(), 2u);
    // Closing while the verdict still has problems is what makes the next clean verdict doubtful:
    // an empty list without a version might come from the close and not from the new text.
    ASSERT_TRUE(s.client->CloseDocument(guardCtx(), uri));
    ASSERT_TRUE(s.client->OpenDocumentText(guardCtx(), path, "fixed\n"));
  };
  {
    // The clean verdict of the reopened text is believed at once when it
    // names that text's version; one that names none waits out the grace.
    struct Case {
      const char* name;
      ScriptedPeer::Handler peer;
      // Expected count of grace waits. Where it is above 0 the elapsed time is checked too.
      std::uint64_t graceWaits;
      const char* line;  // a timing line that must be written, or none
    };
    const Case cases[] = {
        {"a verdict naming the reopened text's version", ScriptedPeer::defaultHandler(), 0, nullptr},
        {"a verdict naming no version: the empty verdict after the grace", ScriptedPeer::handlerNamingNoVersion(), 1,
         "[lsp] 1 document(s) whose verdict was discarded still had no new one after 200ms of grace; believing the "
         "empty set"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      kavor::test::LogCapture log;
      ClientOptions o;
      o.timings.grace = grace;
      o.writeTiming = true;
      Session s(c.peer, o);
      reopen(s);
      // Taken after the reopen, so the elapsed time covers only the wait under test.
      auto start = Clock::now();
      Result<List<Diagnostic>> got = s.client->waitForDiagnosticsAfterAClose(guardCtx(), uri);
      ASSERT_TRUE(got);
      EXPECT_FALSE(got->has_value());
      EXPECT_EQ(s.client->graceWaits(), c.graceWaits);
      if (c.graceWaits > 0) {
        // Only a lower bound is checked; a slow machine may take longer.
        EXPECT_GE(Clock::now() - start, grace);
      }
      if (c.line) {
        EXPECT_THAT(log.messages(), ::testing::Contains(c.line));
      }
    }
  }
  {
    SCOPED_TRACE("problems published during the grace come back");
    kavor::test::LogCapture log;
    SignallingClock clock;
    ClientOptions o;
    o.clock = &clock;  // the default grace: it must not run out
    Session s(ScriptedPeer::handlerNamingNoVersion(), o);
    reopen(s);
    auto waiting = std::async(std::launch::async, [&] { return s.client->waitForDiagnosticsAfterAClose(guardCtx(), uri); });
    // The late problems must arrive after the grace wait has begun. Published sooner, they could
    // be found before any grace was needed and the case would prove nothing.
    ASSERT_EQ(waitAny(guardCtx(), clock.slept), 1);
    // One ERROR line gives one diagnostic, so the result differs both from the clean verdict and
    // from the two problems seen before the close.
    s.peer.publish(uri, markerDiagnostics("ERROR late\n"));
    Result<List<Diagnostic>> got = waiting.get();
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ((*got)->size(), 1u);
    bool answered = false;
    for (const std::string& m : log.messages()) {
      // Only the start of the line is compared; its remainder is left open.
      answered = answered || m.starts_with("[lsp] a replaced document answered ");
    }
    EXPECT_TRUE(answered);
  }
  {
    SCOPED_TRACE("an unmarked document returns at once");
    kavor::test::LogCapture log;
    SignallingClock clock;
    ClientOptions o;
    o.clock = &clock;
    Session s(ScriptedPeer::defaultHandler(), o);
    // This text has had no verdict with problems thrown away, so its clean verdict needs no second
    // look.
    ASSERT_TRUE(s.client->OpenDocumentText(guardCtx(), path, "fine\n"));
    Result<List<Diagnostic>> got = s.client->waitForDiagnosticsAfterAClose(guardCtx(), uri);
    ASSERT_TRUE(got);
    EXPECT_FALSE(clock.slept.isSet());
    // An empty list of documents must return without sleeping as well.
    s.client->awaitAVerdictForReplacedText(guardCtx(), {});
    EXPECT_FALSE(clock.slept.isSet());
    for (const std::string& m : log.messages()) EXPECT_FALSE(m.starts_with("[lsp] ")) << m;
  }
}

TEST(Diagnostics, QuietBarrierUnderAManualClock) {
  const std::vector<std::string> uris = {"file:///a", "file:///b"};
  // Keeps only the barrier's own lines, so other log output cannot disturb the exact comparisons
  // below.
  auto barrierLines = [](kavor::test::LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& m : log.messages()) {
      if (m.starts_with("[lsp] quiet barrier")) out.push_back(m);
    }
    return out;
  };
  {
    SCOPED_TRACE("changes from long before settle on the first tick");
    kavor::test::LogCapture log;
    ManualClock clock;
    Session s([](ScriptedPeer&, const Received&) {}, manual(clock));
    ClientTestPeer::handleNotification(*s.client, kPublish, params("file:///a", "[]"));
    // The change is now 10s old against a period of 400ms, so the barrier settles after its first
    // 10ms tick. It reports no changes because this one came before the barrier started.
    clock.advance(10s);
    ASSERT_TRUE(s.client->waitForDiagnosticsQuiet(guardCtx(), uris, 400ms));
    EXPECT_EQ(barrierLines(log), std::vector<std::string>{
                                     "[lsp] quiet barrier settled total=10ms changes=0 last=0ms widestGap=0ms period=400ms"});
  }
  {
    SCOPED_TRACE("a change every 100ms for 1s");
    kavor::test::LogCapture log;
    ManualClock clock;
    Session s([](ScriptedPeer&, const Received&) {}, manual(clock));
    const Clock::time_point start = clock.now();
    // The barrier ticks every 10ms and the hook publishes at 100, 200 and so on up to 1000ms,
    // which makes 10 changes with gaps of 100ms. Quiet then has to last 400ms from the last one,
    // so it settles at 1400ms. The empty list is used because it counts as a change each time.
    clock.onTick = [&](Clock::time_point t) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
      if (ms % 100 == 0 && ms <= 1000) {
        ClientTestPeer::handleNotification(*s.client, kPublish, params("file:///b", "[]"));
      }
    };
    ASSERT_TRUE(s.client->waitForDiagnosticsQuiet(guardCtx(), uris, 400ms));
    EXPECT_EQ(barrierLines(log),
              std::vector<std::string>{
                  "[lsp] quiet barrier settled total=1400ms changes=10 last=1000ms widestGap=100ms period=400ms"});
  }
  {
    SCOPED_TRACE("a period of 0, or no URIs");
    kavor::test::LogCapture log;
    ManualClock clock;
    Session s([](ScriptedPeer&, const Received&) {}, manual(clock));
    const Clock::time_point start = clock.now();
    EXPECT_TRUE(s.client->waitForDiagnosticsQuiet(guardCtx(), uris, 0ms));
    EXPECT_TRUE(s.client->waitForDiagnosticsQuiet(guardCtx(), {}, 400ms));
    // The manual clock moves only when a wait sleeps, so an unchanged time proves that neither
    // call slept.
    EXPECT_EQ(clock.now(), start);
    EXPECT_TRUE(barrierLines(log).empty());
  }
  {
    SCOPED_TRACE("the context ends");
    kavor::test::LogCapture log;
    ManualClock clock;
    Session s([](ScriptedPeer&, const Received&) {}, manual(clock));
    auto [ctx, cancel] = platform::withCancel(guardCtx());
    const Clock::time_point start = clock.now();
    clock.onTick = [&, cancelFn = cancel](Clock::time_point t) {
      // Changes come at 20 and 40ms and the cancel at 50ms, which gives the line below: two
      // changes, the last at 40ms, the widest gap 20ms. The clock checks the context again after
      // the hook, so the barrier gives up on that same tick.
      if (t - start >= 50ms) cancelFn();
      if ((t - start) % 20ms == 0ms) ClientTestPeer::handleNotification(*s.client, kPublish, params("file:///a", "[]"));
    };
    Status st = s.client->waitForDiagnosticsQuiet(ctx, uris, 400ms);
    ASSERT_FALSE(st);
    EXPECT_TRUE(platform::is(st.error(), platform::errCanceled()));
    EXPECT_EQ(barrierLines(log), std::vector<std::string>{
                                     "[lsp] quiet barrier gave up total=50ms changes=2 last=40ms widestGap=20ms period=400ms"});
  }
  {
    SCOPED_TRACE("the session ends");
    kavor::test::LogCapture log;
    ManualClock clock;
    Session s([](ScriptedPeer&, const Received&) {}, manual(clock));
    // Ends the session from inside the first tick and waits until the client has noticed. The stop
    // flag is therefore set before the sleep checks it again.
    clock.onTick = [&](Clock::time_point) {
      s.peer.closeOutput();
      (void)waitAny(guardCtx(), s.client->done());
    };
    Status st = s.client->waitForDiagnosticsQuiet(guardCtx(), uris, 400ms);
    ASSERT_FALSE(st);
    EXPECT_TRUE(platform::is(st.error(), ErrServerStopped()));
    // Unlike a cancelled context, the end of the session writes no barrier line.
    EXPECT_TRUE(barrierLines(log).empty());
  }
  {
    SCOPED_TRACE("a removed change time never counts");
    kavor::test::TempDir tmp;
    std::string path = tmp.join("a.sysml");
    std::string uri = *fileURI(path);
    kavor::test::LogCapture log;
    ManualClock clock;
    Session s([](ScriptedPeer&, const Received&) {}, manual(clock));
    ASSERT_TRUE(s.client->OpenDocumentText(guardCtx(), path, "one"));
    const Clock::time_point start = clock.now();
    clock.onTick = [&](Clock::time_point t) {
      // b changes at 50ms and a at 100ms, so the widest gap is 50ms and quiet is due at 500ms. The
      // open at 200ms removes a's time. Counting that as a change would settle at 600ms, and
      // falling back to b's time would settle at 450ms; the expected 500ms rules out both.
      if (t - start == 50ms) ClientTestPeer::handleNotification(*s.client, kPublish, params("file:///b", "[]"));
      if (t - start == 100ms) ClientTestPeer::handleNotification(*s.client, kPublish, params(uri, "[]"));
      if (t - start == 200ms) {
        EXPECT_TRUE(s.client->OpenDocumentText(guardCtx(), path, "two"));  // removes a's change time
      }
    };
    ASSERT_TRUE(s.client->waitForDiagnosticsQuiet(guardCtx(), {uri, "file:///b"}, 400ms));
    EXPECT_EQ(barrierLines(log), std::vector<std::string>{
                                     "[lsp] quiet barrier settled total=500ms changes=2 last=100ms widestGap=50ms period=400ms"});
  }
}

TEST(Diagnostics, QuietBarrierInRealTimeWaitsAtLeastThePeriod) {
  kavor::test::TempDir tmp;
  std::string path = tmp.join("a.sysml");
  Session s;
  Result<std::string> uri = s.client->OpenDocumentText(guardCtx(), path, "ERROR\n");
  ASSERT_TRUE(uri);
  // Makes sure the verdict has arrived before the barrier starts, so there is a change for the
  // period to be measured from.
  ASSERT_TRUE(s.client->WaitForDiagnostics(guardCtx(), *uri));
  ASSERT_TRUE(s.client->waitForDiagnosticsQuiet(guardCtx(), {*uri}, 100ms));
  // Read after the barrier has returned, so a change that came during the wait would be the one
  // measured.
  std::optional<Clock::time_point> last = ClientTestPeer::changeTime(*s.client, *uri);
  ASSERT_TRUE(last);
  // Measured in real time from the last change and not from the start of the call, since part of
  // the period may have passed before the barrier began.
  EXPECT_GE(Clock::now() - *last, 100ms);
}

}  // namespace
}  // namespace kavor::lsp::test
