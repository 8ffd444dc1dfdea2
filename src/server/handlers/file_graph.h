#pragma once
// The diagram graph of one model file, linked to the rest of its model, or
// the internal-structure graph of a part it defines: everything GET
// /api/graph answers, built from plain inputs so that it runs without HTTP.
#include <expected>
#include <string>

#include "lsp/analyzer.h"
#include "platform/context.h"
#include "platform/error.h"
#include "server/handlers/model_access.h"
#include "server/handlers/model_graph.h"

namespace kavor::handlers {

struct FileGraphRequest {
  std::string target;       // the model file, a local path
  std::string context;      // not empty: the internal-structure graph of this part
  std::string projectRoot;  // the active project's root, where quarantine notices live; may be empty
};

// Why no graph came out, each with the failure behind it.
struct FileGraphRefusal {
  enum class Kind {
    modelAccess,     // the manifest above the file cannot be loaded, or its folder scanned
    analysis,        // the file could not be analysed (its deadline included)
    ibdUnavailable,  // an internal-structure graph needs an analysed model, and there is none
    ibdFailed,       // the internal-structure graph cannot be built
    mapping,         // neither the analysed model nor the document symbols could be mapped
  };
  Kind kind;
  platform::Error error;
};

// Everything the graph of `target` is built from: the file itself (which
// need not be one the model's scan lists), and with a model (`index`) its
// files, manifest fields and identity ledger (whose identities and warnings
// the graph carries).
std::string fileGraphFingerprint(const manifest::ModelIndex* index, const std::string& target);

// The file's model is the one whose manifest lies above it; a file without
// one stands alone. Every analysis runs under `ctx`. The graph's warnings
// follow in this order: the mapping's, identity's, indistinguishable
// members', quarantine notices' (the last two only for a file's diagram).
// A file the language server gave no model for is drawn from its outline,
// and a graph without the links of a whole model that could not be analysed
// stands alone, each with its PartialGraph warning; work stopped for memory,
// by its client or by its deadline is refused instead. The result is not
// yet the publishable copy, unless the cache keeps it: a kept graph is kept
// publishable (publishableGraph), as it is answered.
//
// With `cache`, a graph built for the same file and context is reused while
// the fingerprint of its model's files (sizes and modification times, the
// manifest's fields) holds: the same files give the same analysis. Only a
// graph whose whole model was analysed, with no PartialGraph warning, is
// kept; quarantine notices are
// attached afresh every time. Concurrent requests that miss the cache for
// the same file, context and fingerprint share one build.
//
// With `kept`, the result is also named as the cache holds it: its key and
// fingerprint, set only when the result is the graph the cache keeps,
// unchanged (no notice attached), so that a caller may keep what it answers
// from it beside it (modelGraphCache::keepAnswer).
struct KeptFileGraph {
  std::string key;
  std::string fingerprint;
  GraphPtr graph;  // null: the result is not the kept graph
};
std::expected<GraphPtr, FileGraphRefusal> buildFileGraph(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                         const FileGraphRequest& request,
                                                         modelGraphCache* cache = nullptr,
                                                         KeptFileGraph* kept = nullptr);

// Files graphs of one model are few; the cache of GET /api/graph holds this
// many files (each with its contexts).
inline constexpr std::size_t kFileGraphCacheEntries = 256;

}  // namespace kavor::handlers
