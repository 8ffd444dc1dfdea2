// Which file receives a draft's new text, on small model folders read
// through the real folder scan, and the refusal for reopened packages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/handlers/modeler_commands_placement.h"
#include "server/handlers/modeler_draft_support.h"
#include "server/handlers/project.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using modeler_test::decodeDocument;

constexpr const char* kManifest =
    R"({"modelName":"M","version":"1.0.0","rootFile":"a.sysml","entryPackage":"P"})";

struct File {
  const char* path;
  const char* text;
};

struct Case {
  const char* name;
  std::vector<File> files;
  const char* requested;
  bool hasNewText;
  std::string draft;
  const char* want;
};

TEST(ModelerPlacement, WriteFile) {
  // Three of P's members in a.sysml, two in b.sysml.
  const std::vector<File> threeTwo = {
      {"kavor.manifest.json", kManifest},
      {"a.sysml", "package P { part def A1; part def A2; part def A3; }"},
      {"b.sysml", "package P { part def B1; part def B2; }"},
  };
  const std::vector<File> twoTwo = {
      {"kavor.manifest.json", kManifest},
      {"a.sysml", "package P { part def A1; part def A2; }"},
      {"b.sysml", "package P { part def B1; part def B2; }"},
      {"c.sysml", "package Q { }"},
  };
  const std::vector<File> spread = {
      {"kavor.manifest.json", kManifest},
      {"a.sysml", "package P { part def Other; }"},
      {"b.sysml", "package P { part def Vehicle { part engine; } }"},
      {"c.kerml", "package K { part def Sub; }"},
  };
  const std::string withElement = R"({"scope":{"subjectFqn":"P"},"elements":[{"id":"x","capabilityId":"part-usage"}]})";
  const std::vector<Case> cases = {
      {"no manifest: the requested file",
       {{"a.sysml", "package P { part def A; }"}, {"b.sysml", "package P { part def Vehicle; }"}},
       "a.sysml", true, R"({"scope":{"subjectFqn":"P::Vehicle"}})", "a.sysml"},
      {"the subject's declaring file", spread, "a.sysml", true, R"({"scope":{"subjectFqn":"P::Vehicle"}})", "b.sysml"},
      {"a member of the subject falls back to its nearest listed owner", spread, "a.sysml", true,
       R"({"scope":{"subjectFqn":"P::Vehicle::engine::x"}})", "b.sysml"},
      {"without new text the subject does not vote", spread, "a.sysml", false,
       R"({"scope":{"subjectFqn":"P::Vehicle"}})", "a.sysml"},
      {"a subject only in a .kerml file is passed over; an owner's vote decides", spread, "a.sysml", true,
       R"({"scope":{"subjectFqn":"K::Sub"},"elements":[{"id":"x","capabilityId":"part-usage","ownerFqn":"P::Vehicle"}]})",
       "b.sysml"},
      {"package subject: the file with most of its members", threeTwo, "b.sysml", true, withElement, "a.sysml"},
      {"equal counts: the requested file when it is one of them", twoTwo, "b.sysml", true, withElement, "b.sysml"},
      {"equal counts: else the path that sorts first", twoTwo, "c.sysml", true, withElement, "a.sysml"},
      {"an existing owner of a drawn element votes", spread, "a.sysml", false,
       R"({"elements":[{"id":"x","capabilityId":"part-usage","ownerId":"P::Vehicle"}]})", "b.sysml"},
      {"a reparent target votes", spread, "a.sysml", false,
       R"({"operations":[{"type":"reparent","ownerId":"P::Vehicle"}]})", "b.sysml"},
      {"a relation end in another file votes", spread, "a.sysml", false,
       R"({"elements":[{"id":"x","capabilityId":"part-usage"}],
           "relations":[{"capabilityId":"binding","source":{"elementId":"x"},"target":{"elementId":"P::Vehicle"}}]})",
       "b.sysml"},
      {"a composition's existing target does not vote", spread, "a.sysml", false,
       R"({"elements":[{"id":"x","capabilityId":"part-definition"}],
           "relations":[{"capabilityId":"composition","source":{"elementId":"x"},"target":{"elementId":"P::Vehicle"}},
                        {"capabilityId":"view-expose","source":{"elementId":"x"},"target":{"elementId":"P::Vehicle"}}]})",
       "a.sysml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    for (const File& f : c.files) root.write(f.path, f.text);
    Project project(root.path());
    ModelerDraftDocument doc = decodeDocument(c.draft);
    ModelerDraftIndex draft(doc);
    EXPECT_EQ(modelerWriteFile(&project, root.join(c.requested), c.hasNewText, draft), root.join(c.want));
  }
}

