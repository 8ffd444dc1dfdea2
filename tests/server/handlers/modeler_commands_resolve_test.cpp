// A modeller's request resolved into per-file builds: where drawn text
// lands, how edits of one file are ordered, merged and refused, and what
// the resolution reads, against the symbols of the project's own language
// server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/format.h"
#include "server/handlers/modeler_command_fixture.h"
#include "server/handlers/modeler_commands_body.h"
#include "server/handlers/modeler_commands_resolve.h"
#include "server/handlers/modeler_commands_rename.h"
#include "server/handlers/modeler_commands_serialise.h"
#include "server/handlers/public_detail.h"

namespace kavor::handlers {
namespace {

using modeler_test::kDemoDigest;
using modeler_test::kPistonDigest;
using modeler_test::kWheelDigest;

struct Resolve : modeler_test::ModelerCommandFixture {
  test::TempDir outside;  // made before the fixture points TMPDIR into the project
  std::expected<resolvedModelerCommand, SourceTransactionFailure> resolve(
      const std::string& documentJSON, const std::string& operationId = "",
      const ModelerSourceOperationStep& operations = resolveModelerSourceOperations) {
    return resolveModelerCommand(platform::background(), *analyzer, project.get(), request(documentJSON, operationId),
                                 operations);
  }
  // The primary file built from what is on disk.
  static std::string built(const resolvedModelerCommand& r) {
    auto out = r.build(read(r.path));
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    return out ? *out : "";
  }
};

TEST_F(Resolve, ADrawnDefinitionLandsBeforeTheSubjectsClosingBrace) {
  ASSERT_EQ(sourceDigest(original), kDemoDigest);
  auto r = resolve(wheel());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->path, vehicle);
  EXPECT_EQ(r->expectedSHA256, kDemoDigest);
  EXPECT_EQ(r->preview, "part def Wheel;");
  EXPECT_TRUE(r->companions.empty());
  EXPECT_FALSE(r->identity);
  EXPECT_EQ(r->identityHints, (std::vector<ModelerIdentityHint>{{"d1", "part-definition", "Wheel", ""}}));
  std::string expected = original;
  expected.insert(expected.rfind('}'), "  part def Wheel;\n");
  EXPECT_EQ(built(*r), expected);
  EXPECT_EQ(sourceDigest(built(*r)), kWheelDigest);
  EXPECT_EQ(read(vehicle), original);

