#include "lsp/protocol.h"

namespace kavor::lsp {

using platform::JsonPath;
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

// The value with every number a double; a tree's is built so at once.
Json doublesDocumentOf(const Json& j) { return numbersAsDoubles(j); }
Json doublesDocumentOf(const platform::JsonView& j) { return j.document(true); }

// A JSON-value field: any kind, numbers held as doubles.
template <class V>
bool valueFromJSON(const V& j, Json& out) {
  out = doublesDocumentOf(j);
  return true;
}

// A JSON-object field: an object or null; anything else fails the message.
template <class V>
bool objectFromJSON(const V& j, Json& out, const JsonPath& p) {
  if (j.is_null()) {
    out = nullptr;
    return true;
  }
  if (!j.is_object()) return p.mismatch("an object", j);
  out = doublesDocumentOf(j);
  return true;
}

template <class V>
bool mapValue(platform::BasicObjectMapper<V>& o, std::string_view key, Json& out) {
  auto v = o.find(key);
  if (!v) return true;
  return valueFromJSON(*v, out);
}

template <class V>
bool mapObject(platform::BasicObjectMapper<V>& o, std::string_view key, Json& out) {
  auto v = o.find(key);
  if (!v) return true;
  return objectFromJSON(*v, out, o.path().field(key));
}

}  // namespace

template <platform::JsonValue V>
bool fromJSON(const V& j, Position& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("line", v.Line) && o.map("character", v.Character);
}

template <platform::JsonValue V>
bool fromJSON(const V& j, Range& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("start", v.Start) && o.map("end", v.End);
}

template <platform::JsonValue V>
bool fromJSON(const V& j, Diagnostic& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("range", v.Range) && o.map("severity", v.Severity) && o.map("message", v.Message) &&
         mapValue(o, "code", v.Code) && mapObject(o, "data", v.Data) && o.map("hint", v.Hint);
}

template <platform::JsonValue V>
bool fromJSON(const V& j, DocumentSymbol& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("name", v.Name) && o.map("kind", v.Kind) && o.map("detail", v.Detail) &&
         o.map("range", v.Range) && o.map("selectionRange", v.SelectionRange) && o.map("children", v.Children);
}

template <platform::JsonValue V>
bool fromJSON(const V& j, TextEdit& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("range", v.Range) && o.map("newText", v.NewText);
}

namespace {
struct TextDocumentIdentifier {
  std::string URI;
};
template <platform::JsonValue V>
bool fromJSON(const V& j, TextDocumentIdentifier& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("uri", v.URI);
}
}  // namespace

template <platform::JsonValue V>
bool fromJSON(const V& j, TextDocumentEdit& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  TextDocumentIdentifier doc;
  if (!(o && o.map("textDocument", doc) && o.map("edits", v.Edits))) return false;
  v.URI = std::move(doc.URI);
  return true;
}

template <platform::JsonValue V>
bool fromJSON(const V& j, WorkspaceEdit& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("changes", v.Changes) && o.map("documentChanges", v.DocumentChanges);
}

template <platform::JsonValue V>
bool fromJSON(const V& j, RpcError& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("code", v.Code) && o.map("message", v.Message);
}

template <platform::JsonValue V>
bool fromJSON(const V& j, ModelRelationship& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("type", v.Type) && o.map("source", v.Source) && o.map("target", v.Target) &&
         o.map("name", v.Name);
}

template <platform::JsonValue V>
bool fromJSON(const V& j, ModelElement& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("type", v.Type) && o.map("name", v.Name) && o.map("range", v.Range) &&
         o.map("children", v.Children) && mapObject(o, "attributes", v.Attributes) &&
         o.map("relationships", v.Relationships);
}

template <platform::JsonValue V>
bool fromJSON(const V& j, SequenceParticipant& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("name", v.Name) && o.map("type", v.Type);
}

template <platform::JsonValue V>
bool fromJSON(const V& j, SequenceMessage& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("name", v.Name) && o.map("from", v.From) && o.map("to", v.To) && o.map("payload", v.Payload) &&
         o.map("occurrence", v.Occurrence);
}

template <platform::JsonValue V>
bool fromJSON(const V& j, SequenceDiagram& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("name", v.Name) && o.map("participants", v.Participants) && o.map("messages", v.Messages);
}

template <platform::JsonValue V>
bool fromJSON(const V& j, ModelResult& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("version", v.Version) && o.map("elements", v.Elements) &&
         o.map("relationships", v.Relationships) && o.map("sequenceDiagrams", v.SequenceDiagrams);
}

template <platform::JsonValue V>
bool fromJSON(const V& j, AnalysisResult& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("uri", v.URI) && o.map("diagnostics", v.Diagnostics) && o.map("symbols", v.Symbols);
}

