// Every declaration a diagram shows can be changed: each node of the file
// graphs of a few models resolves, by its qualified name written plain or
// quoted, to the declaration the modeller's commands rewrite; and a move
// into a package written in another file is planned.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "server/handlers/file_graph.h"
#include "server/handlers/modeler_command_fixture.h"
#include "server/handlers/modeler_commands_resolve.h"
#include "server/handlers/source_location.h"

namespace kavor::handlers {
namespace {

// Constructs whose declarations were once out of the commands' reach: a
// part named like a `ref` of a definition in another file, requirements
// named by the ends of a derivation, states inside the parallel state an
// `exhibit state` declares, and a package written in another file.
constexpr const char* kCases = R"(package Cases {
    metadata def derivation;
    metadata def original;
    metadata def derive;
    part def Engine;
    part engine : Engine;
    requirement def R;
    requirement req : R;
    requirement derived : R;
    #derivation connection {
        end #original ::> req;
        end #derive ::> derived;
    }
    part def Ctl {
        exhibit state modes parallel {
            state left {
                state l1;
                state l2;
            }
            state right {
                state r1;
            }
        }
    }
}
)";
// A part and a nested part named like a `ref` of a definition and a part
// of another, and parameters named like a `ref`.
constexpr const char* kNames = R"(package Names {
    part def Engine { attribute power; }
    part def Car { ref engine : Engine; }
    part def Truck { part engine : Engine; }
    part vehicle : Car {
        part engine : Engine;
    }
    part engine : Engine;
    item def Fuel;
    action def Drive { in fuel : Fuel; }
    part def Station { ref fuel : Fuel; }
}
)";
constexpr const char* kOther = R"(package Garage {
    part def Car { ref engine : Cases::Engine; }
    package Spares {
        part def Rack;
    }
}
)";

std::string quoted(const std::string& plain) {
  std::string out;
  for (const std::string& segment : splitFQN(plain)) {
    std::string q = "'";
    for (char c : segment) {
      if (c == '\'' || c == '\\') q += '\\';
      q += c;
    }
    out += (out.empty() ? "" : "::") + q + "'";
  }
  return out;
}

struct Addressable : modeler_test::ModelerCommandFixture {
  // A model folder under the test's folder holding `files` (name, text),
  // the first its root file.
  std::string model(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string folder = tmp.join(name);
    std::filesystem::create_directories(folder);
    tmp.write(name + "/kavor.manifest.json",
              R"({"modelName":"M","version":"1","rootFile":")" + files.front().first + R"("})");
    for (const auto& [file, text] : files) tmp.write(name + "/" + file, text);
    return folder;
  }

