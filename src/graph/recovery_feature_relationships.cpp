// Each named model element's declaration is read again for the one
// relation it writes, and the graph is made to agree with it: earlier
// relation edges and records between the same ends give way, the owner's
// row gets the type and relation, and an edge joins the two nodes.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "graph/feature_relationships.h"
#include "graph/model_members.h"
#include "graph/name_path.h"
#include "graph/patterns.h"
#include "graph/recovery.h"
#include "graph/source_text.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::trimSpace;

namespace {

const platform::Pattern& relatedTarget = registerPiecePattern(
    "related target", R"(^[\^~]?(?:[A-Za-z_][A-Za-z0-9_^~]*|'[^']*')(?:[:.]{1,2}(?:[A-Za-z0-9_^~]+|'[^']*'))*)", 0);

bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `word` (lower case) stands in `text` at `at` as a whole word, in
// any ASCII letter case: the text is compared where it stands rather than
// lowered into a copy first.
bool wholeWordCaselessAt(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size() || !startsWithCaseless(text.substr(at), word)) return false;
  const bool before = at > 0 && isWordByte(text[at - 1]);
  const std::size_t end = at + word.size();
  const bool after = end < text.size() && isWordByte(text[end]);
  return !before && !after;
}

// A byte of the related-target pattern's name runs: [A-Za-z0-9_^~].
bool isTargetByte(char c) { return isWordByte(c) || c == '^' || c == '~'; }

// What the related-target pattern matches at the start of a trimmed text,
// read by hand: an optional "^" or "~", a name, then names each after one
// or two of ":" and "." (a longer run ends the target). Nothing when the
// pattern would have to read a quoted name there, which it is left to.
std::optional<std::string_view> plainRelatedTarget(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '^' || text[i] == '~')) ++i;
  if (i == text.size()) return std::string_view();
  if (text[i] == '\'') return std::nullopt;
  if (!isWordByte(text[i]) || (text[i] >= '0' && text[i] <= '9')) return std::string_view();
  while (i < text.size() && isTargetByte(text[i])) ++i;
  while (i < text.size()) {
    std::size_t run = 0;
    while (run < 3 && i + run < text.size() && (text[i + run] == ':' || text[i + run] == '.')) ++run;
    if (run == 0 || run == 3 || i + run == text.size()) break;
    const char next = text[i + run];
    if (next == '\'') return std::nullopt;
    if (!isTargetByte(next)) break;
    i += run;
    while (i < text.size() && isTargetByte(text[i])) ++i;
  }
  return text.substr(0, i);
}

// Where a declaration line ends: its first "{" or ";". Read byte by byte:
// find_first_of asks its set of two for every byte, which this pass, run
// on every declaration, measurably pays for.
std::size_t declarationStop(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '{' || line[i] == ';') return i;
  }
  return std::string_view::npos;
}

