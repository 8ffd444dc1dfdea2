// The engine's own strict decoder reads every answer this server gives.
#include <gtest/gtest.h>

#include "analysis/analysis.h"
// The engine's protocol records (the server has its own lsp/ folder, hence the path).
#include "../../../src/lsp/protocol.h"
#include "support/corpus.h"

namespace sysmlls::analysis {
namespace {

// Goes through text rather than handing over the Json, so the decoder meets the answer in
// serialized form.
void expectEngineReads(const ParsedDocument& doc, const std::string& what) {
  SCOPED_TRACE(what);
  // The replace handler matters for sources with invalid UTF-8, on which a default dump throws.
  auto compact = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
  auto model = kavor::platform::decodeJSON<kavor::lsp::ModelResult>(compact(modelAnswer(doc)));
  EXPECT_TRUE(model.has_value()) << (model ? "" : model.error().message());
  for (const Json& s : documentSymbols(doc)) {
    auto sym = kavor::platform::decodeJSON<kavor::lsp::DocumentSymbol>(compact(s));
    EXPECT_TRUE(sym.has_value()) << (sym ? "" : sym.error().message());
  }
  Json all = syntaxDiagnostics(doc);
  for (const Json& d : semanticDiagnostics(doc)) all.push_back(d);
  for (const Json& d : all) {
    auto diag = kavor::platform::decodeJSON<kavor::lsp::Diagnostic>(compact(d));
    // Fatal, unlike the checks above, because the next line dereferences the result. It leaves
    // this helper, not the calling test.
    ASSERT_TRUE(diag.has_value()) << (diag ? "" : diag.error().message());
    EXPECT_TRUE(diag->Severity == 1 || diag->Severity == 2);
  }
}

TEST(EngineReader, DecodesFixturesAndCorpusAnswers) {
  const char* fixtures[] = {"worked-example.sysml", "namespaces.sysml", "parts.sysml", "ports.sysml",
                            "metadata.sysml", "types.kerml", "engine-written.sysml"};
  for (const char* f : fixtures) {
    std::string uri = std::string("file:///fixtures/") + f;
    auto doc = parseDocument(uri, languageForUri(uri), testing::readWhole(testing::fixturePath(f)));
    expectEngineReads(*doc, f);
  }
  // Broken input must still give decodable answers: a reserved word as a name, a missing type and
  // an unknown declaration, with braces left open.
  auto broken = parseDocument("file:///b.sysml", Language::SysML, "package part { part a : ; \n state machine def X {}");
  expectEngineReads(*broken, "broken");
  // With no corpus files this loop does nothing and the test rests on the fixtures and the broken
  // text.
  for (const auto& f : testing::corpusFiles()) {
    std::string uri = "file://" + f.string();
    auto doc = parseDocument(uri, languageForUri(uri), testing::readWhole(f));
    expectEngineReads(*doc, f.string());
  }
}

}  // namespace
}  // namespace sysmlls::analysis
