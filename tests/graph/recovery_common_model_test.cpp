#include <gtest/gtest.h>

#include "graph/recovery.h"
#include "model_builder.h"
#include "recovery_harness.h"

namespace kavor::graph::testing {
namespace {

const std::vector<std::string> kCommon = {"normalizeCommonModelElementsFromSource"};

TEST(CommonModelPass, Definitions) {
  runRecoveryCases({
      {.name = "a requirement definition directly in a package, with its compartments",
       .source = "package P {\n    requirement def R {\n        subject v : Vehicle;\n        subject x : x;\n"
                 "        actor driver : Person;\n        require constraint { speed < 200 }\n"
                 "        assume constraint c;\n        constraint ok;\n        in mass : Real [1] = 5;\n"
                 "        return r;\n    }\n}\n",
       .passes = kCommon,
       .expected = json(R"({"nodes": [{"id": "P::R", "kind": "requirement", "parentId": "P",
                            "usageKeyword": "requirement def",
                            "compartments": [{"name": "subject", "entries": ["v : Vehicle", "x"]},
                                             {"name": "actors", "entries": ["driver : Person"]},
                                             {"name": "require constraints", "entries": ["{ speed < 200 }"]},
                                             {"name": "assume constraints", "entries": ["c"]},
                                             {"name": "constraints", "entries": ["ok"]},
                                             {"name": "parameters", "entries": ["in mass : Real [1] = 5"]},
                                             {"name": "result", "entries": ["r"]}]}]})")},
      {.name = "at file level and inside another body nothing is read",
       .source = "requirement def R;\npackage P {\n    part def A {\n        requirement def Q;\n    }\n}\n",
       .passes = kCommon,
       .forbidden = json(R"({"nodes": [{"id": "R"}, {"id": "P::A::Q"}, {"id": "P::Q"}]})")},
      {.name = "keywords in any case and spacing; analysis case and analysis are one kind",
       .source = "package P {\n    abstract Use  Case def U;\n    analysis case def A1 { }\n    analysis def A2;\n}\n",
       .passes = kCommon,
       .expected = json(R"({"nodes": [{"id": "P::U", "kind": "use_case", "usageKeyword": "use case def"},
                                      {"id": "P::A1", "kind": "analysis_case", "usageKeyword": "analysis def"},
                                      {"id": "P::A2", "kind": "analysis_case", "usageKeyword": "analysis def"}]})")},
      {.name = "a use case's actors are actor nodes joined to it",
       .source = "package P {\n    use case def Drive {\n        actor driver : Person;\n    }\n}\n",
       .passes = kCommon,
       .expected = json(R"({"nodes": [{"id": "driver", "kind": "actor", "parentId": "P"}],
                            "edges": [{"id": "P::Drive:association:driver:"}]})"),
       .forbidden = json(R"({"nodes": [{"id": "P::Drive", "compartments": [{"name": "actors"}]}]})")},
      {.name = "an objective over several lines, calculations of a calc definition",
       .source = "package P {\n    calc def C {\n        objective {\n            maximise speed;\n"
                 "            keep cost low;\n        }\n        a + b\n        attribute def X;\n    }\n}\n",
       .passes = kCommon,
       .expected = json(R"({"nodes": [{"id": "P::C", "kind": "calculation",
                            "compartments": [{"name": "objective", "entries": ["maximise speed", "keep cost low"]},
                                             {"name": "calculation", "entries": ["a + b"]}]}]})"),
       .forbidden = json(R"({"nodes": [{"id": "P::C", "compartments": [{"entries": ["attribute def X"]}]}]})")},
      {.name = "the brace on the next line: keyworded, body not read",
       .source = "package P {\n    requirement def R\n    {\n        subject v : V;\n        calc c;\n    }\n}\n",
       .passes = kCommon,
       .expected = json(R"({"nodes": [{"id": "P::R", "usageKeyword": "requirement def"}]})"),
       .forbidden = json(R"({"nodes": [{"id": "P::R", "compartments": [{"name": "subject"}]}, {"id": "P::c"}]})")},
  });
}

TEST(CommonModelPass, Usages) {
  runRecoveryCases({
      {.name = "a calc usage keeps its type; a case usage its short name, and loses the model's type",
       .source = "package P {\n    calc c : Compute;\n    case <c1> check;\n}\n",
       .model = model({el("package", "P", {}, {el("case", "check", json(R"({"caseType": "T"})"))})}),
       .passes = kCommon,
       .expected = json(R"({"nodes": [{"id": "P::c", "kind": "calculation", "usageKeyword": "calc",
                                       "declaredType": "Compute", "parentId": "P"},
                                      {"id": "P::check", "shortName": "c1", "usageKeyword": "case"}]})"),
       .forbidden = json(R"({"nodes": [{"id": "P::check", "declaredType": "T"}]})")},
  });
}

TEST(CommonModelPass, Documentation) {
  runRecoveryCases({
      {.name = "a block comment's body, stars dropped; the enclosing package loses the same sentence",
       .source = "package P {\n    doc /* Keeps the vehicle safe. */\n    requirement def R {\n        doc\n"
                 "        /*\n         * Keeps the vehicle\n         * safe.\n         */\n    }\n"
                 "    requirement def Q {\n        doc /* Keeps the vehicle safe. */\n    }\n}\n",
       .model = model({el("package", "P", json(R"({"documentation": "Keeps the vehicle safe."})"))}),
       .passes = kCommon,
       .expected = json(R"({"nodes": [{"id": "P::R", "doc": "Keeps the vehicle safe."},
                                      {"id": "P::Q", "doc": "Keeps the vehicle safe."}]})"),
       .forbidden = json(R"({"nodes": [{"id": "P", "doc": "Keeps the vehicle safe."}]})")},
      {.name = "documentation nested deeper is not the definition's",
       .source = "package P {\n    requirement def R {\n        requirement r {\n            doc /* inner */\n"
                 "        }\n    }\n}\n",
       .passes = kCommon,
       .forbidden = json(R"({"nodes": [{"id": "P::R", "doc": "inner"}]})")},
  });
}

TEST(CommonModelPass, DocumentationHelpers) {
  EXPECT_EQ(blockCommentBody({"doc /* a", " * b", "", " * c", " */"}), "a b  c");
  EXPECT_EQ(blockCommentBody({"doc /* a"}), std::nullopt);
  EXPECT_EQ(blockCommentBody({"/* */"}), std::nullopt);
  EXPECT_TRUE(sameDocumentationSentence("Keeps *the*  vehicle", "Keeps the vehicle"));
  EXPECT_FALSE(sameDocumentationSentence(" * ", ""));
  EXPECT_FALSE(sameDocumentationSentence("a b", "a c"));
}

}  // namespace
}  // namespace kavor::graph::testing
