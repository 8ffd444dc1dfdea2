#include "graph/mapper.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "graph/name_path.h"
#include "graph/patterns.h"
#include "platform/unicode.h"

namespace kavor::graph {

const SourceText& Mapper::source() const {
  if (!source_) source_ = std::make_unique<SourceText>(lines);
  return *source_;
}

using platform::trimSpace;

namespace {

// The fields syncNode carries, as one tuple of references, so that copying
// and comparing them use the same list.
template <class N>
auto syncedFields(N& n) {
  return std::tie(n.Kind, n.IsNary, n.DeclaredType, n.UsageKeyword, n.DeclaredValue, n.Attributes, n.Ports,
                  n.ParentID, n.State, n.Compartments, n.PerformActions, n.ExhibitStates, n.Parts, n.Specializes);
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Makes `to` equal to `from`, writing only what differs. Outside a
// SyncBatch a node is synced after each row it gains: assigning whole lists
// copied every earlier row again, which made mapping a definition quadratic
// in its rows.
template <class T>
void assignChanged(T& to, const T& from) {
  if constexpr (IsOptional<T>::value) {
    if (!from) {
      to.reset();
    } else if (!to) {
      to = from;
    } else {
      assignChanged(*to, *from);
    }
  } else if constexpr (IsVector<T>::value) {
    if (to.size() > from.size()) to.erase(to.begin() + static_cast<std::ptrdiff_t>(from.size()), to.end());
    for (std::size_t i = 0; i < to.size(); ++i) assignChanged(to[i], from[i]);
    to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(to.size()), from.end());
  } else {
    if (!(to == from)) to = from;
  }
}

void copySyncedFields(const Node& from, Node& to) {
  if (&from == &to) return;
  auto target = syncedFields(to);
  const auto source = syncedFields(from);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (assignChanged(std::get<I>(target), std::get<I>(source)), ...);
  }(std::make_index_sequence<std::tuple_size_v<decltype(target)>>{});
}

// How many rows a list may hold and still be looked through rather than
// indexed.
constexpr std::size_t kRowsLookedThrough = 16;

template <class Map>
auto lookup(const Map& map, std::string_view key) -> typename Map::mapped_type {
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

}  // namespace

bool syncedFieldsEqual(const Node& a, const Node& b) { return syncedFields(a) == syncedFields(b); }

Node& Mapper::ensureNamedNode(std::string_view name, std::string_view kind, const std::vector<std::string>& path) {
  auto [slot, inserted] = nodesByID.try_emplace(joinNames(path), nullptr);
  if (!inserted) return *slot->second;

  Node& record = records_.emplace_back();
  record.ID = slot->first;
  idsInOrder_.push_back(&record.ID);
  record.Name = std::string(name);
  record.Kind = std::string(kind);
  record.Attributes.emplace();
  record.Ports.emplace();
  slot->second = &record;

  nodesByName.try_emplace(record.Name, &record);  // the first node of a name wins
  if (!nodesByNameAll) nodesByNameAll.emplace();
  (*nodesByNameAll)[record.Name].push_back(&record);

  graph.Nodes.push_back(record);
  return graph.Nodes.back();
}

Node* Mapper::nodesElement(const std::string& id) {
  // Index the elements appended since the last look (ensureNamedNode, or a
  // caller appending directly); the first element of an identifier wins.
  auto indexNew = [this] {
    if (placesIndexed_ > graph.Nodes.size()) {  // elements were removed
      placeByID_.clear();
      placesIndexed_ = 0;
    }
    for (; placesIndexed_ < graph.Nodes.size(); ++placesIndexed_) {
      placeByID_.emplace(graph.Nodes[placesIndexed_].ID, placesIndexed_);
    }
  };
  indexNew();
  auto it = placeByID_.find(id);
  if (it != placeByID_.end() && it->second < graph.Nodes.size() && graph.Nodes[it->second].ID == id) {
    return &graph.Nodes[it->second];
  }
  if (it == placeByID_.end() && placesIndexed_ == graph.Nodes.size()) return nullptr;
  // The list was changed behind the index (elements removed or reordered):
  // index it afresh.
  placeByID_.clear();
  placesIndexed_ = 0;
  indexNew();
  it = placeByID_.find(id);
  return it == placeByID_.end() ? nullptr : &graph.Nodes[it->second];
}

Attribute* Mapper::findRow(RowList list, const std::string& owner, std::vector<Attribute>& rows,
                           std::string_view key) {
  auto keyOf = [list](const Attribute& row) -> const std::string& {
    return list == RowList::parts ? row.FQN : row.Name;
  };
  const auto kind = static_cast<std::size_t>(list);
  LastRowIndex& last = lastRowIndexes_[kind];
  if (!last.owner || *last.owner != owner) {
    auto entry = rowIndexes_[kind].try_emplace(owner).first;
    last = {&entry->first, &entry->second};
  }
  RowIndex& index = *last.index;
  // A short list is looked through: most nodes have a few rows, and
  // comparing a few keys costs less than hashing two. Once a list has an
  // index, it is kept (and checked against the list) whatever its size.
  if (index.slots.empty() && rows.size() <= kRowsLookedThrough) {
    for (Attribute& row : rows) {
      if (keyOf(row) == key) return &row;
    }
    return nullptr;
  }
  const std::hash<std::string_view> hashOf;
  // Whether `slot`, of the hash of `key`, was filled for `key`: its row
  // carries the key, or no longer carries a key of that hash (the list was
  // changed behind the index).
  auto filledFor = [&](const RowSlot& slot, std::string_view wanted) {
    const std::string& carried = keyOf(rows[slot.place - 1]);
    return carried == wanted || hashOf(carried) != slot.hash;
  };
  // The slot of `wanted` (of hash `h`), or the free slot where its probe
  // ends.
  auto slotOf = [&](std::size_t h, std::string_view wanted) -> RowSlot& {
    const std::size_t mask = index.slots.size() - 1;
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
      RowSlot& slot = index.slots[at];
      if (slot.place == 0 || (slot.hash == h && filledFor(slot, wanted))) return slot;
    }
  };
  auto catchUp = [&] {
    if (index.indexed > rows.size()) index = RowIndex{};
    for (; index.indexed < rows.size(); ++index.indexed) {
      if (2 * (index.used + 1) > index.slots.size()) {
        const std::size_t size = std::max<std::size_t>(8, 2 * index.slots.size());
        const std::vector<RowSlot> old = std::exchange(index.slots, std::vector<RowSlot>(size));
        for (const RowSlot& s : old) {
          if (s.place == 0) continue;
          for (std::size_t at = s.hash & (size - 1);; at = (at + 1) & (size - 1)) {
            if (index.slots[at].place == 0) {
              index.slots[at] = s;
              break;
            }
          }
        }
      }
      const std::string& rowKey = keyOf(rows[index.indexed]);
      const std::size_t rowHash = hashOf(rowKey);
      RowSlot& slot = slotOf(rowHash, rowKey);
      if (slot.place != 0) continue;  // the first row of a key keeps its place
      slot = {rowHash, index.indexed + 1};
      ++index.used;
    }
  };
  catchUp();
  if (index.slots.empty()) return nullptr;
  const std::size_t hash = hashOf(key);
  const RowSlot* slot = &slotOf(hash, key);
  if (slot->place == 0) return nullptr;
  if (keyOf(rows[slot->place - 1]) != key) {
    // The list was changed behind the index: index it afresh.
    index = RowIndex{};
    catchUp();
    slot = &slotOf(hash, key);
    if (slot->place == 0 || keyOf(rows[slot->place - 1]) != key) return nullptr;
  }
  return &rows[slot->place - 1];
}

