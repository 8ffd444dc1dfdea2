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
  // Another file whose transition sends the same signal.
  std::string signals = read(test::fixturePath("state_effects/signals.sysml"));

  void SetUp() override {
    RealServer::SetUp();
    if (IsSkipped()) return;
    write();
  }
  void write() {
    tmp.write("demo/states.sysml", model);
    tmp.write("demo/signals.sysml", signals);
  }
  std::map<std::string, std::string> files() const { return filesUnder(root); }
  // "<file>:<line> <text>" for the line of states.sysml (or signals.sysml)
  // holding `text`.
  std::string lineOf(const std::string& text, bool inSignals = false) const {
    const std::string& bytes = inSignals ? signals : model;
    const std::size_t at = bytes.find(text);
    if (at == std::string::npos) return "<" + text + " not in the model>";
    const auto line = std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
    return std::string(inSignals ? "signals" : "states") + ".sysml:" + std::to_string(line) + " " + text;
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
  const std::string other = lineOf("transition first a accept Go do send new Alarm() to c then a;", true);
  const std::string t2 = lineOf("transition t2 first busy accept Go do Reset then idle;");
  const std::vector<std::string> reset = {lineOf("entry Reset; then idle;"),
                                          lineOf("state idle { do Reset; exit Reset; }"), t2};
  struct Row {
    const char* name;
    std::string documentJSON;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"a signal effects send", operation("delete", "T::Defs::Alarm"), {other, t1}},
      {"a signal effects send, moved into a part definition",
       operation("reparent", "T::Defs::Alarm", R"("ownerId":"T::Defs::Ctl")"), {other, t1}},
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
    std::string otherLine = "";  // and signals.sysml's, where it names the element
  };
  const std::vector<Row> rows = {
      {"a signal effects send, in both files", "T::Defs::Alarm", "Siren",
       "transition t1 first idle accept Go do send new Siren() to b then busy;",
       "transition first a accept Go do send new Siren() to c then a;"},
      {"the part an effect sends to", "T::Uses::b", "bell",
       "transition t1 first idle accept Go do send new Alarm() to bell then busy;"},
      {"the action an effect performs", "T::Uses::Reset", "Restart",
       "transition t2 first busy accept Go do Restart then idle;"},
      {"the action entry, do and exit perform", "T::Uses::Reset", "Restart",
       "entry Restart; then idle;\n            state idle { do Restart; exit Restart; }"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write();
    const std::string change = operation("update", row.fqn, R"("properties":{"name":")" + row.newName + R"("})");
    int status = 0;
    platform::Json p = plan(change, status);
    ASSERT_EQ(status, 200) << p.dump();
    platform::Json a = apply(change, p["operationId"], p["expectedSha256"], status);
    ASSERT_EQ(status, 200) << a.dump();
    EXPECT_NE(read(states).find(row.line), std::string::npos) << read(states);
    const std::string others = read(root + "/signals.sysml");
    EXPECT_NE(others.find(row.otherLine.empty() ? signals : row.otherLine), std::string::npos) << others;
  }
}

}  // namespace
}  // namespace kavor::handlers

#endif
