#include "server/handlers/element_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "identity/identity.h"
#include "platform/file.h"
#include "server/handlers/model_layout.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

graph::Node node(std::string id, std::string fqn) {
  graph::Node n;
  n.ID = std::move(id);
  n.FQN = std::move(fqn);
  return n;
}

GraphPtr graphOf(std::vector<graph::Node> nodes) {
  auto g = std::make_shared<graph::Graph>();
  for (graph::Node& n : nodes) g->Nodes.push_back(std::move(n));
  return g;
}

std::string ledgerOf(const std::vector<std::string>& names) {
  identity::Ledger ledger;
  ledger.Materialize(names);
  return *identity::Marshal(&ledger);
}

TEST(AttachElementIdentity, DerivedIdentifiersWithoutALedger) {
  test::TempDir tmp;
  GraphPtr in = graphOf({node("Demo::Vehicle", "Demo::Vehicle"), node("Demo::Engine", "Demo::Engine"),
                         node("twin", "Demo::Vehicle"), node("n-7", "  ")});
  const graph::Graph before = *in;
  GraphPtr out = attachElementIdentity(tmp.path(), in);
  ASSERT_NE(out, in);
  EXPECT_EQ(out->Nodes[0].ElementID, "e-7c3a524a9f8d419337455a85");
  EXPECT_EQ(out->Nodes[1].ElementID, "e-3df0734ef05a100731e9cccd");
  // One name, one identifier; a node without a name is known by its id.
  EXPECT_EQ(out->Nodes[2].ElementID, out->Nodes[0].ElementID);
  EXPECT_EQ(out->Nodes[3].ElementID, identity::DeriveID("n-7", {}));
  EXPECT_FALSE(out->Nodes[0].AliasIDs);
  EXPECT_FALSE(out->Warnings);
  EXPECT_EQ(*in, before);
  EXPECT_EQ(attachElementIdentity("", in), in);
  EXPECT_EQ(attachElementIdentity(tmp.path(), nullptr), nullptr);
}

TEST(AttachElementIdentity, RecordedIdentitiesAndAliases) {
  test::TempDir tmp;
  identity::Ledger ledger;
  ledger.Materialize({"Demo::Vehicle"});
  ledger.Relocate("Demo::Vehicle", "Demo::Car");
  tmp.write("kavor.identity.json", *identity::Marshal(&ledger));
  GraphPtr out = attachElementIdentity(tmp.path(), graphOf({node("Demo::Car", "Demo::Car")}));
  EXPECT_EQ(out->Nodes[0].ElementID, "e-7c3a524a9f8d419337455a85");
  EXPECT_EQ(out->Nodes[0].AliasIDs, (std::vector<std::string>{"kavor:fqn:Demo::Car", "kavor:fqn:Demo::Vehicle"}));
  EXPECT_FALSE(out->Warnings);
}

TEST(AttachElementIdentity, WarnsOfIdentitiesThatMatchNothing) {
  test::TempDir tmp;
  std::vector<std::string> gone;
  for (int i = 0; i < 10; ++i) gone.push_back("Old::e" + std::to_string(i));
  std::vector<std::string> recorded = gone;
  recorded.push_back("Kept");
  recorded.push_back("Kept::inner");  // its owner is shown: not unresolved
  tmp.write("kavor.identity.json", ledgerOf(recorded));
  GraphPtr in = graphOf({node("Kept", "Kept")});
  in = std::make_shared<graph::Graph>(*in);
  std::const_pointer_cast<graph::Graph>(in)->Warnings.emplace().push_back({"x.code", "x", "", "", 0, "first", {}});
  GraphPtr out = attachElementIdentity(tmp.path(), in);
  ASSERT_TRUE(out->Warnings);
  ASSERT_EQ(out->Warnings->size(), 2u);
  EXPECT_EQ((*out->Warnings)[0].Code, "x.code");
  const graph::GraphWarning& w = (*out->Warnings)[1];
  EXPECT_EQ(w.Code, "identity.unresolved_element");
  EXPECT_EQ(w.Construct, "identity");
  EXPECT_EQ(w.File, tmp.join("kavor.identity.json"));
  EXPECT_EQ(w.Message,
            "Kavor has recorded identities for 10 element(s) that are no longer in this model: Old::e0, Old::e1, "
            "Old::e2, Old::e3, Old::e4, Old::e5, Old::e6, Old::e7, and 2 more. They were probably renamed, moved or "
            "removed outside Kavor. Anything saved against them — positions, sizes, colours — stays with the old "
            "name until they are matched up again; Kavor will not guess which of the current elements they became.");
  EXPECT_EQ(w.Details.at("unresolved"),
            "Old::e0 Old::e1 Old::e2 Old::e3 Old::e4 Old::e5 Old::e6 Old::e7 Old::e8 Old::e9");
  EXPECT_EQ(in->Warnings->size(), 1u);
}

