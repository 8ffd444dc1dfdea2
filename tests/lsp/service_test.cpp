// The service against the scripted peer: one file, whole models, renames,
// warm-up, status and stop, and finding the server.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "client_test_peer.h"
#include "lsp/hints.h"
#include "lsp/uri.h"
#include "platform/path.h"
#include "service_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::lsp::test {
namespace {

using platform::Json;
using platform::Result;
using kavor::test::LogCapture;
using kavor::test::TempDir;

const char* kShortNameModel = R"({"version": 1, "elements": [
  {"type": "part def", "name": "PD::Power", "range": {"start": {"line": 1, "character": 0}, "end": {"line": 1, "character": 5}}},
  {"type": "part", "name": "p", "range": {"start": {"line": 2, "character": 0}, "end": {"line": 2, "character": 5}},
   "attributes": {"partType": "PD::Power"}}]})";

// The default peer, plus a model for every document and symbols.
void withModels(ScriptedPeer& p, const Received& r) {
  if (r.method == "sysml/model") return p.reply(r.id, Json::parse(kShortNameModel));
  if (r.method == "textDocument/documentSymbol") {
    return p.reply(r.id, Json::parse(R"([{"name": "PD", "kind": 5, "range": {"start": {"line": 1, "character": 0},
      "end": {"line": 1, "character": 5}}, "selectionRange": {"start": {"line": 1, "character": 0},
      "end": {"line": 1, "character": 5}}}])"));
  }
  p.defaultHandle(r);
}

platform::Context deadlineIn(std::chrono::milliseconds d) {
  auto [ctx, cancel] = platform::withTimeout(platform::background(), d);
  return ctx;
}

// --- finding the server -----------------------------------------------------

TEST(ServiceLaunch, Resolution) {
  TempDir tmp;
  std::string withBundle = tmp.mkdir("top");
  tmp.write("top/sysml-v2-lsp/dist/server/server.js", "");
  std::string child = tmp.mkdir("top/child");
  std::string bare = tmp.mkdir("bare");
  auto cwd = [&]() -> Result<std::string> { return tmp.path(); };

  struct Case {
    const char* name;
    LaunchEnv env;
    std::string start;
    std::string workspace, script, runtime, error;
  } cases[] = {
      {"relative server with blanks", {" peer/x.js \t", std::nullopt}, "rel/start", "rel/start",
       tmp.path() + "/peer/x.js", "node", ""},
      {"bundle in the start folder", {std::nullopt, "  /opt/node "}, withBundle, withBundle,
       withBundle + "/sysml-v2-lsp/dist/server/server.js", "/opt/node", ""},
      {"bundle only in the parent", {"   ", "   "}, child, withBundle,
       withBundle + "/sysml-v2-lsp/dist/server/server.js", "node", ""},
      {"relative start folder", {std::nullopt, std::nullopt}, "top/child", withBundle,
       withBundle + "/sysml-v2-lsp/dist/server/server.js", "node", ""},
      {"no bundle", {std::nullopt, std::nullopt}, "bare", "", "", "",
       "could not find local sysml-v2-lsp server bundle from \"" + bare + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ServerLaunch> got = resolveServerLaunch(c.env, c.start, cwd);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->workspace, c.workspace);
    EXPECT_EQ(got->script, c.script);
    EXPECT_EQ(got->runtime, c.runtime);
  }

  auto noCwd = []() -> Result<std::string> { return platform::fail("gone"); };
  Result<ServerLaunch> fallback = resolveServerLaunch({" rel.js ", std::nullopt}, "s", noCwd);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->script, "rel.js");
  Result<ServerLaunch> noStart = resolveServerLaunch({}, "s", noCwd);
  ASSERT_FALSE(noStart);
  EXPECT_EQ(noStart.error().message(), "resolve start directory: gone");
}

TEST(ServiceLaunch, AConfiguredScriptThatIsMissingStartsNothing) {
  TempDir tmp;
  Result<std::string> cwd = platform::hostCwd();
  ASSERT_TRUE(cwd);
  struct Case {
    const char* name;
    std::string server;
    std::string named;  // the path the message names
  } cases[] = {
      {"absolute", tmp.join("missing/server.js"), tmp.join("missing/server.js")},
      {"relative, against the working folder, with blanks", " no-such-folder/../server.js\t",
       platform::posix::join(*cwd, "server.js")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::unique_ptr<Service>> got = StartService(guardCtx(), tmp.path(), LaunchEnv{c.server, std::nullopt});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "KAVOR_LSP_SERVER names \"" + c.named + "\", which does not exist");
  }
}

