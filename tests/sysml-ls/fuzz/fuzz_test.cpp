// A deterministic mutation fuzzer over the corpus. Mutant i of seed s is
// always the same text, so a failure can be replayed by its index:
//   SYSML_LS_FUZZ_SEED=s SYSML_LS_FUZZ_FIRST=i SYSML_LS_FUZZ_MUTANTS=1 ctest -R sysml-ls-fuzz
// Each mutant must analyse without a crash or an internal failure, give
// diagnostics and answers the engine can read, and keep the parser's work
// proportional to its tokens (the stand-in for "bounded time").
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "lsp/analyse.h"
#include "support/corpus.h"
#include "support/schema_check.h"
#include "syntax/lexer.h"
#include "syntax/line_map.h"
#include "syntax/parser.h"
#include "analysis/document_store.h"
#include "fuzz/mutator.h"

namespace sysmlls::fuzz {
namespace {

namespace fs = std::filesystem;
using Json = analysis::Json;

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtoull(v, nullptr, 10);
}

const std::set<std::string>& knownCodes() {
  static const std::set<std::string> codes = {
      "syntax.unexpected", "syntax.missing", "syntax.reserved-name", "syntax.unclosed", "syntax.unmatched",
      "syntax.unterminated-comment", "syntax.unterminated-string", "syntax.unterminated-name",
      "syntax.invalid-character", "syntax.too-deep", "syntax.too-many", "semantic.unresolved",
      "semantic.unresolved-import", "semantic.duplicate", "semantic.misplaced", "semantic.typed-definition",
      "internal.analysis-failed"};
  return codes;
}

struct Pos {
  std::int64_t line, character;
  bool operator<=(const Pos& o) const { return line < o.line || (line == o.line && character <= o.character); }
};

Pos pos(const Json& p) { return {p["line"].get<std::int64_t>(), p["character"].get<std::int64_t>()}; }

// Problems of one mutant, one line each; empty when it passes.
std::string checkMutant(const std::string& uri, const std::string& text) {
  std::string problems;
  auto note = [&](const std::string& s) { problems += s + "\n"; };
  syntax::LineMap lines(text);
  auto lineEnd = [&](std::int64_t line) -> std::int64_t {
    std::string_view l = lines.lineText(static_cast<std::uint32_t>(line));
    auto start = static_cast<std::uint32_t>(l.data() - text.data());
    return lines.position(start + static_cast<std::uint32_t>(l.size())).character;
  };
  auto inside = [&](const Json& range) {
    Pos s = pos(range["start"]), e = pos(range["end"]);
    if (!(s <= e) || s.line < 0 || s.character < 0) return false;
    for (Pos p : {s, e}) {
      if (p.line >= static_cast<std::int64_t>(lines.lineCount())) return false;
      if (p.character > lineEnd(p.line)) return false;
    }
    return true;
  };

  auto language = analysis::languageForUri(uri);
  auto tree = syntax::parse(text, language == analysis::Language::KerML ? syntax::Language::KerML
                                                                        : syntax::Language::SysML);
  if (tree->work > 64 * (tree->tokens.size() + 1))
    note("parser work " + std::to_string(tree->work) + " for " + std::to_string(tree->tokens.size()) + " tokens");

  analysis::DocumentStore store;
  analysis::Document& doc = store.open(uri, text, 1);
  Json diagnostics = lsp::diagnosticsFor(doc, {});
  int errors = 0;
  for (const Json& d : diagnostics) {
    std::string code = d.value("code", "");
    int severity = d.value("severity", 0);
    if (code == "internal.analysis-failed") note("analysis failed: " + d.value("message", ""));
    if (!knownCodes().count(code)) note("unknown code " + code);
    if (severity != 1 && severity != 2) note("severity " + std::to_string(severity));
    if (severity == 1) ++errors;
    if (!inside(d["range"])) note("diagnostic range outside the document: " + d["range"].dump());
  }
  if (errors > 101) note(std::to_string(errors) + " errors");

  const analysis::ParsedDocument& parsed = lsp::ensureParsed(doc);
  Json model = analysis::modelAnswer(parsed);
  for (const auto& p : testing::SchemaChecker::modelResult().check(model)) note("model: " + p);
  auto walk = [&](auto&& self, const Json& e, const Json* parent) -> void {
    if (!inside(e["range"])) note("element range outside the document: " + e["range"].dump());
    if (parent && !(pos((*parent)["range"]["start"]) <= pos(e["range"]["start"]) &&
                    pos(e["range"]["end"]) <= pos((*parent)["range"]["end"])))
      note("element range outside its parent's: " + e["name"].get<std::string>());
    for (const Json& c : e["children"]) self(self, c, &e);
  };
  for (const Json& e : model["elements"]) walk(walk, e, nullptr);
  Json symbols = analysis::documentSymbols(parsed);
  auto walkSymbols = [&](auto&& self, const Json& s) -> void {
    if (!inside(s["range"]) || !inside(s["selectionRange"])) note("symbol range outside the document");
    if (!(pos(s["range"]["start"]) <= pos(s["selectionRange"]["start"]) &&
          pos(s["selectionRange"]["end"]) <= pos(s["range"]["end"])))
      note("selectionRange outside range: " + s.value("name", ""));
    if (s.value("name", "").empty()) note("symbol without a name");
    if (s.contains("children"))
      for (const Json& c : s["children"]) self(self, c);
  };
  if (!symbols.is_array()) note("symbols are not an array");
  else
    for (const Json& s : symbols) walkSymbols(walkSymbols, s);
  return problems;
}

TEST(SysmlLsFuzz, MutantsOfCorpusFiles) {
  auto files = testing::corpusFiles();
  if (files.empty()) {
    if (std::getenv("CI")) FAIL() << "the corpus is missing; CI needs it";
    GTEST_SKIP() << "the corpus (shared/corpus/sysml-v2-release) is absent";
  }
  std::vector<std::string> texts;
  for (const auto& f : files) texts.push_back(testing::readWhole(f));
  const std::uint64_t seed = envNumber("SYSML_LS_FUZZ_SEED", kDefaultSeed);
  const std::uint64_t count = envNumber("SYSML_LS_FUZZ_MUTANTS", 10000);
  const std::uint64_t firstIndex = envNumber("SYSML_LS_FUZZ_FIRST", 0);
  int failures = 0;
  for (std::uint64_t i = firstIndex; i < firstIndex + count && failures < 5; ++i) {
    Mutator m = Mutator::forMutant(seed, i);
    std::size_t which = m.pick(files.size());
    std::string uri = "file://" + files[which].generic_string();
    auto lang = analysis::languageForUri(uri) == analysis::Language::KerML ? syntax::Language::KerML
                                                                           : syntax::Language::SysML;
    std::string text = m.mutate(texts[which], lang);
    std::string problems = checkMutant(uri, text);
    if (problems.empty()) continue;
    ++failures;
    fs::path out = fs::path(::testing::TempDir()) /
                   ("sysml-ls-fuzz-" + std::to_string(seed) + "-" + std::to_string(i) +
                    files[which].extension().string());
    std::ofstream(out, std::ios::binary) << text;
    ADD_FAILURE() << "mutant " << i << " of seed " << seed << " (" << files[which].filename().string()
                  << ", written to " << out.string() << "):\n"
                  << problems;
  }
}


// The unmutated corpus through the same checks, with no error at all: the
// corpus gate's analysis path, in the binary the sanitizer runs build.
TEST(SysmlLsFuzz, CorpusFilesUnmutated) {
  auto files = testing::corpusFiles();
  if (files.empty()) {
    if (std::getenv("CI")) FAIL() << "the corpus is missing; CI needs it";
    GTEST_SKIP() << "the corpus (shared/corpus/sysml-v2-release) is absent";
  }
  for (const auto& f : files) {
    SCOPED_TRACE(f.generic_string());
    std::string uri = "file://" + f.generic_string();
    std::string text = testing::readWhole(f);
    EXPECT_EQ(checkMutant(uri, text), "");
    analysis::DocumentStore store;
    for (const Json& d : lsp::diagnosticsFor(store.open(uri, text, 1), {}))
      EXPECT_EQ(d.value("severity", 0), 2) << d.dump();
  }
}

}  // namespace
}  // namespace sysmlls::fuzz