TEST(AttachElementIdentity, AnUnreadableLedgerLeavesTheNodesAsTheyAre) {
  test::TempDir tmp;
  tmp.write("kavor.identity.json", "{ not json");
  GraphPtr out = attachElementIdentity(tmp.path(), graphOf({node("A", "A")}));
  EXPECT_EQ(out->Nodes[0].ElementID, "");
  ASSERT_TRUE(out->Warnings);
  ASSERT_EQ(out->Warnings->size(), 1u);
  const graph::GraphWarning& w = out->Warnings->front();
  EXPECT_EQ(w.Code, "identity.unresolved_element");
  EXPECT_EQ(w.Message,
            "This model's element identity file could not be read, so elements are shown with temporary identities. "
            "Saved positions and colours may not follow a renamed element until it is fixed.");
  EXPECT_FALSE(w.Details.at("error").empty());
  EXPECT_EQ(w.Details.at("error").find(tmp.path()), std::string::npos);
}

lsp::DocumentSymbol symbol(std::string name, std::vector<lsp::DocumentSymbol> children = {}) {
  lsp::DocumentSymbol s;
  s.Name = std::move(name);
  if (!children.empty()) s.Children = std::move(children);
  return s;
}

TEST(OwnedQualifiedNames, TheDeclarationThenEveryNamedSymbolInside) {
  auto car = symbol("Car", {symbol("wheel", {symbol("hub")}), symbol(" ", {symbol("hidden")}), symbol(" door ")});
  EXPECT_EQ(ownedQualifiedNames(car, {"Pkg", "Car"}),
            (std::vector<std::string>{"Pkg::Car", "Pkg::Car::wheel", "Pkg::Car::wheel::hub", "Pkg::Car::door"}));
}

struct IdentityPlanning : ::testing::Test {
  test::TempDir tmp;
  Project project{tmp.path()};
  std::string file;
  IdentityPlanning() {
    tmp.write("kavor.manifest.json", R"({"modelName":"M","version":"1","rootFile":"a.sysml"})");
    file = tmp.write("a.sysml", "package Pkg { part def Car { part wheel; } }\n");
  }
  sourceSymbolCandidate car() {
    return sourceSymbolCandidate{symbol("Car", {symbol("wheel")}), {"Pkg", "Car"}, false};
  }
};

TEST_F(IdentityPlanning, RenamePlans) {
  auto plan = renameIdentityHalf(&project, file, "Vehicle", car());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->modelRoot, tmp.path());
  EXPECT_EQ(plan->layoutKey, canonicalLayoutPath(file));
  EXPECT_EQ(plan->relocation.From, "Pkg::Car");
  EXPECT_EQ(plan->relocation.To, "Pkg::Vehicle");
  EXPECT_EQ(plan->relocation.Elements, (std::vector<std::string>{"Pkg::Car", "Pkg::Car::wheel"}));
  EXPECT_FALSE(renameIdentityHalf(&project, file, "Car", car()));
  EXPECT_FALSE(renameIdentityHalf(&project, file, "", car()));
  EXPECT_FALSE(renameIdentityHalf(nullptr, file, "Vehicle", car()));
  test::TempDir elsewhere;
  Project bare{elsewhere.path()};
  EXPECT_FALSE(renameIdentityHalf(&bare, elsewhere.write("x.sysml", "package Pkg;"), "Vehicle", car()));

  auto moved = reparentIdentityHalf(&project, file, {"Other"}, car());
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->relocation.To, "Other::Car");
  auto back = reversed(moved);
  EXPECT_EQ(back->relocation.From, "Other::Car");
  EXPECT_EQ(back->relocation.To, "Pkg::Car");
  EXPECT_TRUE(back->relocation.Elements.empty());
  EXPECT_FALSE(reversed(std::nullopt));
}

TEST_F(IdentityPlanning, ANewLedgerAndTheSidecarsThatNameTheMovedElements) {
  tmp.write("Rendering/default.dazuzavuvarovi",
            "version: 2\nnodes:\n  Pkg::Car::wheel: {x: 1, y: 2}\n  Pkg::Car::spare: {x: 3, y: 4}\n");
  tmp.write("Rendering/untouched.dazuzavuvarovi", "version: 2\nnodes:\n  Other: {x: 1, y: 2}\n");
  auto outcome = planIdentityFiles(renameIdentityHalf(&project, file, "Vehicle", car()));
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_EQ(outcome->files.size(), 2u);
  const sourceCompanionFile& ledger = outcome->files[0];
  EXPECT_EQ(ledger.path, tmp.join("kavor.identity.json"));
  EXPECT_EQ(ledger.expectedSHA256, "");
  EXPECT_EQ(ledger.original, "");
  // The owned member moves through its ledger entry; a key that is neither
  // a symbol nor a ledger entry keeps its text.
  const sourceCompanionFile& sidecar = outcome->files[1];
  EXPECT_EQ(sidecar.path, tmp.join("Rendering/default.dazuzavuvarovi"));
  EXPECT_EQ(sidecar.candidate, "version: 2\nnodes:\n  Pkg::Vehicle::wheel: {x: 1, y: 2}\n  Pkg::Car::spare: {x: 3, y: 4}\n");
  EXPECT_EQ(sidecar.expectedSHA256, sourceDigest(sidecar.original));
  EXPECT_TRUE(outcome->renderingsRewritten);
  EXPECT_EQ(outcome->identityMap(), (std::map<std::string, std::string>{{"Pkg::Car", "Pkg::Vehicle"},
                                                                         {"Pkg::Car::wheel", "Pkg::Vehicle::wheel"}}));
}