TEST(ServiceLaunch, DefaultTimeRules) {
  Timings t;
  EXPECT_EQ(t.firstVerdict, std::chrono::seconds(8));
  EXPECT_EQ(t.quietBudget, std::chrono::seconds(2));
  EXPECT_EQ(t.quietPeriod, std::chrono::milliseconds(400));
  EXPECT_EQ(t.tick, std::chrono::milliseconds(10));
  EXPECT_EQ(t.grace, std::chrono::seconds(3));
  EXPECT_EQ(t.cleanup, std::chrono::seconds(2));
  EXPECT_EQ(t.longCleanup, std::chrono::seconds(5));
}

TEST(ServiceLaunch, AMissingRuntimeGivesNoService) {
  TempDir tmp;
  std::string script = tmp.write("server.js", "");
  Result<std::unique_ptr<Service>> s =
      Service::Start(guardCtx(), {tmp.path(), script, tmp.join("no-such-node")});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("start server process"), std::string::npos) << s.error().message();
}

// --- absent service and status ---------------------------------------------------

TEST(ServiceStatus, AnAbsentService) {
  LogCapture log;
  std::unique_ptr<Service> s = Service::absent();
  EXPECT_EQ(s->Status(), "stopped");
  EXPECT_TRUE(s->Close(guardCtx()));
  s->Warm(guardCtx(), {"a.sysml"});
  EXPECT_TRUE(log.lines().empty());
  const std::string want = "language server is not available";
  EXPECT_EQ(s->AnalyzeFile(guardCtx(), "a").error().message(), want);
  EXPECT_EQ(s->AnalyzeModel(guardCtx(), {"a"}).error().message(), want);
  EXPECT_EQ(s->DiagnoseModel(guardCtx(), {"a"}).error().message(), want);
  EXPECT_EQ(s->RenameEdits(guardCtx(), "a", {}, "n").error().message(), want);
  EXPECT_EQ(s->DiagnoseCandidate(guardCtx(), {"a"}, {}, false).error().message(), want);
}

TEST(ServiceStatus, Transitions) {
  TempDir tmp;
  std::string good = tmp.write("good.sysml", "part def A;\n");
  std::atomic<bool> failSymbols{false};
  ServiceSession s([&](ScriptedPeer& p, const Received& r) {
    if (r.method == "textDocument/documentSymbol" && failSymbols) return p.replyError(r.id, 1, "no symbols");
    withModels(p, r);
  });
  struct Step {
    const char* what;
    std::function<void()> run;
    const char* status;
  } steps[] = {
      {"started", [] {}, "running"},
      {"a failed symbol request", [&] { failSymbols = true; (void)s.service->AnalyzeFile(guardCtx(), good); },
       "error"},
      {"a rename leaves it", [&] { (void)s.service->RenameEdits(guardCtx(), good, {}, "x"); }, "error"},
      {"a warm-up leaves it", [&] { s.service->Warm(guardCtx(), {good}); }, "error"},
      {"an unreadable file in AnalyzeFile", [&] { (void)s.service->AnalyzeFile(guardCtx(), tmp.join("none")); },
       "running"},
      {"nothing opened in AnalyzeModel", [&] { (void)s.service->AnalyzeModel(guardCtx(), {}); }, "error"},
      {"a DiagnoseModel that succeeds", [&] { (void)s.service->DiagnoseModel(guardCtx(), {good}); }, "running"},
      {"nothing opened in DiagnoseModel", [&] { (void)s.service->DiagnoseModel(guardCtx(), {tmp.join("x")}); },
       "error"},
      {"an AnalyzeModel that succeeds", [&] { (void)s.service->AnalyzeModel(guardCtx(), {good}); }, "running"},
      {"Close", [&] { (void)s.service->Close(guardCtx()); }, "stopped"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    EXPECT_EQ(s.service->Status(), step.status);
  }
}

TEST(ServiceStatus, CloseSendsShutdownAndExit) {
  ServiceSession s;
  ASSERT_TRUE(s.service->Close(guardCtx()));
  s.peer.waitFor("exit");
  std::vector<std::string> methods = s.peer.methods();
  ASSERT_GE(methods.size(), 2u);
  EXPECT_EQ(methods[methods.size() - 2], "shutdown");
  EXPECT_EQ(methods.back(), "exit");
  EXPECT_EQ(s.service->Status(), "stopped");
}

// --- one file --------------------------------------------------------------

TEST(AnalyzeFile, Success) {
  TempDir tmp;
  std::string path = tmp.write("m.sysml", "package P {\npart def <PD> Power;\n  state machine def S { ERROR\n}\n");
  ServiceSession s(withModels);
  Result<AnalysisResult> r = s.service->AnalyzeFile(guardCtx(), path);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->URI, *fileURI(path));
  ASSERT_TRUE(r->Diagnostics);
  ASSERT_EQ(r->Diagnostics->size(), 1u);
  EXPECT_EQ((*r->Diagnostics)[0].Range.Start.Line, 2);
  EXPECT_EQ((*r->Diagnostics)[0].Hint, rejectedConstructHint("state machine def"));
  ASSERT_TRUE(r->Symbols);
  EXPECT_EQ((*r->Symbols)[0].Name, "PD");
  ASSERT_TRUE(r->Model);
  EXPECT_EQ((*r->Model->Elements)[0].Name, "Power");
  EXPECT_EQ((*r->Model->Elements)[0].ShortName, "PD");
  EXPECT_EQ((*r->Model->Elements)[1].Attributes["partType"], "Power");
  EXPECT_EQ(s.service->Status(), "running");
  s.sync();
  EXPECT_EQ(s.count("textDocument/didClose", r->URI), 1);
  EXPECT_TRUE(ClientTestPeer::openRefs(s.client()).empty());
}

