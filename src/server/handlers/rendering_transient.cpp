/*
 * Cleans layout documents and edge maps in JSON form. Stripping works on a copy: each field goes
 * to the pruner that fits its shape (map by element id, list of ids, or map by view key whose
 * buckets are pruned in turn), and a container is rebuilt only when a scan found something to
 * drop. Dropping empty edges and merging view buckets change their argument in place. No step
 * depends on another having run first, and values of an unexpected JSON type are passed over.
 */
#include "server/handlers/rendering_transient.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/unicode.h"

namespace kavor::handlers {

using platform::Json;

namespace {

// A value that is not an object answers false, so pruneTransientIDs needs no type check of its own
// and leaves null, lists and scalars alone.
bool holdsKey(const Json& map, bool (*transient)(std::string_view)) {
  if (!map.is_object()) return false;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (transient(it.key())) return true;
  }
  return false;
}

// Entries keyed by a transient element id dropped. A map that holds none is
// left as it is.
void pruneTransientIDs(Json& map) {
  if (!holdsKey(map, isTransientRenderingID)) return;
  Json out = Json::object();
  for (auto it = map.begin(); it != map.end(); ++it) {
    // The survivors are moved into a fresh object, because erasing inside the loop would disturb
    // the iterator that drives it.
    if (!isTransientRenderingID(it.key())) out[it.key()] = std::move(it.value());
  }
  map = std::move(out);
}

void pruneTransientIDList(Json& list) {
  if (!list.is_array()) return;
  bool any = std::any_of(list.begin(), list.end(),
                         [](const Json& v) { return v.is_string() && isTransientRenderingID(v.get_ref<const std::string&>()); });
  if (!any) return;
  Json out = Json::array();
  for (Json& v : list) {
    // Entries that are not strings are kept, and the survivors stay in their order.
    if (!(v.is_string() && isTransientRenderingID(v.get_ref<const std::string&>()))) out.push_back(std::move(v));
  }
  list = std::move(out);
}

// Only the "nodes" and "sizes" members are keyed by element id here; whatever else the object
// holds is left as it is.
void pruneTransientPackages(Json& packages) {
  if (!packages.is_object()) return;
  if (auto it = packages.find("nodes"); it != packages.end()) pruneTransientIDs(*it);
  if (auto it = packages.find("sizes"); it != packages.end()) pruneTransientIDs(*it);
}

// Buckets under a transient view key dropped; `inner` prunes the others.
template <class Inner>
void pruneTransientViewKeys(Json& map, Inner inner) {
  if (!map.is_object()) return;
  if (holdsKey(map, isTransientViewKey)) {
    Json out = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (!isTransientViewKey(it.key())) out[it.key()] = std::move(it.value());
    }
    map = std::move(out);
  }
  // Runs even when no view key was dropped, since a bucket under a lasting key can still hold
  // transient entries.
  for (auto it = map.begin(); it != map.end(); ++it) inner(it.value());
}

// A bucket that is null or a scalar counts as empty, so it loses to a filled one when
// preferViewKey compares sizes.
std::size_t entryCount(const Json& bucket) { return bucket.is_object() || bucket.is_array() ? bucket.size() : 0; }

}  // namespace

bool isTransientRenderingID(std::string_view id) {
  // The draft mark counts only at the start: "x-modeler-draft-1" is kept as an element id, though
  // the same text as a view key is transient.
  return id.starts_with("modeler-draft-") || id.find("::type::") != std::string_view::npos;
}

bool isTransientViewKey(std::string_view key) {
  return key.find("modeler-draft-") != std::string_view::npos || key.find("::type::") != std::string_view::npos;
}