TEST_F(IdentityPlanning, ARenameNoSidecarNamesWritesTheLedgerAlone) {
  tmp.write("kavor.identity.json", ledgerOf({"Pkg::Car"}));
  auto outcome = planIdentityFiles(renameIdentityHalf(&project, file, "Vehicle", car()));
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->files.size(), 1u);
  EXPECT_EQ(outcome->files[0].expectedSHA256, sourceDigest(ledgerOf({"Pkg::Car"})));
  EXPECT_FALSE(outcome->renderingsRewritten);

  // The ledger that already holds what the plan writes is no file of it.
  identityPlanOutcome none = *planIdentityFiles(std::nullopt);
  EXPECT_TRUE(none.files.empty());
  tmp.write("kavor.identity.json", outcome->files[0].candidate);
  auto again = planIdentityFiles(reversed(reversed(renameIdentityHalf(&project, file, "Vehicle", car()))));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->files.empty());
}

TEST_F(IdentityPlanning, ADissolveLiftsEveryMemberIntoTheOwner) {
  tmp.write("Rendering/default.dazuzavuvarovi",
            "version: 2\nnodes:\n  Pkg::Car::wheel: {x: 1, y: 2}\n  Pkg::Car::door: {x: 3, y: 4}\n");
  const sourceSymbolCandidate car{symbol("Car", {symbol("wheel", {symbol("hub")}), symbol(" "), symbol("door")}),
                                  {"Pkg", "Car"}, false};
  auto plan = dissolveIdentityHalf(&project, file, car);
  ASSERT_TRUE(plan);
  auto outcome = planIdentityFiles(plan);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->identityMap(), (std::map<std::string, std::string>{{"Pkg::Car::door", "Pkg::door"},
                                                                         {"Pkg::Car::wheel", "Pkg::wheel"},
                                                                         {"Pkg::Car::wheel::hub", "Pkg::wheel::hub"}}));
  ASSERT_EQ(outcome->files.size(), 2u);
  EXPECT_EQ(outcome->files[1].candidate, "version: 2\nnodes:\n  Pkg::wheel: {x: 1, y: 2}\n  Pkg::door: {x: 3, y: 4}\n");

  // Undo puts every member back, under the same identifiers.
  for (const sourceCompanionFile& f : outcome->files) tmp.write(f.path.substr(tmp.path().size() + 1), f.candidate);
  auto back = planIdentityFiles(reversed(plan));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->identityMap(), (std::map<std::string, std::string>{{"Pkg::door", "Pkg::Car::door"},
                                                                      {"Pkg::wheel", "Pkg::Car::wheel"},
                                                                      {"Pkg::wheel::hub", "Pkg::Car::wheel::hub"}}));
  for (std::size_t i = 0; i < back->relocations.size(); ++i) {
    EXPECT_EQ(back->relocations[i].ID, outcome->relocations[i].ID);
  }

  // A declaration with no named member lifts nothing out.
  EXPECT_FALSE(dissolveIdentityHalf(&project, file, {symbol("Car", {symbol(" ")}), {"Pkg", "Car"}, false}));
  EXPECT_FALSE(dissolveIdentityHalf(&project, file, {symbol("Car"), {"Pkg", "Car"}, false}));
}

TEST_F(IdentityPlanning, ALedgerThatCannotBeReadRefusesThePlan) {
  tmp.write("kavor.identity.json", "[1, 2");
  EXPECT_FALSE(planIdentityFiles(renameIdentityHalf(&project, file, "Vehicle", car())));
}

TEST(ElementIdentityLedger, TheFleetRenameWritesTheLedgerAsDocumented) {
  test::TempDir tmp;
  std::filesystem::copy(test::fixturePath("declarations/fleet"), tmp.path(),
                        std::filesystem::copy_options::recursive);
  Project project{tmp.path()};
  sourceSymbolCandidate vehicle{symbol("Vehicle", {symbol("engine")}), {"Demo", "Vehicle"}, false};
  auto outcome = planIdentityFiles(renameIdentityHalf(&project, tmp.join("vehicle.sysml"), "Car", vehicle));
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->files.size(), 2u);
  EXPECT_EQ(outcome->files[0].candidate, R"({
  "version": 1,
  "elements": [
    {
      "id": "e-7c3a524a9f8d419337455a85",
      "fqn": "Demo::Car",
      "aliasIds": [
        "kavor:fqn:Demo::Car",
        "kavor:fqn:Demo::Vehicle"
      ]
    },
    {
      "id": "e-a990fcee477b58607fc830dd",
      "fqn": "Demo::Car::engine",
      "aliasIds": [
        "kavor:fqn:Demo::Car::engine",
        "kavor:fqn:Demo::Vehicle::engine"
      ]
    }
  ]
}
)");
  EXPECT_TRUE(outcome->renderingsRewritten);
}

}  // namespace
}  // namespace kavor::handlers