// platform::utf16ToByteOffset, without decoding a run of ASCII: each byte
// below 0x80 is a character of one unit, so a count over such bytes alone
// is a count of bytes. Declarations start after indentation, nearly always
// ASCII.
platform::UTF16Offset utf16Offset(std::string_view text, std::size_t units) {
  if (units <= text.size()) {
    std::size_t i = 0;
    while (i < units && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    if (i == units) return {platform::UTF16Offset::Status::ok, units};
  }
  return platform::utf16ToByteOffset(text, units);
}

// One hash of several texts, each told apart by its place.
std::size_t hashTexts(std::initializer_list<std::string_view> texts) {
  const std::hash<std::string_view> h;
  std::size_t out = 0;
  for (std::string_view t : texts) out = out * 31 ^ h(t);
  return out;
}

bool isRelationEdgeKind(std::string_view kind) {
  return kind == edgekind::Subsetting || kind == edgekind::Redefinition || kind == edgekind::FeatureTyping ||
         kind == edgekind::ReferenceSubsetting;
}

// How many elements the tree holds, however deep.
std::size_t modelElementCount(const std::vector<lsp::ModelElement>& elements) {
  std::size_t count = 0;
  std::vector<const std::vector<lsp::ModelElement>*> lists{&elements};
  while (!lists.empty()) {
    const std::vector<lsp::ModelElement>* list = lists.back();
    lists.pop_back();
    count += list->size();
    for (const lsp::ModelElement& e : *list) {
      if (e.Children && !e.Children->empty()) lists.push_back(&*e.Children);
    }
  }
  return count;
}

// What the pass reads of a named element from the model and the text
// alone, before it looks at the graph: the relation its declaration
// writes, its identifier (when it has a relation or children) and, for a
// relation of a feature, its record without the owner and the resolved
// target, with the hashes the pass looks it up by.
struct Declared {
  FeatureRelation rel;
  // The identifier; for an element without children whose record is made,
  // the record holds it instead.
  std::string path;
  FeatureRelationship record;
  bool recorded = false;  // whether `record` was made (it then holds the target)
  std::size_t sourceHash = 0;
  std::size_t recordHash = 0;

  const std::string& identifier() const { return recorded && path.empty() ? record.SourceFQN : path; }
  const std::string& target() const { return recorded ? record.Target : rel.target; }
};

// Fills `d` for the element named `name` of the file `file`, whose
// declaration writes `rel`: `enclosing` is the identifier of the element
// enclosing it ("" at the top), `parent` whether it has children.
void declare(Declared& d, const lsp::ModelElement& element, std::string_view name, std::string_view enclosing,
             bool parent, FeatureRelation&& rel, const std::string& file) {
  d.rel = std::move(rel);
  d.path.clear();
  d.recorded = false;
  if (!d.rel.found && !parent) return;
  if (!enclosing.empty()) {
    d.path.reserve(enclosing.size() + 2 + name.size());
    d.path.append(enclosing).append("::");
  }
  d.path.append(name);
  if (!d.rel.found || trimSpace(element.Type).ends_with(" def")) return;
  FeatureRelationship& r = d.record;
  r = FeatureRelationship();
  d.sourceHash = std::hash<std::string_view>{}(d.path);
  if (parent) {
    r.SourceFQN = d.path;
  } else {
    r.SourceFQN = std::move(d.path);
    d.path.clear();
  }
  r.Target = std::move(d.rel.target);
  r.Kind = relationEdgeKind(d.rel.relation);
  r.File = file;
  r.Line = element.Range.Start.Line + 1;
  d.recordHash = FeatureRelationshipSet::hash(r);
  d.recorded = true;
}

// The pass's state for one run. Where the relation edges and records of
// each (source, target) pair stand in the graph's lists, so that replacing
// touches only that pair's entries: they are taken out of the index at
// once (an equal edge or record can follow at the end of its list) and
// leave the lists together when the walk is done.
struct RelationPass {
  Mapper& m;
  FeatureRelationshipSet records;
  // The places by a hash of their pair, each as its index in its list
  // shifted left by one, with the low bit set for a record: a pair's own
  // entries are told apart from those of other pairs of the same hash by
  // the ends the edge or record holds, so a look-up copies no name.
  PlacesByHash places;
  std::vector<bool> recordGone;
  bool edgesGone = false;
  // The pass changes rows' relations and adds no rows.
  OwnedRowIndex rows;
  // Reused by every element: the scoped names a target is looked up as.
  std::string candidate;
  // The pass adds no nodes, so a target written again in the same scope
  // resolves as it did: the last one is kept, as the features of one owner
  // are mostly typed alike. `scope` counts the changes of the walk's path.
  std::uint64_t scope = 0;
  struct Resolved {
    std::uint64_t scope = UINT64_MAX;
    std::string written;
    std::string id;
    std::size_t hash = 0;  // of id
    Node* node = nullptr;
  } last;

  static std::size_t textHash(std::string_view text) { return std::hash<std::string_view>{}(text); }
  // The hash of a (source, target) pair from the hashes of its ends.
  static std::size_t pairHash(std::size_t source, std::size_t target) { return source * 31 ^ target; }
  static std::size_t pairHash(std::string_view source, std::string_view target) {
    return pairHash(textHash(source), textHash(target));
  }
  static constexpr std::size_t kRecord = 1;

  // `elements`: how many elements the walk visits, each recording at most
  // one relation.
  RelationPass(Mapper& mapper, std::size_t elements) : m(mapper), records(mapper.graph) {
    const std::size_t held = items(m.graph.FeatureRelationships).size();
    records.reserve(m.graph, elements);
    places.reserve(held + m.graph.Edges.size() + elements);
    for (std::size_t i = 0; i < m.graph.Edges.size(); ++i) {
      const Edge& e = m.graph.Edges[i];
      if (isRelationEdgeKind(e.Kind)) places.add(pairHash(e.Source, e.Target), i << 1);
    }
    for (std::size_t i = 0; i < held; ++i) {
      const FeatureRelationship& r = (*m.graph.FeatureRelationships)[i];
      places.add(pairHash(r.SourceFQN, r.TargetFQN), i << 1 | kRecord);
    }
  }

  // Takes out the relation edges and records from `source` to `target`,
  // whose pair hashes to `hash`.
  void replace(std::size_t hash, std::string_view source, std::string_view target) {
    if (source.empty() || target.empty()) return;
    places.removeIf(hash, [&](std::size_t code) {
      const std::size_t i = code >> 1;
      if (code & kRecord) {
        const FeatureRelationship& r = (*m.graph.FeatureRelationships)[i];
        if (r.SourceFQN != source || r.TargetFQN != target) return false;
        records.forget(r);
        recordGone.resize(m.graph.FeatureRelationships->size());
        recordGone[i] = true;
        return true;
      }
      // An edge without an identifier is one taken out: finish() drops it.
      Edge& e = m.graph.Edges[i];
      if (e.Source != source || e.Target != target) return false;
      m.edgesByID.erase(e.ID);
      e.ID.clear();
      edgesGone = true;
      return true;
    });
  }

  void addEdge(const std::string& from, const std::string& to, std::string_view kind) {
    const std::size_t before = m.graph.Edges.size();
    m.addEdge(from, to, kind, "");
    if (m.graph.Edges.size() > before) places.add(pairHash(from, to), before << 1);
  }

  // Appends the record, whose pair hashes to `pair` and whose key to `key`.
  void addRecord(FeatureRelationship&& r, std::size_t key, std::size_t pair) {
    const std::size_t before = items(m.graph.FeatureRelationships).size();
    records.append(m.graph, std::move(r), key);
    if (m.graph.FeatureRelationships->size() > before) places.add(pair, before << 1 | kRecord);
  }

  // Drops what replacing took out.
  void finish() {
    if (edgesGone) m.removeEdgesIf([](const Edge& e) { return e.ID.empty(); });
    if (recordGone.empty()) return;
    std::vector<FeatureRelationship>& list = *m.graph.FeatureRelationships;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i < recordGone.size() && recordGone[i]) continue;
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
    }
    list.resize(kept);
  }

  Node* node(std::string_view id) const {
    auto it = m.nodesByID.find(id);
    return it == m.nodesByID.end() ? nullptr : it->second;
  }

  // The relation `d` of `element`, named `name` (the node `from`, if any),
  // under the path whose prefixes joined are `prefixes`; `owner` is the
  // deepest node a prefix names.
  void record(const std::vector<std::string>& prefixes, Node* owner, std::string_view name, Node* from, Declared& d,
              const lsp::ModelElement& element) {
    const std::string_view type = trimSpace(element.Type);
    const std::string& target = d.target();
    const std::string_view written = trimSpace(target);
    const bool conjugated = (type == "port" || type == "port def") && written.starts_with("~");
    const std::string_view lookup = conjugated ? trimSpace(written.substr(1)) : std::string_view(target);
    if (last.scope != scope || last.written != lookup) {
      last.scope = scope;
      last.written.assign(lookup);
      last.id = resolveExistingRelationshipTargetInPrefixes(m, lookup, prefixes, candidate, &last.node);
      last.hash = textHash(last.id);
    }
    Node* to = last.node;

    if (type.ends_with(" def")) {
      if (d.rel.relation != relationkind::Subsetting || !from || !to || from->ID == to->ID) return;
      m.addEdge(from->ID, to->ID, edgekind::Subclassification, "");
      addSpecializes(m, *from, to->Name);
      return;
    }

    const std::size_t pair = pairHash(d.sourceHash, last.hash);
    replace(pair, d.identifier(), last.id);
    if (owner) {
      const std::string_view typeText = to && !to->Name.empty() ? std::string_view(to->Name) : lookup;
      const OwnedRowIndex::Rows& named = rows.named(*owner, name);
      setOwnedFeatureRelation(*owner, named, typeText, d.rel.relation);
      for (std::size_t i : named.ports) (*owner->Ports)[i].Conjugated = conjugated;
      m.syncNode(*owner);
    }
    // The record was made as far as the model and the text give it.
    FeatureRelationship& r = d.record;
    if (owner) r.OwnerFQN = owner->ID;
    r.TargetFQN = last.id;
    addRecord(std::move(r), d.recordHash, pair);
    if (from && to && from->ID != to->ID) addEdge(from->ID, to->ID, relationEdgeKind(d.rel.relation));
  }

  // Visits the elements in document order with one explicit stack, so that
  // neither the depth of the model nor the length of a line decides the
  // cost: the path is kept as its prefixes joined, grown and shrunk, and
  // the declarations are read by one reader that counts columns on from the
  // previous element.
  // `declaredOf(element, name, enclosing, parent)` gives what each named
  // element declares (as declare() makes it: `enclosing` is the identifier
  // of the element that encloses it, `parent` whether it has children),
  // called in the order of the walk.
  template <class DeclaredOf>
  void walk(const std::vector<lsp::ModelElement>& elements, DeclaredOf&& declaredOf) {
    struct Level {
      const std::vector<lsp::ModelElement>* siblings;
      std::size_t next;
      bool named;  // whether this level's owner added a name to the path
    };
    std::vector<std::string> prefixes{""};  // prefixes[k]: the first k names of the path joined
    // owners[k]: the deepest node named by one of prefixes[1..k]. The pass
    // adds no nodes, so a prefix is looked up once, when the walk enters it.
    std::vector<Node*> owners{nullptr};
    std::vector<Level> stack{{&elements, 0, false}};
    while (!stack.empty()) {
      Level& level = stack.back();
      if (level.next == level.siblings->size()) {
        if (level.named) {
          prefixes.pop_back();
          owners.pop_back();
          ++scope;
        }
        stack.pop_back();
        continue;
      }
      const lsp::ModelElement& element = (*level.siblings)[level.next++];
      const std::string_view name = trimSpace(element.Name);
      const bool named = !name.empty() && name != "unnamed";
      const bool parent = element.Children && !element.Children->empty();
      if (named) {
        Declared& d = declaredOf(element, name, prefixes.back(), parent);
        if (d.rel.found || parent) {
          // The element's identifier names its own node, if any, and is
          // the prefix of its children's.
          Node* self = node(d.identifier());
          if (d.rel.found) record(prefixes, owners.back(), name, self, d, element);
          if (parent) {
            owners.push_back(self ? self : owners.back());
            prefixes.push_back(std::move(d.path));
            ++scope;
          }
        }
      }
      if (!parent) continue;
      stack.push_back({&*element.Children, 0, named});
    }
  }
};

