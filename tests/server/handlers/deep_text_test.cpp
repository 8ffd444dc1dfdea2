// Every reader of model text and of request bodies, fed a text nested
// 100,000 levels deep and one 10 MB line: each answers with its own "cannot
// read" outcome or its ordinary answer, never a crash, and in time linear in
// the text (a quadratic reader would not finish here).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graph/graph.h"
#include "graph/import_index.h"
#include "graph/unified_graph.h"
#include "graph/view_filter.h"
#include "lsp/protocol.h"
#include "manifest/package_scanner.h"
#include "platform/json.h"
#include "platform/yaml.h"
#include "server/http/multipart.h"
#include "support/temp_dir.h"
#include "variants/constraints.h"
#include "variants/model.h"

namespace kavor::handlers {
namespace {

constexpr std::size_t kLevels = 100000;
constexpr std::size_t kLineBytes = 10u << 20;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `piece` repeated until the text holds about kLineBytes bytes.
std::string fill(const std::string& piece) { return repeat(piece, kLineBytes / piece.size()); }

// Blanks that spread a long line's items out: the line stays 10 MB, the
// items stay few enough for a quick test.
const std::string kPad(200, ' ');

// Blocks opened by `header` (one per line), then all closed.
std::string nestedLines(std::string_view header) {
  return repeat(std::string(header) + " {\n", kLevels) + repeat("}\n", kLevels);
}

// The unified graph of one file holding `text`, with `elements` as the
// language server's model of it.
platform::Result<graph::Graph> graphOf(const std::string& text, std::vector<lsp::ModelElement> elements) {
  test::TempDir dir;
  const std::string path = dir.write("deep.sysml", text);
  auto model = std::make_shared<lsp::ModelResult>();
  model->Elements = std::move(elements);
  return graph::ModelToUnifiedGraph({lsp::FileModel{path, model}});
}

lsp::ModelElement element(std::string type, std::string name, std::int64_t line, std::int64_t character) {
  lsp::ModelElement e;
  e.Type = std::move(type);
  e.Name = std::move(name);
  e.Range = {{line, character}, {line, character + 1}};
  return e;
}

// Whether the graph warns that its file nests too deep at the 1-based
// `line`: the first line on which more than 256 blocks are open.
bool warnsTooDeep(const graph::Graph& g, std::int64_t line) {
  if (!g.Warnings) return false;
  for (const graph::GraphWarning& w : *g.Warnings) {
    if (w.Code == "source.nesting_too_deep" && w.Line == line) return true;
  }
  return false;
}

// A package on one 10 MB line declaring typed parts, every one of them
// known to the language server's model: each declaration is read at its
// own column of that one line.
std::string longPartLine(std::vector<lsp::ModelElement>& parts) {
  constexpr std::size_t kParts = 20000;
  const std::string padding(kLineBytes / kParts, ' ');
  std::string line = "package P { part def T; ";
  for (std::size_t i = 0; i < kParts; ++i) {
    const std::string name = "p" + std::to_string(i);
    parts.push_back(element("part", name, 0, static_cast<std::int64_t>(line.size())));
    line += "part " + name + " : T;" + padding;
  }
  return line + "}\n";
}

variants::Model constraintModel(std::string expression) {
  variants::Model m;
  variants::VariationPoint engine;
  engine.ID = "engine";
  engine.Name = "engine";
  engine.Group = std::string(variants::group::Alternative);
  engine.Variants.push_back({"engine::diesel", "diesel", "", "", {}});
  m.VariationPoints.push_back(std::move(engine));
  m.Constraints.push_back({"c", std::move(expression)});
  return m;
}

std::string constraintStatus(std::string expression) {
  auto results = variants::EvaluateConstraints(constraintModel(std::move(expression)), {{"engine", {"diesel"}}});
  return results.empty() ? "" : results[0].Status;
}

std::string multipartBody(const std::string& parts) {
  return parts + "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.png\"\r\n\r\nPNG\r\n"
                 "--b0undary--\r\n";
}

TEST(DeepText, EveryReaderStaysBounded) {
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"packages, 100,000 levels",
       [] {
         auto g = graphOf(nestedLines("package P"), {element("package", "P", 0, 0)});
         ASSERT_TRUE(g) << g.error().message();
         EXPECT_TRUE(warnsTooDeep(*g, 257));
       }},
      {"packages on one line, 100,000 levels",
       [] {
         auto g = graphOf(repeat("package P { ", kLevels) + repeat("} ", kLevels) + "\n", {element("package", "P", 0, 0)});
         ASSERT_TRUE(g) << g.error().message();
         EXPECT_TRUE(warnsTooDeep(*g, 1));
       }},
      {"parts, 100,000 levels",
       [] {
         auto g = graphOf(nestedLines("part p : T"), {element("part", "p", 0, 0)});
         ASSERT_TRUE(g) << g.error().message();
         EXPECT_TRUE(warnsTooDeep(*g, 257));
       }},
      {"parts on one 10 MB line",
       [] {
         std::vector<lsp::ModelElement> parts;
         std::string line = longPartLine(parts);
         lsp::ModelElement package = element("package", "P", 0, 0);
         package.Children = std::move(parts);
         auto g = graphOf(line, {std::move(package)});
         ASSERT_TRUE(g) << g.error().message();
         EXPECT_FALSE(warnsTooDeep(*g, 1));
         EXPECT_GE(g->Nodes.size(), 20000u);
       }},
      {"states, 100,000 levels",
       [] {
         auto g = graphOf("state def S {\n" + nestedLines("state s") + "}\n", {element("state def", "S", 0, 0)});
         ASSERT_TRUE(g) << g.error().message();
         EXPECT_TRUE(warnsTooDeep(*g, 257));
       }},
      {"states on one 10 MB line",
       [] {
         auto g = graphOf("state def S { " + fill("state s; " + kPad) + "}\n", {element("state def", "S", 0, 0)});
         ASSERT_TRUE(g) << g.error().message();
       }},
      {"actions, 100,000 levels",
       [] {
         auto g = graphOf("action def A {\n" + nestedLines("action a") + "}\n", {element("action def", "A", 0, 0)});
         ASSERT_TRUE(g) << g.error().message();
         EXPECT_TRUE(warnsTooDeep(*g, 257));
       }},
      {"actions on one 10 MB line",
       [] {
         auto g = graphOf("action def A { " + fill("then action a; " + kPad) + "}\n", {element("action def", "A", 0, 0)});
         ASSERT_TRUE(g) << g.error().message();
       }},
      {"the model index's packages, 100,000 levels",
       [] {
         std::vector<manifest::Package> packages =
             manifest::scanPackages(nestedLines("package P") + "package Q { part def Q1; }\n");
         ASSERT_EQ(packages.size(), 257u);
         EXPECT_EQ(packages[255].fqn.size(), 256u * 3 - 2);
         EXPECT_EQ(packages[256].fqn, "Q");
         EXPECT_EQ(packages[256].members.size(), 1u);
       }},
      {"the import index's packages, 100,000 levels",
       [] {
         test::TempDir dir;
         const std::string path = dir.write("deep.sysml", nestedLines("package P") + "package Q { }\n");
         std::vector<std::string> fqns = graph::declaredPackageFQNs(path, graph::hostImportFileSystem());
         ASSERT_EQ(fqns.size(), 257u);
         EXPECT_EQ(fqns[255].size(), 256u * 3 - 2);
         EXPECT_EQ(fqns[256], "Q");
       }},
      {"a model's importing file beside a file of packages 100,000 levels deep",
       [] {
         // The importing file looks its imports up among the packages of
         // every file of its folder, the deep one among them.
         test::TempDir dir;
         const std::string deep = dir.write("deep.sysml", nestedLines("package P"));
         const std::string own = dir.write("a.sysml", "package A {\n    import P::*;\n    part def Car;\n}\n");
         auto deepModel = std::make_shared<lsp::ModelResult>();
         deepModel->Elements = std::vector<lsp::ModelElement>{element("package", "P", 0, 0)};
         auto ownModel = std::make_shared<lsp::ModelResult>();
         lsp::ModelElement a = element("package", "A", 0, 8);
         a.Children = std::vector<lsp::ModelElement>{element("part def", "Car", 2, 13)};
         ownModel->Elements = std::vector<lsp::ModelElement>{std::move(a)};
         auto g = graph::ModelToUnifiedGraph({lsp::FileModel{own, ownModel}, lsp::FileModel{deep, deepModel}});
         ASSERT_TRUE(g) << g.error().message();
         ASSERT_TRUE(g->Imports);
         ASSERT_EQ(g->Imports->size(), 1u);
         EXPECT_EQ((*g->Imports)[0].TargetFQN, "P");
         EXPECT_TRUE(warnsTooDeep(*g, 257));
       }},
      {"the model index's packages on one 10 MB line",
       [] { EXPECT_EQ(manifest::scanPackages("package P { " + fill("part def D; " + kPad) + "}\n")[0].members.size(),
                      kLineBytes / (12 + kPad.size())); }},
      {"constraint in parentheses, 100,000 levels",
       [] {
         EXPECT_EQ(constraintStatus(repeat("(", kLevels) + "engine == diesel" + repeat(")", kLevels)),
                   "indeterminate");
         EXPECT_EQ(constraintStatus(repeat("(", 200) + "engine == diesel" + repeat(")", 200)), "satisfied");
       }},
      {"constraint under not, 100,000 levels",
       [] {
         EXPECT_EQ(constraintStatus(repeat("not ", kLevels) + "engine == diesel"), "indeterminate");
         EXPECT_EQ(constraintStatus(repeat("not ", 200) + "engine == diesel"), "satisfied");
       }},
      {"constraint on one 10 MB line",
       [] { EXPECT_EQ(constraintStatus("engine == diesel" + fill(" or engine == diesel" + kPad)), "satisfied"); }},
      {"variability blocks, 100,000 levels",
       [] {
         variants::Model m = variants::DiscoverText(
             "variation part def V {\n" + nestedLines("variant part v") + "}\n" +
             "constraint c { " + repeat("(", kLevels) + "V == v" + repeat(")", kLevels) + " }\n");
         ASSERT_EQ(m.VariationPoints.size(), 1u);
         EXPECT_EQ(variants::EvaluateConstraints(m, {})[0].Status, "indeterminate");
       }},
      {"variability on one 10 MB line",
       [] {
         variants::Model m = variants::DiscoverText("variation part def V { " + fill("variant part v; " + kPad) + "}\n");
         EXPECT_EQ(m.VariationPoints.size(), 1u);
       }},
      {"filter expression, 100,000 levels",
       [] {
         graph::List<graph::MetadataAnnotation> none;
         EXPECT_FALSE(graph::matchesMetadataFilter(none, repeat("(", kLevels) + "@Safety" + repeat(")", kLevels)));
         EXPECT_FALSE(graph::matchesMetadataFilter(none, repeat("(as", kLevels) + ")." + repeat("x", kLevels)));
       }},
      {"filter expression on one 10 MB line",
       [] {
         graph::List<graph::MetadataAnnotation> none;
         EXPECT_FALSE(graph::matchesMetadataFilter(none, fill("@Safety and " + kPad)));
       }},
      {"JSON, 100,000 levels",
       [] {
         EXPECT_FALSE(platform::parseJSON(repeat("[", kLevels) + repeat("]", kLevels)));
         EXPECT_FALSE(platform::parseJSON(repeat("{\"a\":", kLevels) + "1" + repeat("}", kLevels)));
       }},
      {"JSON on one 10 MB line",
       [] { EXPECT_TRUE(platform::parseJSON("[" + fill("\"abcdefgh\"," + kPad) + "1]")); }},
      {"YAML, 100,000 levels",
       [] {
         EXPECT_FALSE(platform::parseYAML(repeat("[", kLevels) + repeat("]", kLevels)));
         EXPECT_FALSE(platform::parseYAML(repeat("{a: ", kLevels) + "1" + repeat("}", kLevels)));
       }},
      {"YAML on one 10 MB line",
       [] { EXPECT_TRUE(platform::parseYAML("key: [" + fill("abcdefgh, " + kPad) + "1]")); }},
      {"multipart, 100,000 parts",
       [] {
         std::string body = multipartBody(
             repeat("--b0undary\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nv\r\n", kLevels));
         auto file = server::multipartFile("multipart/form-data; boundary=b0undary", body, "file");
         (void)file;  // found or refused; what matters is that it returns
       }},
      {"multipart on one 10 MB line",
       [] {
         std::string body = multipartBody("--b0undary\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n" +
                                          fill("abcdefgh") + "\r\n");
         auto file = server::multipartFile("multipart/form-data; boundary=b0undary", body, "file");
         ASSERT_TRUE(file) << file.error().message();
         EXPECT_EQ(file->content, "PNG");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

}  // namespace
}  // namespace kavor::handlers
