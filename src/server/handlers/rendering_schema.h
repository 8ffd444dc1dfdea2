#pragma once
// The JSON schema of rendering sidecars. It ships inside the engine, is
// written beside the sidecars for editors and is served to clients; the
// capabilities answer lists its top-level properties.
#include <string>
#include <string_view>
#include <vector>

namespace kavor::handlers {

inline constexpr std::string_view kRenderingSchemaFileName = "dazuzavuvarovi.v2.schema.json";

// The shipped schema's bytes.
std::string_view renderingSchemaBytes();

// The names of the schema's top-level properties, sorted by bytes.
std::vector<std::string> presentationFields();

// Writes the schema into the Rendering folder of `layoutPath` when the file
// there is missing or differs (a plain write, 0644, folder 0755). Failures
// are ignored: editors only lose their checking.
void ensureRenderingSchema(const std::string& layoutPath);

}  // namespace kavor::handlers