// What the named elements of a file declare, in the order of a walk of
// the elements in document order, each element before its children.
std::vector<Declared> readDeclared(const std::vector<std::string>& lines,
                                   const std::vector<lsp::ModelElement>& elements, const std::string& file) {
  std::vector<Declared> out;
  // Room for every element at once: a record is large to move as the list grows.
  out.reserve(modelElementCount(elements));
  DeclarationReader declaration(lines);
  // The joined lines of a declaration written over several.
  std::string joined;
  struct Level {
    const std::vector<lsp::ModelElement>* siblings;
    std::size_t next;
    bool named;  // whether this level's owner added its identifier to the path
  };
  // The places in `out` of the enclosing named elements, innermost last.
  std::vector<std::size_t> enclosing;
  std::vector<Level> stack{{&elements, 0, false}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.siblings->size()) {
      if (level.named) enclosing.pop_back();
      stack.pop_back();
      continue;
    }
    const lsp::ModelElement& element = (*level.siblings)[level.next++];
    const std::string_view name = trimSpace(element.Name);
    const bool named = !name.empty() && name != "unnamed";
    const bool parent = element.Children && !element.Children->empty();
    if (named) {
      Declared& d = out.emplace_back();
      declare(d, element, name, enclosing.empty() ? std::string_view() : std::string_view(out[enclosing.back()].path),
              parent, featureRelationFromDeclaration(name, declaration.read(element, joined)), file);
      if (parent) enclosing.push_back(out.size() - 1);
    }
    if (parent) stack.push_back({&*element.Children, 0, named});
  }
  return out;
}

