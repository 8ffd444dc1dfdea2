#include "server/handlers/modeler_delete_line.h"

#include <gtest/gtest.h>

namespace kavor::handlers {
namespace {

lsp::Range range(std::int64_t sl, std::int64_t sc, std::int64_t el, std::int64_t ec) {
  return lsp::Range{{sl, sc}, {el, ec}};
}

TEST(WholeLineDeleteRange, Cases) {
  struct Case {
    std::string name;
    std::string text;
    lsp::Range declaration;
    lsp::Range want;
  };
  for (const Case& c : std::vector<Case>{
           {"alone and indented, its line end goes too", "package P {\n  part def A;\n  part def B;\n}\n",
            range(1, 2, 1, 13), range(1, 0, 2, 0)},
           {"several lines with trailing blanks and CR", "package P {\n  part def A {\n  } \r\n}\n",
            range(1, 2, 2, 3), range(1, 0, 3, 0)},
           {"sharing its line with other text before", "package P { part def A; }\n", range(0, 12, 0, 23),
            range(0, 12, 0, 23)},
           {"sharing its line with other text after", "  part def A; part def B;\n", range(0, 2, 0, 13),
            range(0, 2, 0, 13)},
           {"last line without a line end", "package P;\n  part def A;  ", range(1, 2, 1, 13), range(1, 0, 1, 15)},
           {"end beyond the text", "part def A;\n", range(0, 0, 5, 0), range(0, 0, 5, 0)},
           {"end before start", "part def A;\n", range(0, 5, 0, 2), range(0, 5, 0, 2)},
       }) {
    EXPECT_EQ(wholeLineDeleteRange(c.text, c.declaration), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kavor::handlers
