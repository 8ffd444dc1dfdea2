// Source-recovery benchmarks, on models the built sysml-ls analyses at
// set-up (`sysml-ls model FILE`). Each skips with a message when the corpus
// (../shared/corpus beside the repository, or KAVOR_CORPUS) or the built
// sysml-ls is missing.
// Targets on the release preset:
//   BM_RecoveryStructureISQ     under 6 ms: the structural passes other than
//                               imports over ISQAtomicNuclear.sysml (2,726
//                               lines) with its model
//   BM_ImportPackageIndexISQ    under 15 ms: the import index of that file
//                               (94 library files)
//   BM_RecoverFromSourceISQ     under 40 ms: the whole driver over that file
//                               (under 25 ms) plus its import index
//   BM_RecoveryAnnotationsISQ   under 8 ms: the metadata, annotation and
//                               dropped-construct passes over that file with
//                               its model
//   BM_SymbolsToGraphISQ        under 45 ms: the graph of that file from its
//                               sysml-ls document symbols, reading, recovery
//                               and the import index included
//   BM_RecoveryStructure/copies:4
//                               under 5 times /copies:1 on a generated text:
//                               per copy the largest file of the structural
//                               corpus check with its package renamed, 50
//                               two-ended connection definitions, 50 one-line
//                               and 50 n-ary dependencies and 20 port
//                               definitions of 10 directed features each (no
//                               scan per declaration)
//   BM_RecoveryBehaviourISQ     under 3 ms: the state-machine and activity
//                               passes over ISQAtomicNuclear.sysml, which has
//                               neither (the cost of the scans)
//   BM_RecoveryBehaviour/copies:4
//                               under 5 times /copies:1 on a generated text
//                               without a model: per copy a state definition
//                               of 200 states (50 composite with 3 children
//                               each) and 400 transitions in every read form,
//                               a state usage of 50 states, an action
//                               definition of about 400 statements (chains,
//                               forks, single-line and block ifs, loops,
//                               flows, bindings) and 100 small action
//                               definitions and usages (no node-list scan in
//                               the control-node, mode and port operations)
//   BM_RecoveryUsageISQ         under 6 ms: the usage-level passes (common
//                               definitions, semantic relationships,
//                               parametrics, typed item flows, connect and
//                               flow lines, their warnings) over
//                               ISQAtomicNuclear.sysml with its model
//   BM_RecoveryUsage/copies:4   under 5 times /copies:1 on a generated text
//                               with its model: per copy 200 part definitions
//                               with two part rows, an item flow, a message
//                               and a satisfy statement; 200 parts with
//                               connect, flow and bind lines, half naming
//                               undeclared parts; 100 each of constraint,
//                               requirement, use case and calc definitions
//                               with bodies; 100 allocations, half
//                               unresolved (no scan per statement)
//   BM_RecoveryAnnotations/copies:4
//                               under 5 times /copies:1 on a generated text
//                               with its model: per copy the largest file
//                               with its package renamed, 100 metadata
//                               applications with properties and a small
//                               picture inside part definitions, and 50
//                               "about" applications (no scan per
//                               annotation or warning)
//   BM_RecoverFromSourceVehicle under 4 ms: the whole driver over the
//                               1,581-line vehicle model of the graph
//                               benchmarks with its model (sysml-ls only,
//                               no corpus needed)
//   BM_RecoverFromSourceVehiclePrimed
//                               under 2 ms: the same with the readings of
//                               the text made ahead, as a file graph's
//                               mapping finds them
//   BM_FeatureRelationshipsVehicle
//                               under 1.5 ms: the feature-relationship pass
//                               alone over that model, about 1,500 named
//                               elements with a relation each
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "graph/feature_relationships.h"
#include "graph/import_index.h"
#include "graph/mapper.h"
#include "graph/model_mapper.h"
#include "graph/recovery.h"
#include "graph/source_text.h"
#include "graph/symbols_mapper.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/path.h"
#include "support/files.h"
#include "support/sysml_ls_model.h"
#include "vehicle_model.h"

#ifndef KAVOR_SYSML_LS_BINARY
#define KAVOR_SYSML_LS_BINARY ""
#endif

