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

#ifdef KAVOR_SYSML_LS_SERVER

namespace kavor::handlers {
namespace {

constexpr const char* kStates =
    "package T {\n"
    "    package Defs { attribute def Go; attribute def Alarm; part def Ctl; }\n"
    "    package Uses {\n"
    "        private import Defs::*;\n"
    "        part b;\n"
    "        action def Reset;\n"
    "        state s {\n"
    "            entry; then idle;\n"
    "            state idle;\n"
    "            state busy;\n"
    "            transition t1 first idle accept Go do send new Alarm() to b then busy;\n"
    "            transition t2 first busy accept Go do Reset then idle;\n"
    "        }\n"
    "    }\n"
    "}\n";

struct EffectReferences : modeler_test::RealServer {
  std::string states = root + "/states.sysml";

  void SetUp() override {
    RealServer::SetUp();
    if (IsSkipped()) return;
    tmp.write("demo/states.sysml", kStates);
  }
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) out[entry.path().string()] = read(entry.path().string());
    }
    return out;
  }
  // "states.sysml:<line> <text>" for the line of the model holding `text`.
  static std::string lineOf(const std::string& text) {
    const std::string model = kStates;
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
      {"the action an effect performs", operation("delete", "T::Uses::Reset"), {t2}},
      {"the action an effect performs, moved into a part definition",
       operation("reparent", "T::Uses::Reset", R"("ownerId":"T::Defs::Ctl")"), {t2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = files();
    int status = 0;
    platform::Json p = plan(row.documentJSON, status);
    EXPECT_EQ(status, 409) << p.dump();
    EXPECT_EQ(p["status"], "declaration_referenced") << p.dump();
    std::vector<std::string> lines;
    for (const platform::Json& r : p["references"]) {
      lines.push_back(r["file"].get<std::string>() + ":" + std::to_string(r["line"].get<int>()) + " " +
                      r["text"].get<std::string>());
    }
    EXPECT_EQ(lines, row.lines) << p.dump();
    platform::Json a = apply(row.documentJSON, "", sourceDigest(before.at(states)), status);
    EXPECT_EQ(status, 409) << a.dump();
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
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tmp.write("demo/states.sysml", kStates);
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