// What the named elements of one model declare, read for the one mapping
// of that model and file that made it; the pass takes the records out.
struct DeclaredRelations {
  const lsp::ModelResult* model = nullptr;
  std::string file;
  mutable std::vector<Declared> list;
  mutable bool taken = false;
};

}  // namespace

void readDeclaredRelationsAhead(const SourceText& text, const lsp::ModelResult& model, const std::string& sourceFile) {
  (void)text.shared<DeclaredRelations>([&] {
    return DeclaredRelations{&model, sourceFile,
                             model.Elements ? readDeclared(text.stripped(), *model.Elements, sourceFile)
                                            : std::vector<Declared>()};
  });
}

std::string modelElementDeclaration(const std::vector<std::string>& lines, const lsp::ModelElement& element) {
  return DeclarationReader(lines)(element);
}

std::string DeclarationReader::operator()(const lsp::ModelElement& element) {
  std::string joined;
  return std::string(read(element, joined));
}

std::string_view DeclarationReader::read(const lsp::ModelElement& element, std::string& joined) {
  const lsp::Range& r = element.Range;
  if (r.Start.Line == 0 && r.Start.Character == 0 && r.End.Line == 0 && r.End.Character == 0) return {};
  if (r.Start.Line < 0 || static_cast<std::uint64_t>(r.Start.Line) >= lines_.size()) return {};
  // A declaration on one line is read where it stands; only one written
  // over several lines is joined into `joined`.
  joined.clear();
  bool several = false;
  std::string_view single;
  const std::int64_t last = std::min<std::int64_t>(r.End.Line, static_cast<std::int64_t>(lines_.size()) - 1);
  for (std::int64_t l = r.Start.Line; l <= last; ++l) {
    std::string_view line = lines_[static_cast<std::size_t>(l)];
    if (l == r.Start.Line && r.Start.Character > 0) {
      // The start counts UTF-16 code units; a count that ends inside a
      // character or past the line reads the line from its beginning.
      const auto index = static_cast<std::size_t>(l);
      const auto units = static_cast<std::size_t>(r.Start.Character);
      if (line_ != index || units < units_) line_ = index, units_ = 0, bytes_ = 0;
      platform::UTF16Offset at = utf16Offset(line.substr(bytes_), units - units_);
      if (at.ok()) {
        units_ = units;
        bytes_ += at.bytes;
        if (bytes_ < line.size()) line.remove_prefix(bytes_);
      }
    }
    const std::size_t stop = declarationStop(line);
    if (stop != std::string_view::npos) line = line.substr(0, stop);
    if (l == r.Start.Line) {
      single = line;
    } else {
      if (!several) joined.assign(single);
      several = true;
      joined += ' ';
      joined += line;
    }
    if (stop != std::string_view::npos) break;
  }
  return trimSpace(several ? std::string_view(joined) : single);
}