  // The qualified names of the nodes of every file graph of the folder
  // that name no declaration, each with the file it was drawn from.
  std::vector<std::string> unaddressable(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".sysml") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    // The names the files declare at their top level: a node under any
    // other (a library type, a placeholder for a name declared nowhere) is
    // no declaration of this model.
    std::set<std::string> roots;
    std::vector<sourceSymbolCandidate> declared;
    for (const std::string& file : files) {
      auto analysis = analyzer->AnalyzeFile(platform::background(), file);
      EXPECT_TRUE(analysis) << file;
      if (!analysis || !analysis->Symbols) continue;
      for (const lsp::DocumentSymbol& s : *analysis->Symbols) roots.insert(s.Name);
      for (sourceSymbolCandidate& c : sourceSymbolCandidates(*analysis->Symbols, *platform::readFile(file))) {
        if (!c.referring) declared.push_back(std::move(c));
      }
    }
    // A row stands for the features of its name anywhere under its owner,
    // and so for one declaration only when there is exactly one.
    auto merged = [&declared](const std::vector<std::string>& row) {
      const std::vector<std::string> owner(row.begin(), row.end() - 1);
      return std::count_if(declared.begin(), declared.end(), [&](const sourceSymbolCandidate& c) {
               return c.path.size() > owner.size() && c.path.back() == row.back() &&
                      std::equal(owner.begin(), owner.end(), c.path.begin());
             }) > 1;
    };
    std::vector<std::string> out;
    const platform::Context ctx = platform::background();
    ModelerDraftDocument document;
    for (const std::string& file : files) {
      auto graph = buildFileGraph(platform::background(), *analyzer, {file, "", tmp.path()});
      EXPECT_TRUE(graph) << file;
      if (!graph) continue;
      document.scope.modelKey = file;
      ModelerResolution r(ctx, *analyzer, project.get(), document);
      r.modelKeyPath = file;
      // Every node, and every part and attribute row the graph gives a
      // qualified name of its own.
      std::vector<std::string> shown;
      for (const graph::Node& node : (*graph)->Nodes) {
        // Initial, final and choice nodes are drawn, not declared.
        if (node.Kind != graph::nodekind::PseudoState) shown.push_back(node.FQN.empty() ? node.ID : node.FQN);
        for (const auto* rows : {&node.Parts, &node.Attributes}) {
          for (const graph::Attribute& row : rows->value_or(std::vector<graph::Attribute>{})) {
            if (!row.FQN.empty() && !merged(splitFQN(row.FQN))) shown.push_back(row.FQN);
          }
        }
      }
      for (const std::string& fqn : shown) {
        const std::vector<std::string> segments = splitFQN(fqn);
        if (segments.empty() || !roots.contains(segments.front())) continue;
        for (const std::string& written : {fqn, quoted(fqn)}) {
          ModelerDraftSourceTarget target;
          target.file = file;
          target.fqn = written;
          target.name = segments.back();
          auto found = r.declaration(target);
          if (!found || !*found) {
            out.push_back(std::filesystem::path(file).filename().string() + " " + written);
          } else if ((*found)->candidate.path.back() != segments.back()) {
            out.push_back(std::filesystem::path(file).filename().string() + " " + written + " found as " +
                          joinPath((*found)->candidate.path));
          }
        }
      }
    }
    return out;
  }

  static std::string joinPath(const std::vector<std::string>& path) {
    std::string out;
    for (const std::string& p : path) out += (out.empty() ? "" : "::") + p;
    return out;
  }
};

TEST_F(Addressable, EveryNodeOfTheGraphNamesItsDeclarationQuotedOrNot) {
  struct Row {
    std::string name;
    std::string folder;
  };
  std::vector<Row> rows = {
      {"the constructs that were out of reach", model("cases", {{"Cases.sysml", kCases}, {"Garage.sysml", kOther}, {"Names.sysml", kNames}})},
  };
  const std::string demo = tmp.join("gh");
  std::filesystem::copy(test::sourceDir() + "/Demo", demo, std::filesystem::copy_options::recursive);
  rows.push_back({"the demo model", demo});
  // A few real models, each file a model of its own.
  const std::string corpus = test::corpusDir();
  if (test::missingFolderMessage(corpus).empty()) {
    for (const char* file : {"sysml-v2-release/sysml/src/validation/02-Parts Interconnection/2a-Parts Interconnection.sysml",
                             "sysml-v2-release/sysml/src/validation/04-Functional Allocation/4a-Functional Allocation.sysml",
                             "sysml-v2-release/sysml/src/validation/08-Requirements/8a-Requirements.sysml"}) {
      const std::string path = corpus + "/" + file;
      if (!std::filesystem::exists(path)) continue;
      const std::string base = std::filesystem::path(path).filename().string();
      rows.push_back({base, model("corpus" + std::to_string(rows.size()), {{base, *platform::readFile(path)}})});
    }
  } else {
    std::cout << "corpus folder " << corpus << " is absent; only the fixtures are walked\n";
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(unaddressable(row.folder), std::vector<std::string>{});
  }
}

TEST_F(Addressable, AMoveIntoAPackageOfAnotherFileIsPlanned) {
  const std::string folder = model("cases", {{"Cases.sysml", kCases}, {"Garage.sysml", kOther}});
  const std::string cases = folder + "/Cases.sysml";
  const std::string documentJSON =
      R"({"scope":{"modelKey":")" + cases +
      R"(","subjectFqn":"Cases","standardView":"general"},"operations":[{"type":"reparent","ownerId":"Garage::Spares",)"
      R"("sourceTarget":{"file":")" + cases + R"(","fqn":"Cases::Ctl","name":"Ctl"}}]})";
  auto r = resolveModelerCommand(platform::background(), *analyzer, project.get(), request(documentJSON));
  ASSERT_TRUE(r) << r.error().httpStatus << " " << r.error().message;
}

}  // namespace
}  // namespace kavor::handlers
