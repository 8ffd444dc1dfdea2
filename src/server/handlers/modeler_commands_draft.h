#pragma once
// What the web modeller sends: a draft document of drawn elements,
// relations, sequence and table entries and operations on existing
// declarations, with the request around it, and the one canonical byte
// string of a draft that plan digests and derived operation ids are made
// from.
//
// Decoding is lenient: every key is optional (case-insensitive, as the wire
// layer binds records) and unknown keys are ignored, except inside
// "properties", which keeps every key and value. A member of the wrong JSON
// kind fails the decoding.
//
// The canonical encoding writes the fields in their fixed order, leaves out
// the optional ones when empty, writes the other lists as [] when empty and
// a missing "properties" as {}; inside "properties" keys are sorted by bytes
// at every depth and a number whose value is integral and fits 64 bits is
// written as an integer, any other in its shortest round-trip form. So white
// space, key order, unknown keys and number spelling never change the bytes,
// and a change to any decoded value always does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace kavor::handlers {

// One end of a drawn relation: an element (drawn, or the qualified name of
// an existing declaration) and optionally a feature of it.
struct ModelerDraftEndpoint {
  std::string elementId;
  std::string featureId;
};

struct ModelerDraftScope {
  std::string modelKey;      // the model file the user drew on
  std::string subjectFqn;    // the declaration new top-level text goes into
  std::string standardView;  // the view drawn in
};

struct ModelerDraftElement {
  std::string id;
  std::string capabilityId;
  std::string semanticKind;
  std::string ownerId;
  std::string ownerFqn;
  platform::Json properties = platform::Json::object();
};

struct ModelerDraftRelation {
  std::string id;
  std::string capabilityId;
  std::string semanticKind;
  ModelerDraftEndpoint source;
  ModelerDraftEndpoint target;
  std::vector<ModelerDraftEndpoint> ends;
  platform::Json properties = platform::Json::object();
};

struct ModelerDraftSequenceEntry {
  std::string id;
  std::string capabilityId;
  std::string semanticKind;
  std::optional<ModelerDraftEndpoint> source;
  std::optional<ModelerDraftEndpoint> target;
  platform::Json properties = platform::Json::object();
  std::int64_t order = 0;
};

struct ModelerDraftTableEntry {
  std::string id;
  std::string capabilityId;
  std::string semanticKind;
  std::string rowId;
  std::string columnId;
  platform::Json properties = platform::Json::object();
};

// The existing declaration an operation acts on.
struct ModelerDraftSourceTarget {
  std::string file;
  std::string fqn;
  std::string name;
  std::string specialization;
};

struct ModelerDraftOperation {
  std::string type;  // "delete", "update", "dissolve", "reparent", "retarget-relation"
  std::string id;
  std::string capabilityId;
  platform::Json properties = platform::Json::object();
  ModelerDraftEndpoint source;
  ModelerDraftEndpoint target;
  std::optional<ModelerDraftSourceTarget> sourceTarget;
  std::string ownerId;
};

struct ModelerDraftDocument {
  ModelerDraftScope scope;
  std::vector<ModelerDraftElement> elements;
  std::vector<ModelerDraftRelation> relations;
  std::vector<ModelerDraftSequenceEntry> sequenceEntries;
  std::vector<ModelerDraftTableEntry> tableEntries;
  std::vector<ModelerDraftOperation> operations;
};

// The body of the plan and apply requests.
struct ModelerCommandRequest {
  std::string operationId;
  std::string expectedSha256;
  ModelerDraftDocument document;
};

bool fromJSON(const platform::Json& v, ModelerDraftEndpoint& out, platform::JsonPath p);
bool fromJSON(const platform::Json& v, ModelerDraftScope& out, platform::JsonPath p);
bool fromJSON(const platform::Json& v, ModelerDraftElement& out, platform::JsonPath p);
bool fromJSON(const platform::Json& v, ModelerDraftRelation& out, platform::JsonPath p);
bool fromJSON(const platform::Json& v, ModelerDraftSequenceEntry& out, platform::JsonPath p);
bool fromJSON(const platform::Json& v, ModelerDraftTableEntry& out, platform::JsonPath p);
bool fromJSON(const platform::Json& v, ModelerDraftSourceTarget& out, platform::JsonPath p);
bool fromJSON(const platform::Json& v, ModelerDraftOperation& out, platform::JsonPath p);
bool fromJSON(const platform::Json& v, ModelerDraftDocument& out, platform::JsonPath p);
bool fromJSON(const platform::Json& v, ModelerCommandRequest& out, platform::JsonPath p);

// A request body; the error names the member that had the wrong kind.
platform::Result<ModelerCommandRequest> decodeModelerCommandRequest(std::string_view body);

// The canonical form of a JSON value as "properties" hold it: object keys
// in byte order at every depth, integral numbers as integers.
platform::Json canonicalModelerValue(const platform::Json& value);
// canonicalModelerValue written compactly.
std::string canonicalModelerJSON(const platform::Json& value);

// The canonical compact encoding of a draft document.
std::string encodeModelerDraftDocument(const ModelerDraftDocument& document);
// The SHA-256 (64 lower-case hex digits) of that encoding.
std::string modelerDocumentDigest(const ModelerDraftDocument& document);

// A draft document with its look-ups made once, so that resolving a
// reference costs a hash look-up rather than a scan of the document. It
// refers to the document, which must outlive it and stay unchanged.
class ModelerDraftIndex {
 public:
  explicit ModelerDraftIndex(const ModelerDraftDocument& document);

  const ModelerDraftDocument& document() const { return *document_; }
  // The first element (in list order) whose id equals `id` byte for byte;
  // none for the empty id.
  const ModelerDraftElement* element(std::string_view id) const;
  // The first sequence entry whose id equals `id`.
  const ModelerDraftSequenceEntry* sequenceEntry(std::string_view id) const;
  // Indexes into elements of those whose "ownerId" equals `id`, in order.
  const std::vector<std::size_t>& children(std::string_view id) const;
  // Indexes into relations of those whose source "elementId" equals `id`.
  const std::vector<std::size_t>& relationsFrom(std::string_view id) const;
  // Whether a relation of `capabilityId` has `id` at its source (or target).
  bool hasRelationFrom(std::string_view capabilityId, std::string_view id) const;
  bool hasRelationTo(std::string_view capabilityId, std::string_view id) const;

 private:
  const ModelerDraftDocument* document_;
  std::unordered_map<std::string_view, std::size_t> elements_;
  std::unordered_map<std::string_view, std::size_t> sequenceEntries_;
  std::unordered_map<std::string_view, std::vector<std::size_t>> children_;
  std::unordered_map<std::string_view, std::vector<std::size_t>> relationsFrom_;
  std::unordered_set<std::string> relationEnds_;  // capability, end and id, "\n" between
};

}  // namespace kavor::handlers