TEST(ModelerPlacement, VotesInListOrderFirstAcceptedWins) {
  test::TempDir root;
  test::TempDir elsewhere;
  root.write("kavor.manifest.json", kManifest);
  root.write("a.sysml", "package P { part def A; }");
  root.write("b.sysml", "package P { part def Vehicle; }");
  const std::string outside = elsewhere.write("x.sysml", "package X { part def Y; }");
  Project project(root.path());
  ModelerDraftDocument doc = decodeDocument(R"({"operations":[
      {"type":"delete","sourceTarget":{"file":")" + outside + R"(","fqn":"X::Y","name":"Y"}},
      {"type":"delete","sourceTarget":{"file":"ignored.sysml","fqn":" P::Vehicle ","name":"Vehicle"}}]})");
  ModelerDraftIndex draft(doc);
  std::optional<ModelerDeclaredFiles> declared = modelerDeclaredFiles(&project, root.join("a.sysml"));
  ASSERT_TRUE(declared);
  std::vector<ModelerWriteVote> votes = modelerWriteVotes(*declared, false, draft);
  ASSERT_EQ(votes.size(), 2u);
  EXPECT_EQ(votes[0].file, outside);
  EXPECT_EQ(votes[1].file, root.join("b.sysml"));
  EXPECT_EQ(modelerWriteFile(&project, root.join("a.sysml"), false, draft), root.join("b.sysml"));

  EXPECT_FALSE(modelerDeclaredFiles(nullptr, root.join("a.sysml")));
  EXPECT_FALSE(modelerDeclaredFiles(&project, elsewhere.join("x.sysml")));  // no model folder holds it
}

TEST(ModelerPlacement, DeclaringAndScopeMemberFiles) {
  const ModelerDeclaredFiles declared = {
      {"Plant", "/m/plant.sysml"},
      {"Plant::Controls", "/m/controls.sysml"},
      {"Plant::Controls::Valve", "/m/valves.sysml"},
      {"Plant::Pump", "/m/b.sysml"},
      {"Plant::Tank", "/m/a.sysml"},
      {"Plant::Controls::Sensor", ""},
  };
  struct Cut {
    const char* name;
    const char* file;
  };
  for (const Cut& c : std::vector<Cut>{{"Plant::Controls::Sensor::x", "/m/controls.sysml"},
                                       {" Plant::Controls::Valve ", "/m/valves.sysml"},
                                       {"Plant::Other", "/m/plant.sysml"},
                                       {"Elsewhere::X", ""},
                                       {"", ""}}) {
    EXPECT_EQ(modelerDeclaringFile(declared, c.name), c.file) << c.name;
  }
  // Plant's direct members: one each in a, b and controls (Valve is deeper).
  EXPECT_EQ(modelerScopeMemberFile(declared, "Plant", "/m/b.sysml"), "/m/b.sysml");
  EXPECT_EQ(modelerScopeMemberFile(declared, "Plant", "/m/other.sysml"), "/m/a.sysml");
  EXPECT_EQ(modelerScopeMemberFile(declared, "Plant::Controls", "/m/a.sysml"), "/m/valves.sysml");
  EXPECT_EQ(modelerScopeMemberFile(declared, " ", "/m/a.sysml"), "");
  EXPECT_EQ(modelerScopeMemberFile(declared, "Nothing", "/m/a.sysml"), "");
}

TEST(ModelerPlacement, PackageOpenFiles) {
  test::TempDir root;
  root.write("kavor.manifest.json", kManifest);
  root.write("b.sysml", "package P { part def B; }");
  root.write("a.sysml", "package P { part def A; } package Q { }");
  Project project(root.path());
  std::optional<ModelerPackageFiles> packages = modelerPackageOpenFiles(&project, root.join("a.sysml"));
  ASSERT_TRUE(packages);
  EXPECT_EQ(packages->entryPackage, "P");
  EXPECT_EQ(packages->files["P"], (std::vector<std::string>{root.join("a.sysml"), root.join("b.sysml")}));
  EXPECT_EQ(packages->files["Q"], (std::vector<std::string>{root.join("a.sysml")}));
  EXPECT_FALSE(modelerPackageOpenFiles(nullptr, root.join("a.sysml")));
}

