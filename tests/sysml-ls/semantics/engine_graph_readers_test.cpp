// The resolved model answer read by the engine's own graph readers: every
// model-wide relationship has an edge kind and both its ends among the
// engine's nodes, connection chain ends split into the usage and the port,
// and the views come out with their exposes, filters and rendering. The
// engine's headers are reached by path: the server has folders of the same
// names.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// The engine's protocol records first: the readers' headers name them.
#include "../../../src/lsp/protocol.h"
#include "../../../src/graph/internals.h"
#include "../../../src/graph/model_nodes.h"
#include "../../../src/graph/model_relationships.h"
#include "../../../src/graph/viewpoint.h"
#include "../../../src/platform/json.h"
#include "analysis/parsed.h"
#include "analysis/workspace.h"
#include "semantics/library_support.h"
#include "support/corpus.h"
#include "text/uri.h"

namespace sysmlls::testing {
namespace {

using analysis::Json;

struct Doc {
  std::string uri;
  std::string text;
};

// The model answer of the first document over the workspace of all of them,
// decoded as the engine decodes it.
kavor::lsp::ModelResult engineModel(const std::vector<Doc>& docs) {
  std::vector<analysis::Workspace::Doc> parsed;
  for (const Doc& d : docs) parsed.push_back({analysis::parseDocument(d.uri, analysis::languageForUri(d.uri), d.text), true});
  analysis::Workspace ws(parsed, nullptr);
  const std::string body = ws.modelAnswer(*parsed.front().parsed).dump(-1, ' ', false, Json::error_handler_t::replace);
  auto model = kavor::platform::decodeJSON<kavor::lsp::ModelResult>(body);
  EXPECT_TRUE(model.has_value()) << (model ? "" : model.error().message());
  return model ? *model : kavor::lsp::ModelResult{};
}

const char* kVehicles = R"(package Demo {
  private import Parts::*;
  part def Vehicle {
    part engine : Engine;
    part wheel : Wheel;
    connect engine.'drive shaft' to wheel.hub;
  }
  part def SportsCar :> Vehicle;
  part car : SportsCar;
  part spare :> car;
  requirement def Speed;
  requirement fast : Speed;
  satisfy fast by car;
  dependency uses from car to spare;
  view def Overview { expose Demo::**; filter @Safety; render asTreeDiagram; }
  view carView : Overview { expose Demo::car; expose Parts::*[@Safety]; render rendering tree : TreeR; }
  rendering def TreeR;
  metadata def Safety;
}
)";

const char* kParts = R"(package Parts {
  port def Shaft;
  part def Engine { port 'drive shaft' : Shaft; }
  part def Wheel { port hub : ~Shaft; }
}
)";

TEST(EngineGraphReaders, RelationshipsConnectionEndsAndViews) {
  const kavor::lsp::ModelResult model =
      engineModel({{"file:///m/vehicles.sysml", kVehicles}, {"file:///m/parts.sysml", kParts}});
  ASSERT_TRUE(model.Elements && model.Relationships);

  kavor::graph::Mapper m;
  m.model = &model;
  for (const auto& e : *model.Elements) kavor::graph::collectModelNodes(m, false, {}, "", e);

  // Every model-wide record other than a connection names two nodes, and its
  // type word is one the engine draws.
  struct Want {
    std::string type, source, target;
    std::string sourceNode, targetNode;
  };
  const std::vector<Want> wants = {
      {"subclassification", "Demo::SportsCar", "Demo::Vehicle", "Demo::SportsCar", "Demo::Vehicle"},
      {"typing", "Demo::car", "Demo::SportsCar", "Demo::car", "Demo::SportsCar"},
      {"subsetting", "Demo::spare", "Demo::car", "Demo::spare", "Demo::car"},
      {"typing", "Demo::fast", "Demo::Speed", "Demo::fast", "Demo::Speed"},
      {"satisfy", "Demo::car", "Demo::fast", "Demo::car", "Demo::fast"},
      {"dependency", "Demo::car", "Demo::spare", "Demo::car", "Demo::spare"},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.type + " " + w.source + " -> " + w.target);
    bool present = false;
    for (const auto& r : *model.Relationships) {
      present = present || (r.Type == w.type && r.Source == w.source && r.Target == w.target);
    }
    EXPECT_TRUE(present);
    EXPECT_TRUE(kavor::graph::relationshipEdgeKind(&model, w.type, w.source, w.target).known);
    kavor::graph::RelationshipEnds ends = kavor::graph::resolveRelationshipEnds(m, w.source, w.target);
    ASSERT_TRUE(ends.found);
    EXPECT_EQ(ends.source->ID, w.sourceNode);
    EXPECT_EQ(ends.target->ID, w.targetNode);
  }
  for (const auto& r : *model.Relationships) {
    SCOPED_TRACE(r.Type + " " + r.Source + " -> " + r.Target);
    EXPECT_TRUE(kavor::graph::relationshipEdgeKind(&model, r.Type, r.Source, r.Target).known);
    if (r.Type == "connection") continue;
    EXPECT_TRUE(kavor::graph::resolveRelationshipEnds(m, r.Source, r.Target).found);
  }

  // The connection's ends are the chains as written; the engine splits
  // them into the usage of the context and the port.
  const kavor::lsp::ModelRelationship* connection = nullptr;
  for (const auto& r : *model.Relationships) {
    if (r.Type == "connection") connection = &r;
  }
  ASSERT_NE(connection, nullptr);
  struct End {
    std::string chain, head, port;
  };
  for (const End& e : {End{connection->Source, "engine", "drive shaft"}, End{connection->Target, "wheel", "hub"}}) {
    SCOPED_TRACE(e.chain);
    EXPECT_EQ(kavor::graph::endpointHead(e.chain), e.head);
    EXPECT_EQ(kavor::graph::endpointPort(e.chain), e.port);
  }

  // The views: the definition's and the usage's exposes, filters and rendering.
  auto views = kavor::graph::collectViews(&model);
  ASSERT_TRUE(views.has_value());
  ASSERT_EQ(views->size(), 2u);
  const kavor::graph::View& def = (*views)[0];
  const kavor::graph::View& use = (*views)[1];
  EXPECT_EQ(def.Name, "Overview");
  EXPECT_EQ(def.Exposes, (std::vector<std::string>{"Demo::**"}));
  EXPECT_EQ(def.Filters, (std::vector<std::string>{"@Safety"}));
  EXPECT_EQ(def.Rendering, "asTreeDiagram");
  EXPECT_EQ(use.Name, "carView");
  EXPECT_EQ(use.Exposes, (std::vector<std::string>{"Demo::car", "Parts::*[@Safety]"}));
  EXPECT_EQ(use.Rendering, "TreeR");
  EXPECT_EQ(use.Definition, "Overview");
}

}  // namespace
}  // namespace sysmlls::testing

