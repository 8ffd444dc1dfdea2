// Documents and the publication of verdicts, through the launcher. Every
// check counts and orders frames: a request answered after a batch of
// notifications is a fence, since every publish due for those notifications
// is written before its response.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/guarantees.h"
#include "transcript/transcript.h"

namespace sysmlls::testing {
namespace {

// The engine's URI form of "C:\Models\My Model\a#1?.sysml": must come back
// byte for byte.
const std::string kUri = "file:///C:/Models/My%20Model/a%231%3F.sysml";
const std::string kOther = "file:///C:/Models/My%20Model/b.sysml";

Json deletedMsg(const std::string& uri) {
  Json change = Json::object();
  change["uri"] = uri;
  change["type"] = 3;
  return Transcript::notificationMessage("workspace/didChangeWatchedFiles",
                                         Json{{"changes", Json::array({change})}});
}

std::string frames(const std::vector<Json>& messages) {
  std::string out;
  for (const Json& m : messages) out += Transcript::frame(m);
  return out;
}

bool contains(const Json& list, const std::string& uri) {
  return std::find(list.begin(), list.end(), Json(uri)) != list.end();
}

std::vector<int64_t> versions(const std::vector<Json>& publishes) {
  std::vector<int64_t> out;
  for (const Json& p : publishes) out.push_back(p.at("version").get<int64_t>());
  return out;
}

// Writes the batch in one write, then fences it with a state request;
// returns the state and leaves `from` at the first frame of the batch.
Json writeBatchAndFence(Transcript& t, const std::vector<Json>& batch, size_t& from) {
  from = t.mark();
  t.sendRaw(frames(batch), batch);
  return t.call("sysml-ls/state").at("result");
}

enum class Tier { Open, Retained, Gone };

TEST(Publication, EachNotificationGetsTheVerdictItIsOwed) {
  struct Case {
    const char* name;
    std::vector<Json> setup;  // written and fenced first; not checked
    std::vector<Json> batch;  // written in one write; checked
    std::vector<int64_t> published;  // versions published for kUri after the batch
    Tier tier;
  };
  const std::vector<Case> cases = {
      {"didOpen", {}, {openMsg(kUri, 1, "package P;")}, {1}, Tier::Open},
      {"didChange", {openMsg(kUri, 1, "package P;")}, {changeMsg(kUri, 2, "package Q;")}, {2}, Tier::Open},
      {"didChange to the same text", {openMsg(kUri, 1, "package P;")}, {changeMsg(kUri, 2, "package P;")}, {2},
       Tier::Open},
      {"didClose", {openMsg(kUri, 1, "package P;")}, {closeMsg(kUri)}, {}, Tier::Retained},
      {"didOpen and didClose in one batch", {}, {openMsg(kUri, 1, "package P;"), closeMsg(kUri)}, {}, Tier::Retained},
      {"didChange for an unknown URI is an open", {}, {changeMsg(kUri, 5, "package P;")}, {5}, Tier::Open},
      {"a lower version is accepted", {openMsg(kUri, 7, "package P;")}, {changeMsg(kUri, 3, "package Q;")}, {3},
       Tier::Open},
      {"reopen after close", {openMsg(kUri, 4, "package P;"), closeMsg(kUri)}, {openMsg(kUri, 1, "package P;")}, {1},
       Tier::Open},
      {"deleted while retained: forgotten", {openMsg(kUri, 1, "package P;"), closeMsg(kUri)}, {deletedMsg(kUri)}, {},
       Tier::Gone},
      {"deleted while open: no effect", {openMsg(kUri, 1, "package P;")}, {deletedMsg(kUri)}, {}, Tier::Open},
      {"didClose of an unknown URI", {}, {closeMsg(kUri)}, {}, Tier::Gone},
      {"changes after the open share the newest verdict", {},
       {openMsg(kUri, 1, "package A;"), changeMsg(kUri, 2, "package B;"), changeMsg(kUri, 3, "package C;")}, {3},
       Tier::Open},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transcript t;
    t.initialize();
    size_t from = 0;
    if (!c.setup.empty()) writeBatchAndFence(t, c.setup, from);
    const Json state = writeBatchAndFence(t, c.batch, from);
    EXPECT_EQ(versions(t.publishes(from, SIZE_MAX, kUri)), c.published);
    EXPECT_EQ(contains(state["open"], kUri), c.tier == Tier::Open) << state.dump();
    EXPECT_EQ(contains(state["retained"], kUri), c.tier == Tier::Retained) << state.dump();
    for (const Json& p : t.publishes()) {
      EXPECT_EQ(p.at("uri").get<std::string>(), kUri);  // byte for byte
      EXPECT_TRUE(p.at("version").is_number_integer());
      EXPECT_TRUE(p.at("diagnostics").is_array());
    }
    // Nothing more arrives after the fence.
    const size_t end = t.mark();
    t.call("shutdown");
    t.notify("exit");
    EXPECT_EQ(t.finish(false), 0);
    EXPECT_TRUE(t.publishes(end).empty());
    expectGuarantees(t);
  }
}

TEST(Publication, FiftyOpensBackToBackGetFiftyPublishesInOrder) {
  Transcript t;
  t.initialize();
  std::vector<Json> batch;
  std::vector<std::string> uris;
  for (int i = 0; i < 50; ++i) {
    // Descending names, so that publication follows the opens, not URI order.
    uris.push_back("file:///m/f" + std::to_string(99 - i) + ".sysml");
    batch.push_back(openMsg(uris.back(), 100 + i, "package P" + std::to_string(i) + ";"));
  }
  size_t from = 0;
  const Json state = writeBatchAndFence(t, batch, from);
  const std::vector<Json> got = t.publishes(from);
  ASSERT_EQ(got.size(), 50u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]["uri"], uris[i]);
    EXPECT_EQ(got[i]["version"], 100 + static_cast<int64_t>(i));
  }
  EXPECT_EQ(state["open"].size(), 50u);
  expectGuarantees(t);
}

