// Verdicts across documents, through the launcher: the library found at run
// time, dependents published again only when their list changes, staged
// copies beside retained originals. Checks count and order frames only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "semantics/library_support.h"
#include "support/guarantees.h"
#include "transcript/transcript.h"

namespace sysmlls::testing {
namespace {

std::vector<std::string> codes(const Json& publish) {
  std::vector<std::string> out;
  for (const Json& d : publish.at("diagnostics")) out.push_back(d.at("code").get<std::string>());
  return out;
}

TEST(Dependents, LibraryIsLoadedAfterInitializeAndResolvesTheFirstDocument) {
  SYSML_LS_REQUIRE_LIBRARY();
  Transcript t({std::string(analysis::kLibraryEnv) + "=" + libraryFolder()});
  t.initialize();
  // Written right after initialize, before anything else is answered.
  const std::string uri = "file:///m/a.sysml";
  t.send(openMsg(uri, 1, "package A {\n  private import ScalarValues::*;\n  attribute m : Real;\n  part x : Nope;\n}\n"));
  const Json state = t.call("sysml-ls/state").at("result");
  EXPECT_EQ(state.at("libraryFiles"), 94);
  const auto pubs = t.publishes(0, SIZE_MAX, uri);
  ASSERT_EQ(pubs.size(), 1u);
  // Only the name that is really missing is reported.
  EXPECT_EQ(codes(pubs[0]), std::vector<std::string>{"semantic.unresolved"});
  EXPECT_EQ(pubs[0]["diagnostics"][0]["range"]["start"]["line"], 3);
  // Standard error is complete only once the server has ended.
  EXPECT_TRUE(t.call("shutdown").contains("result"));
  t.notify("exit");
  EXPECT_EQ(t.finish(false), 0);
  EXPECT_NE(t.stderrText().find("sysml-ls: standard library " + libraryFolder() + " (94 files)"), std::string::npos);
  // Every library file reads cleanly.
  EXPECT_EQ(t.stderrText().find("syntax diagnostics"), std::string::npos) << t.stderrText();
  expectGuarantees(t);
}

TEST(Dependents, AOneFileLibraryFolder) {
  auto dir = std::filesystem::temp_directory_path() / ("sysml-ls-lib-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "Tiny.sysml") << "package Tiny { part def T; }\n";
  std::ofstream(dir / "notes.txt") << "not a model\n";
  {
    Transcript t({std::string(analysis::kLibraryEnv) + "=" + dir.string()});
    t.initialize();
    t.send(openMsg("file:///m/a.sysml", 1, "package A { part x : Tiny::T; part y : Tiny::U; }"));
    EXPECT_EQ(t.call("sysml-ls/state").at("result").at("libraryFiles"), 1);
    const auto pubs = t.publishes(0, SIZE_MAX, "file:///m/a.sysml");
    ASSERT_EQ(pubs.size(), 1u);
    ASSERT_EQ(pubs[0]["diagnostics"].size(), 1u);
    EXPECT_EQ(pubs[0]["diagnostics"][0]["message"], "cannot resolve 'Tiny::U' (type of 'y')");
    expectGuarantees(t);
  }
  std::filesystem::remove_all(dir);
}

TEST(Dependents, ADeletedDefinitionIsReportedInTheUnchangedUser) {
  Transcript t;
  t.initialize();
  const std::string defs = "file:///m/defs.sysml", user = "file:///m/user.sysml";
  t.send(openMsg(defs, 1, "package Defs { part def Engine; part def Wheel; }"));
  t.send(openMsg(user, 1, "package User { private import Defs::*; part e : Engine; part w : Wheel; }"));
  t.call("sysml-ls/state");
  const auto first = t.publishes(0, SIZE_MAX, user);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0]["diagnostics"].empty());

  size_t from = t.mark();
  t.send(changeMsg(defs, 2, "package Defs { part def Wheel; }"));
  t.call("sysml-ls/state");
  const auto after = t.publishes(from, SIZE_MAX, user);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(codes(after[0]), std::vector<std::string>{"semantic.unresolved"});
  EXPECT_EQ(t.publishes(from, SIZE_MAX, defs).size(), 1u);

  // A change that alters no declaration publishes only the changed document.
  from = t.mark();
  t.send(changeMsg(defs, 3, "package Defs {\n  part def Wheel; // a note\n}"));
  t.call("sysml-ls/state");
  EXPECT_EQ(t.publishes(from, SIZE_MAX, user).size(), 0u);
  EXPECT_EQ(t.publishes(from, SIZE_MAX, defs).size(), 1u);