namespace {

using namespace kavor;
namespace fs = std::filesystem;

std::string corpusRelease() { return platform::posix::join(test::corpusDir(), "sysml-v2-release"); }

const std::string kISQ = "sysml.library/Domain Libraries/Quantities and Units/ISQAtomicNuclear.sysml";

// Why the benchmarks cannot run here, or empty.
std::string missing() {
  if (!fs::is_directory(corpusRelease())) return "corpus folder " + corpusRelease() + " is absent; benchmark skipped";
  const std::string binary = KAVOR_SYSML_LS_BINARY;
  if (binary.empty() || !fs::exists(binary)) return "sysml-ls " + binary + " is not built; benchmark skipped";
  return "";
}

// A file with its analysed model, read once per program run.
struct Subject {
  std::string path;
  lsp::ModelResult model;
  std::vector<std::string> lines;
  bool hasModel = true;
};

std::unique_ptr<Subject> load(const std::string& path) {
  std::optional<lsp::ModelResult> model = test::sysmlLsModel(KAVOR_SYSML_LS_BINARY, path);
  platform::Result<std::vector<std::string>> lines = graph::readSourceLines(path);
  if (!model || !lines) return nullptr;
  return std::make_unique<Subject>(Subject{path, std::move(*model), std::move(*lines)});
}

const Subject* isq() {
  static std::unique_ptr<Subject> subject = load(platform::posix::join(corpusRelease(), kISQ));
  return subject.get();
}

void prepare(graph::Mapper& m, const Subject& s) {
  m.lines = s.lines;
  m.sourceFile = s.path;
  if (!s.hasModel) return;
  m.model = &s.model;
  graph::mapModelBeforeRecovery(m);
}

void runPasses(graph::Mapper& m, const std::vector<std::string_view>& names) {
  for (const graph::RecoveryPass& pass : graph::recoveryPasses()) {
    for (std::string_view n : names) {
      if (pass.name == n) pass.run(m);
    }
  }
}

const std::vector<std::string_view> kStructureWithoutImports = {
    "normalizeDefinitionFeaturesFromSource", "normalizeUsageValuesFromSource",
    "normalizeFeatureRelationshipsFromSource", "normalizeRelationshipBlocksFromSource",
    "normalizeDependenciesFromSource"};

// Runs `passes` over a fresh mapper of the subject per iteration; the model
// walk before recovery is not timed.
void timePasses(benchmark::State& state, const Subject* s, const std::vector<std::string_view>& passes) {
  for (auto _ : state) {
    state.PauseTiming();
    auto m = std::make_unique<graph::Mapper>();
    prepare(*m, *s);
    state.ResumeTiming();
    if (passes.empty()) graph::recoverFromSource(*m);
    else runPasses(*m, passes);
    benchmark::DoNotOptimize(m->graph.Edges.size());
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
}

void BM_RecoveryStructureISQ(benchmark::State& state) {
  if (std::string why = missing(); !why.empty()) return state.SkipWithError(why.c_str());
  const Subject* s = isq();
  if (s == nullptr) return state.SkipWithError("sysml-ls gave no model of ISQAtomicNuclear.sysml");
  timePasses(state, s, kStructureWithoutImports);
}
BENCHMARK(BM_RecoveryStructureISQ)->Unit(benchmark::kMillisecond);

void BM_ImportPackageIndexISQ(benchmark::State& state) {
  if (std::string why = missing(); !why.empty()) return state.SkipWithError(why.c_str());
  const std::string path = platform::posix::join(corpusRelease(), kISQ);
  for (auto _ : state) benchmark::DoNotOptimize(graph::buildImportPackageIndex(path).size());
}
BENCHMARK(BM_ImportPackageIndexISQ)->Unit(benchmark::kMillisecond);

void BM_RecoverFromSourceISQ(benchmark::State& state) {
  if (std::string why = missing(); !why.empty()) return state.SkipWithError(why.c_str());
  const Subject* s = isq();
  if (s == nullptr) return state.SkipWithError("sysml-ls gave no model of ISQAtomicNuclear.sysml");
  timePasses(state, s, {});
}
BENCHMARK(BM_RecoverFromSourceISQ)->Unit(benchmark::kMillisecond);

const std::vector<std::string_view> kAnnotations = {
    "normalizePartMetadataFromSource",   "carryAnnotations",
    "bindDeclaredMetadataFromSource",    "warnDroppedConcerns",
    "warnDroppedOccurrenceUsagePrefixes", "warnDroppedCalculationUsages",
    "warnUnreadDeclarations"};

void BM_RecoveryAnnotationsISQ(benchmark::State& state) {
  if (std::string why = missing(); !why.empty()) return state.SkipWithError(why.c_str());
  const Subject* s = isq();
  if (s == nullptr) return state.SkipWithError("sysml-ls gave no model of ISQAtomicNuclear.sysml");
  timePasses(state, s, kAnnotations);
}
BENCHMARK(BM_RecoveryAnnotationsISQ)->Unit(benchmark::kMillisecond);

void BM_SymbolsToGraphISQ(benchmark::State& state) {
  if (std::string why = missing(); !why.empty()) return state.SkipWithError(why.c_str());
  const std::string path = platform::posix::join(corpusRelease(), kISQ);
  static const std::optional<std::vector<lsp::DocumentSymbol>> symbols =
      test::sysmlLsSymbols(KAVOR_SYSML_LS_BINARY, path);
  if (!symbols) return state.SkipWithError("sysml-ls gave no symbols of ISQAtomicNuclear.sysml");
  const platform::List<lsp::DocumentSymbol> list = *symbols;
  for (auto _ : state) {
    platform::Result<graph::Graph> g = graph::SymbolsToGraph(path, list);
    if (!g) return state.SkipWithError(g.error().message().c_str());
    benchmark::DoNotOptimize(g->Nodes.size());
  }
}
BENCHMARK(BM_SymbolsToGraphISQ)->Unit(benchmark::kMillisecond);

// The generated structural text of `copies` copies, in a folder of its own
// so that the import index reads nothing else.
std::string structureText(int copies, const std::string& largest) {
  std::string out;
  for (int c = 0; c < copies; ++c) {
    std::string copy = largest;
    const std::string header = "package ISQAtomicNuclear";
    if (std::size_t at = copy.find(header); at != std::string::npos) {
      copy.replace(at, header.size(), header + "Copy" + std::to_string(c));
    }
    out += copy + "\n";
    const std::string p = "Gen" + std::to_string(c);
    out += "package " + p + " {\n";
    for (int i = 0; i < 50; ++i) {
      const std::string n = std::to_string(i);
      out += "    part def A" + n + ";\n    part def B" + n + ";\n";
      out += "    part a" + n + " : A" + n + ";\n    part b" + n + " : B" + n + ";\n";
      out += "    connection def Link" + n + " {\n        end left : A" + n + "[1];\n        end right : B" + n +
             "[0..*];\n    }\n";
      out += "    dependency Use" + n + " from a" + n + " to b" + n + ";\n";
      out += "    dependency from A" + n + ", B" + n + " to Link" + n + ";\n";
    }
    for (int i = 0; i < 20; ++i) {
      out += "    port def Port" + std::to_string(i) + " {\n";
      for (int f = 0; f < 10; ++f) {
        out += std::string("        ") + (f % 2 == 0 ? "in" : "out") + " item f" + std::to_string(f) + " : A" +
               std::to_string(f) + ";\n";
      }
      out += "    }\n";
    }
    out += "}\n";
  }
  return out;
}

// A folder of generated texts for the program run, removed at its end.
struct GeneratedFolder {
  fs::path dir = fs::temp_directory_path() / ("kavor-recovery-bench-" + std::to_string(::getpid()));
  ~GeneratedFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// A generated text written to a folder of its own (the import index reads
// the folder on every run) and analysed once.
const Subject* generated(const std::string& name, const std::string& text, bool withModel) {
  static GeneratedFolder folder;
  static std::map<std::string, std::unique_ptr<Subject>> made;
  if (auto it = made.find(name); it != made.end()) return it->second.get();
  const fs::path dir = folder.dir / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string path = (dir / "main.sysml").string();
  std::unique_ptr<Subject> subject;
  if (std::ofstream(path, std::ios::binary) << text) {
    if (withModel) {
      subject = load(path);
    } else if (platform::Result<std::vector<std::string>> lines = graph::readSourceLines(path)) {
      subject = std::make_unique<Subject>(Subject{path, {}, std::move(*lines), false});
    }
  }
  return (made[name] = std::move(subject)).get();
}

void BM_RecoveryStructure(benchmark::State& state) {
  if (std::string why = missing(); !why.empty()) return state.SkipWithError(why.c_str());
  platform::Result<std::string> largest = platform::readFile(platform::posix::join(corpusRelease(), kISQ));
  if (!largest) return state.SkipWithError(largest.error().message().c_str());
  const int copies = int(state.range(0));
  const Subject* s = generated("structure-" + std::to_string(copies), structureText(copies, *largest), true);
  if (s == nullptr) return state.SkipWithError("sysml-ls gave no model of the generated text");
  std::vector<std::string_view> passes = kStructureWithoutImports;
  passes.push_back("normalizeImportsFromSource");
  timePasses(state, s, passes);
}
BENCHMARK(BM_RecoveryStructure)->ArgName("copies")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

const std::vector<std::string_view> kBehaviour = {"normalizeStateMachinesFromSource",
                                                 "normalizeActivitiesFromSource"};

void BM_RecoveryBehaviourISQ(benchmark::State& state) {
  if (std::string why = missing(); !why.empty()) return state.SkipWithError(why.c_str());
  const Subject* s = isq();
  if (s == nullptr) return state.SkipWithError("sysml-ls gave no model of ISQAtomicNuclear.sysml");
  timePasses(state, s, kBehaviour);
}
BENCHMARK(BM_RecoveryBehaviourISQ)->Unit(benchmark::kMillisecond);

// The generated behaviour text of `copies` copies.
std::string behaviourText(int copies) {
  std::string out;
  for (int c = 0; c < copies; ++c) {
    const std::string n = std::to_string(c);
    out += "package Behaviour" + n + " {\n    state def Machine {\n        entry; then s0;\n";
    for (int i = 0; i < 150; ++i) {  // 150 states, 150 short transitions
      const std::string k = std::to_string(i);
      out += "        state s" + k + ";\n        accept e" + k + " then s" + std::to_string(i + 1) + ";\n";
    }
    for (int i = 0; i < 50; ++i) {  // 50 composites of 3 children, a transition inside each
      const std::string k = std::to_string(i);
      out += "        state c" + k + " {\n            state k0;\n            entry action enter" + k +
             ";\n            state k1;\n            state k2;\n            transition first k0 then k2;\n        }\n";
    }
    for (int i = 0; i < 100; ++i) {  // 100 multi-line and 100 one-line transitions
      const std::string k = std::to_string(i);
      out += "        transition t" + k + "\n            first s" + k + "\n            accept go if ready\n" +
             "            do action warn\n            then c" + std::to_string(i % 50) + ";\n";
      out += "        transition u" + k + " first c" + std::to_string(i % 50) + " then s" + k + ";\n";
    }
    out += "    }\n    state machineUsage : Machine {\n        entry; then v0;\n";
    for (int i = 0; i < 50; ++i) {
      out += "        state v" + std::to_string(i) + ";\n        accept go then v" + std::to_string(i + 1) + ";\n";
    }
    out += "    }\n    action def Big {\n        in item raw : Stock;\n        first a0;\n";
    for (int i = 0; i < 25; ++i) {  // 16 statements each
      const std::string k = std::to_string(i);
      out += "        then b" + k + ";\n        then fork;\n        then c" + k + ";\n        then d" + k +
             ";\n        then join;\n        if (x > " + k + ") then e" + k + ";\n        if (x <= " + k +
             ") then f" + k + ";\n        then g" + k + ";\n        while (n < " + k + ") {\n            action h" +
             k + ";\n            action i" + k + ";\n        }\n        flow of T from g" + k + ".out to h" + k +
             ".in;\n        bind g" + k + ".x = i" + k + ".y;\n        if (ok" + k + ") {\n            action j" +
             k + ";\n        } else {\n            action l" + k + ";\n        }\n        then action m" + k +
             " accept sig : Signal;\n";
    }
    out += "    }\n";
    for (int i = 0; i < 50; ++i) {
      const std::string k = std::to_string(i);
      out += "    action def Small" + k + " {\n        first p;\n        then q;\n    }\n";
      out += "    action small" + k + " : Small" + k + " {\n        action p;\n        then q;\n    }\n";
    }
    out += "}\n";
  }
  return out;
}

void BM_RecoveryBehaviour(benchmark::State& state) {
  const int copies = int(state.range(0));
  const Subject* s = generated("behaviour-" + std::to_string(copies), behaviourText(copies), false);
  if (s == nullptr) return state.SkipWithError("the generated text could not be written");
  timePasses(state, s, kBehaviour);
}
BENCHMARK(BM_RecoveryBehaviour)->ArgName("copies")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

const std::vector<std::string_view> kUsage = {
    "normalizeCommonModelElementsFromSource", "normalizeSemanticRelationshipsFromSource",
    "normalizeParametricsFromSource",         "normalizeTypedItemFlowsFromSource",
    "normalizeConnectFlowFromSource",         "warnUnsupportedUsageRelationships"};

void BM_RecoveryUsageISQ(benchmark::State& state) {
  if (std::string why = missing(); !why.empty()) return state.SkipWithError(why.c_str());
  const Subject* s = isq();
  if (s == nullptr) return state.SkipWithError("sysml-ls gave no model of ISQAtomicNuclear.sysml");
  timePasses(state, s, kUsage);
}
BENCHMARK(BM_RecoveryUsageISQ)->Unit(benchmark::kMillisecond);

// The generated usage-level text of `copies` copies.
std::string usageText(int copies) {
  std::string out;
  for (int c = 0; c < copies; ++c) {
    out += "package Usage" + std::to_string(c) + " {\n    part def Engine;\n    part def Wheel;\n";
    for (int i = 0; i < 200; ++i) {
      const std::string n = std::to_string(i);
      out += "    part def Vehicle" + n + " {\n        part engine" + n + " : Engine;\n        part wheel" + n +
             " : Wheel;\n        flow of Torque from engine" + n + ".out to wheel" + n + ".in;\n" +
             "        message ping of Data from engine" + n + ".a to wheel" + n + ".b;\n" +
             "        satisfy requirement req" + n + " : Req" + n + " by engine" + n + ".ctrl;\n    }\n";
    }
    for (int i = 0; i < 200; ++i) {
      const std::string n = std::to_string(i);
      const std::string other = i % 2 == 0 ? "q" + n : "ghost" + n;  // half name undeclared parts
      out += "    part p" + n + " : Engine;\n    part q" + n + " : Wheel;\n";
      out += "    connect p" + n + ".a to " + other + ".b;\n    flow " + other + ".t to p" + n + ".t;\n";
      out += "    bind p" + n + ".x = " + other + ".x;\n";
    }
    for (int i = 0; i < 100; ++i) {
      const std::string n = std::to_string(i);
      out += "    constraint def C" + n + " {\n        in a : Real;\n        a <= " + n + ";\n    }\n";
      out += "    requirement def Req" + n + " {\n        doc /* Requirement " + n +
             ". */\n        subject v : Vehicle" + n + ";\n        require constraint { v.mass < " + n + " }\n    }\n";
      out += "    use case def Drive" + n + " {\n        actor driver" + n +
             " : Person;\n        objective { arrive; }\n    }\n";
      out += "    calc def Compute" + n + " {\n        in x : Real;\n        return r : Real;\n        x * 2\n    }\n";
      out += "    action act" + n + ";\n    allocate act" + n + " to " + (i % 2 == 0 ? "p" + n : "nowhere" + n) + ";\n";
    }
    out += "}\n";
  }
  return out;
}

void BM_RecoveryUsage(benchmark::State& state) {
  if (std::string why = missing(); !why.empty()) return state.SkipWithError(why.c_str());
  const int copies = int(state.range(0));
  const Subject* s = generated("usage-" + std::to_string(copies), usageText(copies), true);
  if (s == nullptr) return state.SkipWithError("sysml-ls gave no model of the generated text");
  timePasses(state, s, kUsage);
}
BENCHMARK(BM_RecoveryUsage)->ArgName("copies")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The generated annotation text of `copies` copies.
std::string annotationText(int copies, const std::string& largest) {
  std::string out;
  for (int c = 0; c < copies; ++c) {
    std::string copy = largest;
    const std::string header = "package ISQAtomicNuclear";
    if (std::size_t at = copy.find(header); at != std::string::npos) {
      copy.replace(at, header.size(), header + "Copy" + std::to_string(c));
    }
    out += copy + "\n";
    out += "package Annotated" + std::to_string(c) + " {\n";
    out += "    metadata def Safety {\n        attribute level : Integer;\n        attribute note : String;\n    }\n";
    out += "    metadata def Icon;\n";
    for (int i = 0; i < 100; ++i) {
      const std::string n = std::to_string(i);
      out += "    part def Holder" + n + " {\n        doc /* Holder " + n + ". */\n        attribute mass : Real;\n";
      out += "        @Safety { level = " + n + "; note = \"n" + n + "\"; }\n";
      out += "        @Icon {\n            smallImage {\n                type = \"image/png\";\n"
             "                encoding = \"base64\";\n                content = \"iVBORw0KGgo=\";\n"
             "            }\n        }\n    }\n";
    }
    for (int i = 0; i < 50; ++i) {
      const std::string n = std::to_string(i);
      out += "    part def Target" + n + ";\n    metadata Safety about Target" + n + ";\n";
    }
    out += "}\n";
  }
  return out;
}

void BM_RecoveryAnnotations(benchmark::State& state) {
  if (std::string why = missing(); !why.empty()) return state.SkipWithError(why.c_str());
  platform::Result<std::string> largest = platform::readFile(platform::posix::join(corpusRelease(), kISQ));
  if (!largest) return state.SkipWithError(largest.error().message().c_str());
  const int copies = int(state.range(0));
  const Subject* s = generated("annotations-" + std::to_string(copies), annotationText(copies, *largest), true);
  if (s == nullptr) return state.SkipWithError("sysml-ls gave no model of the generated text");
  timePasses(state, s, kAnnotations);
}
BENCHMARK(BM_RecoveryAnnotations)->ArgName("copies")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

const Subject* vehicle() { return generated("vehicle", bench::vehicleModel(), true); }

std::string missingServer() {
  const std::string binary = KAVOR_SYSML_LS_BINARY;
  if (binary.empty() || !fs::exists(binary)) return "sysml-ls " + binary + " is not built; benchmark skipped";
  return "";
}

void BM_RecoverFromSourceVehicle(benchmark::State& state) {
  if (std::string why = missingServer(); !why.empty()) return state.SkipWithError(why.c_str());
  const Subject* s = vehicle();
  if (s == nullptr) return state.SkipWithError("sysml-ls gave no model of the vehicle model");
  timePasses(state, s, {});
}
BENCHMARK(BM_RecoverFromSourceVehicle)->Unit(benchmark::kMillisecond);

// The whole driver over that model with the readings of its text, what
// its declarations write and its imports made ahead (not timed), as a file
// graph's mapping runs it: what is left on the serial path.
void BM_RecoverFromSourceVehiclePrimed(benchmark::State& state) {
  if (std::string why = missingServer(); !why.empty()) return state.SkipWithError(why.c_str());
  const Subject* s = vehicle();
  if (s == nullptr) return state.SkipWithError("sysml-ls gave no model of the vehicle model");
  for (auto _ : state) {
    state.PauseTiming();
    auto m = std::make_unique<graph::Mapper>();
    prepare(*m, *s);
    auto ready = std::make_unique<graph::SourceText>(s->lines);
    graph::primeSourceText(*ready, platform::Context());
    graph::readDeclaredRelationsAhead(*ready, s->model, s->path);
    graph::readImportsAhead(*ready, s->path);
    state.ResumeTiming();
    (void)graph::recoverFromSource(*m, platform::Context(), std::move(ready));
    benchmark::DoNotOptimize(m->graph.Edges.size());
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RecoverFromSourceVehiclePrimed)->Unit(benchmark::kMillisecond);

void BM_FeatureRelationshipsVehicle(benchmark::State& state) {
  if (std::string why = missingServer(); !why.empty()) return state.SkipWithError(why.c_str());
  const Subject* s = vehicle();
  if (s == nullptr) return state.SkipWithError("sysml-ls gave no model of the vehicle model");
  timePasses(state, s, {"normalizeFeatureRelationshipsFromSource"});
}
BENCHMARK(BM_FeatureRelationshipsVehicle)->Unit(benchmark::kMillisecond);

}  // namespace