// More changes at once than the server handles before it flushes: the
// verdicts it writes in between are for versions in order, and the last one
// before the answer is for the newest text.
TEST(Publication, AFloodOfChangesEndsWithTheNewestVerdict) {
  Transcript t;
  t.initialize();
  size_t from = 0;
  writeBatchAndFence(t, {openMsg(kUri, 1, "package P;")}, from);
  std::vector<Json> flood;
  for (int v = 2; v <= 5001; ++v) {
    // Every other text has a syntax error, so each verdict shows its text.
    flood.push_back(changeMsg(kUri, v, v % 2 ? "package P {\n  part p : ;\n}\n" : "package P { part p; }"));
  }
  writeBatchAndFence(t, flood, from);
  const auto pubs = t.publishes(from, SIZE_MAX, kUri);
  ASSERT_FALSE(pubs.empty());
  EXPECT_LE(pubs.size(), flood.size());
  EXPECT_EQ(pubs.back()["version"], 5001);
  EXPECT_EQ(pubs.back()["diagnostics"].size(), 1u) << pubs.back().dump();
  expectGuarantees(t);
}

TEST(Publication, APublishPrecedesTheResponseWrittenWithIt) {
  Transcript t;
  t.initialize();
  size_t from = 0;
  writeBatchAndFence(t, {openMsg(kUri, 1, "package P;")}, from);
  from = t.mark();
  const Json symbols = t.requestMessage("textDocument/documentSymbol", Json{{"textDocument", Json{{"uri", kUri}}}});
  const std::vector<Json> both = {changeMsg(kUri, 2, "package Q;"), symbols};
  t.sendRaw(frames(both), both);
  const Json reply = t.awaitResponse(symbols["id"]);
  EXPECT_TRUE(reply.contains("result")) << reply.dump();
  const size_t answeredAt = t.indexOfResponse(symbols["id"]);
  const auto before = t.publishes(from, answeredAt, kUri);
  ASSERT_EQ(versions(before), std::vector<int64_t>{2});
  expectGuarantees(t);
}

TEST(Publication, SyntaxErrorsFixedByAChangeArePublishedAsAnEmptyList) {
  Transcript t;
  t.initialize();
  size_t from = 0;
  writeBatchAndFence(t, {openMsg(kUri, 1, "package P {\n  part p : ;\n  attribute a = ;\n  part q;\n}\n")}, from);
  const auto broken = t.publishes(from, SIZE_MAX, kUri);
  ASSERT_EQ(broken.size(), 1u);
  ASSERT_EQ(broken[0]["diagnostics"].size(), 2u) << broken[0].dump();
  // Each error sits on the line of its statement.
  EXPECT_EQ(broken[0]["diagnostics"][0]["range"]["start"]["line"], 1);
  EXPECT_EQ(broken[0]["diagnostics"][1]["range"]["start"]["line"], 2);
  for (const Json& d : broken[0]["diagnostics"]) EXPECT_EQ(d["severity"], 1);

  writeBatchAndFence(t, {changeMsg(kUri, 2, "package P {\n  part p : Q;\n  attribute a = 1;\n  part def Q;\n}\n")},
                     from);
  const auto fixed = t.publishes(from, SIZE_MAX, kUri);
  ASSERT_EQ(fixed.size(), 1u);
  EXPECT_EQ(fixed[0]["version"], 2);
  EXPECT_EQ(fixed[0]["diagnostics"], Json::array());

  // A text that stays clean is still published after each change (never
  // skipped), with the same empty list.
  writeBatchAndFence(t, {changeMsg(kUri, 3, "package P {\n  part p : Q;\n  attribute a = 1;\n  part def Q;\n}\n")},
                     from);
  EXPECT_EQ(versions(t.publishes(from, SIZE_MAX, kUri)), std::vector<int64_t>{3});
  expectGuarantees(t);
}

