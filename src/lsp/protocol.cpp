#include "lsp/protocol.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>

#include "platform/parallel.h"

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

template <class Mapper>
bool mapValue(Mapper& o, std::string_view key, Json& out) {
  auto v = o.find(key);
  if (!v) return true;
  return valueFromJSON(*v, out);
}

template <class Mapper>
bool mapObject(Mapper& o, std::string_view key, Json& out) {
  auto v = o.find(key);
  if (!v) return true;
  return objectFromJSON(*v, out, o.path().field(key));
}

// Binds one record with `fields` (which maps its fields over either mapper):
// over a tree, by a KeyedObjectMapper when the object is written with the
// record's `keys`, in their order, as the server writes its records, and by
// the general mapper otherwise.
template <class V, std::size_t N, class Fields>
bool bindRecord(const V& j, const JsonPath& p, const std::array<std::string_view, N>& keys, const Fields& fields) {
  if constexpr (std::same_as<V, platform::JsonView>) {
    if (platform::KeyedObjectMapper o(j, keys, p); o) return fields(o);
  }
  platform::BasicObjectMapper<V> o(j, p);
  return o && fields(o);
}

}  // namespace

namespace {
// A non-negative integer literal within the field's range, as an integer
// field binds one; false for anything else, which the mapper then binds.
bool plainInteger(const std::optional<platform::JsonView>& j, std::int64_t& out) {
  if (!j || !j->is_number_unsigned()) return false;
  const auto u = j->get<std::uint64_t>();
  if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  out = static_cast<std::int64_t>(u);
  return true;
}

// The keys of the records the server writes most, in the order it writes
// them.
constexpr std::array<std::string_view, 2> kPositionKeys{"line", "character"};
constexpr std::array<std::string_view, 2> kRangeKeys{"start", "end"};
constexpr std::array<std::string_view, 4> kRelationshipKeys{"type", "source", "target", "name"};
constexpr std::array<std::string_view, 6> kElementKeys{"type",     "name",       "range",
                                                       "children", "attributes", "relationships"};
constexpr std::array<std::string_view, 4> kModelKeys{"version", "elements", "relationships", "sequenceDiagrams"};
}  // namespace

template <platform::JsonValue V>
bool fromJSON(const V& j, Position& v, JsonPath p) {
  const auto fields = [&](auto& o) { return o.map("line", v.Line) && o.map("character", v.Character); };
  if constexpr (std::same_as<V, platform::JsonView>) {
    if (platform::KeyedObjectMapper o(j, kPositionKeys, p); o) {
      // Two positions to an element: plain integers are taken at once.
      Position got;
      if (plainInteger(o.find("line"), got.Line) && plainInteger(o.find("character"), got.Character)) {
        v = got;
        return true;
      }
      return fields(o);
    }
  }
  platform::BasicObjectMapper<V> o(j, p);
  return o && fields(o);
}

template <platform::JsonValue V>
bool fromJSON(const V& j, Range& v, JsonPath p) {
  return bindRecord(j, p, kRangeKeys, [&](auto& o) { return o.map("start", v.Start) && o.map("end", v.End); });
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
  return bindRecord(j, p, kRelationshipKeys, [&](auto& o) {
    return o.map("type", v.Type) && o.map("source", v.Source) && o.map("target", v.Target) && o.map("name", v.Name);
  });
}

namespace {
// An element's fields, in the order they are bound; without its children
// when those are bound apart (see bindModelTogether).
template <class Mapper>
bool mapElementFields(Mapper& o, ModelElement& v, bool withChildren) {
  return o.map("type", v.Type) && o.map("name", v.Name) && o.map("range", v.Range) &&
         (!withChildren || o.map("children", v.Children)) && mapObject(o, "attributes", v.Attributes) &&
         o.map("relationships", v.Relationships);
}

// A model's fields, in the order they are bound; without its elements when
// those are bound apart.
template <class Mapper>
bool mapModelFields(Mapper& o, ModelResult& v, bool withElements) {
  return o.map("version", v.Version) && (!withElements || o.map("elements", v.Elements)) &&
         o.map("relationships", v.Relationships) && o.map("sequenceDiagrams", v.SequenceDiagrams);
}

bool bindModelTogether(const platform::JsonView& j, ModelResult& v);
}  // namespace

template <platform::JsonValue V>
bool fromJSON(const V& j, ModelElement& v, JsonPath p) {
  return bindRecord(j, p, kElementKeys, [&](auto& o) { return mapElementFields(o, v, true); });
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
  if constexpr (std::same_as<V, platform::JsonView>) {
    if (bindModelTogether(j, v)) return true;
  }
  return bindRecord(j, p, kModelKeys, [&](auto& o) { return mapModelFields(o, v, true); });
}

