#include "server/handlers/rendering_schema.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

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
  if (!atomicfile::mkdirAll(dir, 0755)) return;
  // A plain write: the file is for editors, and a torn copy is rewritten by
  // the next save that finds it different.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(want.data(), 1, want.size(), f);
  std::fclose(f);
  std::error_code ec;
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                               ec);
}

}  // namespace kavor::handlers
