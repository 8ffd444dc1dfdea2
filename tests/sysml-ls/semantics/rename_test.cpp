// Rename over open and retained documents. Every answer with edits is also
// put through the engine's acceptance: edits for the declaring file, none in
// a comment, each replacing bytes that spell the old name, one starting
// exactly at the asked position.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "analysis/parsed.h"
#include "analysis/workspace.h"
#include "semantics/library_support.h"
#include "support/corpus.h"
#include "support/paths.h"

namespace sysmlls::testing {
namespace {

using analysis::Json;

// Keeps the source text next to the URI because the helpers below turn line and column positions
// back into offsets of that text. `open` is handed on to the workspace, and false makes the
// document a retained one.
struct Doc {
  std::string uri;
  std::string text;
  bool open = true;
};

// Zero-based line and column. The helpers count bytes for the column, so they agree with the
// protocol's columns as long as the line is ASCII up to that point.
struct Pos {
  int64_t line = 0;
  int64_t character = 0;
};

Pos positionOf(const std::string& text, std::size_t offset) {
  Pos p;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.character = 0;
    } else {
      ++p.character;
    }
  }
  return p;
}

// The inverse of `positionOf`. The line has to exist in the text, and the column is added without
// being checked against the line's length.
std::size_t offsetOf(const std::string& text, Pos p) {
  std::size_t off = 0;
  for (int64_t l = 0; l < p.line; ++l) off = text.find('\n', off) + 1;
  return off + static_cast<std::size_t>(p.character);
}

// Turns a name as written into the name it denotes, so that `'Fuel Tank'` compares equal to an old
// name given without quotes. A text without surrounding quotes comes back unchanged.
std::string unquote(std::string s) {
  // The length is tested first so that a lone quote character, which is both front and back, is
  // not taken for a quoted name.
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
      // Drops the backslash and keeps the character after it. The bound stops the step from
      // reaching the closing quote, so a backslash directly before that quote is kept as an
      // ordinary character.
      if (s[i] == '\\' && i + 2 < s.size()) ++i;
      out += s[i];
    }
    return out;
  }
  return s;
}

// The engine's acceptance of a rename answer, as a stand-in for its own
// check: returns an empty string when accepted, else why not.
std::string acceptance(const Json& result, const Doc& declaring, Pos asked, const std::string& oldName,
                       const std::vector<Doc>& docs) {
  if (!result.contains("changes")) return "no changes";
  const Json& changes = result.at("changes");
  // The table test passes the asked document as the declaring one. A case can therefore use this
  // check only when its request is made at the declaration.
  if (!changes.contains(declaring.uri)) return "no edit for the declaring file";
  bool atPosition = false;
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const Doc* doc = nullptr;
    for (const Doc& d : docs)
      if (d.uri == it.key()) doc = &d;
    if (!doc) return "an edit for an unknown document";
    for (const Json& e : it.value()) {
      Pos s{e["range"]["start"]["line"], e["range"]["start"]["character"]};
      Pos t{e["range"]["end"]["line"], e["range"]["end"]["character"]};
      std::size_t a = offsetOf(doc->text, s), b = offsetOf(doc->text, t);
      // Offsets refer to the text before renaming, so the range must cover precisely the old name,
      // quotes included when it is written with them. Too wide or shifted a range shows up here,
      // which a comparison of start positions would miss.
      if (unquote(doc->text.substr(a, b - a)) != oldName) return "an edit of '" + doc->text.substr(a, b - a) + "'";
      // Inside a comment: a "/*" before it on the line without a closing "*/", or a "//" before it.
      std::size_t lineStart = doc->text.rfind('\n', a == 0 ? 0 : a - 1);
      // No earlier newline means the edit is on the first line, which starts at 0; otherwise the
      // line starts one past the newline found.
      lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
      std::string before = doc->text.substr(lineStart, a - lineStart);
      if (before.find("//") != std::string::npos) return "an edit in a note";
      auto open = before.rfind("/*");
      if (open != std::string::npos && before.find("*/", open) == std::string::npos) return "an edit in a comment";
      // Noted but not returned yet, because the remaining edits still have to pass the checks
      // above.
      if (it.key() == declaring.uri && s.line == asked.line && s.character == asked.character) atPosition = true;
    }
  }
  return atPosition ? "" : "no edit at the asked position";
}