  // The derived id: the target's digest text followed by the draft's
  // canonical encoding.
  const std::string encoding = encodeModelerDraftDocument(request(wheel()).document);
  EXPECT_EQ(r->operationID, "modeler-" + sourceDigest(std::string(kDemoDigest) + encoding).substr(0, 16));
  EXPECT_EQ(resolve(wheel())->operationID, r->operationID);
}

TEST_F(Resolve, TheOperationIdIsTheRequestedOneTrimmedOrChangesWithOneByteOfTheFile) {
  EXPECT_EQ(resolve(wheel(), "  op-1\t")->operationID, "op-1");
  const std::string before = resolve(wheel())->operationID;
  tmp.write("demo/vehicle.sysml", original + " ");
  const std::string after = resolve(wheel())->operationID;
  EXPECT_EQ(before.size(), 24u);
  EXPECT_EQ(after.size(), 24u);
  EXPECT_NE(before, after);
}

TEST_F(Resolve, MembersOfExistingDeclarationsGoIntoTheirBodies) {
  struct Row {
    const char* name;
    std::string members;
    std::string expectedTail;  // the file from the changed declaration on
  };
  const std::vector<Row> rows = {
      {"a declaration without a body gets one",
       R"("elements":[)" + element("d2", "part-definition", "Piston", "Demo::Engine") + "]",
       "  part def Engine {\n    part def Piston;\n  }\n}\n"},
      {"two members of one body stand in reverse drawing order",
       R"("elements":[)" + element("a", "attribute-usage", "mass", "Demo::Vehicle") + "," +
           element("b", "attribute-usage", "power", "Demo::Vehicle") + "]",
       "  part def Vehicle {\n    part engine : Engine;\n    attribute power;\n    attribute mass;\n  }\n"
       "  part def Engine;\n}\n"},
      {"a drawn subject deeper down: its brace's blanks are taken and every line indented",
       R"("elements":[)" + element("w", "part-definition", "W") + "," +
           element("x", "attribute-usage", "x", "w") + "]",
       "  part def Vehicle {\n    part engine : Engine;\n    part def W {\n      attribute x;\n    }\n  }\n"
       "  part def Engine;\n}\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string subject = std::string(row.name).find("deeper") != std::string::npos ? "Demo::Vehicle" : "Demo";
    auto r = resolve(document(row.members, subject));
    ASSERT_TRUE(r) << r.error().message;
    const std::string out = built(*r);
    ASSERT_GE(out.size(), row.expectedTail.size());
    EXPECT_EQ(out.substr(out.size() - row.expectedTail.size()), row.expectedTail) << out;
  }
  auto piston = resolve(document(R"("elements":[)" + element("d2", "part-definition", "Piston", "Demo::Engine") + "]"));
  ASSERT_TRUE(piston);
  // The existing line that gains a body is previewed as the file will hold it.
  EXPECT_EQ(piston->preview,
            "// vehicle.sysml lines 5-7, in place of line 5: part def Engine;\n  part def Engine {\n    part def "
            "Piston;\n  }");
  EXPECT_EQ(sourceDigest(built(*piston)), kPistonDigest);
  EXPECT_EQ(piston->identityHints,
            (std::vector<ModelerIdentityHint>{{"d2", "part-definition", "Piston", "Demo::Engine"}}));
}

TEST_F(Resolve, RefusalsWriteNothing) {
  tmp.write("demo/other.kerml", "package K;\n");
  struct Row {
    const char* name;
    std::string documentJSON;
    int status;
    std::string code;
    std::string message;  // the whole message; "" to skip the comparison
  };
  const std::string prefix = "Unsupported, not a tool failure: ";
  auto withKey = [&](const std::string& key) {
    return R"({"scope":{"modelKey":")" + key + R"(","subjectFqn":"Demo"},"elements":[)" +
           element("d1", "part-definition", "Wheel") + "]}";
  };
  const std::vector<Row> rows = {
      {"two members rewriting one terminator",
       document(R"("elements":[)" + element("a", "part-definition", "Piston", "Demo::Engine") + "," +
                element("b", "part-definition", "Crank", "Demo::Engine") + "]"),
       400, "overlapping_operations",
       prefix + "Two of your changes rewrite the same text in vehicle.sysml — what you created inside Engine, and "
                "what you created inside Engine. Kavor will not guess which you meant. Nothing was written: press "
                "Ctrl+Z to take the last one back, then make them one at a time."},
      {"a subject the file does not declare",
       document(R"("elements":[)" + element("d1", "part-definition", "Wheel") + "]", "Demo::Nope"), 404,
       "source_not_found",
       prefix + "Kavor writes what you created into Nope, and vehicle.sysml does not declare it. This save rewrites "
                "vehicle.sysml because that is the file declaring what you drew on. Nothing was written."},
      {"a swim lane", document(R"("elements":[)" + element("s", "swim-lane", "Lane") + "]"), 400,
       "unsupported_command", publicText(modelerRefusedCapability("swim-lane"))},
      {"a view exposing from a drawn view",
       document(R"("elements":[)" + element("v1", "view", "v1") +
                R"(],"relations":[{"id":"r","capabilityId":"view-expose","semanticKind":"view-expose",)"
                R"("source":{"elementId":"v1"},"target":{"elementId":"Demo::Vehicle"}}])"),
       404, "declaration_not_addressable",
       prefix + "Kavor cannot add anything to v1: nothing in this model declares it in a form this version can write "
                "into. Nothing was written."},
      {"an operation of an unknown type on an existing declaration",
       document(R"("operations":[{"type":"explode","properties":{"name":"Motor"},)"
                R"("sourceTarget":{"file":")" + vehicle + R"(","fqn":"Demo::Engine","name":"Engine"}}])"),
       400, "unsupported_command",
       "persisted facts support rename, delete, relation retargeting and moving a declaration into another body, "
       "when the LSP exposes a declaration"},
      {"a scope and nothing else", document(""), 400, "no_model_change",
       "There are no model changes to save — everything staged here was undone or removed again. Your .sysml model "
       "is unchanged, and your rendering saves on its own."},
      {"a model key outside the project", withKey(outside.write("x.sysml", "package X;\n")), 403, "outside_project",
       ""},
      {"a KerML model key", withKey(root + "/other.kerml"), 400, "invalid_file", "only .sysml sources are editable"},
      {"a missing model key", withKey(root + "/missing.sysml"), 404, "source_not_found",
       "source file does not exist"},
      // A quoted name would carry these into the file.
      {"a drawn name holding NUL", document(R"("elements":[)" + element("d1", "part-definition", "a\\u0000b") + "]"),
       400, "invalid_name",
       "a name cannot hold control characters (such as a line break, a tab or NUL). Nothing was written: enter the "
       "name again without them."},
      {"a drawn name holding a line break",
       document(R"("elements":[)" + element("d1", "part-definition", "Wheel") + "," +
                element("d2", "part-definition", "two\\nlines") + "]"),
       400, "invalid_name", ""},
      {"a renamed declaration holding DEL",
       document(R"("operations":[{"type":"update","properties":{"name":"Mo\u007ftor"},)"
                R"("sourceTarget":{"file":")" + vehicle + R"(","fqn":"Demo::Engine","name":"Engine"}}])"),
       400, "invalid_name", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = resolve(row.documentJSON);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().httpStatus, row.status);
    EXPECT_EQ(r.error().status, row.code);
    if (!row.message.empty()) {
      EXPECT_EQ(r.error().message, row.message);
    }
    EXPECT_EQ(read(vehicle), original);
  }
}

TEST_F(Resolve, AFailedSerialisationGoesOnOnlyBesideAnOperationOnAnExistingDeclaration) {
  const std::string lane = R"("elements":[)" + element("s", "swim-lane", "Lane") + "]";
  const std::string rename = R"("operations":[{"type":"update","properties":{"name":"Motor"},"sourceTarget":{"file":")" +
                             vehicle + R"(","fqn":"Demo::Engine","name":"Engine"}}])";
  // The step of the operations as a test gives it: it renames Engine at its
  // declared name.
  ModelerSourceOperationStep renameEngine = [this](ModelerResolution& r) -> std::optional<SourceTransactionFailure> {
    EXPECT_EQ(r.sourceOperations.size(), 1u);
    EXPECT_EQ(r.draftText, "");
    auto loaded = r.load(vehicle);
    EXPECT_TRUE(loaded);
    auto found = findWritableSourceSymbolCandidate(*(*loaded)->analysis.Symbols, "Demo::Engine", "");
    EXPECT_TRUE(found);
    modelerSourceOperationEdit edit;
    edit.operation = *r.sourceOperations[0];
    edit.source = *r.sourceOperations[0]->sourceTarget;
    edit.file = vehicle;
    edit.range = found->symbol.SelectionRange;
    edit.name = found->symbol.SelectionRange;
    edit.text = "Motor";
    r.operationEdits.push_back(edit);
    return std::nullopt;
  };
  auto refused = resolve(document(lane), "", renameEngine);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, "unsupported_command");

  auto r = resolve(document(lane + "," + rename, "Demo::Nope"), "", renameEngine);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->preview,
            "rename Engine to Motor\n// vehicle.sysml line 5, in place of line 5: part def Engine;\n  part def Motor;");
  std::string expected = original;
  expected.replace(expected.find("part def Engine;"), 16, "part def Motor;");
  EXPECT_EQ(built(*r), expected);
  EXPECT_EQ(fileAnalyses(vehicle), 1) << "the step's load is answered from the resolution's cache";
}

