#include "server/handlers/session.h"

#include <errno.h>
#include <unistd.h>

#include "atomicfile/atomicfile.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/unicode.h"
#include "server/handlers/layout.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/public_detail.h"
#include "server/handlers/respond.h"

namespace kavor::handlers {

using platform::Json;

platform::Result<std::string> sessionSidecarText(std::string_view rawValue) {
  auto value = platform::rawJSON(rawValue);
  if (!value) return platform::fail(value.error());
  std::string text = platform::writeJSON(*value, {.indent = true, .escapeHtml = false, .keepRawTokens = true});
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

platform::Result<std::optional<std::string>> readSession(const std::string& modelFile) {
  auto bytes = atomicfile::ReadFile(sessionSidecarPath(modelFile), platform::FileKind::sidecar);
  if (!bytes) {
    if (platform::is(bytes.error(), platform::errNotExist())) return std::optional<std::string>();
    return platform::fail(bytes.error());
  }
  // A sidecar edited by hand into something else reads as no session; the
  // next save replaces it.
  if (!platform::validateJSON(*bytes)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*bytes));
}

std::optional<SourceTransactionFailure> saveSession(const Project* project, const std::string& uri,
                                                    std::string_view rawValue) {
  auto file = resolveSidecarModelFile(project, uri);
  if (!file) return file.error();
  std::string path = sessionSidecarPath(*file);
  std::string_view value = platform::trimSpace(rawValue);
  if (value.empty() || value == "null") {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return transactionFailure(500, "write_failed", platform::pathError("remove", path, errno));
    }
    return std::nullopt;
  }
  if (!platform::validateJSON(value)) {
    return transactionFailure(400, "invalid_request", std::string("session is not valid JSON"));
  }
  auto laidOut = sessionSidecarText(value);
  std::string text = laidOut ? std::move(*laidOut) : std::string(value);
  if (auto s = atomicfile::WriteFile(path, text, 0644); !s) return transactionFailure(500, "write_failed", s.error());
  platform::logf("[audit] wrote session sidecar (%d bytes): %s", text.size(), path);
  return std::nullopt;
}

server::Handler Session() {
  return [](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    std::string file = req.queryValue("file").value_or("");
    if (file.empty()) return writeJSONStatus(res, 400, "missing_file", "");
    auto local = resolveModelFileTarget(file);
    if (!local) return writeJSONStatus(res, 400, "invalid_file", publicDetail(local.error()));
    auto abs = platform::hostAbs(*local);
    if (!abs) return writeJSONStatus(res, 400, "invalid_file", publicDetail(abs.error()));
    auto stored = readSession(platform::posix::clean(*abs));
    if (!stored) return writeJSONStatus(res, 500, "read_failed", publicDetail(stored.error()));
    // The stored value goes out through the JSON writer like every answer,
    // so a string in it that holds "</script>" or "&" is escaped; its own
    // tokens (number text, escapes) are kept.
    Json out = Json::object();
    if (!*stored) {
      out["session"] = nullptr;
      out["status"] = "ok";
      return writeJSONBody(res, 200, out);
    }
    auto value = platform::rawJSON(**stored);
    if (!value) return writeJSONStatus(res, 500, "read_failed", publicDetail(value.error()));
    out["status"] = "ok";
    out["session"] = std::move(*value);
    writeJSONBody(res, 200, out);
  };
}

server::Handler SaveSession(std::shared_ptr<Project> project) {
  return [project](server::Request& req, server::Response& res) {
    setJSONContentType(res);
    // The value is taken as the very bytes the client sent.
    auto body = req.bodyError ? platform::Result<platform::RawObject>(platform::fail(*req.bodyError))
                              : platform::RawObject::scan(req.body);
    std::string uri;
    if (body && body->has("uri")) {
      auto decoded = platform::decodeJSON<std::string>(body->get("uri"));
      if (!decoded) body = platform::fail(decoded.error());
      else uri = std::move(*decoded);
    }
    if (!body) return writeJSONStatus(res, 400, "invalid_request", "invalid JSON body");
    if (auto refused = saveSession(project.get(), uri, body->get("session"))) {
      return writeJSONStatus(res, refused->httpStatus, refused->status, refused->message);
    }
    Json out = Json::object();
    out["status"] = "ok";
    writeJSONBody(res, 200, out);
  };
}

}  // namespace kavor::handlers