// One rename request and its expected outcome. The position is given as a piece of text to search
// for, so the reader need not count columns to see where the request is made.
struct Case {
  const char* name;
  std::vector<Doc> docs;
  std::size_t doc;          // where the request is made
  std::string at;           // the request is at the first occurrence of this text…
  std::size_t skip = 0;     // …after this many characters of it
  std::string newName;
  std::string expect;       // "null", "library", or "uri@line:col=text; …" of the edits
  // Left empty for requests made at a reference, since the acceptance check takes the asked
  // document to be the declaring one.
  std::string oldName = "";  // for the acceptance check; empty skips it
  // Loads the library for this case alone. Where it is not available the case is passed over and
  // the others still run.
  bool library = false;
};

// Writes an answer as one comparable line, for example "defs.sysml@1:12=W; use.sysml@4:11=W".
// Files follow the iteration order of `changes` and edits their order in the array, so the
// expected strings fix both. The end of a range is not shown; the acceptance check covers it.
std::string describe(const Json& result) {
  std::string out;
  for (auto it = result.at("changes").begin(); it != result.at("changes").end(); ++it) {
    std::string file = it.key().substr(it.key().rfind('/') + 1);
    for (const Json& e : it.value()) {
      if (!out.empty()) out += "; ";
      out += file + "@" + std::to_string(e["range"]["start"]["line"].get<int64_t>()) + ":" +
             std::to_string(e["range"]["start"]["character"].get<int64_t>()) + "=" + e["newText"].get<std::string>();
    }
  }
  return out;
}