void Mapper::syncNode(const Node& node) {
  if (syncBatches_ > 0) {
    if (lastHeld_ && lastHeld_->second == &node && lastHeld_->first == node.ID) return;
    // A node synced again is found without copying its identifier.
    auto [entry, inserted] = heldSyncs_.try_emplace(node.ID, &node);
    if (!inserted) entry->second = &node;
    lastHeld_ = &*entry;
    return;
  }
  copyToRecords(node);
}

void Mapper::copyToRecords(const Node& node) {
  // Copy the identifier first: `node` may be one of the two targets.
  const std::string id = node.ID;
  if (auto it = nodesByID.find(id); it != nodesByID.end()) copySyncedFields(node, *it->second);
  if (Node* element = nodesElement(id)) copySyncedFields(node, *element);
}

Mapper::SyncBatch::~SyncBatch() {
  if (--m_.syncBatches_ > 0) return;
  // Each node is copied on its own: the order does not matter.
  m_.lastHeld_ = nullptr;
  std::unordered_map<std::string, const Node*> held = std::move(m_.heldSyncs_);
  m_.heldSyncs_.clear();
  for (const auto& [id, node] : held) m_.copyToRecords(*node);
}

std::string Mapper::lineText(std::int64_t line) const {
  if (line < 0 || static_cast<std::uint64_t>(line) >= lines.size()) return "";
  return std::string(trimSpace(lines[static_cast<std::size_t>(line)]));
}