FeatureRelation featureRelationFromDeclaration(std::string_view name, std::string_view declaration) {
  if (name.empty() || declaration.empty()) return {};
  std::size_t at = declaration.find(name);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = trimSpace(declaration.substr(at + name.size()));
  auto read = [&](std::string_view relation, std::size_t after) {
    std::string target = readRelatedTarget(rest.substr(after));
    const bool found = !target.empty();
    return FeatureRelation{std::string(relation), std::move(target), found};
  };

  // The first word of the table that stands anywhere in the text decides.
  // One scan finds where each first stands: a place whose byte is not a
  // word's first letter in either case (bit 0x20 lowers a capital) is
  // passed at once, where a scan per word read the text five times.
  static constexpr std::pair<std::string_view, std::string_view> words[] = {
      {"defined by", relationkind::Typing},
      {"references", relationkind::ReferenceSubsetting},
      {"redefines", relationkind::Redefinition},
      {"subsets", relationkind::Subsetting},
      {"specializes", relationkind::Subsetting},
  };
  constexpr std::size_t kWords = std::size(words);
  std::size_t firstAt[kWords];
  std::fill(std::begin(firstAt), std::end(firstAt), std::string_view::npos);
  for (std::size_t place = 0; place < rest.size(); ++place) {
    const int lowered = rest[place] | 0x20;
    if (lowered != 'd' && lowered != 'r' && lowered != 's') continue;
    for (std::size_t k = 0; k < kWords; ++k) {
      if (firstAt[k] == std::string_view::npos && lowered == words[k].first[0] &&
          wholeWordCaselessAt(rest, place, words[k].first)) {
        firstAt[k] = place;
      }
    }
  }
  for (std::size_t k = 0; k < kWords; ++k) {
    if (firstAt[k] != std::string_view::npos) return read(words[k].second, firstAt[k] + words[k].first.size());
  }

  static const std::pair<std::string_view, std::string_view> symbols[] = {
      {":>>", relationkind::Redefinition},
      {"::>", relationkind::ReferenceSubsetting},
      {":>", relationkind::Subsetting},
  };
  for (const auto& [symbol, relation] : symbols) {
    std::size_t found = rest.find(symbol);
    if (found != std::string_view::npos) return read(relation, found + symbol.size());
  }

  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != ':') continue;
    if (i > 0 && rest[i - 1] == ':') continue;
    if (i + 1 < rest.size() && (rest[i + 1] == ':' || rest[i + 1] == '>' || rest[i + 1] == '=')) continue;
    return read(relationkind::Typing, i + 1);
  }
  return {};
}

