#pragma once
// The records that cross the language-server bridge: protocol records as
// the server sends them, the JSON-RPC envelope the transport reads, the
// analysed model of the "sysml/model" request, and the per-file results of
// the service.
//
// Reading (server to engine): unknown members are ignored; missing or null
// members leave a field empty; keys match in any letter case (of several
// matching members the last wins); integer fields take only plain integer
// literals within 64 bits; a member of the wrong kind fails the whole
// message. JSON-value fields (Code, Data, Attributes) hold the decoded
// value with every number as a double.
//
// Writing: keys as listed, in field order; fields commented "omit" are left
// out when empty. Lists and maps keep three states (platform::List):
// absent is written null, empty [], and a list read from the server keeps
// the state the server sent.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace kavor::lsp {

using platform::Json;
using platform::List;

// A zero-based place in a document; Character counts UTF-16 code units.
struct Position {
  std::int64_t Line = 0;
  std::int64_t Character = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Range {
  Position Start{};
  Position End{};
  friend bool operator==(const Range&, const Range&) = default;
};

// One problem the server published for a document.
struct Diagnostic {
  lsp::Range Range{};
  std::int64_t Severity = 0;  // omit; 1 error, 2 warning, 3 information, 4 hint, 0 none given
  std::string Message{};
  Json Code{};  // omit when null; a number or a text, written back as it came
  Json Data{};  // an object, or null; omit when null or without members
  std::string Hint{};  // omit; the engine's note on a construct the server does not support
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// One entry of a document's symbol outline.
struct DocumentSymbol {
  std::string Name{};
  std::int64_t Kind = 0;
  std::string Detail{};  // omit
  lsp::Range Range{};
  lsp::Range SelectionRange{};
  List<DocumentSymbol> Children{};  // omit
  friend bool operator==(const DocumentSymbol&, const DocumentSymbol&) = default;
};

struct TextEdit {
  lsp::Range Range{};
  std::string NewText{};
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

// One entry of WorkspaceEdit::DocumentChanges.
struct TextDocumentEdit {
  std::string URI{};  // "textDocument": {"uri": ...}
  List<TextEdit> Edits{};
  friend bool operator==(const TextDocumentEdit&, const TextDocumentEdit&) = default;
};

// The reply of a rename request (read only).
struct WorkspaceEdit {
  std::optional<std::map<std::string, List<TextEdit>>> Changes{};
  List<TextDocumentEdit> DocumentChanges{};
  friend bool operator==(const WorkspaceEdit&, const WorkspaceEdit&) = default;
};

// JSON-RPC: the error member of a reply.
struct RpcError {
  std::int64_t Code = 0;
  std::string Message{};
  friend bool operator==(const RpcError&, const RpcError&) = default;
};

// Every incoming message decoded. ID, Params and Result hold the member's
// exact bytes as they stood in the message ("null" for a null member, empty
// when the member is missing).
struct RpcEnvelope {
  std::string JSONRPC{};
  std::string ID{};
  std::string Method{};
  std::string Params{};
  std::string Result{};
  std::optional<RpcError> Error{};
  friend bool operator==(const RpcEnvelope&, const RpcEnvelope&) = default;
};

// A reply's raw result as the read task hands it on. When the message was
// read whole into a JsonTree, the result is handed on inside the message,
// with its value in that tree, so that it is neither copied nor read again
// before it is bound; otherwise it holds a copy of the bytes alone.
class RpcResult {
 public:
  // A message kept for the result it holds.
  struct Message {
    std::string text;
    std::optional<platform::JsonTree> tree;  // read from `text`
  };

  RpcResult() = default;
  explicit RpcResult(std::string bytes);
  RpcResult(std::shared_ptr<const Message> message, std::string_view text, std::optional<platform::JsonView> value)
      : message_(std::move(message)), text_(text), value_(value) {}

  // The result's bytes as they stood in the message; empty when the reply
  // had none.
  std::string_view text() const { return text_; }
  bool empty() const { return text_.empty(); }
  // The result's value in the message's tree; nullopt when the message was
  // not read into one.
  const std::optional<platform::JsonView>& value() const { return value_; }