  // Closing the defining document keeps it for lookup: nothing changes for the user.
  from = t.mark();
  t.send(closeMsg(defs));
  t.call("sysml-ls/state");
  EXPECT_EQ(t.publishes(from).size(), 0u);
  expectGuarantees(t);
}

TEST(Dependents, AStagedCopyBesideRetainedOriginalsHasNoDuplicates) {
  Transcript t;
  t.initialize();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.sysml", "package P { part def A; part def B; }"},
      {"b.sysml", "package P { part def C :> A; }"},
  };
  for (const auto& [name, text] : files) t.send(openMsg("file:///real/" + name, 1, text));
  for (const auto& [name, text] : files) t.send(closeMsg("file:///real/" + name));
  t.call("sysml-ls/state");
  size_t from = t.mark();
  for (const auto& [name, text] : files) t.send(openMsg("file:///stage/" + name, 1, text));
  t.call("sysml-ls/state");
  const auto pubs = t.publishes(from);
  ASSERT_EQ(pubs.size(), 2u);
  for (const Json& p : pubs) EXPECT_TRUE(p["diagnostics"].empty()) << p.dump();
  expectGuarantees(t);
}

TEST(Dependents, TwentyInterdependentDocumentsOpenedOneByOne) {
  Transcript t;
  t.initialize();
  constexpr int kDocs = 20;
  auto uriOf = [](int i) { return "file:///m/d" + std::to_string(100 + i) + ".sysml"; };
  // Each document uses the next one's definition, so every document but the
  // last starts with one warning that the next open resolves.
  for (int i = 0; i < kDocs; ++i) {
    std::string text = "package D" + std::to_string(i) + " {\n  part def T" + std::to_string(i) + ";\n";
    if (i + 1 < kDocs)
      text += "  part next : D" + std::to_string(i + 1) + "::T" + std::to_string(i + 1) + ";\n";
    text += "}\n";
    t.send(openMsg(uriOf(i), 1, text));
    t.call("sysml-ls/state");
  }
  const size_t end = t.mark();
  const Json last = t.call("sysml-ls/state");
  EXPECT_EQ(t.publishes(end).size(), 0u) << "a publish after the last expected one";
  for (int i = 0; i < kDocs; ++i) {
    SCOPED_TRACE(uriOf(i));
    const auto pubs = t.publishes(0, end, uriOf(i));
    ASSERT_EQ(pubs.size(), i + 1 < kDocs ? 2u : 1u);
    if (i + 1 < kDocs) {
      EXPECT_EQ(codes(pubs[0]), std::vector<std::string>{"semantic.unresolved"});
    }
    EXPECT_TRUE(pubs.back()["diagnostics"].empty());
  }
  expectGuarantees(t);
}

}  // namespace
}  // namespace sysmlls::testing

namespace sysmlls::testing {
namespace {

Json renameParams(const std::string& uri, int64_t line, int64_t character, const std::string& newName) {
  Json p = Json::object();
  p["textDocument"] = Json{{"uri", uri}};
  p["position"] = Json{{"line", line}, {"character", character}};
  p["newName"] = newName;
  return p;
}

TEST(Dependents, RenameThroughTheServerCoversRetainedDocuments) {
  Transcript t;
  t.initialize();
  t.send(openMsg("file:///m/b.sysml", 1, "package B { part x : A::Engine; }"));
  t.send(closeMsg("file:///m/b.sysml"));
  t.send(openMsg("file:///m/a.sysml", 1, "package A {\n  part def Engine;\n}"));
  const Json reply = t.call("textDocument/rename", renameParams("file:///m/a.sysml", 1, 11, "Motor"));
  const Json expected = Json::parse(R"({"changes":{
    "file:///m/a.sysml":[{"range":{"start":{"line":1,"character":11},"end":{"line":1,"character":17}},"newText":"Motor"}],
    "file:///m/b.sysml":[{"range":{"start":{"line":0,"character":24},"end":{"line":0,"character":30}},"newText":"Motor"}]}})");
  EXPECT_EQ(reply.at("result"), expected) << reply.dump();
  // At a keyword: no rename.
  EXPECT_TRUE(t.call("textDocument/rename", renameParams("file:///m/a.sysml", 1, 2, "X")).at("result").is_null());
  expectGuarantees(t);
}

