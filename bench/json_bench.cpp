// JSON wire layer benchmarks. Targets on the release preset:
//   BM_JsonWriteEscapedStrings10MB      under 200 ms per 10 MB document
//   BM_JsonParseAndBindPositions10MB    under 1 s per 10 MB list of records
//                                       bound from a document
//   BM_JsonBindPositionsWithoutDocument10MB
//                                       the same records bound straight from
//                                       the text (a JsonTree): under half the
//                                       time of the document's way
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json.h"

namespace {

using kavor::platform::Json;
using kavor::platform::JsonPath;
using kavor::platform::ObjectMapper;

constexpr std::size_t kTenMB = 10 * 1024 * 1024;

// A document of strings that all need escapes: markup, quotes, control
// characters, line separators, plus plain non-ASCII text.
const Json& escapedStringsDocument() {
  static const Json doc = [] {
    const std::string samples[] = {
        R"(<part def="Vehicle">&amp; "wheels" </part>)",
        "line one\nline two\ttabbed\r\n\x01\x1f end",
        "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8 separator & <more>",
        R"(C:\models\vehicle.sysml "quoted" \\ path)",
    };
    Json d = Json::array();
    std::size_t size = 0;
    for (std::size_t i = 0; size < kTenMB; ++i) {
      const std::string& s = samples[i % 4];
      size += s.size() + 16;  // about the escaped size
      d.push_back(s);
    }
    return d;
  }();
  return doc;
}

void BM_JsonWriteEscapedStrings10MB(benchmark::State& state) {
  const Json& doc = escapedStringsDocument();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = kavor::platform::writeJSON(doc);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["output_MB"] = static_cast<double>(bytes) / (1024 * 1024);
}
BENCHMARK(BM_JsonWriteEscapedStrings10MB)->Unit(benchmark::kMillisecond);

struct Position {
  std::int64_t line = 0;
  std::int64_t character = 0;
  std::string uri;
};

bool fromJSON(const Json& v, Position& p, JsonPath path) {
  ObjectMapper o(v, path);
  return o && o.map("line", p.line) && o.map("character", p.character) && o.map("uri", p.uri);
}

// The same record, bound from either kind of value.
struct TreePosition {
  std::int64_t line = 0;
  std::int64_t character = 0;
  std::string uri;
};

template <kavor::platform::JsonValue V>
bool fromJSON(const V& v, TreePosition& p, JsonPath path) {
  kavor::platform::BasicObjectMapper<V> o(v, path);
  return o && o.map("line", p.line) && o.map("character", p.character) && o.map("uri", p.uri);
}

const std::string& positionsText() {
  static const std::string text = [] {
    std::string t = "[";
    for (std::size_t i = 0; t.size() < kTenMB; ++i) {
      if (i > 0) t += ",\n";
      t += R"({"line":)" + std::to_string(i % 100000) + R"(,"Character":)" + std::to_string(i % 120) +
           R"(,"uri":"file:///models/vehicle)" + std::to_string(i % 50) + R"(.sysml"})";
    }
    t += "]";
    return t;
  }();
  return text;
}

void BM_JsonParseAndBindPositions10MB(benchmark::State& state) {
  const std::string& text = positionsText();
  for (auto _ : state) {
    auto positions = kavor::platform::decodeJSON<std::vector<Position>>(text);
    if (!positions) state.SkipWithError(positions.error().message().c_str());
    benchmark::DoNotOptimize(positions);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParseAndBindPositions10MB)->Unit(benchmark::kMillisecond);

void BM_JsonBindPositionsWithoutDocument10MB(benchmark::State& state) {
  const std::string& text = positionsText();
  for (auto _ : state) {
    auto positions = kavor::platform::decodeJSON<std::vector<TreePosition>>(text);
    if (!positions) state.SkipWithError(positions.error().message().c_str());
    benchmark::DoNotOptimize(positions);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonBindPositionsWithoutDocument10MB)->Unit(benchmark::kMillisecond);

}  // namespace
