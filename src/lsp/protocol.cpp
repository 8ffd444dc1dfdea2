#include "lsp/protocol.h"

namespace kavor::lsp {

using platform::JsonPath;
using platform::ObjectMapper;
using platform::ObjectWriter;
using platform::omitEmpty;

Json numbersAsDoubles(Json value) {
  if (value.is_number_integer() || value.is_number_unsigned()) {
    return Json(value.get<double>());
  }
  if (value.is_array() || value.is_object()) {
    for (auto& item : value) item = numbersAsDoubles(std::move(item));
  }
  return value;
}

namespace {

// A JSON-value field: any kind, numbers held as doubles.
bool valueFromJSON(const Json& j, Json& out) {
  out = numbersAsDoubles(j);
  return true;
}

// A JSON-object field: an object or null; anything else fails the message.
bool objectFromJSON(const Json& j, Json& out, const JsonPath& p) {
  if (j.is_null()) {
    out = nullptr;
    return true;
  }
  if (!j.is_object()) return p.mismatch("an object", j);
  out = numbersAsDoubles(j);
  return true;
}

bool mapValue(ObjectMapper& o, std::string_view key, Json& out) {
  const Json* v = o.find(key);
  if (v == nullptr) return true;
  return valueFromJSON(*v, out);
}

bool mapObject(ObjectMapper& o, std::string_view key, Json& out) {
  const Json* v = o.find(key);
  if (v == nullptr) return true;
  return objectFromJSON(*v, out, o.path().field(key));
}

}  // namespace

bool fromJSON(const Json& j, Position& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("line", v.Line) && o.map("character", v.Character);
}

bool fromJSON(const Json& j, Range& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("start", v.Start) && o.map("end", v.End);
}

bool fromJSON(const Json& j, Diagnostic& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("range", v.Range) && o.map("severity", v.Severity) && o.map("message", v.Message) &&
         mapValue(o, "code", v.Code) && mapObject(o, "data", v.Data) && o.map("hint", v.Hint);
}

bool fromJSON(const Json& j, DocumentSymbol& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("name", v.Name) && o.map("kind", v.Kind) && o.map("detail", v.Detail) &&
         o.map("range", v.Range) && o.map("selectionRange", v.SelectionRange) && o.map("children", v.Children);
}

bool fromJSON(const Json& j, TextEdit& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("range", v.Range) && o.map("newText", v.NewText);
}

namespace {
struct TextDocumentIdentifier {
  std::string URI;
};
bool fromJSON(const Json& j, TextDocumentIdentifier& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("uri", v.URI);
}
}  // namespace

bool fromJSON(const Json& j, TextDocumentEdit& v, JsonPath p) {
  ObjectMapper o(j, p);
  TextDocumentIdentifier doc;
  if (!(o && o.map("textDocument", doc) && o.map("edits", v.Edits))) return false;
  v.URI = std::move(doc.URI);
  return true;
}

bool fromJSON(const Json& j, WorkspaceEdit& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("changes", v.Changes) && o.map("documentChanges", v.DocumentChanges);
}

bool fromJSON(const Json& j, RpcError& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("code", v.Code) && o.map("message", v.Message);
}

bool fromJSON(const Json& j, ModelRelationship& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("type", v.Type) && o.map("source", v.Source) && o.map("target", v.Target) &&
         o.map("name", v.Name);
}

bool fromJSON(const Json& j, ModelElement& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("type", v.Type) && o.map("name", v.Name) && o.map("range", v.Range) &&
         o.map("children", v.Children) && mapObject(o, "attributes", v.Attributes) &&
         o.map("relationships", v.Relationships);
}

bool fromJSON(const Json& j, SequenceParticipant& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("name", v.Name) && o.map("type", v.Type);
}

bool fromJSON(const Json& j, SequenceMessage& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("name", v.Name) && o.map("from", v.From) && o.map("to", v.To) && o.map("payload", v.Payload) &&
         o.map("occurrence", v.Occurrence);
}

bool fromJSON(const Json& j, SequenceDiagram& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("name", v.Name) && o.map("participants", v.Participants) && o.map("messages", v.Messages);
}

bool fromJSON(const Json& j, ModelResult& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("version", v.Version) && o.map("elements", v.Elements) &&
         o.map("relationships", v.Relationships) && o.map("sequenceDiagrams", v.SequenceDiagrams);
}

bool fromJSON(const Json& j, AnalysisResult& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("uri", v.URI) && o.map("diagnostics", v.Diagnostics) && o.map("symbols", v.Symbols);
}

bool fromJSON(const Json& j, FileDiagnostics& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("path", v.Path) && o.map("uri", v.URI) && o.map("diagnostics", v.Diagnostics);
}

// ---------------------------------------------------------------------------

namespace {
template <class T>
ObjectWriter& omitList(ObjectWriter& w, std::string_view key, const List<T>& l) {
  if (!l || l->empty()) return w;
  return w.put(key, platform::toJSON(*l));
}
}  // namespace

Json toJSON(const Position& v) { return ObjectWriter().field("line", v.Line).field("character", v.Character).take(); }

Json toJSON(const Range& v) { return ObjectWriter().field("start", v.Start).field("end", v.End).take(); }

Json toJSON(const Diagnostic& v) {
  ObjectWriter w;
  w.field("range", v.Range)
      .field("severity", v.Severity, omitEmpty)
      .field("message", v.Message)
      .field("code", v.Code, omitEmpty);
  // Data is a map: left out when absent and when it has no members.
  if (v.Data.is_object() && !v.Data.empty()) w.put("data", v.Data);
  w.field("hint", v.Hint, omitEmpty);
  return w.take();
}

Json toJSON(const DocumentSymbol& v) {
  ObjectWriter w;
  w.field("name", v.Name)
      .field("kind", v.Kind)
      .field("detail", v.Detail, omitEmpty)
      .field("range", v.Range)
      .field("selectionRange", v.SelectionRange);
  omitList(w, "children", v.Children);
  return w.take();
}

Json toJSON(const TextEdit& v) { return ObjectWriter().field("range", v.Range).field("newText", v.NewText).take(); }

Json toJSON(const ModelRelationship& v) {
  return ObjectWriter()
      .field("type", v.Type)
      .field("source", v.Source)
      .field("target", v.Target)
      .field("name", v.Name)
      .take();
}

Json toJSON(const ModelElement& v) {
  return ObjectWriter()
      .field("type", v.Type)
      .field("name", v.Name)
      .field("range", v.Range)
      .field("children", v.Children)
      .field("attributes", v.Attributes)
      .field("relationships", v.Relationships)
      .take();
}

Json toJSON(const SequenceParticipant& v) { return ObjectWriter().field("name", v.Name).field("type", v.Type).take(); }

Json toJSON(const SequenceMessage& v) {
  return ObjectWriter()
      .field("name", v.Name)
      .field("from", v.From)
      .field("to", v.To)
      .field("payload", v.Payload)
      .field("occurrence", v.Occurrence)
      .take();
}

Json toJSON(const SequenceDiagram& v) {
  return ObjectWriter()
      .field("name", v.Name)
      .field("participants", v.Participants)
      .field("messages", v.Messages)
      .take();
}

Json toJSON(const ModelResult& v) {
  return ObjectWriter()
      .field("version", v.Version)
      .field("elements", v.Elements)
      .field("relationships", v.Relationships)
      .field("sequenceDiagrams", v.SequenceDiagrams)
      .take();
}

Json toJSON(const AnalysisResult& v) {
  return ObjectWriter().field("uri", v.URI).field("diagnostics", v.Diagnostics).field("symbols", v.Symbols).take();
}

Json toJSON(const FileDiagnostics& v) {
  return ObjectWriter().field("path", v.Path).field("uri", v.URI).field("diagnostics", v.Diagnostics).take();
}

// ---------------------------------------------------------------------------

namespace {

// Reads a text member of the envelope from its raw bytes: missing or null
// leave it empty, any other kind than a string fails.
platform::Status textMember(const platform::RawObject& obj, std::string_view key, std::string& out) {
  if (!obj.has(key)) return {};
  platform::Result<Json> v = platform::parseJSON(obj.get(key));
  if (!v) return platform::fail(v.error());
  if (v->is_null()) return {};
  if (!v->is_string()) return platform::fail(std::string(key) + ": expected a string, got " + platform::describeJSON(*v));
  out = v->get<std::string>();
  return {};
}

}  // namespace

platform::Result<RpcEnvelope> decodeRpcEnvelope(std::string_view message) {
  platform::Result<platform::RawObject> obj = platform::RawObject::scan(message);
  if (!obj) return platform::fail(obj.error());
  RpcEnvelope env;
  if (platform::Status st = textMember(*obj, "jsonrpc", env.JSONRPC); !st) return platform::fail(st.error());
  if (platform::Status st = textMember(*obj, "method", env.Method); !st) return platform::fail(st.error());
  if (obj->has("id")) env.ID = std::string(obj->get("id"));
  if (obj->has("params")) env.Params = std::string(obj->get("params"));
  if (obj->has("result")) env.Result = std::string(obj->get("result"));
  if (obj->has("error")) {
    platform::Result<Json> v = platform::parseJSON(obj->get("error"));
    if (!v) return platform::fail(v.error());
    if (!v->is_null()) {
      platform::Result<RpcError> err = platform::bindJSON<RpcError>(*v);
      if (!err) return platform::fail(platform::wrap("error", err.error()));
      env.Error = std::move(*err);
    }
  }
  return env;
}

}  // namespace kavor::lsp