TEST(Dependents, RenameOfALibraryElementIsRefused) {
  SYSML_LS_REQUIRE_LIBRARY();
  Transcript t({std::string(analysis::kLibraryEnv) + "=" + libraryFolder()});
  t.initialize();
  t.send(openMsg("file:///m/a.sysml", 1, "package A {\n  private import ScalarValues::*;\n  attribute m : Real;\n}"));
  const Json reply = t.call("textDocument/rename", renameParams("file:///m/a.sysml", 2, 16, "R"));
  ASSERT_TRUE(reply.contains("error")) << reply.dump();
  EXPECT_EQ(reply["error"]["code"], -32803);
  EXPECT_EQ(reply["error"]["message"], "standard library elements cannot be renamed");
  expectGuarantees(t);
}

}  // namespace
}  // namespace sysmlls::testing

namespace sysmlls::testing {
namespace {

TEST(Dependents, AFailedResolutionStillPublishesAndTheServerAnswers) {
  Transcript t({"SYSML_LS_TEST_FAULT=BOOM_MARKER"});
  t.initialize();
  t.send(openMsg("file:///m/b.sysml", 1, "package B { part def E; }"));
  t.send(openMsg("file:///m/a.sysml", 1, "package A { part e : B::E; part x : Nope; } // BOOM_MARKER"));
  const Json state = t.call("sysml-ls/state");
  ASSERT_TRUE(state.contains("result"));
  const auto a = t.publishes(0, SIZE_MAX, "file:///m/a.sysml");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0]["diagnostics"].size(), 1u);
  EXPECT_EQ(a[0]["diagnostics"][0]["code"], "internal.analysis-failed");
  EXPECT_EQ(a[0]["diagnostics"][0]["severity"], 2);
  const auto b = t.publishes(0, SIZE_MAX, "file:///m/b.sysml");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(b[0]["diagnostics"].empty());
  // The model of the failing document is still answered.
  const Json model = t.call("sysml/model", Json{{"textDocument", Json{{"uri", "file:///m/a.sysml"}}}});
  EXPECT_TRUE(model.contains("result")) << model.dump();
  expectGuarantees(t);
}

}  // namespace
}  // namespace sysmlls::testing

namespace sysmlls::testing {
namespace {

Json forgetMsg(const std::string& uri) {
  Json change = Json::object();
  change["uri"] = uri;
  change["type"] = 3;
  return Transcript::notificationMessage("workspace/didChangeWatchedFiles", Json{{"changes", Json::array({change})}});
}

// The engine's candidate check: the real files are analysed and closed
// (retained), then a staged copy where A renames X and B follows is opened
// in one batch, checked, closed and forgotten.
TEST(Dependents, ACandidateThatRenamesAcrossFilesIsClean) {
  Transcript t;
  t.initialize();
  const std::string a = "file:///m/a.sysml", b = "file:///m/b.sysml";
  const std::string sa = "file:///stage/a.sysml", sb = "file:///stage/b.sysml";
  t.send(openMsg(a, 1, "package A { part def X; }"));
  t.send(openMsg(b, 1, "package B { private import A::*; part p : X; }"));
  t.call("sysml-ls/state");
  t.send(closeMsg(a));
  t.send(closeMsg(b));
  t.call("sysml-ls/state");
  size_t from = t.mark();
  std::string batch = Transcript::frame(openMsg(sa, 1, "package A { part def Y; }")) +
                      Transcript::frame(openMsg(sb, 1, "package B { private import A::*; part p : Y; }"));
  t.sendRaw(batch);
  const int64_t fence = t.request("sysml-ls/state");
  ASSERT_TRUE(t.awaitResponse(fence).contains("result"));
  // The last verdict of each before the next answer is clean.
  const size_t answered = t.indexOfResponse(fence);
  const auto pa = t.publishes(from, answered, sa), pb = t.publishes(from, answered, sb);
  ASSERT_EQ(pa.size(), 1u);
  ASSERT_FALSE(pb.empty());
  EXPECT_TRUE(pa.back()["diagnostics"].empty()) << pa.back().dump();
  EXPECT_TRUE(pb.back()["diagnostics"].empty()) << pb.back().dump();
  // The candidate is closed and forgotten: nothing is published, and the
  // real files are still there for lookups.
  from = t.mark();
  t.send(closeMsg(sa));
  t.send(closeMsg(sb));
  t.send(forgetMsg(sa));
  t.send(forgetMsg(sb));
  const Json state = t.call("sysml-ls/state").at("result");
  EXPECT_EQ(t.publishes(from).size(), 0u);
  EXPECT_EQ(state.at("retained"), Json::array({a, b}));
  expectGuarantees(t);
}

}  // namespace
}  // namespace sysmlls::testing