TEST_F(Resolve, ExactlyOneRenameOrMoveGivesTheIdentityPlan) {
  const std::string op = R"("operations":[{"type":"update","properties":{"name":"Motor"},"sourceTarget":{"file":")" +
                         vehicle + R"(","fqn":"Demo::Engine","name":"Engine"}}])";
  for (int count : {0, 1, 2}) {
    SCOPED_TRACE(count);
    ModelerSourceOperationStep step = [&](ModelerResolution& r) -> std::optional<SourceTransactionFailure> {
      modelerSourceOperationEdit edit;
      edit.operation = *r.sourceOperations[0];
      edit.source = *r.sourceOperations[0]->sourceTarget;
      edit.file = vehicle;
      edit.text = "// renamed\n";
      r.operationEdits.push_back(edit);
      if (count > 0) r.identity = sourceIdentityPlan{root, "vehicle", {"Demo::Engine", "Demo::Motor", {}}, {}};
      r.renamesAndMoves = count;
      return std::nullopt;
    };
    auto r = resolve(document(op), "", step);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->identity.has_value(), count == 1);
    if (count == 1) {
      EXPECT_EQ(r->identity->relocation.To, "Demo::Motor");
    }
  }
}

// A model of two files: what is drawn in A reaches declarations in B.
struct ResolveAcrossFiles : Resolve {
  std::string a = tmp.join("m/a.sysml");
  std::string b = tmp.join("m/b.sysml");
  std::string bBytes = "package B {\n  private import A::*;\n  part def Car :> A::Base;\n  part def Yard {\n  }\n}\n";

  void SetUp() override {
    Resolve::SetUp();
    if (IsSkipped()) return;
    tmp.write("m/kavor.manifest.json",
              R"({"modelName":"M","version":"1.0.0","rootFile":"a.sysml","entryPackage":"A"})");
    tmp.write("m/a.sysml", "package A {\n  part def Base;\n  part def Hub {\n  }\n}\n");
    tmp.write("m/b.sysml", bBytes);
  }
  std::string inA(const std::string& members) const {
    return R"({"scope":{"modelKey":")" + a + R"(","subjectFqn":"A::Hub"},)" + members + "}";
  }
};

