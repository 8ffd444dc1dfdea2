/*
 * Builds the JSON-RPC envelopes and LSP diagnostics, and reads fields out of untrusted-shape JSON.
 * The readers all go through member, which yields null for anything but an object, so a chain of
 * lookups over malformed input ends in an empty result instead of an exception.
 */
#include "lsp/protocol.h"

namespace sysmlls::lsp {

Json response(const Json& id, Json result) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["result"] = std::move(result);
  return out;
}

Json errorResponse(const Json& id, int64_t code, std::string message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::move(message);
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["error"] = std::move(error);
  return out;
}

Json notification(std::string_view method, Json params) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["method"] = std::string(method);
  out["params"] = std::move(params);
  return out;
}

// The returned pointer refers into `object` and is valid only while that stays alive and
// unmodified.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  // The object keeps its members in order: the same search as its own
  // find, without making a string of the key first.
  for (const auto& [k, v] : object.get_ref<const Json::object_t&>())
    if (k == key) return &v;
  return nullptr;
}

std::optional<std::string> stringAt(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// The library stores signed and unsigned integers apart, so both are read here. An unsigned value
// above INT64_MAX, such as 9223372036854775808, gives nothing rather than wrapping negative; so
// does a float such as 2.0.
std::optional<int64_t> integerAt(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  if (!m) return std::nullopt;
  if (m->is_number_integer() && !m->is_number_unsigned()) return m->get<int64_t>();
  if (m->is_number_unsigned()) {
    const auto v = m->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  return std::nullopt;
}

std::optional<std::string> documentUri(const Json& params) {
  const Json* doc = member(params, "textDocument");
  if (!doc) return std::nullopt;
  return stringAt(*doc, "uri");
}

// The spec's default positions place a diagnostic at 0:0, which suits one about the whole file.
Json makeDiagnostic(const DiagnosticSpec& d) {
  auto pos = [](int64_t line, int64_t character) {
    Json p = Json::object();
    p["line"] = line;
    p["character"] = character;
    return p;
  };
  Json range = Json::object();
  range["start"] = pos(d.startLine, d.startCharacter);
  range["end"] = pos(d.endLine, d.endCharacter);
  Json out = Json::object();
  out["range"] = std::move(range);
  out["severity"] = d.severity;
  out["code"] = d.code;
  out["source"] = "sysml";
  out["message"] = d.message;
  return out;
}

}  // namespace sysmlls::lsp