namespace sysmlls::testing {
namespace {

// An unchanged open document whose problems change because of another
// document's open, change, close or deletion gets exactly one publish with
// its new list; the checker then sees the whole transcript.
TEST(Dependents, AnUnchangedDocumentIsPublishedOnceWhenItsProblemsChange) {
  const std::string user = "file:///m/user.sysml", a = "file:///m/a.sysml", b = "file:///m/b.sysml";
  auto forget = [](const std::string& uri) {
    return Transcript::notificationMessage(
        "workspace/didChangeWatchedFiles", Json{{"changes", Json::array({Json{{"uri", uri}, {"type", 3}}})}});
  };
  struct Case {
    const char* name;
    std::vector<Json> setup;      // fenced after each message
    std::vector<Json> step;       // written, then fenced
    std::vector<std::string> before, after;  // the user's codes
  };
  const std::string useThroughA = "package User { private import A::*; part e : Engine; }";
  const std::vector<Case> cases = {
      {"a re-export is dropped",
       {openMsg(b, 1, "package B { part def Engine; }"), openMsg(a, 1, "package A { public import B::*; }"),
        openMsg(user, 1, useThroughA)},
       {changeMsg(a, 2, "package A { }")},
       {},
       {"semantic.unresolved"}},
      {"a re-export is made private",
       {openMsg(b, 1, "package B { part def Engine; }"), openMsg(a, 1, "package A { public import B::*; }"),
        openMsg(user, 1, useThroughA)},
       {changeMsg(a, 2, "package A { private import B::*; }")},
       {},
       {"semantic.unresolved"}},
      {"an alias is retargeted",
       {openMsg(a, 1, "package A { part def Motor; part def Other; alias Engine for Motor; }"),
        openMsg(user, 1, "package User { private import A::*; part e : Engine; part m : Engine::x; }")},
       {changeMsg(a, 2, "package A { part def Motor { part x; } part def Other; alias Engine for Motor; }")},
       {"semantic.unresolved"},
       {}},
      {"a connection's end goes with another document's part",
       {openMsg(a, 1, "package A { part e; part f; }"),
        openMsg(user, 1, "package User { private import A::*; connect e to f; }")},
       {changeMsg(a, 2, "package A { part e; }")},
       {},
       {"semantic.unresolved"}},
      {"a duplicate goes with the other document's close",
       {openMsg(a, 1, "package P { part def X; }"), openMsg(user, 1, "package P { part def X; }")},
       {closeMsg(a)},
       {"semantic.duplicate"},
       {}},
      {"a retained definition is forgotten",
       {openMsg(a, 1, "package A { part def Engine; }"), closeMsg(a), openMsg(user, 1, useThroughA)},
       {forget(a)},
       {},
       {"semantic.unresolved-import"}},
      {"a retained definition comes back open without it",
       {openMsg(a, 1, "package A { part def Engine; }"), closeMsg(a), openMsg(user, 1, useThroughA)},
       {openMsg(a, 2, "package A { part def Motor; }")},
       {},
       {"semantic.unresolved"}},
  };
  auto codesOf = [](const Json& publish) {
    std::vector<std::string> out;
    for (const Json& d : publish.at("diagnostics")) out.push_back(d.at("code").get<std::string>());
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transcript t;
    t.initialize();
    for (const Json& m : c.setup) {
      t.send(m);
      t.call("sysml-ls/state");
    }
    const auto first = t.publishes(0, SIZE_MAX, user);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(codesOf(first.back()), c.before) << first.back().dump();
    const size_t from = t.mark();
    std::string bytes;
    for (const Json& m : c.step) bytes += Transcript::frame(m);
    t.sendRaw(bytes, c.step);
    t.call("sysml-ls/state");
    const auto pubs = t.publishes(from, SIZE_MAX, user);
    ASSERT_EQ(pubs.size(), c.before == c.after ? 0u : 1u);
    if (!pubs.empty()) {
      EXPECT_EQ(codesOf(pubs[0]), c.after) << pubs[0].dump();
    }
    expectGuarantees(t);
  }
}

}  // namespace
}  // namespace sysmlls::testing
