#pragma once
// The builder of one mapping call: the graph under construction, the node
// and edge indexes that keep identifiers unique, and the lookups that find
// the node a name written in source stands for.
//
// Two records per node. Every node exists as an indexed record (what the
// node maps hold) and as its element of graph.Nodes; both are equal when the
// node is created. Lookups through the maps give the indexed record;
// ensureNamedNode gives the Nodes element when it has just created the node
// and the indexed record otherwise. A change made through one record
// reaches the other only through syncNode (for the fields it copies) or by
// the caller setting the field on both.
//
// Identity: a node's identifier is its path of names joined with "::"; an
// edge's is made of its ends, kind and label (see the edge operations).
// Asking for an existing identifier returns or keeps the existing node or
// edge unchanged.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "graph/graph.h"
#include "graph/source_text.h"
#include "lsp/protocol.h"

namespace kavor::graph {

class Mapper {
 public:
  Mapper() = default;
  // The maps point at records this object owns.
  Mapper(const Mapper&) = delete;
  Mapper& operator=(const Mapper&) = delete;

  // The output. Nodes are appended by ensureNamedNode and never removed or
  // reordered while the mapper works.
  Graph graph;
  // The analysed model of the file being read; none on the symbol path.
  const lsp::ModelResult* model = nullptr;
  // A hash of text that lets the maps below be asked with a string_view,
  // without a copy of the key.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // Every node by identifier (the indexed records). Flat tables, asked for
  // every member walked: entries move as they grow, so hold no reference to
  // one across a node made.
  boost::unordered_flat_map<std::string, Node*, TextHash, std::equal_to<>> nodesByID;
  // The first node created with each name.
  boost::unordered_flat_map<std::string, Node*, TextHash, std::equal_to<>> nodesByName;
  // Every node with each name, in creation order; made on first use.
  std::optional<std::unordered_map<std::string, std::vector<Node*>>> nodesByNameAll;
  // The identifiers of the edges added so far, in one flat table: a graph
  // of many edges asks it once per edge, and a table of linked entries
  // costs a miss per link once it outgrows the cache.
  boost::unordered_flat_set<std::string, TextHash, std::equal_to<>> edgesByID;
  // The source lines of the file being read, and its path as given.
  std::vector<std::string> lines;
  std::string sourceFile;
  // The one reading of `lines` that the recovery passes share, made on
  // first use. A mapper may read several files in turn, so recoverFromSource
  // forgets it before and after each file it reads.
  const SourceText& source() const;
  void forgetSource() { source_.reset(); }
  // Makes `ready` the reading source() gives until it is forgotten: one
  // made ahead over lines the caller found equal to `lines`, which must
  // outlive it.
  void adoptSource(std::unique_ptr<SourceText> ready) { source_ = std::move(ready); }
  // "<file>:<line>" keys of typed item flows already drawn; made on first use.
  std::optional<std::unordered_set<std::string>> itemFlowsRead;
  // The named state and action usages the model walk met, by file: where
  // each stands (0-based lines) and its identifier path. A pass that reads
  // a usage's body from the source hangs it under the usage's own node.
  struct WalkedUsage {
    std::string name;
    std::int64_t firstLine = 0;
    std::int64_t lastLine = 0;
    std::vector<std::string> path;
  };
  std::unordered_map<std::string, std::vector<WalkedUsage>> behaviourUsages;

  // Get-or-create by identifier (`path` joined with "::"). A new node gets
  // `name`, `kind` and empty (present) attribute and port lists, and the
  // Nodes element is returned; for an existing node its indexed record is
  // returned unchanged. The returned reference stays valid for the life of
  // the mapper.
  Node& ensureNamedNode(std::string_view name, std::string_view kind, const std::vector<std::string>& path);

  // Copies Kind, IsNary, DeclaredType, UsageKeyword, DeclaredValue,
  // Attributes, Ports, ParentID, State, Compartments, PerformActions,
  // ExhibitStates, Parts and Specializes of `node` to the indexed record and
  // to the first Nodes element with the same identifier. Other fields are
  // not copied.
  // Inside a SyncBatch the copy waits for the batch to close.
  void syncNode(const Node& node);

  // Holds back syncNode while it lives: each call only notes the node and
  // the record it was given, and when the outermost batch ends every noted
  // node is synced once, from the record given last. A pass that adds rows
  // one at a time then copies each node's lists once, not once per row.
  // Open one only around a pass that changes each node through one of its
  // records and reads neither record's synced fields through the other
  // before the batch ends.
  class SyncBatch {
   public:
    explicit SyncBatch(Mapper& m) : m_(m) { ++m_.syncBatches_; }
    ~SyncBatch();
    SyncBatch(const SyncBatch&) = delete;
    SyncBatch& operator=(const SyncBatch&) = delete;

   private:
    Mapper& m_;
  };

  // The element of graph.Nodes with this identifier (the first one), or
  // nullptr; found through an index, not a scan. Fields that syncNode does
  // not copy are set on this element and on the indexed record alike.
  Node* nodesElement(const std::string& id);

  // The lists of rows a node gains one at a time, each with the field that
  // names a row in it.
  enum class RowList {
    parts,       // Node::Parts by qualified name (FQN)
    attributes,  // Node::Attributes by Name
  };
  // The first row of `rows`, node `owner`'s list of that kind, whose key is
  // `key`, or nullptr; found through an index of the list, not a scan, so
  // that a node with many rows maps in time linear in them. Rows appended
  // since the last look are indexed first; a list that shrank, or whose row
  // at an indexed place no longer carries the key, is indexed afresh. Rows
  // never change their key.
  Attribute* findRow(RowList list, const std::string& owner, std::vector<Attribute>& rows, std::string_view key);