// A document that carries problems and then receives a clearing text gets
// its empty list before the answer to the request written right after the
// text, whether the problems were syntax errors, warnings or both, and also
// when the text that clears them is another document's.
TEST(Publication, AClearingTextIsPublishedBeforeTheNextAnswer) {
  struct Case {
    const char* name;
    std::string problems;         // kUri's first text
    std::string other;            // kOther's first text, when it is open
    std::vector<std::string> codes;  // the problems of the first text
    std::string clearing;         // kUri's text that clears them, or ""
    std::string otherClearing;    // kOther's text that clears them, or ""
  };
  const std::vector<Case> cases = {
      {"syntax errors", "package P {\n  part p : ;\n}\n", "", {"syntax.unexpected"}, "package P {\n  part p;\n}\n",
       ""},
      {"an unresolved name", "package P {\n  part p : Nope;\n}\n", "", {"semantic.unresolved"},
       "package P {\n  part def Nope;\n  part p : Nope;\n}\n", ""},
      {"both", "package P {\n  part p : Nope;\n  part q : ;\n}\n", "", {"semantic.unresolved", "syntax.unexpected"},
       "package P {\n  part def Nope;\n  part p : Nope;\n}\n", ""},
      {"cleared by another document", "package P {\n  private import Q::*;\n  part p : Engine;\n}\n", "package Q;",
       {"semantic.unresolved"}, "", "package Q {\n  part def Engine;\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transcript t;
    t.initialize();
    // The other document first: the problems of the first text do not
    // depend on how the server splits the two opens.
    std::vector<Json> setup;
    if (!c.other.empty()) setup.push_back(openMsg(kOther, 1, c.other));
    setup.push_back(openMsg(kUri, 1, c.problems));
    size_t from = 0;
    writeBatchAndFence(t, setup, from);
    const auto first = t.publishes(from, SIZE_MAX, kUri);
    ASSERT_EQ(first.size(), 1u);
    std::vector<std::string> got;
    for (const Json& d : first[0]["diagnostics"]) got.push_back(d["code"].get<std::string>());
    std::sort(got.begin(), got.end());
    got.erase(std::unique(got.begin(), got.end()), got.end());
    ASSERT_EQ(got, c.codes) << first[0].dump();

    // The clearing text and a request, written at once as the engine does.
    from = t.mark();
    const Json request = t.requestMessage("sysml-ls/state");
    std::vector<Json> both;
    if (!c.clearing.empty()) both.push_back(changeMsg(kUri, 2, c.clearing));
    if (!c.otherClearing.empty()) both.push_back(changeMsg(kOther, 2, c.otherClearing));
    both.push_back(request);
    t.sendRaw(frames(both), both);
    ASSERT_TRUE(t.awaitResponse(request["id"]).contains("result"));
    const auto cleared = t.publishes(from, t.indexOfResponse(request["id"]), kUri);
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0]["version"], c.clearing.empty() ? 1 : 2);
    EXPECT_EQ(cleared[0]["diagnostics"], Json::array());
    expectGuarantees(t);
  }
}

TEST(Publication, AnUnchangedOtherDocumentIsNeverPublishedAgain) {
  Transcript t;
  t.initialize();
  size_t from = 0;
  writeBatchAndFence(t, {openMsg(kOther, 1, "package Other;"), openMsg(kUri, 1, "package P;")}, from);
  EXPECT_EQ(t.publishes(from, SIZE_MAX, kOther).size(), 1u);
  from = t.mark();
  for (int v = 2; v < 8; ++v) {
    size_t ignored = 0;
    writeBatchAndFence(t, {changeMsg(kUri, v, "package P" + std::to_string(v) + ";")}, ignored);
  }
  writeBatchAndFence(t, {closeMsg(kUri), openMsg(kUri, 1, "package P;")}, from);
  EXPECT_TRUE(t.publishes(from, SIZE_MAX, kOther).empty());
  expectGuarantees(t);
}

