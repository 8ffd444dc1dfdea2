/*
 * Answers the manifest requests: each handler checks the method, gathers its arguments and leaves
 * the work to projectManifest or changeProjectManifest, whose ManifestAnswer goes out through
 * writeAnswer. The project's root is asked for on each request, not once when the handler is made.
 */
#include "server/handlers/manifest_endpoints.h"

#include "platform/json.h"
#include "platform/unicode.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

using platform::Json;

// The body of POST /api/manifest; found by argument lookup, so it sits in
// the namespace of the change it fills.
static bool fromJSON(const Json& v, ManifestChange& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  // The chain stops at the first field that does not map, so after a false return r may be partly
  // filled.
  return o && o.map("dir", r.dir) && o.map("modelName", r.modelName) && o.map("home", r.home) &&
         o.map("clearHome", r.clearHome);
}

namespace {

// The answer of all three endpoints: status, root, manifest, index, message,
// the last four left out when empty.
void writeAnswer(server::Response& res, const ManifestAnswer& a) {
  // An answer other than 200 carries only status and message; a root, manifest or index set in it
  // is dropped.
  if (a.httpStatus != 200) return writeJSONStatus(res, a.httpStatus, a.status, a.message);
  platform::ObjectWriter w;
  w.field("status", a.status).field("root", a.root, platform::omitEmpty);
  if (a.manifest) w.field("manifest", *a.manifest);
  if (a.index) w.field("index", *a.index);
  w.field("message", a.message, platform::omitEmpty);
  writeJSONBody(res, 200, w.take());
}

}  // namespace

server::Handler ModelManifest(std::shared_ptr<Project> project) {
  return [project](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    if (req.method != "GET") {
      writeJSONStatus(res, 405, "method_not_allowed", "");
      return;
    }
    writeAnswer(res, projectManifest(project->root(), req.queryValue("file").value_or("")));
  };
}

server::Handler CreateManifest(std::shared_ptr<Project> project, std::chrono::milliseconds lockBound) {
  return [project, lockBound](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    if (req.method != "POST") {
      writeJSONStatus(res, 405, "method_not_allowed", "");
      return;
    }
    // Has to come before the blank check below: a body that failed to arrive and was left empty
    // would otherwise count as a request with default values.
    if (req.bodyError) {
      writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
      return;
    }
    ManifestChange change;
    // An empty or whitespace-only body is valid and passes on a default ManifestChange.
    if (!platform::trimSpace(req.body).empty()) {
      auto decoded = platform::decodeJSON<ManifestChange>(req.body);
      if (!decoded) {
        writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
        return;
      }
      change = std::move(*decoded);
    }
    writeAnswer(res, changeProjectManifest(req.context, project->root(), change, lockBound));
  };
}

}  // namespace kavor::handlers
