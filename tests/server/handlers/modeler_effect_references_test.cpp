// What a transition's effect names is a reference like any other: on a
// state machine planned and applied through the endpoints with the
// project's own language server, deletes and moves of what an effect names
// are refused with the lines that name it and every file left as it was,
// and renames rewrite the effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "server/handlers/modeler_real_server.h"
#include "support/files.h"

#ifdef KAVOR_SYSML_LS_SERVER

namespace kavor::handlers {
namespace {

struct EffectReferences : modeler_test::RealServer {
  std::string states = root + "/states.sysml";
  std::string model = read(test::fixturePath("state_effects/states.sysml"));

  void SetUp() override {
    RealServer::SetUp();
    if (IsSkipped()) return;
    tmp.write("demo/states.sysml", model);
  }
  std::map<std::string, std::string> files() const { return filesUnder(root); }
  // "states.sysml:<line> <text>" for the line of the model holding `text`.
  std::string lineOf(const std::string& text) const {
    const std::size_t at = model.find(text);
    if (at == std::string::npos) return "<" + text + " not in the model>";
    const auto line = std::count(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
    return "states.sysml:" + std::to_string(line) + " " + text;
  }
  std::string operation(const std::string& type, const std::string& fqn, const std::string& fields = "") const {
    const std::string name = fqn.substr(fqn.rfind(':') + 1);
    return R"({"scope":{"modelKey":")" + states + R"(","subjectFqn":"T","standardView":"general"},"operations":[)" +
           R"({"type":")" + type + R"(",)" + (fields.empty() ? "" : fields + ",") + R"("sourceTarget":{"file":")" +
           states + R"(","fqn":")" + fqn + R"(","name":")" + name + R"("}}]})";
  }
};

TEST_F(EffectReferences, DeletesAndMovesOfWhatAnEffectNamesAreRefused) {
  const std::string t1 = lineOf("transition t1 first idle accept Go do send new Alarm() to b then busy;");
  const std::string t2 = lineOf("transition t2 first busy accept Go do Reset then idle;");
  const std::vector<std::string> reset = {lineOf("entry Reset; then idle;"),
                                          lineOf("state idle { do Reset; exit Reset; }"), t2};
  struct Row {
    const char* name;
    std::string documentJSON;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"a signal an effect sends", operation("delete", "T::Defs::Alarm"), {t1}},
      {"a signal an effect sends, moved into a part definition",
       operation("reparent", "T::Defs::Alarm", R"("ownerId":"T::Defs::Ctl")"), {t1}},
      {"the part an effect sends to", operation("delete", "T::Uses::b"), {t1}},
      {"the action an effect and entry, do and exit perform", operation("delete", "T::Uses::Reset"), reset},
      {"the action an effect and entry, do and exit perform, moved into a part definition",
       operation("reparent", "T::Uses::Reset", R"("ownerId":"T::Defs::Ctl")"), reset},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = files();
    EXPECT_EQ(refusedReferences(row.documentJSON, sourceDigest(before.at(states))), row.lines);
    EXPECT_EQ(files(), before) << "a refused change writes nothing";
  }
}

TEST_F(EffectReferences, RenamesRewriteTheEffect) {
  struct Row {
    const char* name;
    std::string fqn;
    std::string newName;
    std::string line;  // the effect's line afterwards
  };
  const std::vector<Row> rows = {
      {"a signal an effect sends", "T::Defs::Alarm", "Siren",
       "transition t1 first idle accept Go do send new Siren() to b then busy;"},
      {"the part an effect sends to", "T::Uses::b", "bell",
       "transition t1 first idle accept Go do send new Alarm() to bell then busy;"},
      {"the action an effect performs", "T::Uses::Reset", "Restart",
       "transition t2 first busy accept Go do Restart then idle;"},
      {"the action entry, do and exit perform", "T::Uses::Reset", "Restart",
       "entry Restart; then idle;\n            state idle { do Restart; exit Restart; }"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tmp.write("demo/states.sysml", model);
    const std::string change = operation("update", row.fqn, R"("properties":{"name":")" + row.newName + R"("})");
    int status = 0;
    platform::Json p = plan(change, status);
    ASSERT_EQ(status, 200) << p.dump();
    platform::Json a = apply(change, p["operationId"], p["expectedSha256"], status);
    ASSERT_EQ(status, 200) << a.dump();
    EXPECT_NE(read(states).find(row.line), std::string::npos) << read(states);
  }
}

}  // namespace
}  // namespace kavor::handlers

#endif