TEST(AnalyzeFile, Failures) {
  TempDir tmp;
  std::string path = tmp.write("m.sysml", "part def A;\n");
  std::string uri = *fileURI(path);

  {
    SCOPED_TRACE("a missing file");
    ServiceSession s;
    Result<AnalysisResult> r = s.service->AnalyzeFile(guardCtx(), tmp.join("none.sysml"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::is(r.error(), ErrCouldNotRead()));
    EXPECT_EQ(s.service->Status(), "running");
    s.sync();
    EXPECT_EQ(s.peer.methods(), std::vector<std::string>{"test/sync"});
  }
  {
    SCOPED_TRACE("a failed symbol request");
    ServiceSession s([](ScriptedPeer& p, const Received& r) {
      if (r.method == "textDocument/documentSymbol") return p.replyError(r.id, 7, "symbols broke");
      p.defaultHandle(r);
    });
    Result<AnalysisResult> r = s.service->AnalyzeFile(guardCtx(), path);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("symbols broke"), std::string::npos) << r.error().message();
    EXPECT_EQ(s.service->Status(), "error");
    s.sync();
    EXPECT_EQ(s.count("textDocument/didClose", uri), 1);
  }
  {
    SCOPED_TRACE("a failed model request");
    ServiceSession s;  // the default peer has no model
    Result<AnalysisResult> r = s.service->AnalyzeFile(guardCtx(), path);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->Model);
    EXPECT_FALSE(r->Diagnostics);
  }
  {
    SCOPED_TRACE("a peer that never publishes");
    ServiceSession s([](ScriptedPeer& p, const Received& r) {
      if (r.method == "textDocument/didOpen") return;
      p.defaultHandle(r);
    });
    Result<AnalysisResult> r = s.service->AnalyzeFile(deadlineIn(std::chrono::milliseconds(50)), path);
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::is(r.error(), platform::errDeadlineExceeded())) << r.error().message();
    EXPECT_EQ(s.service->Status(), "error");
    s.peer.waitFor("textDocument/didClose");  // sent under the clean-up context
  }
  {
    SCOPED_TRACE("after the session ended");
    ServiceSession s;
    s.peer.hangUp();
    (void)platform::waitAny(guardCtx(), s.client().done());
    Result<AnalysisResult> r = s.service->AnalyzeFile(guardCtx(), path);
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::is(r.error(), ErrServerStopped())) << r.error().message();
  }
}

