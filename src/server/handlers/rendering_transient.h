#pragma once
// What a sidecar never stores: presentation of elements that exist only in
// the client (modeller drafts, ids derived by the client), and second
// buckets for one diagram whose keys differ only in letter case.
#include <cstddef>
#include <string_view>

#include "platform/json.h"
#include "server/handlers/model_layout.h"

namespace kavor::handlers {

// An element id that starts with "modeler-draft-" or holds "::type::".
bool isTransientRenderingID(std::string_view id);
// A view key that holds "modeler-draft-" or "::type::" anywhere.
bool isTransientViewKey(std::string_view key);

// The document without the entries keyed by transient ids or view keys.
// Maps and lists that hold none are passed on unchanged.
layoutDocument stripTransientRenderingKeys(const layoutDocument& doc);

// Drops "edges" entries that carry no routing: null, zero, "", {} or null
// objects. Lists, booleans, other numbers and non-empty objects stay.
void dropEmptyEdges(platform::Json& edges);

// Whether view key `a` (bucket of `countA` entries) wins over `b`: a key
// holding capitals beats one without, then the bigger bucket, then byte
// order.
bool preferViewKey(std::string_view a, std::size_t countA, std::string_view b, std::size_t countB);

// Merges the buckets of one per-view map whose keys differ only in letter
// case into the preferred key; the winner's entries are never overwritten,
// losers are merged best first.
void dedupeViewBuckets(platform::Json& viewMap);

// dedupeViewBuckets over the twelve per-view maps that hold buckets.
void dedupeLayoutViewBuckets(layoutDocument& doc);

}  // namespace kavor::handlers
