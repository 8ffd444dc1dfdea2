#include "server/handlers/modeler_commands_body.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/handlers/modeler_draft_support.h"
#include "support/annotated.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using test::Annotated;

lsp::Range lspRange(const test::PositionRange& r) {
  return {{r.start.line, r.start.character}, {r.end.line, r.end.character}};
}

std::string applied(const std::string& text, const modelerReplacement& r) {
  return text.substr(0, r.start) + r.text + text.substr(r.end);
}

TEST(ModelerMemberEdit, InsertsBeforeTheClosingBraceOrOpensABody) {
  struct Case {
    const char* what;
    const char* text;  // $o[[...]] is the owner's declaration
    const char* member;
    const char* want;
  };
  const Case cases[] = {
      {"no body: the terminator becomes one, a level of the file deeper", "package P {\n    $o[[part p : P;]]\n}\n",
       "attribute y;", "package P {\n    part p : P {\n        attribute y;\n    }\n}\n"},
      {"no body at the margin", "$o[[part p : P;]]\n", "attribute y;", "part p : P {\n  attribute y;\n}\n"},
      {"a body at four spaces", "package P {\n    $o[[part def A {\n        part x;\n    }]]\n}\n", "attribute y;",
       "package P {\n    part def A {\n        part x;\n        attribute y;\n    }\n}\n"},
      {"an empty body at four spaces", "package P {\n    $o[[part def A {\n    }]]\n}\n", "part b {\n  part c;\n}",
       "package P {\n    part def A {\n        part b {\n          part c;\n        }\n    }\n}\n"},
      {"a body of tabs", "package P {\n\t$o[[part def A {\n\t\tpart x;\n\t}]]\n}\n", "attribute y;",
       "package P {\n\tpart def A {\n\t\tpart x;\n\t\tattribute y;\n\t}\n}\n"},
      {"a brace alone on its line", "package P {\n  $o[[part def A {\n    part x;\n  }]]\n}\n", "attribute y;",
       "package P {\n  part def A {\n    part x;\n    attribute y;\n  }\n}\n"},
      {"a member of several lines", "$o[[part def A {\n}]]\n", "part b {\n  part c;\n\n}",
       "part def A {\n  part b {\n    part c;\n\n  }\n}\n"},
      // A "}" inside a string or a comment is not the owner's brace.
      {"a brace inside a string", "package P {\n  $o[[attribute s = \"}\";]]\n}\n", "attribute y;",
       "package P {\n  attribute s = \"}\" {\n    attribute y;\n  }\n}\n"},
      {"a brace inside a comment", "$o[[part def A { /* } */ }]]\n", "attribute y;",
       "part def A { /* } */   attribute y;\n}\n"},
  };
  for (const Case& c : cases) {
    auto a = Annotated::parse(c.text);
    auto edit = modelerMemberEdit(a.text(), lspRange(a.rangePosition("o")), c.member);
    ASSERT_TRUE(edit) << c.what << ": " << edit.error().message();
    EXPECT_EQ(applied(a.text(), *edit), c.want) << c.what;
  }
  auto a = Annotated::parse("$o[[part p]]");
  auto none = modelerMemberEdit(a.text(), lspRange(a.rangePosition("o")), "part q;");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "the selected owner has neither a declaration body nor a terminator to extend");
  EXPECT_FALSE(modelerMemberEdit("part p;", {{3, 0}, {3, 1}}, "part q;"));
}

TEST(ModelerLiftedDeclaration, TakesOffTheDeclarationsOwnIndentation) {
  auto indented = Annotated::parse("package P {\n    $d[[part a {\n        part b;\n    }]]\n}\n");
  EXPECT_EQ(*modelerLiftedDeclaration(indented.text(), lspRange(indented.rangePosition("d"))),
            "part a {\n    part b;\n}");
  auto afterCode = Annotated::parse("package P { $d[[part a {\n    part b;\n  }]]\n}\n");
  EXPECT_EQ(*modelerLiftedDeclaration(afterCode.text(), lspRange(afterCode.rangePosition("d"))),
            "part a {\n    part b;\n  }");
  auto empty = modelerLiftedDeclaration("part a;", {{0, 2}, {0, 2}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "the declaration to move has no text this version can locate");
}

TEST(ModelerDissolvedBody, MovesTheBodyOutOneLevel) {
  struct Case {
    const char* what;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"a package at four spaces, its body at eight",
       "    $d[[package Q {\n        part a;\n        part b {\n            part c;\n        }\n    }]]\n",
       "part a;\n    part b {\n        part c;\n    }"},
      {"blank-only body", "$d[[part def A {\n\n   \n}]]", ""},
      {"no body", "$d[[part def A;]]", ""},
      {"tab indentation", "  $d[[part def A {\n\tpart x;\n\t\tpart y;\n  }]]", "part x;\n\tpart y;"},
      // A "{" inside a comment is not where the body opens.
      {"a brace inside a comment", "$d[[part def A /* {old} */ {\n  part x;\n}]]", "part x;"},
  };
  for (const Case& c : cases) {
    auto a = Annotated::parse(c.text);
    auto body = modelerDissolvedBody(a.text(), lspRange(a.rangePosition("d")));
    ASSERT_TRUE(body) << c.what << ": " << body.error().message();
    EXPECT_EQ(*body, c.want) << c.what;
  }
}

