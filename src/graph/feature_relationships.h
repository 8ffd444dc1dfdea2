#pragma once
// The relation a declaration writes between a feature and its target
// (typing, subsetting, reference subsetting, redefinition, or a
// definition's specialization), and the operations that make rows,
// records and edges agree with it.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "graph/graph.h"
#include "graph/mapper.h"
#include "lsp/protocol.h"

namespace kavor::graph {

// The declaration text of a model element: its lines from the range start
// (cut at the start character, counted in UTF-16 code units) up to the
// first "{" or ";", joined with blanks and trimmed. Empty for an all-zero
// range or a start outside the lines.
std::string modelElementDeclaration(const std::vector<std::string>& lines, const lsp::ModelElement& element);

// modelElementDeclaration for many elements of one file: the columns of
// one line are converted counting on from the previous element's, so the
// elements of a file in document order cost its length in all, however
// many share a line. The lines must outlive the reader.
class DeclarationReader {
 public:
  explicit DeclarationReader(const std::vector<std::string>& lines) : lines_(lines) {}
  std::string operator()(const lsp::ModelElement& element);
  // The same without a copy: a view of the line when the declaration is
  // written on one, else of `joined`, which holds the lines joined. Valid
  // while the lines and `joined` are unchanged.
  std::string_view read(const lsp::ModelElement& element, std::string& joined);

 private:
  const std::vector<std::string>& lines_;
  // A column reached before on line line_, at a character start, and its
  // byte offset; a conversion counts on from it when it is not beyond.
  std::size_t line_ = SIZE_MAX;
  std::size_t units_ = 0;
  std::size_t bytes_ = 0;
};

struct FeatureRelation {
  std::string relation;  // a relation kind ("typing", "subsetting", ...)
  std::string target;
  bool found = false;
};
// The relation the declaration writes after the element's name: a relation
// word ("defined by", "references", "redefines", "subsets", "specializes")
// standing as a whole word, else ":>>", "::>" or ":>", else a lone ":".
FeatureRelation featureRelationFromDeclaration(std::string_view name, std::string_view declaration);

// Reads, and keeps in `text` for the feature-relationship pass of the
// mapping of `model` of the file `sourceFile` over that text, what each
// named element declares: the relation its declaration writes, its
// identifier, and the record of that relation as far as the model and the
// text give it. It needs no graph, so a mapping reads it while its model
// walk builds the graph.
void readDeclaredRelationsAhead(const SourceText& text, const lsp::ModelResult& model, const std::string& sourceFile);

// The reference at the start of a text (an optional "^" or "~", then names
// joined by ":" or "." runs), quoted segments unquoted.
std::string readRelatedTarget(std::string_view text);

// The edge and record kind of a relation kind.
std::string_view relationEdgeKind(std::string_view relation);

// Where the attribute, part and port rows of nodes stand by name, for a pass
// that sets the relations of many features of the same nodes: each node's
// rows are indexed on first use instead of being scanned once per feature.
// Valid while the pass neither adds, removes nor renames rows.
class OwnedRowIndex {
 public:
  struct Rows {
    std::vector<std::size_t> attributes;
    std::vector<std::size_t> parts;
    std::vector<std::size_t> ports;
  };
  // The places of the rows named `name` in each of the node's lists, in
  // order; valid until the next call.
  const Rows& named(const Node& node, std::string_view name);
  // Nodes of up to this many rows in all are scanned, not indexed.
  static constexpr std::size_t kScannedRows = 12;