// A graph is mapped from the model, and from the symbols only without one:
// the symbols are asked for only when the model is missing, and a failed
// symbol request then fails the analysis as it does for AnalyzeFile.
TEST(AnalyzeFile, ForAGraphAsksForSymbolsOnlyWithoutAModel) {
  TempDir tmp;
  std::string path = tmp.write("m.sysml", "package P {\npart def <PD> Power;\n}\n");
  std::string uri = *fileURI(path);
  struct Case {
    const char* name;
    ScriptedPeer::Handler peer;
    bool model;
    int symbolRequests;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"a model", withModels, true, 0, false},
      {"no model", ScriptedPeer::defaultHandler(), false, 1, false},
      {"no model and failed symbols",
       [](ScriptedPeer& p, const Received& r) {
         if (r.method == "textDocument/documentSymbol") return p.replyError(r.id, 7, "symbols broke");
         p.defaultHandle(r);
       },
       false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceSession s(c.peer);
    Result<AnalysisResult> r = s.service->AnalyzeFileForGraph(guardCtx(), path);
    s.sync();
    EXPECT_EQ(s.count("textDocument/documentSymbol", uri), c.symbolRequests);
    EXPECT_EQ(s.count("textDocument/didClose", uri), 1);
    if (c.fails) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message().find("symbols broke"), std::string::npos) << r.error().message();
      EXPECT_EQ(s.service->Status(), "error");
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->URI, uri);
    EXPECT_EQ(r->Model != nullptr, c.model);
    EXPECT_EQ(r->Symbols.has_value(), !c.model);
    if (c.model) {
      EXPECT_EQ((*r->Model->Elements)[0].ShortName, "PD");
    }
    EXPECT_EQ(s.service->Status(), "running");
  }
}

// The model is asked for with the document's text, before its verdict is
// waited for: a server that judges a document only once a request needs it
// still answers, and the model and the verdict are both of the text sent.
TEST(AnalyzeFile, AsksForTheModelBeforeWaitingForTheVerdict) {
  TempDir tmp;
  std::string path = tmp.write("m.sysml", "package P {\npart def <PD> Power; // ERROR\n}\n");
  std::string uri = *fileURI(path);
  // The peer's own thread alone touches what it was sent.
  auto judgedWhenAsked = [] {
    auto opened = std::make_shared<std::map<std::string, std::pair<std::string, Json>>>();
    return [opened](ScriptedPeer& p, const Received& r) {
      if (r.method == "textDocument/didOpen") {
        const Json& td = r.message["params"]["textDocument"];
        (*opened)[r.uri] = {td["text"].get<std::string>(), td["version"]};
        return;
      }
      if (r.method == "sysml/model") {
        auto it = opened->find(r.uri);
        if (it != opened->end()) p.publish(r.uri, markerDiagnostics(it->second.first), it->second.second);
      }
      withModels(p, r);
    };
  };
  for (bool forGraph : {false, true}) {
    SCOPED_TRACE(forGraph ? "for a graph" : "with symbols");
    ServiceSession s(judgedWhenAsked());
    auto [ctx, cancel] = platform::withTimeout(platform::background(), kGuardTimeout);
    Result<AnalysisResult> r = forGraph ? s.service->AnalyzeFileForGraph(ctx, path) : s.service->AnalyzeFile(ctx, path);
    cancel();
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->Diagnostics);
    ASSERT_EQ(r->Diagnostics->size(), 1u);
    EXPECT_EQ((*r->Diagnostics)[0].Range.Start.Line, 1);
    ASSERT_TRUE(r->Model);
    EXPECT_EQ((*r->Model->Elements)[0].ShortName, "PD");
    EXPECT_EQ(r->Symbols.has_value(), !forGraph);
    s.sync();
    std::vector<std::string> order;
    for (const std::string& m : s.peer.methods()) {
      if (m != "test/sync") order.push_back(m);
    }
    std::vector<std::string> expected = {"textDocument/didOpen", "sysml/model"};
    if (!forGraph) expected.push_back("textDocument/documentSymbol");
    expected.push_back("textDocument/didClose");
    EXPECT_EQ(std::vector<std::string>(order.end() - std::min(order.size(), expected.size()), order.end()), expected);
    EXPECT_TRUE(ClientTestPeer::openRefs(s.client()).empty());
  }
}