TEST(ModelerBodyIndent, FollowsTheMembersOrGoesOneLevelDeeper) {
  struct Case {
    const char* text;  // ^ is the closing brace
    const char* braceIndent;
    const char* want;
  };
  const Case cases[] = {
      {"part def A {\n      part x;\n\n  ^}", "  ", "      "},
      {"part def A {\n^}", "", "  "},
      {"\tpart def A {\n\t^}", "\t", "\t\t"},
      {"package P {\n    part def A {\n    ^}", "    ", "        "},
      {"package P {\n  part def A {\n\n  ^}", "  ", "    "},
      {"^}", "", "  "},
  };
  for (const Case& c : cases) {
    auto a = Annotated::parse(c.text);
    EXPECT_EQ(modelerBodyIndent(a.text(), a.point(), c.braceIndent), c.want) << c.text;
  }
}

struct HeadCase {
  const char* what;
  const char* text;  // $d[[...]] the declaration, $n[[...]] its name
  const char* supertype;
  const char* want;  // the text after the edit; "" for no edit
};

TEST(ModelerSpecializationEdit, AddsTheSupertypeToTheHead) {
  const HeadCase cases[] = {
      {"a body", "$d[[part def $n[[A]] {\n}]]", "B", "part def A :> B {\n}"},
      {"another supertype", "$d[[part def $n[[A]] :> X {\n}]]", "B", "part def A :> X, B {\n}"},
      {"a terminator", "$d[[part def $n[[A]];]]", "B", "part def A :> B;"},
      {"a brace on the next line", "$d[[part def $n[[A]]\n{\n}]]", "B", "part def A :> B\n{\n}"},
      {"already named", "$d[[part def $n[[A]] :> X, B {}]]", " B ", ""},
      {"a redefinition is no supertype", "$d[[part $n[[a]] :>> b;]]", "B", "part a :>> b :> B;"},
      {"an operator inside a comment", "$d[[part def $n[[A]] /* :> B */ {}]]", "B", "part def A :> B /* :> B */ {}"},
      // The supertype goes before a note that runs up to the brace, not
      // into it.
      {"a note before the brace", "$d[[part def $n[[A]] // :> C\n{}]]", "B", "part def A :> B // :> C\n{}"},
      // The ";" inside the string does not end the head.
      {"a terminator inside a string", "$d[[attribute $n[[s]] = \"x;y\";]]", "B", "attribute s = \"x;y\" :> B;"},
  };
  for (const HeadCase& c : cases) {
    auto a = Annotated::parse(c.text);
    auto edit = modelerSpecializationEdit(a.text(), lspRange(a.rangePosition("d")), c.supertype,
                                          lspRange(a.rangePosition("n")));
    ASSERT_TRUE(edit) << c.what << ": " << edit.error().message();
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(edit->alreadyNamed) << c.what;
    } else {
      EXPECT_FALSE(edit->alreadyNamed) << c.what;
      EXPECT_EQ(applied(a.text(), edit->edit), c.want) << c.what;
    }
  }
  auto a = Annotated::parse("$d[[part def $n[[A]] {}]]");
  auto blank = modelerSpecializationEdit(a.text(), lspRange(a.rangePosition("d")), " ", lspRange(a.rangePosition("n")));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "a subclassification needs a supertype to name");
  auto headless = Annotated::parse("$d[[part def $n[[A]]]]");
  auto none = modelerSpecializationEdit(headless.text(), lspRange(headless.rangePosition("d")), "B",
                                        lspRange(headless.rangePosition("n")));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "the selected declaration has no head this version can read");
}

TEST(ModelerRemoveSpecializationEdit, RemovesOneSupertype) {
  const HeadCase cases[] = {
      {"the only one", "$d[[part def $n[[A]] :> B {}]]", "B", "part def A {}"},
      {"the first of several", "$d[[part def $n[[A]] :> B, C {}]]", "B", "part def A :> C {}"},
      {"a later one", "$d[[part def $n[[A]] :> B, C;]]", "C", "part def A :> B;"},
      {"not named", "$d[[part def $n[[A]] :> B, C {}]]", "D", ""},
      {"no operator", "$d[[part def $n[[A]] {}]]", "B", ""},
  };
  for (const HeadCase& c : cases) {
    auto a = Annotated::parse(c.text);
    auto edit = modelerRemoveSpecializationEdit(a.text(), lspRange(a.rangePosition("d")), c.supertype,
                                                lspRange(a.rangePosition("n")));
    ASSERT_TRUE(edit) << c.what << ": " << edit.error().message();
    EXPECT_EQ(edit->found, !std::string(c.want).empty()) << c.what;
    if (edit->found) {
      EXPECT_EQ(applied(a.text(), edit->edit), c.want) << c.what;
    }
  }
}