TEST(Publication, RangeChangesCountUtf16Units) {
  Transcript t;
  t.initialize();
  size_t from = 0;
  // U+1D11E takes two UTF-16 units: 'A' is at column 14 of line 1.
  writeBatchAndFence(t, {openMsg(kUri, 1, "package P {\n  part def '\xF0\x9D\x84\x9E" "A';\n}\n")}, from);
  Json range = Json::parse(R"({"start":{"line":1,"character":14},"end":{"line":1,"character":15}})");
  Json params = Json::object();
  params["textDocument"] = Json{{"uri", kUri}, {"version", 2}};
  params["contentChanges"] = Json::array({Json{{"range", range}, {"text", "B"}}});
  writeBatchAndFence(t, {Transcript::notificationMessage("textDocument/didChange", params)}, from);
  EXPECT_EQ(versions(t.publishes(from, SIZE_MAX, kUri)), std::vector<int64_t>{2});
  const Json model = t.call("sysml/model", Json{{"textDocument", Json{{"uri", kUri}}}});
  ASSERT_TRUE(model.contains("result")) << model.dump();
  const Json& children = model["result"]["elements"][0]["children"];
  ASSERT_EQ(children.size(), 1u) << model.dump();
  EXPECT_EQ(children[0]["name"], "\xF0\x9D\x84\x9E" "B");
  expectGuarantees(t);
}

TEST(Publication, RetainedDocumentsStillAnswer) {
  Transcript t;
  t.initialize();
  size_t from = 0;
  writeBatchAndFence(t, {openMsg(kUri, 1, "package P;"), closeMsg(kUri)}, from);
  const Json params = Json{{"textDocument", Json{{"uri", kUri}}}};
  const Json model = t.call("sysml/model", params);
  ASSERT_TRUE(model.contains("result")) << model.dump();
  EXPECT_EQ(model["result"]["version"], 1);
  EXPECT_TRUE(t.call("textDocument/documentSymbol", params).at("result").is_array());
  // Once forgotten, the document is unknown.
  writeBatchAndFence(t, {deletedMsg(kUri)}, from);
  EXPECT_EQ(t.call("sysml/model", params)["error"]["code"], -32602);
  expectGuarantees(t);
}

TEST(Publication, AFailedAnalysisStillPublishesAndTheServerGoesOn) {
  Transcript t({"SYSML_LS_TEST_FAULT=@@break-the-analysis@@"});
  t.initialize();
  size_t from = 0;
  writeBatchAndFence(t,
                     {openMsg(kUri, 1, "// @@break-the-analysis@@\npackage P {\n  part p : ;\n}\n"),
                      openMsg(kOther, 1, "package Fine;")},
                     from);
  const auto broken = t.publishes(from, SIZE_MAX, kUri);
  ASSERT_EQ(broken.size(), 1u);
  const Json& diagnostics = broken[0]["diagnostics"];
  ASSERT_EQ(diagnostics.size(), 2u) << broken[0].dump();
  // The syntax error is kept; the warning sits at the start of the file.
  const Json& syntax = diagnostics[1];
  EXPECT_EQ(syntax["severity"], 1);
  EXPECT_EQ(syntax["range"]["start"]["line"], 2);
  const Json& last = diagnostics[0];
  EXPECT_EQ(last["code"], "internal.analysis-failed");
  EXPECT_EQ(last["severity"], 2);
  EXPECT_TRUE(last["message"].get<std::string>().starts_with(
      "sysml-ls could not complete the analysis of this file: "));
  const auto fine = t.publishes(from, SIZE_MAX, kOther);
  ASSERT_EQ(fine.size(), 1u);
  for (const Json& d : fine[0]["diagnostics"]) EXPECT_NE(d["code"], "internal.analysis-failed");
  // The server answers the next requests, also about the broken document.
  EXPECT_TRUE(t.call("sysml/model", Json{{"textDocument", Json{{"uri", kUri}}}}).contains("result"));
  t.call("shutdown");
  t.notify("exit");
  EXPECT_EQ(t.finish(false), 0);
  expectGuarantees(t);
}

}  // namespace
}  // namespace sysmlls::testing
