// The order a verdict's diagnostics are published in: start, end, code,
// message; equal keys keep the order they came in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/analyse.h"
#include "lsp/protocol.h"

namespace sysmlls::lsp {
namespace {

Json diagnostic(int64_t startLine, int64_t startCharacter, int64_t endLine, int64_t endCharacter, std::string code,
                std::string message) {
  DiagnosticSpec d;
  d.startLine = startLine;
  d.startCharacter = startCharacter;
  d.endLine = endLine;
  d.endCharacter = endCharacter;
  d.severity = 2;
  d.code = std::move(code);
  d.message = std::move(message);
  return makeDiagnostic(d);
}

std::vector<std::string> messages(const Json& list) {
  std::vector<std::string> out;
  for (const Json& d : list) out.push_back(d["message"].get<std::string>());
  return out;
}

TEST(DiagnosticOrder, SortsByEachKeyInTurnAndKeepsTies) {
  struct Case {
    std::string name;
    Json in;
    std::vector<std::string> order;  // messages, in the order expected
  };
  const std::vector<Case> cases = {
      {"start line, then start character",
       Json::array({diagnostic(2, 0, 2, 1, "c", "b"), diagnostic(1, 5, 1, 6, "c", "a2"),
                    diagnostic(1, 4, 1, 9, "c", "a1")}),
       {"a1", "a2", "b"}},
      {"end after start", Json::array({diagnostic(0, 0, 3, 0, "c", "long"), diagnostic(0, 0, 0, 9, "c", "short")}),
       {"short", "long"}},
      {"code after range",
       Json::array({diagnostic(0, 0, 0, 1, "semantic.unresolved", "x"), diagnostic(0, 0, 0, 1, "semantic.duplicate", "y")}),
       {"y", "x"}},
      {"message last", Json::array({diagnostic(0, 0, 0, 1, "c", "zeta"), diagnostic(0, 0, 0, 1, "c", "alpha")}),
       {"alpha", "zeta"}},
      {"numbers compare as numbers", Json::array({diagnostic(10, 0, 10, 1, "c", "ten"), diagnostic(9, 0, 9, 1, "c", "nine")}),
       {"nine", "ten"}},
      {"one and none", Json::array({diagnostic(0, 0, 0, 1, "c", "only")}), {"only"}},
      {"empty", Json::array(), {}},
  };
  for (const Case& c : cases) {
    Json list = c.in;
    sortDiagnostics(list);
    EXPECT_EQ(messages(list), c.order) << c.name;
  }

  // Equal keys, other members different: input order stays.
  Json first = diagnostic(0, 0, 0, 1, "c", "same");
  first["data"] = "first";
  Json second = diagnostic(0, 0, 0, 1, "c", "same");
  second["data"] = "second";
  Json list = Json::array({diagnostic(5, 0, 5, 1, "c", "later"), first, second});
  sortDiagnostics(list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["data"], "first");
  EXPECT_EQ(list[1]["data"], "second");
  EXPECT_EQ(list[2]["message"], "later");

  Json notAList = Json::object();
  sortDiagnostics(notAList);
  EXPECT_TRUE(notAList.is_object());
}

}  // namespace
}  // namespace sysmlls::lsp