TEST(ModelerCommandPreview, OneLinePerOperationOnADeclaration) {
  ModelerDraftDocument d = modeler_test::decodeDocument(R"({"operations":[
    {"type":"delete","sourceTarget":{"name":"A","specialization":" B "}},
    {"type":"delete","sourceTarget":{"name":"A"}},
    {"type":"dissolve","sourceTarget":{"name":"A"}},
    {"type":"update","properties":{"name":" Car "},"sourceTarget":{"name":"A"}},
    {"type":"retarget-relation","source":{"elementId":"x"},"target":{"elementId":"y"},"sourceTarget":{"name":"r"}},
    {"type":"reparent","ownerId":"P::Q","sourceTarget":{"name":"A"}},
    {"type":"paint","sourceTarget":{"name":"A"}},
    {"type":"delete"}
  ]})");
  EXPECT_EQ(modelerCommandPreview("part def X;\n", d.operations),
            "part def X;\n\nstop A specializing B\ndelete A\ndissolve A\nrename A to Car\nretarget r from x to y\n"
            "move A into Q");
  EXPECT_EQ(modelerCommandPreview("  \n", {}), "");
}

TEST(ModelerChangedLines, EveryChangedLineWithoutItsLineEnd) {
  struct Case {
    const char* what;
    const char* before;
    const char* after;
    const char* want;
  };
  const Case cases[] = {
      {"a line added", "a\nb\n", "a\nx\nb\n", "// f.sysml line 2, added\nx"},
      {"a line removed", "a\nb\nc\n", "a\nc\n", "// f.sysml line 2 removed: b"},
      {"a line rewritten in a file of CR LF line ends", "a\r\nb\r\nc\r\n", "a\r\nx {\r\n}\r\nc\r\n",
       "// f.sysml lines 2-3, in place of line 2: b\nx {\n}"},
      {"a last line without a line end", "a\nb", "a\nb\nc", "// f.sysml line 3, added\nc"},
      {"nothing changed", "a\n", "a\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modelerChangedLines("f.sysml", c.before, c.after), c.want) << c.what;
  }
}

TEST(ModelerCompanions, BuildsEachFileFromTheBytesItWasWorkedOutOn) {
  test::TempDir tmp;
  std::string file = tmp.write("b.sysml", "package B;\n");
  SourceBuild upper = [](const std::string& s) -> platform::Result<std::string> { return s + "// built\n"; };
  auto built = resolveModelerCompanions({{file, sourceDigest("package B;\n"), upper}});
  ASSERT_TRUE(built);
  ASSERT_EQ(built->size(), 1u);
  EXPECT_EQ((*built)[0].expectedSHA256, sourceDigest("package B;\n"));
  EXPECT_EQ((*built)[0].original, "package B;\n");
  EXPECT_EQ((*built)[0].candidate, "package B;\n// built\n");
  EXPECT_TRUE(resolveModelerCompanions({})->empty());

  SourceBuild overlapping = [](const std::string&) -> platform::Result<std::string> {
    return platform::fail(overlappingSourceEditsError("rename A", "delete A", "b.sysml"));
  };
  SourceBuild broken = [](const std::string&) -> platform::Result<std::string> {
    return platform::fail("no owner at /tmp/x/b.sysml");
  };
  struct Case {
    const char* what;
    sourceCandidateBuilder builder;
    int status;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"a file gone", {tmp.join("gone.sysml"), "", upper}, 404, "source_read_failed", ""},
      {"an overlap", {file, "", overlapping}, 400, "overlapping_operations",
       "Unsupported, not a tool failure: Two of your changes rewrite the same text in b.sysml — rename A, and delete "
       "A. Kavor will not guess which you meant. Nothing was written: press Ctrl+Z to take the last one back, then "
       "make them one at a time."},
      {"another build error", {file, "", broken}, 400, "invalid_command", "no owner at <path>"},
      // The file changed after the plan worked out its edits: they would
      // land on other text.
      {"a changed file", {file, sourceDigest("package Old;\n"), upper}, 409, "source_conflict",
       "b.sysml changed since this change was worked out, and it is one of the files the change writes. Nothing was "
       "written — reopen the diagram and make the change again."},
  };
  for (const Case& c : cases) {
    auto refused = resolveModelerCompanions({c.builder});
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().httpStatus, c.status) << c.what;
    EXPECT_EQ(refused.error().status, c.code) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(refused.error().message, c.message) << c.what;
    }
  }
}

}  // namespace
}  // namespace kavor::handlers
