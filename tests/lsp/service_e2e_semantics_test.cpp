// End to end through the engine's service, the cases that need the server's
// name resolution: a model of three files that import each other, started
// the way the engine starts it (the bundle found beside the start folder),
// analysed, checked as candidates and renamed across files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "client_test_peer.h"
#include "lsp/service.h"
#include "lsp/uri.h"
#include "process_support.h"
#include "session_fixture.h"
#include "support/annotated.h"
#include "support/environment.h"
#include "support/files.h"

#ifdef KAVOR_SYSML_LS_SERVER

namespace kavor::lsp::test {
namespace {

using platform::Result;

#define REQUIRE_NODE() \
  if (!haveNode()) GTEST_SKIP() << "node is not installed; end-to-end tests skipped"

using kavor::test::EnvVar;

// The standard library of the corpus, when it is there: resolution then
// passes through the implicit library supertypes as it does for users.
std::optional<std::string> corpusLibrary() {
  std::filesystem::path lib = std::filesystem::path(kavor::test::corpusDir()) / "sysml-v2-release" / "sysml.library";
  std::error_code ec;
  if (std::filesystem::is_directory(lib, ec)) return lib.string();
  return std::nullopt;
}

bool hasCode(const List<Diagnostic>& list, const std::string& code, int severity) {
  if (!list) return false;
  return std::any_of(list->begin(), list->end(), [&](const Diagnostic& d) {
    return d.Code.is_string() && d.Code.get<std::string>() == code && d.Severity == severity;
  });
}

int errorsIn(const List<Diagnostic>& list) {
  if (!list) return 0;
  return static_cast<int>(std::count_if(list->begin(), list->end(), [](const Diagnostic& d) { return d.Severity == 1; }));
}

const ModelElement* findElement(const List<ModelElement>& list, const std::string& name) {
  if (!list) return nullptr;
  for (const ModelElement& e : *list) {
    if (e.Name == name) return &e;
    if (const ModelElement* inner = findElement(e.Children, name)) return inner;
  }
  return nullptr;
}

std::string refsOf(const ModelElement& e) {
  if (!e.Attributes.is_object() || !e.Attributes.contains("refs") || !e.Attributes["refs"].is_string()) return "";
  return e.Attributes["refs"].get<std::string>();
}

// Vehicles stands alone; Components uses it; Fleet uses both.
const std::string kVehicles =
    "package Vehicles {\n"
    "  part def <V> Vehicle {\n"
    "    part engine : Engine;\n"
    "    part wheels : Wheel[4];\n"
    "  }\n"
    "  part def Engine;\n"
    "  part def Wheel;\n"
    "}\n";

const std::string kComponents =
    "package Components {\n"
    "  private import Vehicles::*;\n"
    "  part def ^Gearbox;\n"
    "  part spare : Wheel;\n"
    "}\n";

const std::string kComponentsWithoutGearbox =
    "package Components {\n"
    "  private import Vehicles::*;\n"
    "  part spare : Wheel;\n"
    "}\n";

const std::string kFleet =
    "package Fleet {\n"
    "  private import Vehicles::*;\n"
    "  private import Components::*;\n"
    "  part car : Vehicle;\n"
    "  part box : Gearbox;\n"
    "}\n";

TEST(ServiceEndToEndSemantics, ThreeFilesThatImportEachOther) {
  REQUIRE_NODE();
  // The start folder's parent holds the bundle, as beside an installed engine.
  kavor::test::TempDir tmp;
  const std::string script = KAVOR_SYSML_LS_SERVER;
  const std::string suffix = "/sysml-v2-lsp/dist/server/server.js";
  ASSERT_GT(script.size(), suffix.size());
  ASSERT_EQ(script.substr(script.size() - suffix.size()), suffix);
  const std::string bundle = script.substr(0, script.size() - std::string("/dist/server/server.js").size());
  std::error_code ec;
  std::filesystem::create_directory_symlink(bundle, tmp.path() + "/sysml-v2-lsp", ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string start = tmp.mkdir("model");

  auto components = kavor::test::Annotated::parse(kComponents);
  const std::string vehiclesPath = tmp.write("model/vehicles.sysml", kVehicles);
  const std::string componentsPath = tmp.write("model/components.sysml", components.text());
  const std::string fleetPath = tmp.write("model/fleet.sysml", kFleet);
  const std::vector<std::string> all = {vehiclesPath, componentsPath, fleetPath};
  const std::set<std::string> workspacePackages = {"Vehicles", "Components", "Fleet"};

  EnvVar library("SYSML_LS_LIBRARY", corpusLibrary());
  ServiceOptions o;
  o.client.timings.quietPeriod = std::chrono::milliseconds(100);
  o.client.timings.quietBudget = std::chrono::milliseconds(500);
  o.client.timings.grace = std::chrono::milliseconds(300);
  Result<std::unique_ptr<Service>> started = StartService(guardCtx(), start, LaunchEnv{}, o);
  ASSERT_TRUE(started) << started.error().message();
  Service& svc = **started;
  EXPECT_EQ(svc.Status(), "running");
  EXPECT_EQ(std::filesystem::weakly_canonical(svc.launch().script), std::filesystem::weakly_canonical(script));

  svc.Warm(guardCtx(), all);
  EXPECT_EQ(svc.Status(), "running");

  {
    SCOPED_TRACE("AnalyzeFile of the file with the short-named definition");
    Result<AnalysisResult> a = svc.AnalyzeFile(guardCtx(), vehiclesPath);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_FALSE(a->Diagnostics && !a->Diagnostics->empty())
        << "first: " << (a->Diagnostics && !a->Diagnostics->empty() ? (*a->Diagnostics)[0].Message : "");
    ASSERT_TRUE(a->Model);
    const ModelElement* vehicle = findElement(a->Model->Elements, "Vehicle");
    ASSERT_NE(vehicle, nullptr);
    EXPECT_EQ(vehicle->Type, "part def");
    EXPECT_EQ(vehicle->ShortName, "V");
    for (const char* member : {"engine", "wheels"}) {
      SCOPED_TRACE(member);
      const ModelElement* m = findElement(vehicle->Children, member);
      ASSERT_NE(m, nullptr);
      const std::string refs = refsOf(*m);
      EXPECT_FALSE(refs.empty());
      size_t from = 0;
      while (from < refs.size()) {
        size_t comma = refs.find(", ", from);
        std::string ref = refs.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        EXPECT_TRUE(workspacePackages.count(ref.substr(0, ref.find("::")))) << "refs names " << ref;
        if (comma == std::string::npos) break;
        from = comma + 2;
      }
    }
    EXPECT_EQ(refsOf(*findElement(vehicle->Children, "engine")), "Vehicles::Engine");
  }

  {
    SCOPED_TRACE("AnalyzeModel resolves the typing across files");
    Result<std::vector<FileModel>> models = svc.AnalyzeModel(guardCtx(), all);
    ASSERT_TRUE(models) << models.error().message();
    ASSERT_EQ(models->size(), 3u);
    EXPECT_EQ((*models)[0].Path, vehiclesPath);
    EXPECT_EQ((*models)[1].Path, componentsPath);
    EXPECT_EQ((*models)[2].Path, fleetPath);
    const ModelResult& fleet = *(*models)[2].Model;
    ASSERT_TRUE(fleet.Relationships);
    bool typed = std::any_of(fleet.Relationships->begin(), fleet.Relationships->end(), [](const ModelRelationship& r) {
      return r.Type == "typing" && r.Source == "Fleet::car" && r.Target == "Vehicles::Vehicle";
    });
    EXPECT_TRUE(typed) << "no typing Fleet::car -> Vehicles::Vehicle among " << fleet.Relationships->size();
  }

  {
    SCOPED_TRACE("a candidate that deletes a definition another file uses");
    Result<std::vector<FileDiagnostics>> broken =
        svc.DiagnoseCandidate(guardCtx(), all, {{componentsPath, kComponentsWithoutGearbox}}, true);
    ASSERT_TRUE(broken) << broken.error().message();
    ASSERT_EQ(broken->size(), 3u);
    EXPECT_EQ((*broken)[2].Path, fleetPath);
    EXPECT_TRUE(hasCode((*broken)[2].Diagnostics, "semantic.unresolved", 2));
    for (const FileDiagnostics& f : *broken) EXPECT_EQ(errorsIn(f.Diagnostics), 0) << f.Path;
    EXPECT_EQ(tmp.read("model/components.sysml"), components.text()) << "the file on disk is untouched";
  }

  {
    SCOPED_TRACE("a candidate that restores it");
    Result<std::vector<FileDiagnostics>> restored =
        svc.DiagnoseCandidate(guardCtx(), all, {{componentsPath, components.text()}}, true);
    ASSERT_TRUE(restored) << restored.error().message();
    ASSERT_EQ(restored->size(), 3u);
    for (const FileDiagnostics& f : *restored) {
      EXPECT_FALSE(f.Diagnostics && !f.Diagnostics->empty())
          << f.Path << ": " << (f.Diagnostics && !f.Diagnostics->empty() ? (*f.Diagnostics)[0].Message : "");
    }
  }

  {
    SCOPED_TRACE("RenameEdits at a declaration another file references");
    const Position asked{components.pointPosition().line, components.pointPosition().character};
    Result<RenameEdits> edits = svc.RenameEdits(guardCtx(), componentsPath, asked, "Gears");
    ASSERT_TRUE(edits) << edits.error().message();
    Result<std::string> componentsURI = fileURI(componentsPath);
    Result<std::string> fleetURI = fileURI(fleetPath);
    ASSERT_TRUE(componentsURI && fleetURI);
    ASSERT_TRUE(edits->count(*componentsURI)) << "no edits for the declaring file";
    const std::vector<TextEdit>& own = edits->at(*componentsURI);
    bool atAsked = std::any_of(own.begin(), own.end(), [&](const TextEdit& e) {
      return e.Range.Start == asked && e.NewText == "Gears";
    });
    EXPECT_TRUE(atAsked);
    ASSERT_TRUE(edits->count(*fleetURI)) << "no edits for the referring file";
    ASSERT_EQ(edits->at(*fleetURI).size(), 1u);
    EXPECT_EQ(edits->at(*fleetURI)[0].Range.Start.Line, 4);
    EXPECT_EQ(edits->at(*fleetURI)[0].NewText, "Gears");
  }

  const int group = ClientTestPeer::serverProcessGroup(*svc.client());
  ASSERT_TRUE(svc.Close(guardCtx()));
  EXPECT_EQ(svc.Status(), "stopped");
  EXPECT_TRUE(groupEmptiesWithin(group)) << "the server's process group is gone after Close";
}

}  // namespace
}  // namespace kavor::lsp::test

#endif
