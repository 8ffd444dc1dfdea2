// The engine's readers, as the transcript client applies them, refuse what
// the engine would drop; otherwise they would let contract breaks through.
#include <gtest/gtest.h>

#include "engine_readers/engine_readers.h"

namespace sysmlls::testing {
namespace {

using Json = nlohmann::ordered_json;

TEST(EngineReaders, RefuseWhatTheEngineWouldDrop) {
  const Json good = Json::parse(
      R"([{"range":{"start":{"line":1,"character":2},"end":{"line":1,"character":3}},"severity":1,"code":"x","message":"m"}])");
  EXPECT_EQ(engineRejectsDiagnostics(good), "");
  Json fraction = good;
  fraction[0]["range"]["start"]["line"] = 1.5;
  EXPECT_NE(engineRejectsDiagnostics(fraction), "");
  Json wrongKind = good;
  wrongKind[0]["message"] = 3;
  EXPECT_NE(engineRejectsDiagnostics(wrongKind), "");

  EXPECT_EQ(engineRejectsModel(Json::parse(R"({"version":1,"elements":[],"relationships":[],"sequenceDiagrams":[]})")), "");
  EXPECT_NE(engineRejectsModel(Json::parse(R"({"version":1,"elements":{}})")), "");
  EXPECT_NE(engineRejectsSymbols(Json::parse(R"([{"name":"A","kind":"4"}])")), "");
  EXPECT_NE(engineRejectsMessage("[1,2]"), "");
  EXPECT_EQ(engineRejectsMessage(R"({"jsonrpc":"2.0","id":1,"result":null})"), "");
}

}  // namespace
}  // namespace sysmlls::testing
