#pragma once
// What changed in a model between two revisions, in model terms. A census
// is a flat inventory of one revision's unified graph: one record per
// element, named feature, relation and view, keyed by qualified name (the
// model text gives elements no lasting identity), with a signature of
// everything recorded about it and a shape (the signature without the
// name) that lets a removal and an addition be recognised as a plausible
// rename. Comparing two censuses gives the change records. Pure functions:
// nothing here reads files or keeps state.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "platform/json.h"

namespace kavor::graph {

// Separates the fields of a signature or shape; it cannot occur in a name.
inline constexpr char kCensusFieldSeparator = '\x1f';

struct CensusElement {
  std::string Key;       // category prefix and name: identity across revisions
  std::string Category;  // "element", "feature", "relation" or "view"
  std::string FQN;
  std::string Name;
  std::string Kind;   // node kind; "reference", "feature", "attribute" or "port"; edge kind; "view"
  std::string Owner;  // omit
  std::string File;   // omit
  std::string Type;   // omit
  std::string Signature;
  std::string Shape;
  friend bool operator==(const CensusElement&, const CensusElement&) = default;
};

struct BlindSpot {
  std::string Code;
  std::string Subject;  // omit
  std::string Message;
  friend bool operator==(const BlindSpot&, const BlindSpot&) = default;
};

struct CensusCoverage {
  std::int64_t FilesScanned = 0;
  std::int64_t FilesTotal = 0;
  std::int64_t Elements = 0, Features = 0, Relations = 0, Views = 0;
  std::vector<BlindSpot> Blind;
  friend bool operator==(const CensusCoverage&, const CensusCoverage&) = default;
};

struct ModelCensus {
  std::string Revision;
  std::vector<CensusElement> Elements;  // sorted by Key
  CensusCoverage Coverage;
  friend bool operator==(const ModelCensus&, const ModelCensus&) = default;
};

// In sort order. The diff never gives "renamed": a rename is a removal and
// an addition paired with each other.
enum class ChangeKind { removed, added, renamed, retyped, moved, unknown };
std::string_view changeKindName(ChangeKind kind);

using ChangeConfidence = std::string;  // "certain" or "inferred"
using ChangeCause = std::string;       // "save", "gesture", "external" or "unknown"

struct ChangeRecord {
  std::string ID;  // ChangeRecordID
  ChangeKind Kind = ChangeKind::unknown;
  ChangeConfidence Confidence;
  std::string Category;
  std::string ElementKind;
  std::string FQN;
  std::string Name;
  std::string Owner;       // omit
  std::string File;        // omit
  std::string Detail;      // omit
  std::string PairedWith;  // omit
  std::string FromRevision;
  std::string ToRevision;
  std::string ObservedAt;
  ChangeCause Cause;
  friend bool operator==(const ChangeRecord&, const ChangeRecord&) = default;
};

// The changes endpoint's answer.
struct ChangeSet {
  std::string Status;
  std::string FromRevision;
  std::string ToRevision;
  std::string ObservedAt;
  ChangeCause Cause;
  std::vector<ChangeRecord> Records;
  CensusCoverage Coverage;
};

// Qualified names (and short names declared in one file only) -> the
// relative path of the declaring model file.
using FileByName = std::map<std::string, std::string>;

// The census of `graph` (null counts as empty). Records whose key was
// already recorded are dropped (the first wins); the result is sorted by
// key. `filesTotal` is raised to `filesScanned` when smaller.
ModelCensus BuildCensus(const Graph* graph, const std::string& revision, const FileByName& files,
                        std::int64_t filesScanned, std::int64_t filesTotal);

// The changes from `baseline` to `current`: additions, retypes, moves and
// other changes of current records, then removals; a lone removal and a
// lone addition of the same category, kind and owner with equal shapes are
// marked "inferred" and paired. Sorted by kind, qualified name, id.
std::vector<ChangeRecord> DiffCensus(const ModelCensus& baseline, const ModelCensus& current);

// Sets the observation time and the cause of every record.
void StampChangeRecords(std::vector<ChangeRecord>& records, const std::string& observedAt, const ChangeCause& cause);

// The first 16 hex digits of SHA-256 over the four texts joined by NUL.
std::string ChangeRecordID(std::string_view fromRevision, std::string_view toRevision, ChangeKind kind,
                           std::string_view key);

// Trimmed and lower-cased: "save", "gesture" and "external" stand; anything
// else is "unknown".
ChangeCause ParseChangeCause(std::string_view text);

platform::Json toJSON(const CensusElement& e);
platform::Json toJSON(const BlindSpot& b);
platform::Json toJSON(const CensusCoverage& c);
platform::Json toJSON(const ModelCensus& c);
platform::Json toJSON(const ChangeRecord& r);
platform::Json toJSON(const ChangeSet& s);

}  // namespace kavor::graph