 private:
  // A row of a node: its list (0 attributes, 1 parts, 2 ports), its place
  // there and a hash of its name.
  struct Entry {
    std::size_t hash = 0;
    std::uint32_t list = 0;
    std::uint32_t place = 0;
    friend auto operator<=>(const Entry&, const Entry&) = default;
  };
  // A node's rows in order of hash, list and place: one block per node,
  // where a map by name made a node and a list per row; and whether no two
  // rows of the node share a name.
  struct NodeRows {
    std::vector<Entry> entries;
    bool namesDiffer = true;
  };
  std::unordered_map<const Node*, NodeRows> byNode_;
  // The node asked about last, its rows, and the one row found last
  // (`lastPlace_` of list `lastList_`, or none), as features come owner by
  // owner in the order of the owner's rows.
  const Node* lastNode_ = nullptr;
  const NodeRows* lastRows_ = nullptr;
  std::uint32_t lastList_ = 0;
  std::size_t lastPlace_ = SIZE_MAX;
  Rows found_;
};

// Sets Type and Relation of every attribute, part and port row named
// `name` (found through `index` when given); the caller syncs the node.
void setOwnedFeatureRelation(Node& node, std::string_view name, std::string_view type, std::string_view relation,
                             OwnedRowIndex* index = nullptr);
// The same for the rows an index named.
void setOwnedFeatureRelation(Node& node, const OwnedRowIndex::Rows& named, std::string_view type,
                             std::string_view relation);

// Places in a list (indexes) by a hash of what stands there, several to a
// hash. The places of one hash are chained through one array, so adding a
// place allocates nothing once room is made, where a node-based multimap
// allocated one per place; the caller tells the places of one hash apart by
// what stands there.
class PlacesByHash {
 public:
  void reserve(std::size_t places) {
    heads_.reserve(places);
    links_.reserve(places);
  }
  void add(std::size_t hash, std::size_t place) {
    auto [head, fresh] = heads_.try_emplace(hash, static_cast<std::uint32_t>(links_.size()));
    links_.push_back({place, fresh ? kEnd : head->second});
    if (!fresh) head->second = static_cast<std::uint32_t>(links_.size() - 1);
  }
  // The first place of the hash, in no set order, for which `match` holds.
  template <class Match>
  std::optional<std::size_t> find(std::size_t hash, Match&& match) const {
    auto head = heads_.find(hash);
    if (head == heads_.end()) return std::nullopt;
    for (std::uint32_t at = head->second; at != kEnd; at = links_[at].next) {
      if (match(links_[at].place)) return links_[at].place;
    }
    return std::nullopt;
  }
  // Removes every place of the hash for which `gone` holds.
  template <class Gone>
  void removeIf(std::size_t hash, Gone&& gone) {
    auto head = heads_.find(hash);
    if (head == heads_.end()) return;
    std::uint32_t* from = &head->second;
    while (*from != kEnd) {
      Link& link = links_[*from];
      if (gone(link.place)) {
        *from = link.next;
      } else {
        from = &link.next;
      }
    }
    if (head->second == kEnd) heads_.erase(head);
  }

 private:
  static constexpr std::uint32_t kEnd = UINT32_MAX;
  struct Link {
    std::size_t place = 0;
    std::uint32_t next = kEnd;
  };
  boost::unordered_flat_map<std::size_t, std::uint32_t> heads_;
  std::vector<Link> links_;
};

// The feature-relationship records of a graph by (source, target, kind), so
// that a pass appends each once without scanning the list. It reads the
// graph it was made over, whose list may only grow while the set is used.
class FeatureRelationshipSet {
 public:
  explicit FeatureRelationshipSet(const Graph& graph);
  // Appends the record unless one with the same SourceFQN, Target and Kind
  // is there.
  void append(Graph& graph, FeatureRelationship&& record);
  // The same for a record whose hash() was taken already.
  void append(Graph& graph, FeatureRelationship&& record, std::size_t hash);
  // The hash of a record's SourceFQN, Target and Kind, by which it is held.
  static std::size_t hash(const FeatureRelationship& r);
  // Makes room for `more` records to be appended to the graph's list and to
  // the set, for a pass that knows about how many it may append.
  void reserve(Graph& graph, std::size_t more);
  // Forgets a record that is being removed from the graph: it is still in
  // the graph's list, where it stood when appended.
  void forget(const FeatureRelationship& record);

 private:
  // The places in the graph's list of the records held, by hash(); records
  // of one hash are told apart by their SourceFQN, Target and Kind where
  // they stand, so no key is copied. The places stay valid while records
  // are only appended to the list.
  // Whether the record at `place` has the SourceFQN, Target and Kind of `r`.
  bool holds(std::size_t place, const FeatureRelationship& r) const;
  const Graph& graph_;
  PlacesByHash places_;
};

// Records the relation of a feature another pass read inside `node`
// (owner identifier, "::", name), its target resolved in the node's
// enclosing scopes. No edge is drawn and nothing is replaced.
void recordRecoveredFeatureRelationship(Mapper& m, FeatureRelationshipSet& records, const Node* node,
                                        std::string_view name, std::string_view target, std::string_view relation,
                                        std::int64_t line);

}  // namespace kavor::graph
