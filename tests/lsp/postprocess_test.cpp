// Hints for unsupported constructs and the splitting of declared short
// names.
#include <gtest/gtest.h>

#include "lsp/hints.h"
#include "lsp/short_names.h"
#include "support/temp_dir.h"

namespace kavor::lsp {
namespace {

Diagnostic at(std::int64_t line, std::string hint = "") {
  Diagnostic d;
  d.Range.Start.Line = line;
  d.Message = "m";
  d.Hint = std::move(hint);
  return d;
}

TEST(RejectedConstructHints, TableOfLines) {
  const std::string sm = rejectedConstructHint("state machine def X");
  const std::string verify = rejectedConstructHint("verify r by x;");
  const std::string conj = rejectedConstructHint("port p : ~P;");
  ASSERT_FALSE(sm.empty());
  struct Case {
    const char* line;
    std::string want;
  } cases[] = {
      {"    state machine def Controller {", sm},
      {"state\tmachine  def Controller", sm},
      {"requirement r { verify x by y; }", verify},
      {"port p : ~ P;", conj},
      {"part def Tank;", ""},
      {"association def Owns;", rejectedConstructHint("association def A")},
      {"package A::B {", rejectedConstructHint("package X ::")},
      {"package A {", ""},
      {"verify r by x; port p : ~P;", verify},  // the first in table order wins
      {"port p : ~P;", conj},
      {"~Conj", conj},
      {"a~b", ""},
      {"statemachine def X", ""},
  };
  EXPECT_NE(verify, conj);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(rejectedConstructHint(c.line), c.want);
  }
}

TEST(RejectedConstructHints, AnnotateFromTheFile) {
  test::TempDir tmp;
  std::string path = tmp.write("m.sysml", "package P {\r\n  state machine def S {\r\n  part def T;\r\n}\r\n");
  List<Diagnostic> diags = std::vector<Diagnostic>{at(1), at(2), at(1, "kept"), at(-1), at(99)};
  List<Diagnostic> out = annotateRejectedConstructs(path, diags);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0].Hint, rejectedConstructHint("state machine def S"));
  EXPECT_EQ((*out)[1].Hint, "");
  EXPECT_EQ((*out)[2].Hint, "kept");
  EXPECT_EQ((*out)[3].Hint, "");
  EXPECT_EQ((*out)[4].Hint, "");

  // An unreadable file gives no hints and no error.
  List<Diagnostic> missing = annotateRejectedConstructs(tmp.join("none.sysml"), diags);
  EXPECT_EQ(missing, diags);
}

TEST(ShortNames, SplitDeclaredShortName) {
  struct Case {
    const char* name;
    const char* line;
    bool found;
    const char* shortName;
    const char* plain;
  } cases[] = {
      {"PD::Power", "part def <PD> Power;", true, "PD", "Power"},
      {"PD::Power", "part def < 'PD' > Power;", true, "PD", "Power"},
      {"PD::Power", "part def Power;", false, "", ""},
      {"PD::Power", "part def <X> Power; <PD>", false, "", ""},  // only the first brackets count
      {"Power", "part def <PD> Power;", false, "", ""},
      {"PD::", "part def <PD> Power;", false, "", ""},
      {"PD::Power", "", false, "", ""},
      {"'a\\'b'::N", "part def <'a\\'b'> N;", false, "", ""},  // the name's part is compared unquoted
      {"a'b::N", "part def <'a\\'b'> N;", true, "a'b", "N"},
      {"PD::A::B", "part def <PD> A;", true, "PD", "A::B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " | " + c.line);
    DeclaredShortName got = splitDeclaredShortName(c.name, c.line);
    EXPECT_EQ(got.found, c.found);
    if (c.found) {
      EXPECT_EQ(got.shortName, c.shortName);
      EXPECT_EQ(got.plainName, c.plain);
    }
  }
}

TEST(ShortNames, UnquoteName) {
  EXPECT_EQ(unquoteName("  'a\\'b\\\\c'  "), "a'b\\c");
  EXPECT_EQ(unquoteName(" plain "), "plain");
  EXPECT_EQ(unquoteName("'"), "'");
}

TEST(ShortNames, WorkedExample) {
  ModelResult model;
  ModelElement power;
  power.Type = "part def";
  power.Name = "PD::Power";
  power.Range.Start.Line = 1;
  ModelElement usage;
  usage.Type = "part";
  usage.Name = "X::Y";  // no short name on its line: unchanged
  usage.Range.Start.Line = 2;
  usage.Attributes = Json::object({{"partType", "PD::Power"},
                                   {"exposeTargets", Json::array({"PD::Power", 3.0, "Vehicle::X"})},
                                   {"portType", 7.0}});
  usage.Relationships = std::vector<ModelRelationship>{{"typing", "Vehicle::PD::Power", "PD::Power", "n"}};
  ModelElement pkg;
  pkg.Type = "package";
  pkg.Name = "Vehicle";
  pkg.Children = std::vector<ModelElement>{power, usage};
  model.Elements = std::vector<ModelElement>{pkg};
  model.Relationships = std::vector<ModelRelationship>{{"typing", "Vehicle::X", "Vehicle::PD::Power", "PD::Power"}};

  splitShortNames(&model, {"package Vehicle {", "part def <PD> Power;", "part y : PD::Power;"});
  const ModelElement& p = (*(*model.Elements)[0].Children)[0];
  const ModelElement& u = (*(*model.Elements)[0].Children)[1];
  EXPECT_EQ(p.Name, "Power");
  EXPECT_EQ(p.ShortName, "PD");
  EXPECT_EQ(u.Name, "X::Y");
  EXPECT_EQ(u.Attributes["partType"], "Power");
  EXPECT_EQ(u.Attributes["exposeTargets"], Json::array({"Power", 3.0, "Vehicle::X"}));
  EXPECT_EQ(u.Attributes["portType"], 7.0);
  EXPECT_EQ((*u.Relationships)[0].Source, "Vehicle::Power");
  EXPECT_EQ((*u.Relationships)[0].Target, "Power");
  EXPECT_EQ((*model.Relationships)[0].Source, "Vehicle::X");
  EXPECT_EQ((*model.Relationships)[0].Target, "Vehicle::Power");
  EXPECT_EQ((*model.Relationships)[0].Name, "PD::Power");  // names are not rewritten
}

TEST(ShortNames, NoLinesOrNoModelChangesNothing) {
  ModelResult model;
  ModelElement e;
  e.Name = "PD::Power";
  model.Elements = std::vector<ModelElement>{e};
  ModelResult before = model;
  splitShortNames(&model, {});
  EXPECT_EQ(model, before);
  splitShortNames(nullptr, {"part def <PD> Power;"});
}

TEST(ShortNames, LongestOldNameDecides) {
  ShortNameRenames renames{{"A::B::C", "B::C"}, {"B::C", "C"}};
  for (int run = 0; run < 20; ++run) {
    EXPECT_EQ(renameQualified("A::B::C", renames), "B::C");
    EXPECT_EQ(renameQualified("X::B::C", renames), "X::C");
    EXPECT_EQ(renameQualified("Z::A::B::C", renames), "Z::B::C");
    EXPECT_EQ(renameQualified("", renames), "");
    EXPECT_EQ(renameQualified("XB::C", renames), "XB::C");
  }
}

}  // namespace
}  // namespace kavor::lsp