std::string readRelatedTarget(std::string_view text) {
  const std::string_view trimmed = trimSpace(text);
  if (std::optional<std::string_view> plain = plainRelatedTarget(trimmed)) return std::string(*plain);
  std::optional<platform::PatternMatch> match = relatedTarget.find(trimmed);
  if (!match) return "";
  std::string target(match->group(0));
  if (target.find('\'') == std::string::npos) return target;
  std::vector<std::string> segments = splitNames(target);
  for (std::string& s : segments) {
    std::size_t from = s.find_first_not_of('\'');
    std::size_t to = s.find_last_not_of('\'');
    s = from == std::string::npos ? "" : s.substr(from, to - from + 1);
  }
  return joinNames(segments);
}

std::string_view relationEdgeKind(std::string_view relation) {
  if (relation == relationkind::Typing) return edgekind::FeatureTyping;
  if (relation == relationkind::Redefinition) return edgekind::Redefinition;
  if (relation == relationkind::ReferenceSubsetting) return edgekind::ReferenceSubsetting;
  return edgekind::Subsetting;
}

const OwnedRowIndex::Rows& OwnedRowIndex::named(const Node& node, std::string_view name) {
  found_.attributes.clear();
  found_.parts.clear();
  found_.ports.clear();
  auto listSize = [&node](std::uint32_t list) -> std::size_t {
    if (list == 0) return node.Attributes ? node.Attributes->size() : 0;
    if (list == 1) return node.Parts ? node.Parts->size() : 0;
    return node.Ports ? node.Ports->size() : 0;
  };
  auto rowName = [&node](std::uint32_t list, std::size_t place) -> const std::string& {
    if (list == 0) return (*node.Attributes)[place].Name;
    if (list == 1) return (*node.Parts)[place].Name;
    return (*node.Ports)[place].Name;
  };
  std::vector<std::size_t> Rows::*const lists[] = {&Rows::attributes, &Rows::parts, &Rows::ports};
  // A node of a few rows is scanned: hashing and sorting its rows costs
  // more than comparing the name with each, and most nodes are small.
  if (listSize(0) + listSize(1) + listSize(2) <= kScannedRows) {
    lastNode_ = nullptr;
    for (std::uint32_t list = 0; list < 3; ++list) {
      for (std::size_t i = 0; i < listSize(list); ++i) {
        if (rowName(list, i) == name) (found_.*lists[list]).push_back(i);
      }
    }
    return found_;
  }
  if (lastNode_ != &node) {
    auto [at, fresh] = byNode_.try_emplace(&node);
    NodeRows& rows = at->second;
    if (fresh) {
      const std::hash<std::string_view> h;
      rows.entries.reserve(listSize(0) + listSize(1) + listSize(2));
      for (std::uint32_t list = 0; list < 3; ++list) {
        for (std::size_t i = 0; i < listSize(list); ++i) {
          rows.entries.push_back({h(rowName(list, i)), list, static_cast<std::uint32_t>(i)});
        }
      }
      std::sort(rows.entries.begin(), rows.entries.end());
      for (std::size_t i = 1; i < rows.entries.size() && rows.namesDiffer; ++i) {
        const Entry& a = rows.entries[i - 1];
        const Entry& b = rows.entries[i];
        if (a.hash == b.hash && rowName(a.list, a.place) == rowName(b.list, b.place)) rows.namesDiffer = false;
      }
    }
    lastNode_ = &node;
    lastRows_ = &rows;
    lastPlace_ = SIZE_MAX;
  }
  // Where every row has a name of its own, the row after the one found
  // last, when it has the name, is the only one: no hash is needed.
  if (lastRows_->namesDiffer && lastPlace_ != SIZE_MAX) {
    const std::size_t next = lastPlace_ + 1;
    if (next < listSize(lastList_) && rowName(lastList_, next) == name) {
      lastPlace_ = next;
      (found_.*lists[lastList_]).push_back(next);
      return found_;
    }
  }
  const std::size_t hash = std::hash<std::string_view>{}(name);
  const std::vector<Entry>& entries = lastRows_->entries;
  lastPlace_ = SIZE_MAX;
  for (auto it = std::lower_bound(entries.begin(), entries.end(), Entry{hash, 0, 0});
       it != entries.end() && it->hash == hash; ++it) {
    if (rowName(it->list, it->place) != name) continue;
    (found_.*lists[it->list]).push_back(it->place);
    lastList_ = it->list;
    lastPlace_ = it->place;
  }
  return found_;
}