template <platform::JsonValue V>
bool fromJSON(const V& j, FileDiagnostics& v, JsonPath p) {
  platform::BasicObjectMapper<V> o(j, p);
  return o && o.map("path", v.Path) && o.map("uri", v.URI) && o.map("diagnostics", v.Diagnostics);
}

#define KAVOR_LSP_READERS(Record)                                   \
  template bool fromJSON(const Json&, Record&, JsonPath);           \
  template bool fromJSON(const platform::JsonView&, Record&, JsonPath);
KAVOR_LSP_READERS(Position)
KAVOR_LSP_READERS(Range)
KAVOR_LSP_READERS(Diagnostic)
KAVOR_LSP_READERS(DocumentSymbol)
KAVOR_LSP_READERS(TextEdit)
KAVOR_LSP_READERS(TextDocumentEdit)
KAVOR_LSP_READERS(WorkspaceEdit)
KAVOR_LSP_READERS(RpcError)
KAVOR_LSP_READERS(ModelRelationship)
KAVOR_LSP_READERS(ModelElement)
KAVOR_LSP_READERS(SequenceParticipant)
KAVOR_LSP_READERS(SequenceMessage)
KAVOR_LSP_READERS(SequenceDiagram)
KAVOR_LSP_READERS(ModelResult)
KAVOR_LSP_READERS(AnalysisResult)
KAVOR_LSP_READERS(FileDiagnostics)
#undef KAVOR_LSP_READERS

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

// The envelope from its members; the result's bytes are copied only when
// asked for.
platform::Result<RpcEnvelope> envelopeOf(const platform::RawObject& obj, bool copyResult) {
  RpcEnvelope env;
  if (platform::Status st = textMember(obj, "jsonrpc", env.JSONRPC); !st) return platform::fail(st.error());
  if (platform::Status st = textMember(obj, "method", env.Method); !st) return platform::fail(st.error());
  if (obj.has("id")) env.ID = std::string(obj.get("id"));
  if (obj.has("params")) env.Params = std::string(obj.get("params"));
  if (copyResult && obj.has("result")) env.Result = std::string(obj.get("result"));
  if (obj.has("error")) {
    platform::Result<Json> v = platform::parseJSON(obj.get("error"));
    if (!v) return platform::fail(v.error());
    if (!v->is_null()) {
      platform::Result<RpcError> err = platform::bindJSON<RpcError>(*v);
      if (!err) return platform::fail(platform::wrap("error", err.error()));
      env.Error = std::move(*err);
    }
  }
  return env;
}

// A message up to this size is read whole into a tree by the read task, the
// tree its result is bound from later; a larger one is only scanned there,
// so that the memory it takes before a request charges for it stays small.
constexpr std::size_t kMaxMessageReadWhole = 16 * 1024 * 1024;

}  // namespace

RpcResult::RpcResult(std::string bytes) {
  auto message = std::make_shared<Message>();
  message->text = std::move(bytes);
  text_ = message->text;
  message_ = std::move(message);
}

platform::Result<RpcEnvelope> decodeRpcEnvelope(std::string_view message) {
  platform::Result<platform::RawObject> obj = platform::RawObject::scan(message);
  if (!obj) return platform::fail(obj.error());
  return envelopeOf(*obj, true);
}

platform::Result<IncomingMessage> readRpcMessage(std::string message) {
  IncomingMessage in;
  if (message.size() <= kMaxMessageReadWhole) {
    // The tree's reader takes a subset of what the scan takes (see
    // JsonTree): a message it reads is one the scan passes, with the same
    // members; anything else goes to the scan, for its verdict and errors.
    auto kept = std::make_shared<RpcResult::Message>();
    kept->text = std::move(message);
    if (platform::Result<platform::JsonTree> tree = platform::JsonTree::read(kept->text);
        tree && tree->root().is_object()) {
      kept->tree = std::move(*tree);
      const platform::RawObject obj = platform::RawObject::read(kept->tree->root());
      platform::Result<RpcEnvelope> env = envelopeOf(obj, false);
      if (!env) return platform::fail(env.error());
      in.envelope = std::move(*env);
      if (obj.has("result")) {
        const std::string_view result = obj.get("result");
        std::optional<platform::JsonView> value = kept->tree->valueAt(result);
        in.result = RpcResult(std::move(kept), result, value);
      }
      return in;
    }
    message = std::move(kept->text);
  }
  platform::Result<RpcEnvelope> env = decodeRpcEnvelope(message);
  if (!env) return platform::fail(env.error());
  if (!env->Result.empty()) in.result = RpcResult(std::move(env->Result));
  env->Result.clear();
  in.envelope = std::move(*env);
  return in;
}

}  // namespace kavor::lsp
