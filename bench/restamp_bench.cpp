// Arrangement restamp: the loss check of a sidecar naming 20,000 keys
// (10,000 shared positions, 4,000 styles, 5 views of 1,000 positions and
// 200 routed relations each) against a model index of 50,000 keys, a tenth
// of the sidecar's keys missing from it and a tenth of its relations
// redrawn between other ends.
// Target on the release preset:
//   BM_RestampLosses   under 50 ms for the whole check
#include <benchmark/benchmark.h>

#include <string>

#include "platform/format.h"
#include "platform/json.h"
#include "server/handlers/rendering_restamp.h"

namespace {

using kavor::platform::Json;
using kavor::platform::format;
namespace handlers = kavor::handlers;

std::string key(int i) { return format("Drone::Subsystem%d::Part%d", i / 100, i); }

const handlers::renderingIdentityIndex& largeIndex() {
  static const handlers::renderingIdentityIndex index = [] {
    handlers::renderingIdentityIndex out;
    for (int i = 0; i < 50000; ++i) {
      if (i % 10 == 9) continue;  // the sidecar's lost keys
      out.known.insert(key(i));
    }
    for (int i = 0; i < 5000; ++i) out.known.insert(format("Drone::Extra%d", i));
    for (int i = 0; i < 1000; ++i) {
      bool moved = i % 10 == 0;
      out.edges[format("edge%d", i)] = {key(i), key(moved ? i + 2 : i + 1), "connection"};
    }
    return out;
  }();
  return index;
}

const handlers::layoutDocument& largeDocument() {
  static const handlers::layoutDocument doc = [] {
    Json raw = Json::object();
    raw["version"] = 2;
    Json nodes = Json::object();
    for (int i = 0; i < 10000; ++i) nodes[key(i)] = {{"x", i * 1.5}, {"y", 2.5}};
    Json styles = Json::object();
    for (int i = 0; i < 4000; ++i) styles[key(i * 2)] = {{"fill", "#ffffff"}};
    Json viewNodes = Json::object();
    Json signatures = Json::object();
    for (int v = 0; v < 5; ++v) {
      Json bucket = Json::object();
      for (int i = 0; i < 1000; ++i) bucket[key(v * 1000 + i)] = {{"x", 1.0}, {"y", 2.0}};
      viewNodes[format("view%d", v)] = std::move(bucket);
      Json routed = Json::object();
      for (int i = 0; i < 200; ++i) {
        int e = v * 200 + i;
        routed[format("edge%d", e)] = {{"source", key(e)}, {"target", key(e + 1)}, {"kind", "connection"}};
      }
      signatures[format("view%d", v)] = std::move(routed);
    }
    raw["nodes"] = std::move(nodes);
    raw["elementStyles"] = std::move(styles);
    raw["viewNodes"] = std::move(viewNodes);
    raw["viewRelationSignatures"] = std::move(signatures);
    return *handlers::layoutDocumentFromJSON(raw);
  }();
  return doc;
}

void BM_RestampLosses(benchmark::State& state) {
  const auto& index = largeIndex();
  const auto& doc = largeDocument();
  for (auto _ : state) benchmark::DoNotOptimize(handlers::renderingRestampLosses(index, doc));
}
BENCHMARK(BM_RestampLosses)->Unit(benchmark::kMillisecond);

}  // namespace