void setOwnedFeatureRelation(Node& node, std::string_view name, std::string_view type, std::string_view relation,
                             OwnedRowIndex* index) {
  if (index) return setOwnedFeatureRelation(node, index->named(node, name), type, relation);
  auto setRow = [&](auto& row) {
    row.Type.assign(type);
    row.Relation.assign(relation);
  };
  auto set = [&](auto& rows) {
    if (!rows) return;
    for (auto& row : *rows) {
      if (row.Name == name) setRow(row);
    }
  };
  set(node.Attributes);
  set(node.Parts);
  set(node.Ports);
}

void setOwnedFeatureRelation(Node& node, const OwnedRowIndex::Rows& named, std::string_view type,
                             std::string_view relation) {
  auto set = [&](auto& rows, const std::vector<std::size_t>& places) {
    for (std::size_t i : places) {
      (*rows)[i].Type.assign(type);
      (*rows)[i].Relation.assign(relation);
    }
  };
  set(node.Attributes, named.attributes);
  set(node.Parts, named.parts);
  set(node.Ports, named.ports);
}

FeatureRelationshipSet::FeatureRelationshipSet(const Graph& graph) : graph_(graph) {
  if (!graph.FeatureRelationships) return;
  const std::vector<FeatureRelationship>& list = *graph.FeatureRelationships;
  places_.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::size_t h = hash(list[i]);
    if (!places_.find(h, [&](std::size_t place) { return holds(place, list[i]); })) places_.add(h, i);
  }
}