TEST_F(ResolveAcrossFiles, ARelationFromAnExistingDeclarationRewritesItsOwnFile) {
  const std::string members =
      R"("elements":[)" + element("d1", "part-definition", "Wheel") +
      R"(],"relations":[{"id":"c1","capabilityId":"composition","semanticKind":"composition",)"
      R"("source":{"elementId":"B::Yard"},"target":{"elementId":"A::Base"}},)"
      R"({"id":"c2","capabilityId":"composition","semanticKind":"composition",)"
      R"("source":{"elementId":"d1"},"target":{"elementId":"A::Base"}}])";
  auto r = resolve(inA(members));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->path, a);
  ASSERT_EQ(r->companions.size(), 1u);
  EXPECT_EQ(r->companions[0].path, b);
  EXPECT_EQ(r->companions[0].expectedSHA256, sourceDigest(bBytes));
  auto yard = r->companions[0].build(bBytes);
  ASSERT_TRUE(yard) << yard.error().message();
  EXPECT_NE(yard->find("  part def Yard {\n    part "), std::string::npos) << *yard;
  // The drawn source's composition is written with the drawn text, once.
  const std::string primary = built(*r);
  EXPECT_NE(primary.find("part def Wheel {"), std::string::npos) << primary;
  EXPECT_EQ(r->identityHints.size(), 3u);
  EXPECT_EQ(fileAnalyses(a), 1);
  EXPECT_EQ(fileAnalyses(b), 1);
}

TEST_F(ResolveAcrossFiles, ASupertypeTheHeadAlreadyNamesAddsNoEditButKeepsTheFile) {
  const std::string members = R"("elements":[)" + element("d1", "part-definition", "Wheel") +
                              R"(],"relations":[{"id":"s1","capabilityId":"subclassification",)"
                              R"("semanticKind":"subclassification","source":{"elementId":"B::Car"},)"
                              R"("target":{"elementId":"A::Base"}}])";
  auto r = resolve(inA(members));
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->companions.size(), 1u);
  EXPECT_EQ(r->companions[0].path, b);
  auto car = r->companions[0].build(bBytes);
  ASSERT_TRUE(car) << car.error().message();
  EXPECT_EQ(*car, bBytes);
}

TEST_F(ResolveAcrossFiles, AMissingSubjectIsRefusedBeforeAnyOtherFileIsRead) {
  const std::string members = R"("elements":[)" + element("d1", "part-definition", "Wheel") + "," +
                              element("d2", "part-definition", "Gate", "B::Yard") + "]";
  auto r = resolve(R"({"scope":{"modelKey":")" + a + R"(","subjectFqn":"A::Hub::Nope"},)" + members + "}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, "source_not_found");
  EXPECT_EQ(fileAnalyses(a), 1);
  EXPECT_EQ(fileAnalyses(b), 0);
}

// The per-file build on its own, over hand-made changes.
TEST(ModelerFileBuild, EqualEditsAreWrittenOnceAndCollidingOnesRefused) {
  const std::string text = "package P {\n  part def A;\n  part def B;\n}\n";
  auto at = [&](std::size_t offset) { return *offsetSourcePosition(text, offset); };
  auto op = [&](std::size_t start, std::size_t end, std::string replacement, std::string name) {
    modelerSourceOperationEdit e;
    e.operation.type = "delete";
    e.source.name = std::move(name);
    e.file = "/m/p.sysml";
    e.range = {at(start), at(end)};
    e.text = std::move(replacement);
    return e;
  };
  const std::size_t a = text.find("part def A;");
  struct Row {
    const char* name;
    std::vector<modelerSourceOperationEdit> edits;
    std::string expected;  // "" for a refusal
    std::string refusal;
  };
  const std::vector<Row> rows = {
      {"the same edit twice", {op(a, a + 11, "part def C;", "A"), op(a, a + 11, "part def C;", "A")},
       "package P {\n  part def C;\n  part def B;\n}\n", ""},
      {"two texts for one range", {op(a, a + 11, "part def C;", "A"), op(a, a + 11, "part def D;", "A2")}, "",
       "delete A, and delete A2."},
      {"overlapping ranges", {op(a, a + 11, "", "A"), op(a + 5, a + 20, "", "AB")}, "", "delete AB, and delete A."},
      {"insertions at one offset: the later stands first", {op(a, a, "X", "x"), op(a, a, "Y", "y")},
       "package P {\n  YXpart def A;\n  part def B;\n}\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ModelerPlannedChanges changes;
    changes.targetPath = "/m/p.sysml";
    changes.operationEdits = row.edits;
    auto out = modelerFileBuild(changes, "/m/p.sysml", text);
    if (row.expected.empty()) {
      ASSERT_FALSE(out);
      EXPECT_NE(platform::as<overlappingSourceEdits>(out.error()), nullptr);
      EXPECT_NE(out.error().message().find(row.refusal), std::string::npos) << out.error().message();
    } else {
      ASSERT_TRUE(out) << out.error().message();
      EXPECT_EQ(*out, row.expected);
    }
  }
}

}  // namespace
}  // namespace kavor::handlers