TEST(ModelerPlacement, FileListSentence) {
  struct Row {
    std::vector<std::string> files;
    const char* want;
  };
  const std::vector<Row> rows = {
      {{}, ""},
      {{"/m/a.sysml"}, "a.sysml"},
      {{"/m/b.sysml", "/m/a.sysml"}, "a.sysml and b.sysml"},
      {{"c.sysml", "/m/b.sysml", "/m/a.sysml"}, "a.sysml, b.sysml and c.sysml"},
      {{"d", "c", "b", "a"}, "a, b, c and d"},
      {{"e", "d", "c", "b", "a"}, "a, b, c, d and 1 more files"},
      {{"f", "e", "d", "c", "b", "a"}, "a, b, c, d and 2 more files"},
      {{R"(C:\model\b.sysml)", "/m/sub/a.sysml"}, "a.sysml and b.sysml"},
      {{".", "", "/m/", "x/.", "/m/a.sysml"}, "a.sysml"},
  };
  for (const Row& r : rows) EXPECT_EQ(modelerFileListSentence(r.files), r.want);
}

TEST(ModelerPlacement, ReopenedPackageRefusals) {
  const std::vector<std::string> scanOrder = {"/m/c.sysml", "/m/a.sysml", "/m/b.sysml"};
  const std::string tail = " Nothing was written: press Ctrl+Z to take this change back, and your rendering still saves.";
  struct Row {
    ModelerPackageChange change;
    const char* want;
  };
  const std::vector<Row> rows = {
      {ModelerPackageChange::Delete,
       "Unsupported, not a tool failure: Kavor cannot delete the package Lib, because Lib is not written in one place: "
       "a.sysml, b.sysml and c.sysml each open it, and SysML lets a package be reopened as often as you like. Removing "
       "one of them would leave the others standing, so Lib would still be in your model — with everything inside it "
       "— after Kavor had told you it was gone. Put the whole package in one file first, then delete it."},
      {ModelerPackageChange::Dissolve,
       "Unsupported, not a tool failure: Kavor cannot remove the package Lib and keep what is inside it, because Lib "
       "is not written in one place: a.sysml, b.sysml and c.sysml each open it, and SysML lets a package be reopened "
       "as often as you like. Unwrapping one of them would leave the others wrapped, so Lib would still be in your "
       "model — around the rest of its contents — after Kavor had told you it was gone. Put the whole package in one "
       "file first, then remove it."},
      {ModelerPackageChange::Reparent,
       "Unsupported, not a tool failure: Kavor cannot move the package Lib into Plant, because Lib is not written in "
       "one place: a.sysml, b.sysml and c.sysml each open it, and SysML lets a package be reopened as often as you "
       "like. Moving one of them would leave the others where they are, and you would be looking at two packages "
       "called Lib with no way to tell which is the real one. Put the whole package in one file first, then move it."},
  };
  for (const Row& r : rows) {
    SourceTransactionFailure f = modelerPackageChangeRefusal(r.change, "Lib", "Plant", scanOrder, false);
    EXPECT_EQ(f.httpStatus, 409);
    EXPECT_EQ(f.status, "package_reopened");
    EXPECT_EQ(f.message, r.want + tail);
  }
  SourceTransactionFailure entry = modelerPackageChangeRefusal(ModelerPackageChange::Delete, "Plant", "",
                                                               {"/m/b.sysml", "/m/a.sysml"}, true);
  EXPECT_EQ(entry.message,
            "Unsupported, not a tool failure: Kavor cannot delete the package Plant, because Plant is not written in "
            "one place: a.sysml and b.sysml each open it, and SysML lets a package be reopened as often as you like. "
            "Removing one of them would leave the others standing, so Plant would still be in your model — with "
            "everything inside it — after Kavor had told you it was gone. Plant is the top-level package this whole "
            "model is written inside, so there is no other file to gather it into and no version of this change Kavor "
            "can write. If you meant to remove something inside it, do that to the thing itself. Nothing was written: "
            "press Ctrl+Z to take this change back, and your rendering still saves.");
}

}  // namespace
}  // namespace kavor::handlers
