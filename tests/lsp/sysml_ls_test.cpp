// End to end: the client driving the project's own language server through
// its node launcher, exactly as the engine does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "client_test_peer.h"
#include "lsp/client.h"
#include "lsp/uri.h"
#include "process_support.h"
#include "session_fixture.h"
#include "support/annotated.h"
#include "support/log_capture.h"

#ifdef KAVOR_SYSML_LS_SERVER

namespace kavor::lsp::test {
namespace {

using platform::Result;
using platform::Status;
using ::testing::HasSubstr;

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body. It comes before any Server is built, because that constructor already starts
// node.
#define REQUIRE_NODE() \
  if (!haveNode()) GTEST_SKIP() << "node is not installed; end-to-end tests skipped"

// Starts a client for one test. ASSERT macros cannot be used in a constructor, so a failed start
// is recorded with EXPECT and leaves client null; the test must check client before using it.
struct Server {
  Server() {
    ClientOptions options;
    options.writeTiming = true;
    Result<std::unique_ptr<Client>> c = Client::Start("node", KAVOR_SYSML_LS_SERVER, options);
    EXPECT_TRUE(c) << c.error().message();
    if (c) client = std::move(*c);
  }
  // Declared before client, so it is destroyed after it and the folder outlives the session that
  // was given it as its root.
  kavor::test::TempDir tmp;
  std::unique_ptr<Client> client;
};

TEST(SysmlLs, AnalysesThroughTheLauncher) {
  REQUIRE_NODE();
  // Constructed before the server and destroyed after it, so the capture spans the whole session;
  // the quiet barrier step below reads from it.
  kavor::test::LogCapture log;
  Server s;
  ASSERT_TRUE(s.client);
  Client& c = *s.client;
  ASSERT_TRUE(c.Initialize(guardCtx(), s.tmp.path()));

  std::string clean = s.tmp.write("clean.sysml", "package P {\n  part def A;\n  part a : A;\n}\n");
  Result<std::string> cleanURI = c.OpenDocument(guardCtx(), clean);
  ASSERT_TRUE(cleanURI) << cleanURI.error().message();
  // The outer Result tells whether the wait worked; the list inside has no value when the verdict
  // is empty. Both levels are checked apart throughout this test.
  Result<List<Diagnostic>> verdict = c.WaitForDiagnostics(guardCtx(), *cleanURI);
  ASSERT_TRUE(verdict) << verdict.error().message();
  EXPECT_FALSE(verdict->has_value()) << "a clean fixture gives an empty verdict";

  // The caret marks the point that pointPosition() reports. The semicolon after B is missing, and
  // the diagnostic is expected on B's own line, not on the line of C where the next token stands.
  // Severity 1 is an error in the protocol.
  auto broken = kavor::test::Annotated::parse("package Q {\n  part def ^B\n  part def C;\n}\n");
  std::string brokenPath = s.tmp.write("broken.sysml", broken.text());
  Result<std::string> brokenURI = c.OpenDocument(guardCtx(), brokenPath);
  ASSERT_TRUE(brokenURI);
  verdict = c.WaitForDiagnostics(guardCtx(), *brokenURI);
  ASSERT_TRUE(verdict && verdict->has_value());
  ASSERT_GE((*verdict)->size(), 1u);
  EXPECT_EQ((**verdict)[0].Severity, 1);
  EXPECT_EQ((**verdict)[0].Range.Start.Line, broken.pointPosition().line);

  {
    SCOPED_TRACE("a change to the fixed text");
    // Same path, still open, but new text that is passed in directly. The file on disk keeps the
    // broken text, so an empty verdict can only come from the text given here.
    Result<std::string> again = c.OpenDocumentText(guardCtx(), brokenPath, "package Q {\n  part def B;\n}\n");
    ASSERT_TRUE(again);
    verdict = c.WaitForDiagnostics(guardCtx(), *brokenURI);
    ASSERT_TRUE(verdict);
    EXPECT_FALSE(verdict->has_value());
    ASSERT_TRUE(c.CloseDocument(guardCtx(), *brokenURI));
  }
  {
    SCOPED_TRACE("a second open of the same text keeps the stored verdict");
    Result<std::string> again = c.OpenDocument(guardCtx(), clean);
    ASSERT_TRUE(again);
    // The context is cancelled before the wait begins, so a wait that needed a new verdict from
    // the server would have to fail.
    auto [noWait, cancel] = platform::withCancel(guardCtx());
    cancel();
    verdict = c.WaitForDiagnostics(noWait, *cleanURI);
    ASSERT_TRUE(verdict) << "the stored verdict comes back without waiting";
    // The clean document was opened twice, so it is closed twice: here and at the end of the test.
    // The symbol and model requests in between run with one open still outstanding.
    ASSERT_TRUE(c.CloseDocument(guardCtx(), *cleanURI));
  }
  {
    SCOPED_TRACE("the quiet barrier over the open documents");
    // Drops the earlier log lines, so that the loop below judges only what this barrier writes.
    log.clear();
    ASSERT_TRUE(c.waitForDiagnosticsQuiet(guardCtx(), {*cleanURI, *brokenURI}, 100ms));
    // Without this flag the loop would also pass when no barrier line was logged at all.
    bool settled = false;
    for (const std::string& m : log.messages()) {
      if (m.starts_with("[lsp] quiet barrier settled ")) {
        settled = true;
        EXPECT_THAT(m, HasSubstr(" changes=0 "));
      }
    }
    EXPECT_TRUE(settled);
  }
  {
    SCOPED_TRACE("symbols and model decode under the strict rules");
    Result<List<DocumentSymbol>> symbols = c.DocumentSymbols(guardCtx(), *cleanURI);
    ASSERT_TRUE(symbols) << symbols.error().message();
    ASSERT_TRUE(symbols->has_value());
    ASSERT_FALSE((*symbols)->empty());
    EXPECT_EQ((**symbols)[0].Name, "P");
    Result<ModelResult> model = c.Model(guardCtx(), *cleanURI);
    ASSERT_TRUE(model) << model.error().message();
    ASSERT_TRUE(model->Elements.has_value());
    ASSERT_FALSE(model->Elements->empty());
    EXPECT_EQ((*model->Elements)[0].Name, "P");
  }
  {
    SCOPED_TRACE("the model of a URI never opened is an lsp error");
    // This file is neither written nor opened. The failure must be the server's answer to one
    // request, not a stopped server, so the session has to be alive afterwards.
    Result<ModelResult> model = c.Model(guardCtx(), *fileURI(s.tmp.join("never.sysml")));
    ASSERT_FALSE(model);
    EXPECT_TRUE(startsWith(model.error().message(), "lsp error ")) << model.error().message();
    EXPECT_FALSE(platform::is(model.error(), ErrServerStopped()));
  }
  EXPECT_FALSE(c.done().isSet()) << "the session never ended before Close";
  ASSERT_TRUE(c.CloseDocument(guardCtx(), *cleanURI));
}

TEST(SysmlLs, NothingIsLeftInTheGroupAfterClose) {
  REQUIRE_NODE();
  // Both ways of ending a session must empty the process group: the orderly request followed by
  // Close, and Close with no request before it.
  for (bool shutdownFirst : {true, false}) {
    SCOPED_TRACE(shutdownFirst ? "Shutdown and Close" : "Close alone");
    Server s;
    ASSERT_TRUE(s.client);
    // Read while the server is running, as the id is needed after Close to look for processes left
    // behind.
    const int group = ClientTestPeer::serverProcessGroup(*s.client);
    ASSERT_TRUE(s.client->Initialize(guardCtx(), s.tmp.path()));
    if (shutdownFirst) {
      ASSERT_TRUE(s.client->Shutdown(guardCtx()));
    }
    (void)s.client->Close();
    EXPECT_TRUE(groupEmptiesWithin(group));
  }
}

TEST(SysmlLs, ALauncherWithoutItsBinaryFailsWithItsLastWords) {
  REQUIRE_NODE();
  kavor::test::TempDir tmp;
  std::string launcher = tmp.join("server.js");
  {
    std::ifstream in(KAVOR_SYSML_LS_SERVER);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    tmp.write("server.js", text);
  }
  // Start succeeds although the copied launcher stands alone in an otherwise empty folder, because
  // node itself can run. The failure shows only in Initialize, which must report a stopped server
  // together with the launcher's final output.
  Result<std::unique_ptr<Client>> c = Client::Start("node", launcher);
  ASSERT_TRUE(c) << c.error().message();
  Status st = (*c)->Initialize(guardCtx(), tmp.path());
  ASSERT_FALSE(st);
  EXPECT_TRUE(platform::is(st.error(), ErrServerStopped()));
  EXPECT_THAT(st.error().message(), HasSubstr("; last words: sysml-ls: cannot start: "));
}

}  // namespace
}  // namespace kavor::lsp::test

#endif  // KAVOR_SYSML_LS_SERVER
