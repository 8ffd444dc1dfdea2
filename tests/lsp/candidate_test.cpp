// Candidate diagnosis against the scripted peer: the holds, residency, the
// time rules and the matching of candidate keys.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "client_test_peer.h"
#include "lsp/hints.h"
#include "lsp/uri.h"
#include "service_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::lsp::test {
namespace {

using platform::Json;
using platform::Result;
using kavor::test::LogCapture;
using kavor::test::TempDir;

using Diags = Result<std::vector<FileDiagnostics>>;

// Three saved models, each with its path and its file URI. The member order matters: members
// initialise from the top down, so tmp must exist before the files are written into it, and each
// path before its URI is built.
struct Model {
  TempDir tmp;
  std::string a = tmp.write("a.sysml", "part def A;\n");
  std::string b = tmp.write("b.sysml", "part def B;\n");
  std::string c = tmp.write("c.sysml", "part def C;\n");
  std::string ua = *fileURI(a);
  std::string ub = *fileURI(b);
  std::string uc = *fileURI(c);
};

// The tests expect one diagnostic for this text. It differs from the saved a.sysml, so a verdict
// on the candidate can be told from one on the disk.
const std::string kBroken = "part def A;\n  state machine def S ERROR\n";

// An absent list counts as 0, the same as a clean verdict. Each entry counts, whatever its
// severity.
int errorsOf(const FileDiagnostics& f) { return f.Diagnostics ? static_cast<int>(f.Diagnostics->size()) : 0; }

TEST(DiagnoseCandidate, BasicsAndRefusals) {
  // The blocks share these files but each starts its own session, so no open document or residency
  // passes from one block to the next.
  Model m;
  {
    SCOPED_TRACE("an empty list");
    ServiceSession s;
    Diags r = s.service->DiagnoseCandidate(guardCtx(), {}, {}, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no model files to diagnose");
    EXPECT_TRUE(ClientTestPeer::heldURIs(s.client()).empty());
  }
  {
    SCOPED_TRACE("a candidate is diagnosed and the disk stays");
    LogCapture log;
    ServiceSession s;
    // Only a has a candidate text; b is still listed and is judged as it was saved. The results
    // come back in the order of the paths, which is why they are read by index below.
    Diags r = s.service->DiagnoseCandidate(guardCtx(), {m.a, m.b}, {{m.a, kBroken}}, true);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(pathsOf(*r), (std::vector<std::string>{m.a, m.b}));
    EXPECT_EQ(errorsOf((*r)[0]), 1);
    EXPECT_EQ(errorsOf((*r)[1]), 0);
    EXPECT_EQ(m.tmp.read("a.sysml"), "part def A;\n");
    // The expected text stops at "total=" because the time that follows differs from run to run.
    EXPECT_TRUE(anyLineHas(log.lines(), "[lsp] DiagnoseCandidate files=2 changed=1 resident=true total=")) << log.text();
    EXPECT_TRUE(anyLineHas(log.lines(), " hold=")) << log.text();
    // Holds and residency are separate tables: after a successful call with the last argument
    // true, both documents stay resident while no hold remains.
    EXPECT_EQ(ClientTestPeer::residentURIs(s.client()), (std::set<std::string>{m.ua, m.ub}));
    EXPECT_TRUE(ClientTestPeer::heldURIs(s.client()).empty());
  }
  {
    SCOPED_TRACE("an unreadable path without a candidate, and an unknown key");
    LogCapture log;
    ServiceSession s;
    // Two oddities in one call: gone.sysml has neither a file nor a candidate and drops out of the
    // result, while other.sysml matches no listed path, so its text is ignored with a log line.
    // Neither fails the call, because a could still be opened.
    Diags r = s.service->DiagnoseCandidate(guardCtx(), {m.a, m.tmp.join("gone.sysml")},
                                           {{m.tmp.join("other.sysml"), "x"}}, false);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(pathsOf(*r), std::vector<std::string>{m.a});
    // The count is 1 although the one text given is ignored, so it does not tell how many texts
    // were used.
    EXPECT_TRUE(anyLineHas(log.lines(), "changed=1 resident=false")) << log.text();
    EXPECT_TRUE(anyLineHas(log.lines(), "[lsp] candidate text for \"" + m.tmp.join("other.sysml") + "\" ignored"))
        << log.text();
  }
  {
    SCOPED_TRACE("nothing opens");
    ServiceSession s;
    Diags r = s.service->DiagnoseCandidate(guardCtx(), {m.tmp.join("gone.sysml")}, {}, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no model files could be opened");
    // A call that opens nothing leaves the status at "error", unlike the busy refusal in the next
    // test, which leaves it alone.
    EXPECT_EQ(s.service->Status(), "error");
    EXPECT_TRUE(ClientTestPeer::heldURIs(s.client()).empty());
  }
}

TEST(DiagnoseCandidate, BusyWhileAnAnalysisHoldsADocument) {
  Model m;
  // A promise can be set only once, so this relies on a being opened a single time. The refused
  // candidate must not open it again.
  std::promise<void> opened;
  ServiceSession s([&](ScriptedPeer& p, const Received& r) {
    if (r.method == "textDocument/didOpen" && r.uri == m.ua) {
      opened.set_value();  // the verdict is held back until the test publishes it
      return;
    }
    p.defaultHandle(r);
  });
  // Runs on its own thread because it blocks until the test publishes the verdict for a.
  std::future<Result<AnalysisResult>> analysis =
      std::async(std::launch::async, [&] { return s.service->AnalyzeFile(guardCtx(), m.a); });
  opened.get_future().wait();
  // The analysis asks for the model right after the open, then waits for
  // the verdict: counted from before that request, it would be counted as
  // the refused candidate's.
  s.peer.waitFor("sysml/model");
  // Once the sync returns, what was sent before it is in the peer's log, so the size read next is
  // a firm baseline.
  s.sync();
  const std::size_t before = s.peer.log().size();
  const std::string status = s.service->Status();
  // b is free, yet the one document in use is enough to refuse the whole list.
  Diags r = s.service->DiagnoseCandidate(guardCtx(), {m.a, m.b}, {{m.a, kBroken}}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), ErrDocumentsBusy().message());
  EXPECT_TRUE(platform::is(r.error(), ErrDocumentsBusy()));
  EXPECT_EQ(s.service->Status(), status);
  s.sync();
  EXPECT_EQ(s.peer.log().size(), before + 1);  // only the sync itself
  // Releases the analysis, which has been waiting for this verdict since its open was swallowed.
  s.peer.publish(m.ua, Json::array());
  EXPECT_TRUE(analysis.get());
}

TEST(DiagnoseCandidate, Residency) {
  Model m;
  {
    SCOPED_TRACE("the same text again sends nothing");
    ServiceSession s;
    ASSERT_TRUE(s.service->DiagnoseCandidate(guardCtx(), {m.a, m.b}, {{m.a, kBroken}}, true));
    s.sync();
    // Either message can carry a text, so the two are counted together and the check does not
    // depend on which one the client picks.
    const int changes = s.count("textDocument/didChange") + s.count("textDocument/didOpen");
    Diags r = s.service->DiagnoseCandidate(guardCtx(), {m.a, m.b}, {{m.a, kBroken}}, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(errorsOf((*r)[0]), 1);  // the stored verdict
    s.sync();
    EXPECT_EQ(s.count("textDocument/didChange") + s.count("textDocument/didOpen"), changes);
  }
  {
    // The grace is waited out only when the clean verdict names no version
    // of the candidate text it judges.
    struct Case {
      const char* name;
      ScriptedPeer::Handler peer;
      // The expected number of grace waits, which also decides whether the log line about a
      // missing verdict must appear.
      std::uint64_t graceWaits;
    };
    const Case cases[] = {
        {"a resident document with problems cleared by the candidate, judged by version",
         ScriptedPeer::defaultHandler(), 0},
        {"a resident document with problems cleared by the candidate, judged by no version",
         ScriptedPeer::handlerNamingNoVersion(), 1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      LogCapture log;
      ServiceSession s(c.peer);
      ASSERT_TRUE(s.service->DiagnoseCandidate(guardCtx(), {m.a, m.b}, {{m.a, kBroken}}, true));
      // The first call left a resident with one problem, so this clean text replaces one whose
      // verdict had errors. That is the situation in which an unversioned clean verdict might
      // still belong to the old text.
      Diags r = s.service->DiagnoseCandidate(guardCtx(), {m.a, m.b}, {{m.a, "part def A2;\n"}}, true);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(errorsOf((*r)[0]), 0);
      EXPECT_EQ(s.client().graceWaits(), c.graceWaits);
      EXPECT_EQ(anyLineHas(log.lines(), "still had no new one"), c.graceWaits > 0) << log.text();
    }
  }
  {
    SCOPED_TRACE("keep-open, then AnalyzeModel of the same list");
    ServiceSession s;
    ASSERT_TRUE(s.service->DiagnoseCandidate(guardCtx(), {m.a, m.b}, {}, true));
    // The second call takes and drops its own references. The resident ones from the first call
    // keep both documents open, so no close is sent.
    ASSERT_TRUE(s.service->DiagnoseModel(guardCtx(), {m.a, m.b}));
    s.sync();
    EXPECT_EQ(s.count("textDocument/didClose"), 0);
    EXPECT_EQ(ClientTestPeer::openRefs(s.client()).size(), 2u);
  }
  {
    SCOPED_TRACE("another model releases the old residency first");
    ServiceSession s;
    ASSERT_TRUE(s.service->DiagnoseCandidate(guardCtx(), {m.a, m.b}, {}, true));
    s.sync();
    // Later searches start here, so the opens of the first call are not mistaken for those of the
    // second.
    const int mark = static_cast<int>(s.peer.log().size());
    // a is in both lists, but the list as a whole differs, so a is closed as well and not carried
    // over.
    Diags r = s.service->DiagnoseCandidate(guardCtx(), {m.a, m.c}, {{m.c, "part def C2;\n"}}, false);
    ASSERT_TRUE(r) << r.error().message();
    s.sync();
    int closeA = s.indexOf("textDocument/didClose", m.ua, mark);
    int closeB = s.indexOf("textDocument/didClose", m.ub, mark);
    int firstText = s.indexOf("textDocument/didOpen", "", mark);
    // A message that was not found must fail here, since a negative index would pass the order
    // checks below.
    ASSERT_GE(closeA, 0);
    ASSERT_GE(closeB, 0);
    ASSERT_GE(firstText, 0);
    EXPECT_LT(closeA, firstText);
    EXPECT_LT(closeB, firstText);
  }
  {
    SCOPED_TRACE("a new file is diagnosed, not kept, and every closed document announced deleted");
    ServiceSession s;
    std::string fresh = m.tmp.join("new.sysml");
    // The new file exists only as candidate text; nothing is written to disk for it.
    Diags r = s.service->DiagnoseCandidate(guardCtx(), {m.a, fresh}, {{fresh, kBroken}}, true);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(pathsOf(*r), (std::vector<std::string>{m.a, fresh}));
    EXPECT_EQ(errorsOf((*r)[1]), 1);
    // Residency was asked for the whole list, but only a, which has a saved file, keeps it.
    EXPECT_EQ(ClientTestPeer::residentURIs(s.client()), std::set<std::string>{m.ua});
    s.sync();
    std::vector<Received> notices;
    for (const Received& rec : s.peer.log()) {
      if (rec.method == "workspace/didChangeWatchedFiles") notices.push_back(rec);
    }
    // One notice with one change: the new file is the only document closed, as a stays open.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message["params"]["changes"].size(), 1u);
    EXPECT_EQ(notices[0].message["params"]["changes"][0]["uri"], *fileURI(fresh));
  }
}

TEST(DiagnoseCandidate, AnAnalysisWaitingOnTheHoldSeesTheSavedText) {
  Model m;
  std::promise<void> candidateOpened;
  std::atomic<bool> holdBack{true};
  ServiceSession s([&](ScriptedPeer& p, const Received& r) {
    // exchange(false) lets only the first open of a through this branch. The reopen with the saved
    // text goes to the default handler and gets its verdict at once.
    if (r.method == "textDocument/didOpen" && r.uri == m.ua && holdBack.exchange(false)) {
      candidateOpened.set_value();
      return;  // published by the test
    }
    p.defaultHandle(r);
  });
  std::future<Diags> candidate = std::async(std::launch::async, [&] {
    return s.service->DiagnoseCandidate(guardCtx(), {m.a}, {{m.a, kBroken}}, false);
  });
  candidateOpened.get_future().wait();
  std::future<Result<AnalysisResult>> analysis =
      std::async(std::launch::async, [&] { return s.service->AnalyzeFile(guardCtx(), m.a); });
  // This verdict on the broken text ends the candidate call. The analysis must not take it for its
  // own, whether it was already waiting on the hold or starts later.
  s.peer.publish(m.ua, markerDiagnostics(kBroken));
  ASSERT_TRUE(candidate.get());
  Result<AnalysisResult> r = analysis.get();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->Diagnostics);
  s.sync();
  int close = s.indexOf("textDocument/didClose", m.ua);
  // Searching from the close onwards skips the candidate's own open and finds the one made for the
  // analysis.
  int reopen = s.indexOf("textDocument/didOpen", m.ua, close);
  ASSERT_GE(close, 0);
  ASSERT_GE(reopen, 0);
  EXPECT_EQ(s.peer.log()[static_cast<std::size_t>(reopen)].message["params"]["textDocument"]["text"], "part def A;\n");
}

TEST(DiagnoseCandidate, TheContextEndsWhileVerdictsAreAwaited) {
  Model m;
  Timings t = scaledTimings();
  // Far longer than the 50ms context below, so the context is what ends the wait and not this
  // limit.
  t.firstVerdict = std::chrono::hours(1);
  ServiceSession s(
      [](ScriptedPeer& p, const Received& r) {
        if (r.method == "textDocument/didOpen") return;
        p.defaultHandle(r);
      },
      t);
  auto [ctx, cancel] = platform::withTimeout(platform::background(), std::chrono::milliseconds(50));
  Diags r = s.service->DiagnoseCandidate(ctx, {m.a, m.b}, {{m.a, kBroken}}, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::is(r.error(), platform::errDeadlineExceeded())) << r.error().message();
  EXPECT_TRUE(ClientTestPeer::heldURIs(s.client()).empty());
  // A caller's deadline is not a server failure, so the status does not turn to "error".
  EXPECT_EQ(s.service->Status(), "running");
  EXPECT_EQ(ClientTestPeer::residentURIs(s.client()), (std::set<std::string>{m.ua, m.ub}));  // the clean-up ran
}

TEST(DiagnoseCandidate, KeyMatching) {
  Model m;
  // The spellings "/./a.sysml" and "//a.sysml" differ from a's path as strings but stand for the
  // same file URI. An exact key wins over such a match; two URI matches without an exact key are
  // refused, as neither has a better claim.
  struct Case {
    const char* name;
    CandidateTexts texts;
    int errorsOfA;  // -1: the call fails
    std::string error;
  } cases[] = {
      {"another spelling of the path", {{m.tmp.path() + "/./a.sysml", kBroken}}, 1, ""},
      {"an exact key beats a URI match", {{m.a, "part def A;\n"}, {m.tmp.path() + "//a.sysml", kBroken}}, 0, ""},
      {"two keys by URI only",
       {{m.tmp.path() + "/./a.sysml", kBroken}, {m.tmp.path() + "//a.sysml", kBroken}},
       -1,
       "candidate texts \"" + m.tmp.path() + "/./a.sysml\" and \"" + m.tmp.path() + "//a.sysml\" both stand for \"" +
           m.a + "\"; give one text per file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceSession s;
    Diags r = s.service->DiagnoseCandidate(guardCtx(), {m.a, m.b}, c.texts, false);
    if (c.errorsOfA < 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      s.sync();
      // The test's own sync is the only message logged, so the clash is found before any document
      // is sent.
      EXPECT_EQ(s.peer.methods(), std::vector<std::string>{"test/sync"});
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(errorsOf((*r)[0]), c.errorsOfA);
  }
}

TEST(DiagnoseCandidate, HintsComeFromTheCandidateText) {
  Model m;
  ServiceSession s;
  Diags r = s.service->DiagnoseCandidate(guardCtx(), {m.a}, {{m.a, kBroken}}, false);
  ASSERT_TRUE(r);
  ASSERT_EQ(errorsOf((*r)[0]), 1);
  // The saved text holds no "state machine def", so this hint can only have been built from the
  // candidate.
  EXPECT_EQ((*(*r)[0].Diagnostics)[0].Hint, rejectedConstructHint("state machine def"));
}

}  // namespace
}  // namespace kavor::lsp::test
