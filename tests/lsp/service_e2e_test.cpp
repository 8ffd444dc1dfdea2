// End to end: the service driving the project's own language server through
// its node launcher, exactly as the engine does.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "client_test_peer.h"
#include "graph/unified_graph.h"
#include "lsp/hints.h"
#include "lsp/service.h"
#include "process_support.h"
#include "session_fixture.h"
#include "support/annotated.h"
#include "support/files.h"
#include "support/log_capture.h"

#ifdef KAVOR_SYSML_LS_SERVER

namespace kavor::lsp::test {
namespace {

using platform::Result;

#define REQUIRE_NODE() \
  if (!haveNode()) GTEST_SKIP() << "node is not installed; end-to-end tests skipped"

struct RealService {
  RealService() {
    // Shorter barrier and grace than in production: a fixed candidate waits
    // out the whole grace before its empty verdict counts.
    ServiceOptions o;
    o.client.timings.quietPeriod = std::chrono::milliseconds(100);
    o.client.timings.quietBudget = std::chrono::milliseconds(500);
    o.client.timings.grace = std::chrono::milliseconds(300);
    Result<std::unique_ptr<Service>> s =
        Service::Start(guardCtx(), {tmp.path(), KAVOR_SYSML_LS_SERVER, "node"}, o);
    EXPECT_TRUE(s) << s.error().message();
    if (s) service = std::move(*s);
  }
  kavor::test::TempDir tmp;
  std::unique_ptr<Service> service;
};

int errorCount(const List<Diagnostic>& d) { return d ? static_cast<int>(d->size()) : 0; }

TEST(ServiceEndToEnd, AnalyzeDiagnoseAndClose) {
  REQUIRE_NODE();
  RealService s;
  ASSERT_TRUE(s.service);
  Service& svc = *s.service;

  std::string sm = s.tmp.write("sm.sysml", "package M {\n  state machine def S {\n  }\n}\n");
  Result<AnalysisResult> bad = svc.AnalyzeFile(guardCtx(), sm);
  ASSERT_TRUE(bad) << bad.error().message();
  ASSERT_GT(errorCount(bad->Diagnostics), 0);
  bool hinted = std::any_of(bad->Diagnostics->begin(), bad->Diagnostics->end(), [](const Diagnostic& d) {
    return d.Hint == rejectedConstructHint("state machine def");
  });
  EXPECT_TRUE(hinted);

  std::string clean = s.tmp.write("clean.sysml", "package P {\n  part def A;\n  part a : A;\n}\n");
  Result<AnalysisResult> good = svc.AnalyzeFile(guardCtx(), clean);
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(errorCount(good->Diagnostics), 0);
  EXPECT_TRUE(good->Symbols && !good->Symbols->empty());
  ASSERT_TRUE(good->Model);
  EXPECT_TRUE(good->Model->Elements && !good->Model->Elements->empty());

  auto broken = kavor::test::Annotated::parse("package Q {\n  part def B^\n  part def C;\n}\n");
  std::string brokenPath = s.tmp.write("broken.sysml", broken.text());
  std::string other = s.tmp.write("other.sysml", "package R {\n  part def D;\n}\n");
  Result<std::vector<FileDiagnostics>> diags = svc.DiagnoseModel(guardCtx(), {clean, brokenPath, other});
  ASSERT_TRUE(diags) << diags.error().message();
  ASSERT_EQ(diags->size(), 3u);
  EXPECT_EQ((*diags)[0].Path, clean);
  EXPECT_EQ((*diags)[1].Path, brokenPath);
  EXPECT_EQ((*diags)[2].Path, other);
  EXPECT_EQ(errorCount((*diags)[0].Diagnostics), 0);
  ASSERT_GT(errorCount((*diags)[1].Diagnostics), 0);
  EXPECT_EQ((*(*diags)[1].Diagnostics)[0].Range.Start.Line, broken.pointPosition().line);
  EXPECT_EQ(errorCount((*diags)[2].Diagnostics), 0);

  // A keep-open candidate that breaks the clean file, then one that fixes it.
  const std::string saved = s.tmp.read("clean.sysml");
  Result<std::vector<FileDiagnostics>> breaking =
      svc.DiagnoseCandidate(guardCtx(), {clean, other}, {{clean, "package P {\n  part def A\n}\n"}}, true);
  ASSERT_TRUE(breaking) << breaking.error().message();
  EXPECT_GT(errorCount((*breaking)[0].Diagnostics), 0);
  EXPECT_EQ(s.tmp.read("clean.sysml"), saved);
  Result<std::vector<FileDiagnostics>> fixing =
      svc.DiagnoseCandidate(guardCtx(), {clean, other}, {{clean, "package P {\n  part def A;\n}\n"}}, true);
  ASSERT_TRUE(fixing) << fixing.error().message();
  EXPECT_EQ(errorCount((*fixing)[0].Diagnostics), 0);

  // The unified graph holds nodes of both files.
  Result<std::vector<FileModel>> models = svc.AnalyzeModel(guardCtx(), {clean, other});
  ASSERT_TRUE(models) << models.error().message();
  Result<graph::Graph> g = graph::ModelToUnifiedGraph(*models);
  ASSERT_TRUE(g) << g.error().message();
  auto hasNode = [&](const std::string& id) {
    return std::any_of(g->Nodes.begin(), g->Nodes.end(), [&](const graph::Node& n) { return n.ID == id; });
  };
  EXPECT_TRUE(hasNode("P::A"));
  EXPECT_TRUE(hasNode("R::D"));

  const int group = ClientTestPeer::serverProcessGroup(*svc.client());
  ASSERT_TRUE(svc.Close(guardCtx()));
  EXPECT_EQ(svc.Status(), "stopped");
  EXPECT_TRUE(groupEmptiesWithin(group)) << "the server's process group is gone after Close";
}

// A file importing a package of another, read after it, then both read
// again as the graph of each file alone reads them (the file, then the file
// as its whole model): the importing file was closed with the problems of
// reading it without the other and is clean when reopened beside it. The
// server names the reopened text's version in that clean verdict, so it is
// taken at once, with no grace wait.
TEST(ServiceEndToEnd, AReopenedImportingFileTakesItsCleanVerdictWithoutGrace) {
  REQUIRE_NODE();
  RealService s;
  ASSERT_TRUE(s.service);
  Service& svc = *s.service;
  const std::string a = s.tmp.write("A.sysml", "package Defs { enum def Colour { enum red; enum green; } }\n");
  const std::string b = s.tmp.write(
      "B.sysml", "package Uses { private import Defs::*; part def Lamp { attribute c : Colour; } }\n");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the first reading" : "the second reading");
    for (const std::string& file : {a, b}) {
      Result<AnalysisResult> own = svc.AnalyzeFile(guardCtx(), file);
      ASSERT_TRUE(own) << own.error().message();
      ASSERT_TRUE(svc.AnalyzeModel(guardCtx(), {file}));
    }
  }
  EXPECT_EQ(svc.client()->graceWaits(), 0u);
}

TEST(ServiceEndToEnd, WarmOverTheCorpus) {
  REQUIRE_NODE();
  KAVOR_REQUIRE_CORPUS();
  std::vector<std::string> files;
  for (const std::string& f : kavor::test::corpusFiles()) {
    std::string lower = f;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("library") == std::string::npos) files.push_back(f);
  }
  ASSERT_FALSE(files.empty());
  kavor::test::LogCapture log;
  RealService s;
  ASSERT_TRUE(s.service);
  s.service->Warm(guardCtx(), files);
  EXPECT_NE(log.text().find("[lsp] warm-up built " + std::to_string(files.size()) + " file(s) in "), std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace kavor::lsp::test

#endif