std::size_t FeatureRelationshipSet::hash(const FeatureRelationship& r) {
  return hashTexts({r.SourceFQN, r.Target, r.Kind});
}

bool FeatureRelationshipSet::holds(std::size_t place, const FeatureRelationship& r) const {
  const FeatureRelationship& held = (*graph_.FeatureRelationships)[place];
  return held.SourceFQN == r.SourceFQN && held.Target == r.Target && held.Kind == r.Kind;
}

void FeatureRelationshipSet::append(Graph& graph, FeatureRelationship&& record) {
  append(graph, std::move(record), hash(record));
}

void FeatureRelationshipSet::append(Graph& graph, FeatureRelationship&& record, std::size_t h) {
  if (places_.find(h, [&](std::size_t place) { return holds(place, record); })) return;
  std::vector<FeatureRelationship>& list = items(graph.FeatureRelationships);
  places_.add(h, list.size());
  list.push_back(std::move(record));
}

void FeatureRelationshipSet::reserve(Graph& graph, std::size_t more) {
  std::vector<FeatureRelationship>& list = items(graph.FeatureRelationships);
  list.reserve(list.size() + more);
  places_.reserve(list.size() + more);
}

void FeatureRelationshipSet::forget(const FeatureRelationship& record) {
  // The set holds one place of each SourceFQN, Target and Kind.
  places_.removeIf(hash(record), [&](std::size_t place) { return holds(place, record); });
}

void recordRecoveredFeatureRelationship(Mapper& m, FeatureRelationshipSet& records, const Node* node,
                                        std::string_view name, std::string_view target, std::string_view relation,
                                        std::int64_t line) {
  if (!node || name.empty() || target.empty()) return;
  std::vector<std::string> scope = splitNames(node->ID);
  scope.pop_back();
  FeatureRelationship r;
  r.OwnerFQN = node->ID;
  r.SourceFQN = node->ID + "::" + std::string(name);
  r.TargetFQN = resolveExistingRelationshipTarget(m, target, scope);
  r.Target = std::string(target);
  r.Kind = std::string(relationEdgeKind(relation));
  r.File = m.sourceFile;
  r.Line = line;
  records.append(m.graph, std::move(r));
}

void normalizeFeatureRelationshipsFromSource(Mapper& m) {
  if (!m.model || m.lines.empty() || !m.model->Elements) return;
  const SourceText& text = m.source();
  // The pass changes nodes through their indexed records only.
  Mapper::SyncBatch batch(m);
  RelationPass pass(m, modelElementCount(*m.model->Elements));
  const DeclaredRelations* ahead = text.made<DeclaredRelations>();
  if (ahead && ahead->model == m.model && ahead->file == m.sourceFile && !ahead->taken) {
    ahead->taken = true;
    std::size_t read = 0;
    pass.walk(*m.model->Elements, [&](const lsp::ModelElement&, std::string_view, std::string_view,
                                      bool) -> Declared& { return ahead->list[read++]; });
  } else {
    // Read as the walk goes: what each element declares is not kept.
    DeclarationReader declaration(text.stripped());
    std::string joined;
    Declared current;
    pass.walk(*m.model->Elements, [&](const lsp::ModelElement& element, std::string_view name,
                                      std::string_view enclosing, bool parent) -> Declared& {
      declare(current, element, name, enclosing, parent,
              featureRelationFromDeclaration(name, declaration.read(element, joined)), m.sourceFile);
      return current;
    });
  }
  pass.finish();
}

}  // namespace kavor::graph