// A file analysed with problems and again once they are fixed gets the
// clean verdict; the grace is waited out only when that verdict names no
// version of the text it judges.
TEST(AnalyzeFile, ReopenedCleanAfterClosingWithProblems) {
  struct Case {
    const char* name;
    ScriptedPeer::Handler peer;
    std::uint64_t graceWaits;
  };
  const Case cases[] = {
      {"the verdict names the reopened text's version", ScriptedPeer::defaultHandler(), 0},
      {"the verdict names no version", ScriptedPeer::handlerNamingNoVersion(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::string path = tmp.write("m.sysml", "part def A; // ERROR\n");
    LogCapture log;
    ServiceSession s(c.peer);
    Result<AnalysisResult> first = s.service->AnalyzeFile(guardCtx(), path);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->Diagnostics);
    tmp.write("m.sysml", "part def A;\n");
    Result<AnalysisResult> second = s.service->AnalyzeFile(guardCtx(), path);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_FALSE(second->Diagnostics);
    EXPECT_EQ(s.client().graceWaits(), c.graceWaits);
    EXPECT_EQ(anyLineHas(log.lines(), "still had no new one"), c.graceWaits > 0) << log.text();
  }
}

// --- whole models ------------------------------------------------------------

TEST(AnalyzeModel, EdgeCases) {
  TempDir tmp;
  std::string a = tmp.write("a.sysml", "part def <PD> Power;\n");
  std::string b = tmp.join("b.sysml");  // not on disk
  std::string c = tmp.write("c.sysml", "part def C;\n");
  {
    SCOPED_TRACE("the second of three cannot be read");
    LogCapture log;
    ServiceSession s(withModels);
    Result<std::vector<FileModel>> r = s.service->AnalyzeModel(guardCtx(), {a, b, c});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(pathsOf(*r), (std::vector<std::string>{a, c}));
    EXPECT_EQ((*(*r)[0].Model->Elements)[0].Name, "PD::Power");  // no short name on that line: unchanged
    EXPECT_TRUE(anyLineHas(log.lines(), "[lsp] AnalyzeModel files=2 total=")) << log.text();
    s.sync();
    EXPECT_TRUE(ClientTestPeer::openRefs(s.client()).empty());
  }
  {
    SCOPED_TRACE("an empty list");
    ServiceSession s;
    ASSERT_TRUE(s.service->AnalyzeFile(guardCtx(), a));  // leaves a closed document
    Result<std::vector<FileModel>> r = s.service->AnalyzeModel(guardCtx(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no model files could be opened");
    EXPECT_EQ(s.service->Status(), "error");
    s.sync();
    EXPECT_EQ(s.count("workspace/didChangeWatchedFiles"), 1);  // the closed document announced deleted
  }
  {
    SCOPED_TRACE("a silent document still has its model asked for");
    std::string silent = *fileURI(c);
    ServiceSession s([&](ScriptedPeer& p, const Received& r) {
      if (r.method == "textDocument/didOpen" && r.uri == silent) return;
      withModels(p, r);
    });
    Result<std::vector<FileModel>> r = s.service->AnalyzeModel(guardCtx(), {a, c});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(pathsOf(*r), (std::vector<std::string>{a, c}));
  }
  {
    SCOPED_TRACE("every model request fails");
    ServiceSession s;
    Result<std::vector<FileModel>> r = s.service->AnalyzeModel(guardCtx(), {a, c});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no model files could be analyzed");
    EXPECT_EQ(s.service->Status(), "error");
  }
  {
    SCOPED_TRACE("the context ends while verdicts are awaited");
    ServiceSession s([](ScriptedPeer& p, const Received& r) {
      if (r.method == "textDocument/didOpen") return;
      withModels(p, r);
    }, [] {
      Timings t = scaledTimings();
      t.firstVerdict = std::chrono::hours(1);
      return t;
    }());
    Result<std::vector<FileModel>> r = s.service->AnalyzeModel(deadlineIn(std::chrono::milliseconds(50)), {a, c});
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::is(r.error(), platform::errDeadlineExceeded())) << r.error().message();
    s.sync();
    EXPECT_TRUE(ClientTestPeer::openRefs(s.client()).empty());
    EXPECT_EQ(s.count("textDocument/didClose"), 2);
  }
}

// Each file's model is asked for before the one before it is taken, and no
// earlier: a server that writes a model only once the next one is asked for
// (or once asked for the last) still answers, and the engine never has more
// than two model requests out.
TEST(AnalyzeModel, AsksForTheNextModelBeforeTakingThisOne) {
  TempDir tmp;
  std::vector<std::string> paths;
  for (const char* name : {"a.sysml", "b.sysml", "c.sysml"}) paths.push_back(tmp.write(name, "part def A;\n"));
  const std::string last = *fileURI(paths.back());
  auto state = std::make_shared<std::vector<Json>>();  // model requests not yet answered
  std::atomic<std::size_t> mostOut{0};
  ServiceSession s([&, state](ScriptedPeer& p, const Received& r) {
    if (r.method != "sysml/model") return withModels(p, r);
    state->push_back(r.id);
    mostOut = std::max(mostOut.load(), state->size());
    // The one before this is answered now; the last file's at once.
    while (state->size() > 1 || (!state->empty() && r.uri == last)) {
      p.reply(state->front(), Json::parse(kShortNameModel));
      state->erase(state->begin());
    }
  });
  auto [ctx, cancel] = platform::withTimeout(platform::background(), kGuardTimeout);
  Result<std::vector<FileModel>> r = s.service->AnalyzeModel(ctx, paths);
  cancel();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(pathsOf(*r), paths);
  EXPECT_EQ(mostOut.load(), 2u);
  s.sync();
  EXPECT_TRUE(ClientTestPeer::openRefs(s.client()).empty());
}

TEST(DiagnoseModel, EdgeCases) {
  TempDir tmp;
  std::string clean = tmp.write("clean.sysml", "part def A;\n");
  std::string broken = tmp.write("broken.sysml", "part def B;\n  state machine def S ERROR\n");
  std::string missing = tmp.join("missing.sysml");
  {
    SCOPED_TRACE("clean, broken and missing");
    LogCapture log;
    ServiceSession s;
    Result<std::vector<FileDiagnostics>> r = s.service->DiagnoseModel(guardCtx(), {clean, broken, missing});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(pathsOf(*r), (std::vector<std::string>{clean, broken}));
    EXPECT_FALSE((*r)[0].Diagnostics);  // a clean file is an entry without problems
    ASSERT_TRUE((*r)[1].Diagnostics);
    EXPECT_EQ((*(*r)[1].Diagnostics)[0].Hint, rejectedConstructHint("state machine def"));
    EXPECT_TRUE(anyLineHas(log.lines(), "[lsp] DiagnoseModel files=2 total=")) << log.text();
    EXPECT_TRUE(anyLineHas(log.lines(), " forget=")) << log.text();
  }
  {
    SCOPED_TRACE("verdicts in reverse order");
    std::string first = *fileURI(clean);
    ServiceSession s([&](ScriptedPeer& p, const Received& r) {
      if (r.method == "textDocument/didOpen" && r.uri == first) return;  // published after the second
      p.defaultHandle(r);
      if (r.method == "textDocument/didOpen") p.publish(first, Json::array());
    });
    Result<std::vector<FileDiagnostics>> r = s.service->DiagnoseModel(guardCtx(), {clean, broken});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(pathsOf(*r), (std::vector<std::string>{clean, broken}));
  }
  {
    SCOPED_TRACE("an empty list");
    ServiceSession s;
    Result<std::vector<FileDiagnostics>> r = s.service->DiagnoseModel(guardCtx(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no model files could be opened");
    EXPECT_EQ(s.service->Status(), "error");
  }
  {
    SCOPED_TRACE("a silent document while the deadline passes during the final read");
    LogCapture log;
    std::string silent = *fileURI(broken);
    ServiceSession s([&](ScriptedPeer& p, const Received& r) {
      if (r.method == "textDocument/didOpen" && r.uri == silent) return;
      p.defaultHandle(r);
    });
    auto [ctx, cancel] = platform::withCancel(guardCtx());
    std::thread canceller([&, cancelFn = cancel] {
      // The final read has begun once the quiet barrier has logged and the
      // silent document is waited for again.
      for (;;) {
        if (anyLineHas(log.lines(), "quiet barrier") && ClientTestPeer::waiterCount(s.client(), silent) > 0) break;
        std::this_thread::yield();
      }
      cancelFn();
    });
    Result<std::vector<FileDiagnostics>> r = s.service->DiagnoseModel(ctx, {clean, broken});
    canceller.join();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(pathsOf(*r), std::vector<std::string>{clean});
    EXPECT_TRUE(anyLineHas(log.lines(), "[lsp] no verdict for " + broken)) << log.text();
    EXPECT_TRUE(anyLineHas(log.lines(), "UNCOVERED, not as clean"));
    EXPECT_EQ(s.service->Status(), "running");
  }
}

// --- renames and warm-up ---------------------------------------------------------

TEST(RenameEdits, FailureAndSuccess) {
  TempDir tmp;
  std::string path = tmp.write("m.sysml", "part def A;\n");
  std::string uri = *fileURI(path);
  {
    SCOPED_TRACE("a failed request");
    ServiceSession s;  // the in-memory peer does not know renames
    Result<lsp::RenameEdits> r = s.service->RenameEdits(guardCtx(), path, {0, 9}, "B");
    ASSERT_FALSE(r);
    s.sync();
    EXPECT_EQ(s.count("textDocument/didClose", uri), 1);
  }
  {
    SCOPED_TRACE("success");
    ServiceSession s([&](ScriptedPeer& p, const Received& r) {
      if (r.method == "textDocument/rename") {
        Json edit = Json::parse(R"({"range": {"start": {"line": 0, "character": 9}, "end": {"line": 0, "character": 10}},
                                    "newText": "B"})");
        Json changes = Json::object();
        changes[uri] = Json::array({edit});
        Json other = Json::object({{"textDocument", Json::object({{"uri", "file:///other.sysml"}})},
                                   {"edits", Json::array({edit})}});
        return p.reply(r.id, Json::object({{"changes", changes}, {"documentChanges", Json::array({other})}}));
      }
      p.defaultHandle(r);
    });
    Result<lsp::RenameEdits> r = s.service->RenameEdits(guardCtx(), path, {0, 9}, "B");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->size(), 2u);
    EXPECT_EQ(r->at(uri).at(0).NewText, "B");
    EXPECT_TRUE(r->contains("file:///other.sysml"));
    s.sync();
    EXPECT_EQ(s.count("textDocument/didClose", uri), 1);
    EXPECT_EQ(s.service->Status(), "running");
  }
}

TEST(Warm, Outcomes) {
  TempDir tmp;
  std::string a = tmp.write("a.sysml", "part def A;\n");
  std::string b = tmp.write("b.sysml", "part def B;\n");
  {
    SCOPED_TRACE("built");
    LogCapture log;
    ServiceSession s;
    s.service->Warm(guardCtx(), {a, b});
    EXPECT_TRUE(anyLineHas(log.lines(), "[lsp] warm-up built 2 file(s) in ")) << log.text();
    s.sync();
    EXPECT_EQ(s.count("textDocument/didClose"), 2);
    EXPECT_EQ(s.count("workspace/didChangeWatchedFiles"), 1);
  }
  {
    SCOPED_TRACE("the context ends");
    LogCapture log;
    ServiceSession s([](ScriptedPeer& p, const Received& r) {
      if (r.method == "textDocument/didOpen") return;
      p.defaultHandle(r);
    });
    s.service->Warm(deadlineIn(std::chrono::milliseconds(30)), {a, b});
    EXPECT_TRUE(anyLineHas(log.lines(), "[lsp] warm-up did not complete (")) << log.text();
    s.sync();
    EXPECT_EQ(s.count("textDocument/didClose"), 2);
    std::vector<Received> notices;
    for (const Received& r : s.peer.log()) {
      if (r.method == "workspace/didChangeWatchedFiles") notices.push_back(r);
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message["params"]["changes"].size(), 2u);
  }
  {
    SCOPED_TRACE("no paths, then nothing readable");
    LogCapture log;
    ServiceSession s;
    s.service->Warm(guardCtx(), {});
    EXPECT_TRUE(log.lines().empty());
    s.service->Warm(guardCtx(), {tmp.join("x"), tmp.join("y")});
    EXPECT_TRUE(anyLineHas(log.lines(), "[lsp] warm-up skipped: none of the 2 candidate files could be opened"));
  }
}

}  // namespace
}  // namespace kavor::lsp::test
