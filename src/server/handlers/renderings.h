#pragma once
// The named arrangements of a model (GET /api/renderings).
#include <string>
#include <vector>

#include "server/http/http.h"

namespace kavor::handlers {

// The rendering names under the model's Rendering folder, sorted by bytes,
// working arrangements left out. The walk follows no link to a folder.
std::vector<std::string> listRenderings(const std::string& modelFile);

server::Handler ListRenderings();

}  // namespace kavor::handlers