namespace sysmlls::testing {
namespace {

// Over every corpus model (not the library), with the standard library
// loaded: each end of every model-wide record, other than a connection's
// chain, names exactly one of the engine's nodes of its file, the intended
// one, whenever that file declares it.
TEST(EngineGraphReaders, CorpusRelationshipEndsNameExactlyTheIntendedNode) {
  SYSML_LS_REQUIRE_LIBRARY();
  const auto files = corpusFiles("sysml/src");
  ASSERT_FALSE(files.empty());
  const std::vector<analysis::Workspace::Doc> docs = openCorpusDocs(files);
  analysis::Workspace ws(docs, sharedLibrary());
  std::size_t checked = 0;
  for (const auto& d : docs) {
    SCOPED_TRACE(d.parsed->uri);
    const std::string body = ws.modelAnswer(*d.parsed).dump(-1, ' ', false, Json::error_handler_t::replace);
    auto model = kavor::platform::decodeJSON<kavor::lsp::ModelResult>(body);
    ASSERT_TRUE(model.has_value()) << model.error().message();
    if (!model->Elements || !model->Relationships) continue;
    kavor::graph::Mapper m;
    m.model = &*model;
    for (const auto& e : *model->Elements) kavor::graph::collectModelNodes(m, false, {}, "", e);
    std::set<std::string> ids;
    for (const auto& n : m.graph.Nodes) ids.insert(n.ID);
    for (const auto& r : *model->Relationships) {
      if (r.Type == "connection") continue;
      // Allocations have no edge kind: the engine draws them in a pass of their own.
      if (r.Type != "allocation") {
        EXPECT_TRUE(kavor::graph::relationshipEdgeKind(&*model, r.Type, r.Source, r.Target).known) << r.Type;
      }
      for (const std::string& end : {r.Source, r.Target}) {
        if (!ids.count(end)) continue;  // declared in another file
        SCOPED_TRACE(r.Type + " " + r.Source + " -> " + r.Target);
        std::vector<kavor::graph::Node*> candidates = kavor::graph::relationshipCandidates(m, end);
        ASSERT_EQ(candidates.size(), 1u);
        EXPECT_EQ(candidates[0]->ID, end);
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 100u);
}

}  // namespace
}  // namespace sysmlls::testing

namespace sysmlls::testing {
namespace {

std::string joined(const kavor::platform::List<std::string>& list) {
  std::string out;
  if (!list) return out;
  for (const std::string& s : *list) out += (out.empty() ? "" : " | ") + s;
  return out;
}

// The views of the corpus's view models, as the engine collects them from
// the resolved model: the declared or effective definition, the exposes as
// written, the view's own filters and its rendering.
TEST(EngineGraphReaders, CorpusViews) {
  SYSML_LS_REQUIRE_LIBRARY();
  const auto files = corpusFiles("sysml/src/validation/11-View and Viewpoint");
  ASSERT_FALSE(files.empty());
  const std::vector<analysis::Workspace::Doc> docs = openCorpusDocs(files);
  analysis::Workspace ws(docs, sharedLibrary());
  std::string got;
  for (const auto& d : docs) {
    const std::string body = ws.modelAnswer(*d.parsed).dump(-1, ' ', false, Json::error_handler_t::replace);
    auto model = kavor::platform::decodeJSON<kavor::lsp::ModelResult>(body);
    ASSERT_TRUE(model.has_value()) << model.error().message();
    auto views = kavor::graph::collectViews(&*model);
    if (!views) continue;
    for (const auto& v : *views) {
      got += v.Name + " [" + v.Definition + "] exposes " + joined(v.Exposes) + "; filters " + joined(v.Filters) +
             "; render " + v.Rendering + "\n";
    }
  }
  EXPECT_EQ(got,
            "system structure generation [] exposes SystemModel::vehicle::**[@SysML::PartUsage]; filters ; render "
            "asElementTable\n"
            "vehicleSafetyFeatureView [SafetyFeatureView] exposes vehicle; filters ; render \n"
            "vehicleMandatorySafetyFeatureView [SafetyFeatureView] exposes vehicle::*::**; filters @Safety and (as "
            "Safety).isMandatory; render \n"
            "vehicleMandatorySafetyFeatureViewStandalone [] exposes vehicle::**[@Safety and (as Safety).isMandatory]; "
            "filters ; render asElementTable\n");
}

}  // namespace
}  // namespace sysmlls::testing