layoutDocument stripTransientRenderingKeys(const layoutDocument& in) {
  // All pruning happens on this copy; the caller's document keeps its entries.
  layoutDocument doc = in;
  for (Json* m : {&doc.nodes, &doc.edges, &doc.colors, &doc.sizes, &doc.elementStyles, &doc.extractLevels, &doc.notes,
                  &doc.modelNotePresentations, &doc.codeBoxes, &doc.images, &doc.portPlacements,
                  &doc.portLabelOffsets, &doc.portColors}) {
    pruneTransientIDs(*m);
  }
  for (Json* l : {&doc.locked, &doc.extracted, &doc.expanded}) pruneTransientIDList(*l);
  pruneTransientPackages(doc.packages);
  // These buckets are not searched for element ids; they only go when their own view key is
  // transient.
  auto untouched = [](Json&) {};
  for (Json* m : {&doc.frames, &doc.viewSurfaces, &doc.viewDefaultStyles}) pruneTransientViewKeys(*m, untouched);
  pruneTransientViewKeys(doc.viewPackages, pruneTransientPackages);
  pruneTransientViewKeys(doc.viewElementIds, pruneTransientIDList);
  for (Json* m : {&doc.viewNodes, &doc.viewColors, &doc.viewSizes, &doc.viewEdges, &doc.viewRelationSignatures,
                  &doc.viewElementStyles, &doc.viewNotes, &doc.viewModelNotePresentations, &doc.viewCodeBoxes,
                  &doc.viewImages, &doc.viewPortColors}) {
    pruneTransientViewKeys(*m, pruneTransientIDs);
  }
  return doc;
}

void dropEmptyEdges(Json& edges) {
  if (!edges.is_object()) return;
  auto empty = [](const Json& v) {
    if (v.is_null()) return true;
    // The conversion cannot turn a large unsigned number into zero, so only a true 0 counts as
    // empty here.
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<std::int64_t>() == 0;
    if (v.is_number_float()) return v.get<double>() == 0.0;  // either sign
    if (v.is_string()) return v.get_ref<const std::string&>().empty();
    if (v.is_object()) return v.empty();
    return false;
  };
  bool any = false;
  for (auto it = edges.begin(); it != edges.end() && !any; ++it) any = empty(it.value());
  if (!any) return;
  Json out = Json::object();
  for (auto it = edges.begin(); it != edges.end(); ++it) {
    if (!empty(it.value())) out[it.key()] = std::move(it.value());
  }
  edges = std::move(out);
}

// With "MAIN" (2 entries), "Main" (5) and "main" (9), the order is "Main", "MAIN", "main":
// capitals outweigh the count. Distinct keys never tie, so the sort gives one fixed result.
bool preferViewKey(std::string_view a, std::size_t countA, std::string_view b, std::size_t countB) {
  bool capsA = platform::lowerUnicode(a) != a;
  bool capsB = platform::lowerUnicode(b) != b;
  if (capsA != capsB) return capsA;
  if (countA != countB) return countA > countB;
  return a < b;
}

void dedupeViewBuckets(Json& viewMap) {
  if (!viewMap.is_object() || viewMap.size() < 2) return;
  std::map<std::string, std::vector<std::string>> groups;
  // The keys are copied into the groups first, so the map can lose members below without
  // disturbing an iteration over it.
  for (auto it = viewMap.begin(); it != viewMap.end(); ++it) groups[platform::lowerUnicode(it.key())].push_back(it.key());
  for (auto& [lower, keys] : groups) {
    if (keys.size() < 2) continue;
    std::sort(keys.begin(), keys.end(), [&](const std::string& x, const std::string& y) {
      return preferViewKey(x, entryCount(viewMap[x]), y, entryCount(viewMap[y]));
    });
    Json& winner = viewMap[keys.front()];
    // A null winner becomes an object so that it can take in the losers' entries; otherwise the
    // type check below would skip them.
    if (winner.is_null()) winner = Json::object();
    for (std::size_t i = 1; i < keys.size(); ++i) {
      Json loser = std::move(viewMap[keys[i]]);
      viewMap.erase(keys[i]);
      // Fetched by key again after the erase, so the merge does not lean on a reference taken
      // before the map changed.
      Json& into = viewMap[keys.front()];
      // The loser's key is gone by now, so a bucket that is not an object is dropped, not merged.
      if (!loser.is_object() || !into.is_object()) continue;
      for (auto it = loser.begin(); it != loser.end(); ++it) {
        // A winner {a:1} and a loser {a:2, b:3} give {a:1, b:3}.
        if (!into.contains(it.key())) into[it.key()] = std::move(it.value());
      }
    }
  }
}

void dedupeLayoutViewBuckets(layoutDocument& doc) {
  for (Json* m : {&doc.viewNodes, &doc.viewColors, &doc.viewSizes, &doc.viewEdges, &doc.viewRelationSignatures,
                  &doc.viewPortColors, &doc.viewElementStyles, &doc.viewNotes, &doc.viewModelNotePresentations,
                  &doc.viewCodeBoxes, &doc.viewImages, &doc.viewSurfaces}) {
    dedupeViewBuckets(*m);
  }
}

}  // namespace kavor::handlers