TEST(Rename, Table) {
  // `Vehicle` also appears in a note, a doc body and a string, none of which may be edited. The
  // declaration has a short name too, which is renamed independently: changing `V` leaves
  // `Vehicle` as it is, and the other way round.
  const Doc defs{"file:///m/defs.sysml",
                 "package Defs {\n  part def <V> Vehicle;\n  part def 'Fuel Tank';\n  // Vehicle in a note\n"
                 "  doc /* Vehicle in a doc */\n  attribute s = \"Vehicle\";\n}\n"};
  const Doc use{"file:///m/use.sysml",
                "package Use {\n  private import Defs::*;\n  part a : Vehicle;\n  part b : Defs::Vehicle;\n"
                "  part c : V;\n  part t : 'Fuel Tank';\n}\n"};
  // Marked as not open, yet its reference must be rewritten along with the others, at column 29
  // behind the qualifier `Defs::`.
  const Doc retained{"file:///m/old.sysml", "package Old { part x : Defs::Vehicle; }", false};
  const Doc split1{"file:///m/p1.sysml", "package Shared { part def A; }"};
  // Holds the second declaration of `Shared` and a reference to it by qualified name, so renaming
  // the package has to touch both declarations and the qualifier.
  const Doc split2{"file:///m/p2.sysml", "package Shared { part def B; }\npackage U { part x : Shared::A; }"};
  const Doc chainDefs{"file:///m/engine.sysml", "package E {\n  part def Engine { attribute power; }\n}\n"};
  // The package has a `power` of its own beside the chain `engine.power`. Renaming the feature of
  // `Engine` must change the chain step at column 60 and leave the other declaration alone.
  const Doc chainUse{"file:///m/car.sysml",
                     "package C {\n  private import E::*;\n  part def Car { part engine : Engine; attribute p = engine.power * 2; }\n"
                     "  attribute power = 1;\n}\n"};
  const Doc safety{"file:///m/safety.sysml", "package S {\n  metadata def Safety;\n}\n"};
  const Doc filtered{"file:///m/filtered.sysml", "package F {\n  private import S::*[@Safety];\n}\n"};
  const Doc behaviour{"file:///m/m.sysml",
                      "package T {\n part def A { port p; }\n part a : A;\n part b : A;\n connect a.p to b.p;\n"
                      " attribute def Sig;\n state def S {\n  entry; then s1;\n  state s1;\n"
                      "  transition t first s1 accept Sig then s1;\n }\n}\n"};
  const std::vector<Case> cases = {
      {"a state: the succession and the transition's source and target", {behaviour}, 0, "s1;\n  trans", 0, "idle",
       "m.sysml@7:14=idle; m.sysml@8:8=idle; m.sysml@9:21=idle; m.sysml@9:40=idle", "s1"},
      {"a port: the connection's ends", {behaviour}, 0, "p; }", 0, "q",
       "m.sysml@1:19=q; m.sysml@4:11=q; m.sysml@4:18=q", "p"},
      {"a signal: the transition's trigger", {behaviour}, 0, "Sig;", 0, "Alarm", "m.sysml@5:15=Alarm; m.sysml@9:31=Alarm",
       "Sig"},
      {"a name in an import's filter", {safety, filtered}, 0, "Safety", 0, "Guard",
       "filtered.sysml@1:23=Guard; safety.sysml@1:15=Guard", "Safety"},
      {"a chain step in an expression, not a same-named element", {chainDefs, chainUse}, 0, "power", 0, "output",
       "car.sysml@2:60=output; engine.sysml@1:30=output", "power"},
      {"at a declaration", {defs, use, retained}, 0, "Vehicle;", 0, "Car",
       "defs.sysml@1:15=Car; old.sysml@0:29=Car; use.sysml@2:11=Car; use.sysml@3:17=Car", "Vehicle"},
      {"at a reference", {defs, use, retained}, 1, "Vehicle;", 0, "Car",
       "defs.sysml@1:15=Car; old.sysml@0:29=Car; use.sysml@2:11=Car; use.sysml@3:17=Car"},
      {"at a qualified reference's last segment", {defs, use}, 1, "Defs::Vehicle", 6, "Car",
       "defs.sysml@1:15=Car; use.sysml@2:11=Car; use.sysml@3:17=Car"},
      {"at a quoted declaration", {defs, use}, 0, "'Fuel Tank'", 0, "Tank",
       "defs.sysml@2:11=Tank; use.sysml@5:11=Tank", "Fuel Tank"},
      {"at a short name", {defs, use}, 0, "V>", 0, "W", "defs.sysml@1:12=W; use.sysml@4:11=W", "V"},
      {"a new name that needs quotes", {defs, use}, 0, "Vehicle;", 0, "Road Car",
       "defs.sysml@1:15='Road Car'; use.sysml@2:11='Road Car'; use.sysml@3:17='Road Car'", "Vehicle"},
      {"a reserved word as the new name", {defs, use}, 0, "Vehicle;", 0, "part",
       "defs.sysml@1:15='part'; use.sysml@2:11='part'; use.sysml@3:17='part'", "Vehicle"},
      {"a quoted new name is kept", {defs, use}, 0, "Vehicle;", 0, "'My Car'",
       "defs.sysml@1:15='My Car'; use.sysml@2:11='My Car'; use.sysml@3:17='My Car'", "Vehicle"},
      {"at a keyword", {defs, use}, 0, "part def", 0, "X", "null"},
      {"in a comment", {defs, use}, 0, "Vehicle in a note", 0, "X", "null"},
      {"a merged package in all its files", {split1, split2}, 0, "Shared", 0, "Common",
       "p1.sysml@0:8=Common; p2.sysml@0:8=Common; p2.sysml@1:21=Common", "Shared"},
      {"a library element", {{"file:///m/l.sysml", "package L { private import ScalarValues::*; attribute x : Real; }"}},
       0, "Real", 0, "R", "library", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.library && !sharedLibrary()) continue;
    std::vector<analysis::Workspace::Doc> parsed;
    for (const Doc& d : c.docs)
      parsed.push_back({analysis::parseDocument(d.uri, analysis::languageForUri(d.uri), d.text), d.open});
    analysis::Workspace ws(parsed, c.library ? sharedLibrary() : nullptr);
    const Doc& asked = c.docs[c.doc];
    const std::size_t off = asked.text.find(c.at);
    // Stops before a failed search reaches `positionOf`, which would otherwise be told to count
    // far beyond the end of the text.
    ASSERT_NE(off, std::string::npos);
    const Pos p = positionOf(asked.text, off + c.skip);
    auto answer = ws.rename(*parsed[c.doc].parsed, p.line, p.character, c.newName);
    using Kind = analysis::Workspace::RenameAnswer::Kind;
    // Nothing but the kind is compared for a refused rename, so the loop moves on before the edits
    // are read.
    if (c.expect == "null") {
      EXPECT_EQ(answer.kind, Kind::Null);
      continue;
    }
    if (c.expect == "library") {
      EXPECT_EQ(answer.kind, Kind::LibraryTarget);
      continue;
    }
    // An ASSERT because the lines below read `changes` from the result, which is expected to be
    // there when the answer is of this kind.
    ASSERT_EQ(answer.kind, Kind::Edits);
    EXPECT_EQ(describe(answer.result), c.expect);
    if (!c.oldName.empty()) {
      EXPECT_EQ(acceptance(answer.result, asked, p, c.oldName, c.docs), "");
    }
  }
}

}  // namespace
}  // namespace sysmlls::testing

