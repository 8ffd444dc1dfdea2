#include "server/handlers/rendering_public_api.h"

#include "server/handlers/rendering_schema.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

using platform::Json;

namespace {

// A map of texts, written in the given order (callers list keys sorted).
Json stringMap(std::initializer_list<std::pair<const char*, const char*>> members) {
  Json out = Json::object();
  for (const auto& [k, v] : members) out[k] = v;
  return out;
}

}  // namespace

Json renderingCapabilities() {
  Json out = Json::object();
  out["status"] = "ok";
  out["renderingVersion"] = 2;
  out["modelAuthority"] = stringMap({{"edit", "POST /api/model/edit"}, {"format", "SysML v2 / KerML"}, {"read", "GET /api/graph, /api/model-graph, or /api/projection"}, {"rule", "semantic elements, relations, documentation and attributes belong in the model"}});
  out["presentation"] = stringMap({{"list", "GET /api/renderings?file=<model>"}, {"read", "GET /api/layout?file=<model>&view=<rendering-path>"}, {"rule", "positions, sizes, routing, colours, notes, frames, visibility and bounded styles belong in the named rendering"}, {"schema", "GET /api/rendering/schema"}, {"write", "POST /api/layout with {uri, view, layout}"}});
  out["export"] = stringMap({{"endpoint", "GET /api/export"}, {"format", "svg"}, {"packageOverview", "optional boolean; retain and draw owning package containers"}, {"quality", "vector output; no viewport crop or screenshot scaling"}, {"rendering", "optional named rendering path; selects presentation independently from view"}, {"view", "optional declared SysML view name or FQN; selects semantic content"}, {"viewKey", "optional diagram bucket key; normally derived from the declared view FQN"}});
  out["capture"] = stringMap({{"purpose", "visual QA of the interactive canvas, including chrome and viewport behaviour"}, {"rule", "use export for documentation assets; use capture to inspect what a user sees"}, {"sourceCheckout", "node scripts/capture-canvas.mjs --help"}});
  out["presentationFields"] = presentationFields();
  return out;
}

server::Handler RenderingSchema() {
  return [](server::Request&, server::Response& res) {
    res.headers.set("Content-Type", "application/schema+json");
    res.status = 200;
    res.body = std::string(renderingSchemaBytes());
  };
}

server::Handler RenderingCapabilities() {
  return [](server::Request&, server::Response& res) {
    setJSONContentType(res);
    writeJSONBody(res, 200, renderingCapabilities());
  };
}

}  // namespace kavor::handlers