namespace {

// A large model is bound by several threads at once. The element trees are
// cut into pieces (a whole element, or, for an element too large to be one
// piece, its own fields with its children pieces of their own), laid out in
// document order, and the pieces into runs of about equal work, which the
// threads take one after another. Every list a piece binds into is sized
// beforehand, on the calling thread, so each piece binds straight into its
// own slot and the records stand together in document order when the
// threads are done.
class ModelBinding {
 public:
  ModelBinding(const platform::JsonView& object, ModelResult& model) : object_(object), model_(model) {}

  // Whether the model is worth several threads and binds without a fault;
  // false leaves the model for the serial binding, which names the fault.
  bool run() {
    if (!object_.is_object()) return false;
    const std::optional<platform::JsonView> elements = object_.member("elements");
    if (!elements || !elements->is_array()) return false;
    const std::size_t threads = platform::usefulThreads(object_.values(), kModelValuesPerThread);
    if (threads < 2) return false;
    // The pieces are at most a quarter of a share, and are taken in runs of
    // about that size: each thread takes the next run while there is one,
    // so the shares even out, and a thread the system starts late finds
    // the work done by the others rather than holding them up.
    const std::size_t runs = threads * 4;
    grain_ = std::max<std::size_t>(object_.values() / runs, 1);
    pieces_.push_back({object_, nullptr, Piece::Kind::ModelFields, object_.values() - elements->values()});
    plan(*elements, model_.Elements.emplace());

    std::vector<std::size_t> firsts(runs + 1, pieces_.size());  // the first piece of each run
    firsts[0] = 0;
    std::size_t done = 0;
    const std::size_t total = object_.values();
    for (std::size_t i = 0, run = 0; i < pieces_.size(); ++i) {
      while (run + 1 < runs && done >= total * (run + 1) / runs) firsts[++run] = i;
      done += pieces_[i].size;
    }
    std::atomic<std::size_t> nextRun = 0;
    std::atomic<bool> failed = false;
    platform::runTogether(threads, [&](std::size_t) {
      platform::JsonPath::Root root;
      const platform::JsonPath path(root);
      for (std::size_t run = nextRun++; run < runs && !failed.load(std::memory_order_relaxed); run = nextRun++) {
        for (std::size_t i = firsts[run]; i < firsts[run + 1]; ++i) {
          if (!bind(pieces_[i], path)) {
            failed.store(true, std::memory_order_relaxed);
            return;
          }
        }
      }
    });
    return !failed.load();
  }

 private:
  struct Piece {
    enum class Kind { Element, ElementFields, ModelFields };
    platform::JsonView value;
    ModelElement* slot;
    Kind kind;
    std::size_t size;  // values
  };

  // Sizes `slots` for the elements of `list` and lays out their pieces, as
  // the serial binding sizes and fills the list.
  void plan(const platform::JsonView& list, std::vector<ModelElement>& slots) {
    slots.resize(list.size());
    std::size_t i = 0;
    for (platform::JsonView item : list) {
      ModelElement& slot = slots[i++];
      std::optional<platform::JsonView> children;
      if (item.values() > grain_ && item.is_object()) children = item.member("children");
      if (!children || !children->is_array() || children->size() == 0) {
        pieces_.push_back({item, &slot, Piece::Kind::Element, item.values()});
        continue;
      }
      pieces_.push_back({item, &slot, Piece::Kind::ElementFields, item.values() - children->values()});
      plan(*children, slot.Children.emplace());
    }
  }

  bool bind(const Piece& piece, const platform::JsonPath& path) {
    switch (piece.kind) {
      case Piece::Kind::Element:
        return fromJSON(piece.value, *piece.slot, path);
      case Piece::Kind::ElementFields:
        return bindRecord(piece.value, path, kElementKeys,
                          [&](auto& o) { return mapElementFields(o, *piece.slot, false); });
      case Piece::Kind::ModelFields:
        return bindRecord(piece.value, path, kModelKeys, [&](auto& o) { return mapModelFields(o, model_, false); });
    }
    return false;
  }

  platform::JsonView object_;
  ModelResult& model_;
  std::size_t grain_ = 1;
  std::vector<Piece> pieces_;
};

bool bindModelTogether(const platform::JsonView& j, ModelResult& v) {
  // Bound into a copy of the record as given (empty, as a rule), so that a
  // fault leaves it as it was for the serial binding.
  ModelResult bound = v;
  if (!ModelBinding(j, bound).run()) return false;
  v = std::move(bound);
  return true;
}

}  // namespace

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
