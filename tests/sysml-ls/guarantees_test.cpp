// The checker of the publication guarantees, fed hand-made transcripts: each
// breaks one guarantee (or none), and the checker must name that guarantee
// at that frame. A checker that passes everything would make every replay
// that uses it worthless.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "support/guarantees.h"
#include "transcript/transcript.h"

namespace sysmlls::testing {
namespace {

// Most cases build two frame lists, what the client sent and what the server sent, pass them to
// checkGuarantees and compare the reported violations with those expected. The small builders
// below make single messages, and client() and server() put the handshake in front so that frame
// numbers line up across cases. A second test hands the checker a callback with its own view of
// the text. The last test records a conversation with a running server, requires it to pass, then
// alters copies of it one publish at a time and expects each altered copy to be reported.
const std::string kA = "file:///m/a.sysml";
const std::string kB = "file:///m/b.sysml";
// The part has no type after its colon and the package is never closed. The cases that use this
// text need it to yield at least one syntax diagnostic, which the first test asserts before
// relying on it.
const std::string kBroken = "package P {\n  part p : ;\n";

// A request marks the end of a batch: publishes owed by the messages before it are expected ahead
// of its response. The default method is enough for that, so most cases give just an id.
Json req(int64_t id, const std::string& method = "sysml-ls/state") {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
}
// The null result is enough here, as the cases are about whether and where a response with this id
// appears, not what it holds.
Json resp(int64_t id) { return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", nullptr}}; }
// Without a third argument this is a publish of an empty list, which fits a text with no errors
// such as "package P;".
Json pub(const std::string& uri, int64_t version, Json diagnostics = Json::array()) {
  Json params = Json::object();
  params["uri"] = uri;
  params["version"] = version;
  params["diagnostics"] = std::move(diagnostics);
  return Transcript::notificationMessage("textDocument/publishDiagnostics", params);
}
// Change type 3 means "deleted" in the Language Server Protocol, so this tells the server that the
// file is gone from disk.
Json forget(const std::string& uri) {
  return Transcript::notificationMessage(
      "workspace/didChangeWatchedFiles", Json{{"changes", Json::array({Json{{"uri", uri}, {"type", 3}}})}});
}
// Severity 2 is a warning in the protocol. The code picks the message, so a failed analysis
// carries its own text and any other code reads as an unresolved name. Neither comes from the
// parser, so adding one to a list leaves the syntax part of that list as it was.
Json warning(const std::string& code, int64_t line = 0) {
  Json d = Json::object();
  d["range"] = Json{{"start", Json{{"line", line}, {"character", 0}}}, {"end", Json{{"line", line}, {"character", 1}}}};
  d["severity"] = 2;
  d["code"] = code;
  d["message"] = code == "internal.analysis-failed" ? "sysml-ls could not complete the analysis of this file: boom"
                                                    : "cannot resolve 'X'";
  return d;
}
// Expected syntax errors come from the analysis library instead of being spelled out, so the cases
// hold when the wording or range of a diagnostic changes. The language is derived from the URI, so
// the extension matters.
Json syntaxOf(const std::string& uri, const std::string& text) {
  return analysis::syntaxDiagnostics(*analysis::parseDocument(uri, analysis::languageForUri(uri), text));
}
// The list is taken by value, so extending the shared syntax errors for one case leaves them
// unchanged for the next.
Json plus(Json list, const Json& d) {
  list.push_back(d);
  return list;
}

// Client frames 0 and 1 are initialize and initialized; server frame 0
// answers initialize. The frames of a case are numbered from there.
std::vector<Json> client(std::vector<Json> rest) {
  // The handshake uses id 1, so the requests of a case start at id 2. A repeated id would make it
  // unclear which request a response answers.
  std::vector<Json> out = {req(1, "initialize"), Transcript::notificationMessage("initialized", Json::object())};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}
// Frame 0 is the answer to initialize, so the first frame passed in here is server frame 1.
std::vector<Json> server(std::vector<Json> rest) {
  std::vector<Json> out = {resp(1)};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The whole set of violations is compared, so a case fails both when the expected one is missing
// and when the checker reports something extra.
TEST(GuaranteeChecker, NamesTheBrokenGuaranteeAndItsFrame) {
  struct Case {
    const char* name;
    std::vector<Json> sent;
    std::vector<Json> received;
    // Frames count from zero with the handshake included: the first message of a case is c2 on the
    // client side and s1 on the server side.
    std::set<std::string> expected;  // "G1@c2": guarantee, client or server frame
    // Set where no request follows the open. With no response to mark the deadline, the end of the
    // output is what makes the missing publish a violation.
    bool outputEnded = false;
  };
  // Computed once for kA and used in two ways: as the right list for kBroken, and as a wrong list
  // for a text that parses.
  const Json broken = syntaxOf(kA, kBroken);
  // If the parser accepted kBroken, the G2 and G7 cases built on it would fail with a misleading
  // message or prove nothing, so the test stops here.
  ASSERT_FALSE(broken.empty());
  // To trace one: in "a change without a publish" the open is c2, its request c3, the change c4
  // and the last request c5. The open is published but the change is not, hence G1@c4. A late
  // publish can count on both sides: in the first G5 case the open at c2 missed its response and
  // the publish at s2 came too late, so both are expected. Cases with an empty set guard against a
  // checker that reports too much.
  const std::vector<Case> cases = {
      {"an open and its publish", client({openMsg(kA, 1, "package P;"), req(2)}), server({pub(kA, 1), resp(2)}), {}},
      {"G1: an open without a publish", client({openMsg(kA, 1, "package P;"), req(2)}), server({resp(2)}),
       {"G1@c2"}},
      {"G1: a change without a publish",
       client({openMsg(kA, 1, "package P;"), req(2), changeMsg(kA, 2, "package Q;"), req(3)}),
       server({pub(kA, 1), resp(2), resp(3)}), {"G1@c4"}},
      {"changes of one batch share the publish of the last",
       client({openMsg(kA, 1, "package P;"), changeMsg(kA, 2, "package Q;"), changeMsg(kA, 3, "package R;"), req(2)}),
       server({pub(kA, 3), resp(2)}), {}},
      {"G1: the last change of a batch is not published",
       client({openMsg(kA, 1, "package P;"), changeMsg(kA, 2, "package Q;"), req(2)}),
       server({pub(kA, 1), resp(2)}), {"G1@c3"}},
      {"G1: one of two opens is not published",
       client({openMsg(kA, 1, "package P;"), openMsg(kB, 1, "package Q;"), req(2)}), server({pub(kA, 1), resp(2)}),
       {"G1@c3"}},
      {"G1: no publish before the output ended", client({openMsg(kA, 1, "package P;")}), server({}), {"G1@c2"},
       true},
      {"opened and closed in one batch: none owed",
       client({openMsg(kA, 1, "package P;"), closeMsg(kA), req(2)}), server({resp(2)}), {}},
      {"G2: an older version after a newer one",
       client({openMsg(kA, 1, "package P;"), changeMsg(kA, 2, "package Q;"), req(2)}),
       server({pub(kA, 2), pub(kA, 1), resp(2)}), {"G2@s2"}},
      {"G2: a version never received", client({openMsg(kA, 1, "package P;"), req(2)}),
       server({pub(kA, 7), resp(2)}), {"G2@s1", "G1@c2"}},
      {"G2: the publish misses the syntax error of the text", client({openMsg(kA, 1, kBroken), req(2)}),
       server({pub(kA, 1), resp(2)}), {"G2@s1"}},
      {"G2: an error the text does not have", client({openMsg(kA, 1, "package P;"), req(2)}),
       server({pub(kA, 1, broken), resp(2)}), {"G2@s1"}},
      {"G2: the syntax of an older text",
       client({openMsg(kA, 1, kBroken), req(2), changeMsg(kA, 2, "package P;"), req(3)}),
       server({pub(kA, 1, broken), resp(2), pub(kA, 2, broken), resp(3)}), {"G2@s3"}},
      {"G3: a retained document",
       client({openMsg(kA, 1, "package P;"), req(2), closeMsg(kA), req(3), openMsg(kB, 1, "package Q;"), req(4)}),
       server({pub(kA, 1), resp(2), resp(3), pub(kB, 1),
               pub(kA, 1, plus(Json::array(), warning("semantic.unresolved"))), resp(4)}),
       {"G3@s5"}},
      {"G3: a forgotten document",
       client({openMsg(kA, 1, "package P;"), closeMsg(kA), req(2), forget(kA), req(3)}),
       server({resp(2), pub(kA, 1), resp(3)}), {"G3@s2"}},
      {"G3: a library document", client({openMsg(kA, 1, "package P;"), req(2)}),
       server({pub("sysml-ls-library:///Kernel/Base.kerml", 0), pub(kA, 1), resp(2)}), {"G3@s1"}},
      {"G3: a document never opened", client({openMsg(kA, 1, "package P;"), req(2)}),
       server({pub(kA, 1), pub(kB, 1), resp(2)}), {"G3@s2"}},
      {"G3: caused by nothing but its didClose",
       client({openMsg(kA, 1, "package P;"), openMsg(kB, 1, "package Q;"), req(2), closeMsg(kA),
               changeMsg(kB, 2, "package R;"), req(3)}),
       server({pub(kA, 1), pub(kB, 1), resp(2), pub(kA, 1, plus(Json::array(), warning("semantic.unresolved"))),
               pub(kB, 2), resp(3)}),
       {"G3@s4"}},
      {"a dependent published before its close in the same batch",
       client({openMsg(kA, 1, "package P;"), openMsg(kB, 1, "package Q;"), req(2), changeMsg(kB, 2, "package R;"),
               closeMsg(kA), req(3)}),
       server({pub(kA, 1), pub(kB, 1), resp(2), pub(kB, 2),
               pub(kA, 1, plus(Json::array(), warning("semantic.unresolved"))), resp(3)}),
       {}},
      {"G4: an unchanged empty list re-sent for another document",
       client({openMsg(kA, 1, "package P;"), openMsg(kB, 1, "package Q;"), req(2), changeMsg(kB, 2, "package R;"),
               req(3)}),
       server({pub(kA, 1), pub(kB, 1), resp(2), pub(kB, 2), pub(kA, 1), resp(3)}), {"G4@s5"}},
      {"G4: an unchanged list re-sent for the changed document itself",
       client({openMsg(kA, 1, "package P;"), req(2)}), server({pub(kA, 1), pub(kA, 1), resp(2)}), {"G4@s2"}},
      {"a changed list for another document",
       client({openMsg(kA, 1, "package P;"), openMsg(kB, 1, "package Q;"), req(2), changeMsg(kB, 2, "package R;"),
               req(3)}),
       server({pub(kA, 1), pub(kB, 1), resp(2), pub(kB, 2),
               pub(kA, 1, plus(Json::array(), warning("semantic.unresolved"))), resp(3)}),
       {}},
      {"an unchanged list owed by a change", client({openMsg(kA, 1, "package P;"), req(2),
                                                     changeMsg(kA, 2, "package P;"), req(3)}),
       server({pub(kA, 1), resp(2), pub(kA, 2), resp(3)}), {}},
      {"G5: the publish of an open after the response",
       client({openMsg(kA, 1, "package P;"), req(2), req(3)}), server({resp(2), pub(kA, 1), resp(3)}),
       {"G5@c2", "G5@s2"}},
      {"G5: a dependent after the response",
       client({openMsg(kA, 1, "package P;"), openMsg(kB, 1, "package Q;"), req(2), changeMsg(kB, 2, "package R;"),
               req(3), req(4)}),
       server({pub(kA, 1), pub(kB, 1), resp(2), pub(kB, 2), resp(3),
               pub(kA, 1, plus(Json::array(), warning("semantic.unresolved"))), resp(4)}),
       {"G5@s6"}},
      {"G7: the failed analysis keeps the syntax errors", client({openMsg(kA, 1, kBroken), req(2)}),
       server({pub(kA, 1, plus(broken, warning("internal.analysis-failed"))), resp(2)}), {}},
      {"G7: the failed analysis drops the syntax errors", client({openMsg(kA, 1, kBroken), req(2)}),
       server({pub(kA, 1, plus(Json::array(), warning("internal.analysis-failed"))), resp(2)}), {"G7@s1"}},
      {"G7: the failed analysis is an error", client({openMsg(kA, 1, "package P;"), req(2)}),
       server({pub(kA, 1, Json::array({[] {
                     // Severity 1 is an error in the protocol. The text of this case has no syntax
                     // errors to lose, so the severity alone must bring the violation.
                     Json d = warning("internal.analysis-failed");
                     d["severity"] = 1;
                     return d;
                   }()})),
               resp(2)}),
       {"G7@s1"}},
      {"G7: a request never answered", client({openMsg(kA, 1, "package P;"), req(2), req(3)}),
       server({pub(kA, 1), resp(3)}), {"G7@c3"}},
  };
  // The loop goes on after a mismatch, as EXPECT_EQ does not stop the test, so one run shows all
  // failing cases under their names.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuaranteeOptions options;
    options.outputEnded = c.outputEnded;
    const auto violations = checkGuarantees(c.sent, c.received, options);
    // A set ignores the order of the reports and folds repeats for the same guarantee and frame
    // into one.
    std::set<std::string> got;
    for (const GuaranteeViolation& v : violations) {
      // A G2 violation with clientFrame false and frame 1 becomes "G2@s1", the form used in the
      // table.
      got.insert(v.guarantee + "@" + (v.clientFrame ? "c" : "s") + std::to_string(v.frame));
    }
    EXPECT_EQ(got, c.expected) << describe(violations);
  }
}

// The test's own expectation of a text is part of G2.
TEST(GuaranteeChecker, AppliesTheTestsExpectationOfTheText) {
  GuaranteeOptions options;
  // The callback returns an empty string when the diagnostics fit the text and a complaint
  // otherwise. Its first argument is not needed here.
  options.reflects = [](const std::string&, const std::string& text, const Json& diagnostics) -> std::string {
    const bool wants = text.find("Nope") != std::string::npos;
    // Both sides must agree: a text with Nope needs a non-empty list and a text without it an
    // empty one. Nope with one warning gives true == true and passes; no Nope with one warning
    // gives false == true and yields the complaint.
    return wants == !diagnostics.empty() ? "" : "expected a warning exactly when the text uses Nope";
  };
  // Version 1 uses Nope and version 2 does not, so the right list changes from one warning to
  // none.
  const auto sent = client({openMsg(kA, 1, "package P { part x : Nope; }"), req(2),
                            changeMsg(kA, 2, "package P { part x; }"), req(3)});
  const auto good = server({pub(kA, 1, Json::array({warning("semantic.unresolved")})), resp(2), pub(kA, 2), resp(3)});
  EXPECT_TRUE(checkGuarantees(sent, good, options).empty()) << describe(checkGuarantees(sent, good, options));
  // The second publish has the right version and no syntax error to miss, so the callback is what
  // can tell that its warning belongs to the older text.
  const auto stale = server({pub(kA, 1, Json::array({warning("semantic.unresolved")})), resp(2),
                             pub(kA, 2, Json::array({warning("semantic.unresolved")})), resp(3)});
  const auto violations = checkGuarantees(sent, stale, options);
  ASSERT_EQ(violations.size(), 1u) << describe(violations);
  EXPECT_EQ(violations[0].guarantee, "G2");
  // Server frames are the initialize answer (0), the first publish (1), its response (2) and the
  // stale publish (3).
  EXPECT_EQ(violations[0].frame, 3u);
}

}  // namespace
}  // namespace sysmlls::testing

namespace sysmlls::testing {
namespace {

// A real transcript passes; each fault planted in it is found: a publish
// dropped, sent twice, sent after the response it was due before, carrying
// a version never received, or sent for a URI nobody opened.
TEST(GuaranteeChecker, FindsEveryFaultPlantedInARealTranscript) {
  Transcript t;
  t.initialize();
  // Both opens go out before a single request, so their publishes are due before the same
  // response.
  t.send(openMsg(kA, 1, "package A { part def X; }"));
  t.send(openMsg(kB, 1, "package B { private import A::*; part p : X; }"));
  t.call("sysml-ls/state");
  // B's name stops resolving: A is owed a publish, B gets one as a dependent.
  t.send(changeMsg(kA, 2, "package A { part def Y; }"));
  t.call("sysml-ls/state");
  // This batch changes both documents, and A's new text has syntax errors, so the recording also
  // holds a publish with a non-empty syntax list.
  t.send(changeMsg(kA, 3, kBroken));
  t.send(changeMsg(kB, 2, "package B { private import A::*; part p : Y; }"));
  t.call("sysml-ls/state");
  t.send(closeMsg(kB));
  t.call("sysml-ls/state");
  const std::vector<Json> sent = t.sent();
  const std::vector<Json> real = t.frames();
  // The unaltered recording must pass first; otherwise a violation found later could not be put
  // down to the planted fault.
  ASSERT_TRUE(checkGuarantees(sent, real).empty()) << describe(checkGuarantees(sent, real));

  // Just the guarantee names are kept, because inserting or erasing a frame shifts the numbers of
  // those after it.
  auto reported = [&](const std::vector<Json>& frames) {
    std::set<std::string> out;
    for (const GuaranteeViolation& v : checkGuarantees(sent, frames)) out.insert(v.guarantee);
    return out;
  };
  std::set<std::string> seen;  // "uri version" of the publishes so far
  size_t owed = 0, dependents = 0;
  for (size_t i = 0; i < real.size(); ++i) {
    // Responses have no method, so the lookup falls back to an empty string and they are skipped.
    if (real[i].value("method", "") != "textDocument/publishDiagnostics") continue;
    const Json& params = real[i]["params"];
    // The first publish of a URI and version counts as the one owed by an open or change, and a
    // repeat of the pair as a dependent. B at version 1 is owed after its open and is a dependent
    // when A's change makes it go out again.
    const bool isOwed = seen.insert(params["uri"].get<std::string>() + " " + params["version"].dump()).second;
    (isOwed ? owed : dependents)++;
    SCOPED_TRACE("publish at server frame " + std::to_string(i) + ": " + params.dump());
    // Frames without a method are responses, so this finds the first response after the publish,
    // the one it was due before.
    size_t response = i;
    while (response < real.size() && real[response].contains("method")) ++response;
    // The faults below need a response after the publish, and the late copy is inserted just past
    // it, so the index must be in range.
    ASSERT_LT(response, real.size());

    std::vector<Json> dropped = real;
    dropped.erase(dropped.begin() + static_cast<std::ptrdiff_t>(i));
    if (isOwed) {
      // Where a later publish carries the same version, the dropped one
      // cannot be told from one that came after the response.
      const auto found = reported(dropped);
      EXPECT_TRUE(found.count("G1") || found.count("G5"));
    }

    std::vector<Json> twice = real;
    // The copy sits right next to the original, so the second of the two repeats an unchanged list
    // with nothing between them to cause it.
    twice.insert(twice.begin() + static_cast<std::ptrdiff_t>(i), real[i]);
    EXPECT_TRUE(reported(twice).count("G4"));

    std::vector<Json> late = real;
    // Insert first, then erase: the publish stands before the response, so its index i is still
    // valid after the insertion. With i = 1 and response = 3 the copy goes in at 4; erasing 1
    // moves the response to 2 and the copy to 3, directly behind it.
    late.insert(late.begin() + static_cast<std::ptrdiff_t>(response) + 1, real[i]);
    late.erase(late.begin() + static_cast<std::ptrdiff_t>(i));
    if (isOwed) {
      EXPECT_TRUE(reported(late).count("G5"));
    }

    std::vector<Json> unseen = real;
    // The highest version sent is 3, so adding 10 gives one that no open or change carried. The
    // value is read from the untouched recording.
    unseen[i]["params"]["version"] = params["version"].get<int64_t>() + 10;
    EXPECT_TRUE(reported(unseen).count("G2"));

    std::vector<Json> stranger = real;
    // The version and list stay as they were, so the URI is the part at fault.
    stranger[i]["params"]["uri"] = "file:///m/nobody.sysml";
    EXPECT_TRUE(reported(stranger).count("G3"));
  }
  // The transcript has both kinds of publish.
  EXPECT_EQ(owed, 5u);
  // The five owed are A at versions 1, 2 and 3 and B at versions 1 and 2. Dependents get a lower
  // bound, enough to show that the loop met one.
  EXPECT_GE(dependents, 1u);
}

}  // namespace
}  // namespace sysmlls::testing
