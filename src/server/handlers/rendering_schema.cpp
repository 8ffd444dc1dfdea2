#include "server/handlers/rendering_schema.h"

#include <algorithm>

#include "atomicfile/atomicfile.h"
#include "atomicfile/lock.h"
#include "platform/json.h"
#include "platform/path.h"
#include "server/handlers/model_layout.h"

namespace kavor::handlers {

// Generated at build time from dazuzavuvarovi.v2.schema.json beside this file.
std::string_view embeddedRenderingSchema();

std::string_view renderingSchemaBytes() { return embeddedRenderingSchema(); }

std::vector<std::string> presentationFields() {
  std::vector<std::string> names;
  auto schema = platform::parseJSON(renderingSchemaBytes());
  if (!schema || !schema->is_object()) return names;
  auto props = schema->find("properties");
  if (props == schema->end() || !props->is_object()) return names;
  for (auto it = props->begin(); it != props->end(); ++it) names.push_back(it.key());
  std::sort(names.begin(), names.end());
  return names;
}

void ensureRenderingSchema(const std::string& layoutPath) {
  std::string dir = renderingDir(layoutPath);
  std::string path = platform::posix::join(dir, kRenderingSchemaFileName);
  std::string_view want = renderingSchemaBytes();
  if (auto have = atomicfile::ReadFile(path); have && *have == want) return;
  if (!renderingPathConfined(layoutPath, path)) return;
  if (!atomicfile::mkdirAll(dir, 0755)) return;
  // The file is only for editors, so a failure is not the save's; written
  // like every other file, it replaces a link in its place rather than the
  // link's target.
  (void)atomicfile::WriteFile(path, want, 0644);
}

}  // namespace kavor::handlers