  // The source line with 0-based number `line`, trimmed; empty when out of
  // range.
  std::string lineText(std::int64_t line) const;
  // The line at the symbol's range start.
  std::string lineText(const lsp::DocumentSymbol& symbol) const;

  // The node of a member's type, never creating one: by name, then by
  // identifier, then the one identifier ending in "::" + name (none or
  // several give nullptr).
  Node* resolveMemberType(std::string_view typeName) const;
  // The node of the one identifier ending in "::" + the trimmed name;
  // nullptr when none or several do.
  Node* uniqueNodeEndingIn(std::string_view name) const;

  // The node for a name written in source inside nested packages (`scope`,
  // outermost first): the name as identifier, then scope prefixes from the
  // innermost outward, then by name; otherwise a new "block" node whose
  // identifier is the trimmed name.
  Node& resolveTargetNodeInScope(std::string_view name, const std::vector<std::string>& scope);

  // Appends an edge unless its identifier "source:kind:target:label" exists.
  void addEdge(std::string_view source, std::string_view target, std::string_view kind, std::string_view label,
               std::optional<EdgeBacking> backing = std::nullopt);
  // Appends an edge between ports unless its identifier
  // "source.sourcePort:kind:target.targetPort:label" exists.
  void addPortEdge(std::string_view source, std::string_view sourcePort, std::string_view target,
                   std::string_view targetPort, std::string_view kind, std::string_view label);
  // Appends an edge with end multiplicities unless its identifier
  // "source:kind:target:<identity label>" exists; label and multiplicities
  // are trimmed.
  void addRelationshipEdge(std::string_view source, std::string_view target, std::string_view kind,
                           std::string_view label, std::string_view sourceMultiplicity,
                           std::string_view targetMultiplicity, std::optional<EdgeBacking> backing = std::nullopt);

  // Removes every edge for which `pred` holds, from graph.Edges and from
  // edgesByID together, so that an equal edge can be added again later.
  // Returns how many were removed.
  std::size_t removeEdgesIf(const std::function<bool(const Edge&)>& pred);

 private:
  void appendEdge(std::string id, Edge edge);
  void copyToRecords(const Node& node);

  // The open SyncBatch objects, and the record each held-back node was last
  // synced from (records stay in place for the life of the mapper).
  int syncBatches_ = 0;
  std::unordered_map<std::string, const Node*> heldSyncs_;
  // The entry noted last, so that a node synced row after row is noted
  // again without hashing its identifier; none outside a batch.
  std::pair<const std::string, const Node*>* lastHeld_ = nullptr;

  // findRow's indexes, by list kind and owner: the rows indexed so far and
  // the first place of each key among them, in an open-addressed table of
  // the keys' hashes and places (place + 1; 0 is a free slot), at most half
  // full. The keys stay in the rows: a row gained costs no copy of its key.
  struct RowSlot {
    std::size_t hash = 0;
    std::size_t place = 0;
  };
  struct RowIndex {
    std::size_t indexed = 0;
    std::size_t used = 0;
    std::vector<RowSlot> slots;
  };
  std::unordered_map<std::string, RowIndex> rowIndexes_[2];
  // Per list kind, the owner looked at last and its index (entries of
  // rowIndexes_ stay in place), as rows mostly come owner by owner.
  struct LastRowIndex {
    const std::string* owner = nullptr;
    RowIndex* index = nullptr;
  };
  LastRowIndex lastRowIndexes_[2];

  mutable std::unique_ptr<SourceText> source_;

  std::deque<Node> records_;  // the indexed records, at stable places
  std::unordered_map<std::string, std::size_t> placeByID_;
  std::size_t placesIndexed_ = 0;

  // The text after each "::" of every identifier, with the number of
  // identifiers that end in it and the first of them, so that identifiers
  // ending in "::" + a name are found without a scan of all of them. Keys
  // and identifiers point at the identifiers of the indexed records, which
  // never move; idsInOrder_ lists them as nodes are made, and the index
  // catches up with it on the next lookup (starting again when nodesByID
  // was changed directly).
  struct SuffixEntry {
    const std::string* id = nullptr;
    std::size_t count = 0;
  };
  void indexSuffixes(const std::string& id) const;
  mutable std::vector<const std::string*> idsInOrder_;
  mutable std::unordered_map<std::string_view, SuffixEntry> idsBySuffix_;
  mutable std::size_t suffixesIndexed_ = 0;
};

// Whether two records of a node agree on every field syncNode copies.
bool syncedFieldsEqual(const Node& a, const Node& b);

// "name [mult]" from a name and a type text holding a bracketed
// multiplicity; the name alone without one; "[mult]" without a name.
std::string edgeLabel(std::string_view name, std::string_view typeText);

// The trimmed text of the first "[...]" in `text`, or "".
std::string parseMultiplicity(std::string_view text);

// Whether the text, lower-cased, contains "port".
bool isPortSymbol(std::string_view text);

// The label and the bracketed multiplicities that are not empty, trimmed
// and joined with one blank: "feeds [1] [0..*]".
std::string relationshipIdentityLabel(std::string_view label, std::string_view sourceMultiplicity,
                                      std::string_view targetMultiplicity);

// The name a declaration line specialises: the first word after ":>",
// "specializes ", "extends " or "generalization " (markers tried in that
// order, any letter case), without "{", "}" and ";" at its ends. A ":>" that
// begins ":>>" (a redefinition) does not count. "" when none gives a name.
std::string parseGeneralizationTarget(std::string_view line);

}  // namespace kavor::graph