std::string Mapper::lineText(const lsp::DocumentSymbol& symbol) const { return lineText(symbol.Range.Start.Line); }

Node* Mapper::resolveMemberType(std::string_view typeName) const {
  std::string_view name = trimSpace(typeName);
  if (name.empty()) return nullptr;
  if (Node* n = lookup(nodesByName, name)) return n;
  if (Node* n = lookup(nodesByID, name)) return n;
  return uniqueNodeEndingIn(name);
}

Node* Mapper::uniqueNodeEndingIn(std::string_view typeName) const {
  std::string_view name = trimSpace(typeName);
  if (name.empty()) return nullptr;
  // The identifiers that end in "::" + name: one gives its node, several
  // are ambiguous. The suffix index is brought up to date here, not when
  // nodes are made, so mappings that never ask pay nothing for it.
  if (idsInOrder_.size() != nodesByID.size()) {
    // Identifiers were put into nodesByID directly: start again from it.
    idsInOrder_.clear();
    for (const auto& entry : nodesByID) idsInOrder_.push_back(&entry.second->ID);
    idsBySuffix_.clear();
    suffixesIndexed_ = 0;
  }
  for (; suffixesIndexed_ < idsInOrder_.size(); ++suffixesIndexed_) indexSuffixes(*idsInOrder_[suffixesIndexed_]);
  auto it = idsBySuffix_.find(name);
  if (it == idsBySuffix_.end() || it->second.count != 1) return nullptr;
  return lookup(nodesByID, *it->second.id);
}

void Mapper::indexSuffixes(const std::string& id) const {
  for (std::size_t at = id.find("::"); at != std::string::npos; at = id.find("::", at + 1)) {
    SuffixEntry& e = idsBySuffix_[std::string_view(id).substr(at + 2)];
    if (e.count++ == 0) e.id = &id;
  }
}

Node& Mapper::resolveTargetNodeInScope(std::string_view rawName, const std::vector<std::string>& scope) {
  std::string name(trimSpace(rawName));
  if (Node* n = lookup(nodesByID, name)) return *n;
  for (std::size_t k = scope.size() + 1; k-- > 0;) {
    std::vector<std::string> path(scope.begin(), scope.begin() + static_cast<std::ptrdiff_t>(k));
    path.push_back(name);
    if (Node* n = lookup(nodesByID, joinNames(path))) return *n;
  }
  if (Node* n = lookup(nodesByName, name)) return *n;
  return ensureNamedNode(name, nodekind::Block, {name});
}

void Mapper::appendEdge(std::string id, Edge edge) {
  // One look-up both asks and notes the identifier.
  auto [known, added] = edgesByID.insert(std::move(id));
  if (!added) return;
  edge.ID = *known;
  graph.Edges.push_back(std::move(edge));
}

void Mapper::addEdge(std::string_view source, std::string_view target, std::string_view kind, std::string_view label,
                     std::optional<EdgeBacking> backing) {
  std::string id;
  id.reserve(source.size() + kind.size() + target.size() + label.size() + 3);
  id.append(source).append(":").append(kind).append(":").append(target).append(":").append(label);
  Edge e;
  e.Source = std::string(source);
  e.Target = std::string(target);
  e.Kind = std::string(kind);
  e.Label = std::string(label);
  e.Backing = std::move(backing);
  appendEdge(std::move(id), std::move(e));
}

void Mapper::addPortEdge(std::string_view source, std::string_view sourcePort, std::string_view target,
                         std::string_view targetPort, std::string_view kind, std::string_view label) {
  std::string id;
  id.reserve(source.size() + sourcePort.size() + kind.size() + target.size() + targetPort.size() + label.size() + 5);
  id.append(source).append(".").append(sourcePort).append(":").append(kind).append(":");
  id.append(target).append(".").append(targetPort).append(":").append(label);
  Edge e;
  e.Source = std::string(source);
  e.Target = std::string(target);
  e.Kind = std::string(kind);
  e.Label = std::string(label);
  e.SourcePort = std::string(sourcePort);
  e.TargetPort = std::string(targetPort);
  appendEdge(std::move(id), std::move(e));
}

