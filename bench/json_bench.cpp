// JSON wire layer benchmarks. Targets on the release preset:
//   BM_JsonWriteEscapedStrings10MB      under 200 ms per 10 MB document
//   BM_JsonParseAndBindPositions10MB    under 1 s per 10 MB list of records
//                                       bound from a document
//   BM_JsonBindPositionsWithoutDocument10MB
//                                       the same records bound straight from
//                                       the text (a JsonTree): under half the
//                                       time of the document's way
//   BM_JsonDecodeModelReply             the language server's model reply of a
//                                       1,600-line model (1,500 elements),
//                                       from the message as it arrives to the
//                                       model's records: under 2 ms
//   BM_JsonReadModelReplyMessage        its two shares, the read task's (the
//   BM_JsonBindModelReply               message read and its envelope
//                                       decoded) and the request's (the
//                                       records bound, by several threads
//                                       where cores are free): together
//                                       under 0.9 ms on two cores
//   BM_JsonFreeModelReply               what freeing the bound records
//                                       (message:0), or the message with its
//                                       tree (message:1), costs the thread
//                                       that frees them: a figure to watch
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lsp/protocol.h"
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

// The model reply of a generated vehicle model, as the language server
// writes it: per subsystem a port definition and a part definition with
// attributes and ports, a vehicle of typed, connected parts, and a fleet
// of plain attributes filling it to about 1,500 elements.
std::string modelReplyMessage() {
  using kavor::lsp::ModelElement;
  using kavor::lsp::ModelRelationship;
  int line = 1;
  auto element = [&](std::string type, std::string name, Json attributes) {
    ModelElement e;
    e.Type = std::move(type);
    e.Name = std::move(name);
    e.Range = {{line, 8}, {line, 36}};
    ++line;
    e.Children.emplace();
    e.Attributes = std::move(attributes);
    e.Relationships.emplace();
    return e;
  };
  auto attributes = [](std::initializer_list<std::pair<const char*, std::string>> members) {
    Json a = Json::object();
    for (const auto& [k, v] : members) a[k] = v;
    return a;
  };
  constexpr int kUnits = 36;
  ModelElement package = element("package", "Vehicle", Json::object());
  ModelElement car = element("part def", "Car", Json::object());
  kavor::lsp::ModelResult model;
  model.Version = 1;
  model.Relationships.emplace();
  for (int i = 0; i < kUnits; ++i) {
    const std::string n = std::to_string(i);
    ModelElement signal = element("port def", "Signal" + n, Json::object());
    signal.Children->push_back(
        element("attribute", "value" + n, attributes({{"partType", "Real"}, {"direction", "out"}, {"refs", "Real"}})));
    ModelElement unit = element("part def", "Unit" + n, Json::object());
    unit.Children->push_back(element("attribute", "mass" + n, attributes({{"partType", "Real"}, {"refs", "Real"}})));
    unit.Children->push_back(element("attribute", "power" + n, attributes({{"partType", "Real"}, {"refs", "Real"}})));
    for (const char* port : {"output", "input"}) {
      ModelElement p = element("port", port + n, attributes({{"portType", "Signal" + n}, {"refs", "Vehicle::Signal" + n}}));
      p.Relationships->push_back({"typing", "Vehicle::Unit" + n + "::" + port + n, "Vehicle::Signal" + n, ""});
      unit.Children->push_back(std::move(p));
    }
    package.Children->push_back(std::move(signal));
    package.Children->push_back(std::move(unit));
    ModelElement usage = element("part", "unit" + n, attributes({{"partType", "Unit" + n}, {"refs", "Vehicle::Unit" + n}}));
    usage.Relationships->push_back({"typing", "Vehicle::Car::unit" + n, "Vehicle::Unit" + n, ""});
    car.Children->push_back(std::move(usage));
    if (i + 1 < kUnits) {
      const std::string next = std::to_string(i + 1);
      car.Children->push_back(element("connection", "", Json::object()));
      model.Relationships->push_back({"connection", "unit" + n + ".output" + n, "unit" + next + ".input" + n, ""});
    }
  }
  ModelElement fleet = element("part def", "Fleet", Json::object());
  for (int i = 0; i < 1150; ++i) {
    fleet.Children->push_back(element("attribute", "load" + std::to_string(i), attributes({{"partType", "Real"}, {"refs", "Real"}})));
  }
  package.Children->push_back(std::move(car));
  package.Children->push_back(std::move(fleet));
  model.Elements.emplace().push_back(std::move(package));
  model.SequenceDiagrams.emplace();
  return R"({"jsonrpc":"2.0","id":7,"result":)" + kavor::platform::encodeJSON(model) + "}";
}