namespace sysmlls::testing {
namespace {

// `text` with a rename's edits of one document applied.
std::string applied(const std::string& text, const Json& edits) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::vector<std::string> texts;
  std::string out = text;
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> all;
  for (const Json& e : edits) {
    Pos s{e["range"]["start"]["line"], e["range"]["start"]["character"]};
    Pos t{e["range"]["end"]["line"], e["range"]["end"]["character"]};
    // Offsets are computed from the unchanged `text`, which is what the edits' positions refer to,
    // and before the first replacement is made.
    all.emplace_back(offsetOf(text, s), offsetOf(text, t), e["newText"].get<std::string>());
  }
  // Sorted from the last offset to the first. A replacement of a different length shifts just the
  // text behind it, so offsets still to be handled stay valid: with edits at 10 and 50, the one at
  // 50 goes first.
  std::sort(all.rbegin(), all.rend());
  for (const auto& [a, b, n] : all) out.replace(a, b - a, n);
  return out;
}

// Every place the model names an element is rewritten, a transition's
// effect and a state's entry, do and exit actions included, and a name
// after an end named in a connection's head.
TEST(Rename, EveryReferencePositionOfAStateMachineIsRewritten) {
  // The state machine the engine's modeller tests change too.
  const std::string model = readWhole(sourceDir() + "/tests/fixtures/state_effects/states.sysml");
  // An unreadable fixture fails the test instead of skipping it, since the searches below need the
  // model's text.
  ASSERT_FALSE(model.empty());
  struct Row {
    const char* name;
    std::string at;  // the first occurrence of this text, then `skip` characters
    std::size_t skip;
    std::string newName;
    std::string from, to;  // every `from` in the model becomes `to`…
    std::string keep = "";  // …except in this text, which stays
  };
  // The `from` texts are replaced literally, so each must match the references and nothing else.
  // That is why the part `b` is searched as " b;" with its space and semicolon, not as the bare
  // letter.
  const std::vector<Row> rows = {
      {"a signal sent by an effect", "Alarm;", 0, "Siren", "Alarm", "Siren"},
      {"the part an effect sends to", "part b;", 5, "bell", " b;", " bell;"},
      {"an action performed by an effect and by entry, do and exit", "Reset;", 0, "Restart", "Reset", "Restart"},
      {"the signal a transition accepts", "Go;", 0, "Start", "Go", "Start"},
      {"a port reached through named ends", "pin; }", 0, "contact", "pin", "contact"},
      {"a named end, at its use", "w.pin", 0, "wheel", "w ::>", "wheel ::>"},
  };
  const std::vector<analysis::Workspace::Doc> parsed{
      {analysis::parseDocument("file:///m/sm.sysml", analysis::Language::SysML, model), true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh workspace for each row over the same parsed model. No edits are written back, so
    // each rename starts from the original text.
    analysis::Workspace ws(parsed, nullptr);
    const Pos p = positionOf(model, model.find(r.at) + r.skip);
    auto answer = ws.rename(*parsed.front().parsed, p.line, p.character, r.newName);
    ASSERT_EQ(answer.kind, analysis::Workspace::RenameAnswer::Kind::Edits);
    std::string want = model;
    // The search resumes behind the text just inserted, so a new name that contained the old one
    // would not be replaced again without end.
    for (std::size_t at = want.find(r.from); at != std::string::npos; at = want.find(r.from, at + r.to.size()))
      want.replace(at, r.from.size(), r.to);
    // The two uses of this end have different neighbours, `w ::>` at its declaration and `w.pin`
    // where it is used, so one pattern cannot cover both. The result is rebuilt from the model,
    // replacing the single letter at each place.
    if (std::string(r.name) == "a named end, at its use") {
      want = model;
      want.replace(want.find("w ::>"), 1, "wheel");
      want.replace(want.find("w.pin"), 1, "wheel");
    }
    // The receiver in the effect is followed by " then", not by a semicolon, so " b;" misses it.
    // Four characters, "to b", are replaced and the rest of the match stays.
    if (std::string(r.name) == "the part an effect sends to") want.replace(want.find("to b then"), 4, "to bell");
    // Comparing the complete text finds a missed reference and also an edit made where none
    // belongs.
    EXPECT_EQ(applied(model, answer.result.at("changes").at("file:///m/sm.sysml")), want);
  }
}

}  // namespace
}  // namespace sysmlls::testing