 private:
  std::shared_ptr<const Message> message_;
  std::string_view text_;
  std::optional<platform::JsonView> value_;
};

// The reply handed from the read task to a waiting request: the raw result,
// or an error, and when its last byte was read (before any decoding).
struct RpcResponse {
  RpcResult result{};
  std::optional<platform::Error> err{};
  std::chrono::steady_clock::time_point arrived{};
};

// Decodes one incoming message. Fails when it is not a JSON object or a
// member has the wrong kind.
platform::Result<RpcEnvelope> decodeRpcEnvelope(std::string_view message);

// One incoming message as the read task takes it: decoded as
// decodeRpcEnvelope decodes it, with the same errors, except that the
// result is handed on in `result` (the envelope's Result stays empty).
struct IncomingMessage {
  RpcEnvelope envelope;
  RpcResult result;
};
platform::Result<IncomingMessage> readRpcMessage(std::string message);

// Binds a reply's result: from the tree the read task read it into, when it
// did (the tree decodeJSON would read), else from its bytes by decodeJSON.
template <class T>
platform::Result<T> decodeRpcResult(const RpcResult& result) {
  if constexpr (platform::BindsFrom<platform::JsonView, T>) {
    if (result.value()) return platform::bindJSON<T>(*result.value());
  }
  return platform::decodeJSON<T>(result.text());
}

struct ModelRelationship {
  std::string Type{};
  std::string Source{};
  std::string Target{};
  std::string Name{};
  friend bool operator==(const ModelRelationship&, const ModelRelationship&) = default;
};

// One element of the analysed model tree.
struct ModelElement {
  std::string Type{};  // the keyword phrase, such as "part def" or "package"
  std::string Name{};
  std::string ShortName{};  // filled by the engine; never read from or written to JSON
  lsp::Range Range{};
  List<ModelElement> Children{};
  Json Attributes{};  // an object of named properties, or null
  List<ModelRelationship> Relationships{};
  friend bool operator==(const ModelElement&, const ModelElement&) = default;
};

struct SequenceParticipant {
  std::string Name{};
  std::string Type{};
  friend bool operator==(const SequenceParticipant&, const SequenceParticipant&) = default;
};

struct SequenceMessage {
  std::string Name{};
  std::string From{};
  std::string To{};
  std::string Payload{};
  std::int64_t Occurrence = 0;
  friend bool operator==(const SequenceMessage&, const SequenceMessage&) = default;
};

struct SequenceDiagram {
  std::string Name{};
  List<SequenceParticipant> Participants{};
  List<SequenceMessage> Messages{};
  friend bool operator==(const SequenceDiagram&, const SequenceDiagram&) = default;
};

// The analysed model of one document. Bound from a JsonTree, a model of at
// least twice this many values (JsonView::values; an element is some
// thirty) is bound by several threads at once, each taking a share of the
// element trees, into the same records with the same errors; a smaller one
// is bound on the calling thread.
inline constexpr std::size_t kModelValuesPerThread = 12288;

struct ModelResult {
  std::int64_t Version = 0;
  List<ModelElement> Elements{};
  List<ModelRelationship> Relationships{};
  List<SequenceDiagram> SequenceDiagrams{};
  friend bool operator==(const ModelResult&, const ModelResult&) = default;
};

// The analysis of one file.
struct AnalysisResult {
  std::string URI{};
  List<Diagnostic> Diagnostics{};  // absent when the verdict has no problems
  List<DocumentSymbol> Symbols{};
  std::shared_ptr<ModelResult> Model{};  // never written; may be absent
};

// One model file: its path as the caller named it, and its analysed model.
// Not written as JSON.
struct FileModel {
  std::string Path{};
  std::shared_ptr<ModelResult> Model{};
};

struct FileDiagnostics {
  std::string Path{};  // as the caller named it
  std::string URI{};
  List<Diagnostic> Diagnostics{};
  friend bool operator==(const FileDiagnostics&, const FileDiagnostics&) = default;
};

// Reading (from a document or straight from a JsonTree) and writing, found
// by argument lookup.
template <platform::JsonValue V>
bool fromJSON(const V& j, Position& v, platform::JsonPath p);
template <platform::JsonValue V>
bool fromJSON(const V& j, Range& v, platform::JsonPath p);
template <platform::JsonValue V>
bool fromJSON(const V& j, Diagnostic& v, platform::JsonPath p);
template <platform::JsonValue V>
bool fromJSON(const V& j, DocumentSymbol& v, platform::JsonPath p);
template <platform::JsonValue V>
bool fromJSON(const V& j, TextEdit& v, platform::JsonPath p);
template <platform::JsonValue V>
bool fromJSON(const V& j, TextDocumentEdit& v, platform::JsonPath p);
template <platform::JsonValue V>
bool fromJSON(const V& j, WorkspaceEdit& v, platform::JsonPath p);
template <platform::JsonValue V>
bool fromJSON(const V& j, RpcError& v, platform::JsonPath p);
template <platform::JsonValue V>
bool fromJSON(const V& j, ModelRelationship& v, platform::JsonPath p);
template <platform::JsonValue V>
bool fromJSON(const V& j, ModelElement& v, platform::JsonPath p);
template <platform::JsonValue V>
bool fromJSON(const V& j, SequenceParticipant& v, platform::JsonPath p);
template <platform::JsonValue V>
bool fromJSON(const V& j, SequenceMessage& v, platform::JsonPath p);
template <platform::JsonValue V>
bool fromJSON(const V& j, SequenceDiagram& v, platform::JsonPath p);
template <platform::JsonValue V>
bool fromJSON(const V& j, ModelResult& v, platform::JsonPath p);
template <platform::JsonValue V>
bool fromJSON(const V& j, AnalysisResult& v, platform::JsonPath p);
template <platform::JsonValue V>
bool fromJSON(const V& j, FileDiagnostics& v, platform::JsonPath p);

Json toJSON(const Position& v);
Json toJSON(const Range& v);
Json toJSON(const Diagnostic& v);
Json toJSON(const DocumentSymbol& v);
Json toJSON(const TextEdit& v);
Json toJSON(const ModelRelationship& v);
Json toJSON(const ModelElement& v);
Json toJSON(const SequenceParticipant& v);
Json toJSON(const SequenceMessage& v);
Json toJSON(const SequenceDiagram& v);
Json toJSON(const ModelResult& v);
Json toJSON(const AnalysisResult& v);
Json toJSON(const FileDiagnostics& v);

// A JSON value with every number made a double, the form JSON-value fields
// hold.
Json numbersAsDoubles(Json value);

}  // namespace kavor::lsp
