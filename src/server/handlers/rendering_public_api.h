#pragma once
// What clients learn about the presentation format: the shipped schema
// (GET /api/rendering/schema) and the engine's rendering capabilities
// (GET /api/rendering/capabilities).
#include "platform/json.h"
#include "server/http/http.h"

namespace kavor::handlers {

// The capabilities answer; "presentationFields" is read from the schema.
platform::Json renderingCapabilities();

server::Handler RenderingSchema();
server::Handler RenderingCapabilities();

}  // namespace kavor::handlers