void Mapper::addRelationshipEdge(std::string_view source, std::string_view target, std::string_view kind,
                                 std::string_view label, std::string_view sourceMultiplicity,
                                 std::string_view targetMultiplicity, std::optional<EdgeBacking> backing) {
  std::string id;
  id.append(source).append(":").append(kind).append(":").append(target).append(":");
  id.append(relationshipIdentityLabel(label, sourceMultiplicity, targetMultiplicity));
  Edge e;
  e.Source = std::string(source);
  e.Target = std::string(target);
  e.Kind = std::string(kind);
  e.Label = std::string(trimSpace(label));
  e.SourceMultiplicity = std::string(trimSpace(sourceMultiplicity));
  e.TargetMultiplicity = std::string(trimSpace(targetMultiplicity));
  e.Backing = std::move(backing);
  appendEdge(std::move(id), std::move(e));
}

std::size_t Mapper::removeEdgesIf(const std::function<bool(const Edge&)>& pred) {
  auto removed = std::stable_partition(graph.Edges.begin(), graph.Edges.end(),
                                       [&](const Edge& e) { return !pred(e); });
  std::size_t count = static_cast<std::size_t>(graph.Edges.end() - removed);
  for (auto it = removed; it != graph.Edges.end(); ++it) edgesByID.erase(it->ID);
  graph.Edges.erase(removed, graph.Edges.end());
  return count;
}

std::string parseMultiplicity(std::string_view text) {
  std::optional<platform::PatternMatch> m = patterns::multiplicity.find(text);
  if (!m) return "";
  return std::string(trimSpace(m->group(1)));
}

std::string edgeLabel(std::string_view name, std::string_view typeText) {
  std::string n(trimSpace(name));
  std::string mult = parseMultiplicity(typeText);
  if (mult.empty()) return n;
  if (n.empty()) return "[" + mult + "]";
  return n + " [" + mult + "]";
}

bool isPortSymbol(std::string_view text) {
  return platform::lowerASCII(text).find("port") != std::string::npos;
}

std::string relationshipIdentityLabel(std::string_view label, std::string_view sourceMultiplicity,
                                      std::string_view targetMultiplicity) {
  std::vector<std::string> parts;
  if (std::string_view l = trimSpace(label); !l.empty()) parts.emplace_back(l);
  if (std::string_view m = trimSpace(sourceMultiplicity); !m.empty()) parts.push_back("[" + std::string(m) + "]");
  if (std::string_view m = trimSpace(targetMultiplicity); !m.empty()) parts.push_back("[" + std::string(m) + "]");
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out;
}

namespace {

// The first word of `text` (white space as trimming knows it), or all of it.
std::string_view firstWordOf(std::string_view text) {
  for (platform::CodePoint cp : platform::UTF8Decoder(text)) {
    if (cp.valid && platform::isSpace(cp.value)) return text.substr(0, cp.offset);
  }
  return text;
}

std::string_view stripBraceChars(std::string_view s) {
  auto isBraceChar = [](char c) { return c == '{' || c == '}' || c == ';'; };
  while (!s.empty() && isBraceChar(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBraceChar(s.back())) s.remove_suffix(1);
  return s;
}

// Where `marker` first occurs in `lower` (a lower-cased copy of the line),
// skipping a ":>" that begins ":>>".
std::size_t findMarker(const std::string& lower, std::string_view marker) {
  std::size_t at = lower.find(marker);
  if (marker == ":>") {
    while (at != std::string::npos && at + 2 < lower.size() && lower[at + 2] == '>') at = lower.find(marker, at + 1);
  }
  return at;
}

}  // namespace

std::string parseGeneralizationTarget(std::string_view rawLine) {
  std::string_view line = trimSpace(rawLine);
  // ASCII lower-casing keeps every offset of the original line.
  std::string lower = platform::lowerASCII(line);
  static constexpr std::string_view kMarkers[] = {":>", "specializes ", "extends ", "generalization "};
  for (std::string_view marker : kMarkers) {
    std::size_t at = findMarker(lower, marker);
    if (at == std::string::npos) continue;
    std::string_view rest = trimSpace(line.substr(at + marker.size()));
    std::string_view word = trimSpace(stripBraceChars(firstWordOf(rest)));
    if (!word.empty()) return std::string(word);
  }
  return "";
}

}  // namespace kavor::graph