// From the message the read task takes to the records the request returns.
void BM_JsonDecodeModelReply(benchmark::State& state) {
  const std::string message = modelReplyMessage();
  for (auto _ : state) {
    auto in = kavor::lsp::readRpcMessage(message);
    if (!in) state.SkipWithError(in.error().message().c_str());
    auto model = kavor::lsp::decodeRpcResult<kavor::lsp::ModelResult>(in->result);
    if (!model) state.SkipWithError(model.error().message().c_str());
    benchmark::DoNotOptimize(model);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
  state.counters["message_KB"] = static_cast<double>(message.size()) / 1024;
}
BENCHMARK(BM_JsonDecodeModelReply)->Unit(benchmark::kMillisecond);

// The two shares of it: the read task's (the message read and its envelope
// decoded) and the request's (the records bound), without freeing them.
void BM_JsonReadModelReplyMessage(benchmark::State& state) {
  const std::string message = modelReplyMessage();
  for (auto _ : state) {
    auto in = kavor::lsp::readRpcMessage(message);
    if (!in) state.SkipWithError(in.error().message().c_str());
    benchmark::DoNotOptimize(in);
  }
}
BENCHMARK(BM_JsonReadModelReplyMessage)->Unit(benchmark::kMicrosecond);

void BM_JsonBindModelReply(benchmark::State& state) {
  auto in = kavor::lsp::readRpcMessage(modelReplyMessage());
  if (!in) state.SkipWithError(in.error().message().c_str());
  for (auto _ : state) {
    auto model = kavor::lsp::decodeRpcResult<kavor::lsp::ModelResult>(in->result);
    if (!model) state.SkipWithError(model.error().message().c_str());
    state.PauseTiming();
    { auto freed = std::move(model); }
    state.ResumeTiming();
  }
  if (in && in->result.value()) state.counters["values"] = static_cast<double>(in->result.value()->values());
}
BENCHMARK(BM_JsonBindModelReply)->Unit(benchmark::kMicrosecond);

// What freeing them costs whoever frees them: the records (range 0), or
// the message with its tree (range 1).
void BM_JsonFreeModelReply(benchmark::State& state) {
  const std::string message = modelReplyMessage();
  for (auto _ : state) {
    state.PauseTiming();
    auto in = kavor::lsp::readRpcMessage(message);
    if (!in) state.SkipWithError(in.error().message().c_str());
    auto model = kavor::lsp::decodeRpcResult<kavor::lsp::ModelResult>(in->result);
    if (!model) state.SkipWithError(model.error().message().c_str());
    if (!in || !model) break;
    // Each moved out of its result, so that the result left behind frees
    // nothing.
    if (state.range(0) == 0) {
      { kavor::lsp::IncomingMessage kept = std::move(*in); }
      state.ResumeTiming();
      { kavor::lsp::ModelResult freed = std::move(*model); }
    } else {
      { kavor::lsp::ModelResult kept = std::move(*model); }
      state.ResumeTiming();
      { kavor::lsp::IncomingMessage freed = std::move(*in); }
    }
  }
}
// A fixed count: freeing the message takes so little that timing it to the
// usual length would repeat the untimed reading and binding for minutes.
BENCHMARK(BM_JsonFreeModelReply)->ArgName("message")->Arg(0)->Arg(1)->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace
