// Workspace transaction benchmarks. Targets on the release preset:
//   BM_WorkspaceApplyStoredPlan300Files  under 250 ms: the engine's share of
//                                        one workspace apply from a kept
//                                        plan (the receipt and plan look-ups
//                                        with the model's revision, the
//                                        sidecar read and check, the journal
//                                        with its before-copies, the sidecar
//                                        write, the synced publication and
//                                        the journal closed) on a model of
//                                        300 files of 10 KiB with a sidecar
//                                        of about 100 KiB
//   BM_RecoverWorkspace50Prepared        under 1 s: recovery of 50 records
//                                        in phase "prepared" (each settles
//                                        the publications of its model and
//                                        finds nothing to put back)
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/format.h"
#include "platform/json.h"
#include "quiet_analyzer.h"
#include "server/handlers/editor_state.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/workspace_apply.h"
#include "server/handlers/workspace_journal.h"

namespace {

using namespace kavor;
using platform::Json;
using platform::format;

// A project holding one model of 300 files of 10 KiB; removed when it goes.
struct BenchProject {
  // Empty when no temporary folder could be made; both benchmarks test this before they use the
  // other two paths.
  std::string root;
  std::string model;
  std::string primary;

  BenchProject() {
    root = (std::filesystem::temp_directory_path() / "kavor-bench-ws-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so it needs the string's own
    // buffer. On failure the unfilled template is cleared, which keeps the destructor from
    // removing a path this object did not create.
    if (::mkdtemp(root.data()) == nullptr) {
      root.clear();
      return;
    }
    model = root + "/m";
    std::filesystem::create_directories(model);
    std::ofstream(model + "/kavor.manifest.json")
        << R"({"modelName":"Big","version":"1.0.0","rootFile":"f0.sysml","entryPackage":"P0"})";
    // The current length serves as the number in each name, and since it only grows, no name
    // repeats: the first line is 19 bytes, so Thing0 is followed by Thing19 and then Thing39. The
    // loop ends at the first length of 10240 bytes or more.
    std::string body;
    while (body.size() < 10 * 1024) body += "  part def Thing" + std::to_string(body.size()) + ";\n";
    // The files share one body and differ in their package, P0 to P299, so equal part names stay
    // apart. f0.sysml with P0 is the pair the manifest names as root file and entry package.
    for (int i = 0; i < 300; ++i) {
      std::ofstream(model + "/f" + std::to_string(i) + ".sysml") << "package P" << i << " {\n" << body << "}\n";
    }
    primary = model + "/f0.sysml";
  }
  ~BenchProject() {
    if (!root.empty()) std::filesystem::remove_all(root);
  }
  // Reads the bytes unchanged, which matters because digests are taken from them. A file that
  // cannot be opened gives an empty string.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

// An arrangement of about 100 KiB: 870 nodes and 300 routed edges.
handlers::layoutDocument arrangement() {
  Json raw = Json::object();
  raw["version"] = 2;
  Json nodes = Json::object();
  Json edges = Json::object();
  // Positions follow from the index, so each run builds the same document: node 2 lies at x 25 and
  // y 1.6.
  for (int i = 0; i < 870; ++i) {
    nodes[format("P0::Thing%d", i)] = {{"x", i * 12.5}, {"y", i * 0.75 + 0.1}, {"width", 160}, {"height", 80}};
  }
  // Edge i joins node i to node i + 1. The last one, 299, ends at node 300, well inside the 870
  // nodes above.
  for (int i = 0; i < 300; ++i) {
    edges[format("P0::Thing%d:connection:P0::Thing%d:link%d", i, i + 1, i)] = {
        {"waypoints", Json::array({{{"x", i * 1.5}, {"y", 3.25}}, {{"x", i * 2.5}, {"y", 4.75}}})}};
  }
  raw["nodes"] = std::move(nodes);
  raw["edges"] = std::move(edges);
  // The result is dereferenced without a test, so the JSON built here must stay in a form that
  // layoutDocumentFromJSON accepts.
  return *handlers::layoutDocumentFromJSON(raw);
}

// Times applyWorkspaceTransaction alone. Each round builds on the one before: the source has grown
// by one comment line and the presentation digest is the one the last apply returned, so rounds
// cannot be reordered or made independent without new digests.
void BM_WorkspaceApplyStoredPlan300Files(benchmark::State& state) {
  BenchProject project;
  if (project.root.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  handlers::Project active(project.root);
  auto coordinator = std::make_shared<handlers::WorkspaceTransactionCoordinator>();
  // The editor and the apply call below are given the same coordinator.
  handlers::SourceEditor editor(coordinator);
  handlers::ModelerCommandPlanStore plans;
  bench::QuietAnalyzer analyzer;
  platform::Context ctx;
  const handlers::layoutDocument layout = arrangement();
  {
    // The view starts with a sidecar of the full size.
    auto bytes = handlers::serializeLayoutDocumentForView("v", layout);
    const std::string sidecar =
        handlers::renderingSidecarPathForView(handlers::canonicalLayoutPath(project.primary), "v");
    std::filesystem::create_directories(std::filesystem::path(sidecar).parent_path());
    // The temporary stream is closed at the end of this statement, so the whole sidecar is in the
    // file before its digest is taken further down.
    std::ofstream(sidecar, std::ios::binary) << bytes.value_or("");
    state.counters["sidecar KiB"] = static_cast<double>(bytes.value_or("").size()) / 1024;
  }
  // One request serves all rounds. Only the operation id and the two expected digests change
  // inside the loop.
  handlers::workspaceTransactionRequest request;
  request.document.scope.modelKey = project.primary;
  request.document.scope.standardView = "general";
  request.presentation.uri = project.primary;
  request.presentation.view = "v";
  request.presentation.layout = layout;
  // Computed once, since the loop never changes request.document.
  const std::string documentDigest = handlers::modelerDocumentDigest(request.document);
  std::string presentation;
  {
    // Digest of the sidecar just written, for the first round; later rounds take theirs from the
    // previous result.
    auto before = handlers::readLayoutSnapshot(handlers::canonicalLayoutPath(project.primary), "v");
    presentation = before ? handlers::layoutSnapshotDigest(*before) : "";
  }
  int n = 0;
  for (auto _ : state) {
    // What the plan endpoint would have kept for this change.
    state.PauseTiming();
    // Read again each round because the plan must start from the text that the previous apply
    // left.
    const std::string current = BenchProject::read(project.primary);
    handlers::plannedModelerCommand plan;
    plan.path = project.primary;
    plan.expectedSHA256 = handlers::sourceDigest(current);
    plan.modelRevision = handlers::currentModelRevision(project.primary).value_or("");
    plan.documentDigest = documentDigest;
    // The candidate differs from the current text by one short comment line, "// 0" in the first
    // round, so no round asks for an unchanged file.
    plan.candidate = current + "// " + std::to_string(n) + "\n";
    // The increment comes after the candidate has used n, so op-0 goes with "// 0". A fresh id per
    // round keeps each plan under its own key.
    request.operationId = "op-" + std::to_string(n++);
    request.expectedSha256 = plan.expectedSHA256;
    request.presentation.expectedSha256 = presentation;
    // The plan is moved away here, so its digest has to be copied into the request before this
    // line.
    plans.put(request.operationId, std::move(plan));
    state.ResumeTiming();

    auto out = handlers::applyWorkspaceTransaction(ctx, analyzer, *coordinator, editor, plans, &active,
                                                   handlers::canonicalModelerIdentityMapForCandidate, request);
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      break;
    }
    // A result without an error can still carry another status; its warning then becomes the skip
    // message.
    if (out->status != "ok") {
      state.SkipWithError(out->warning.c_str());
      break;
    }
    // Without this the next round would expect the presentation as it was before this apply.
    presentation = out->presentationSha256;
  }
}
BENCHMARK(BM_WorkspaceApplyStoredPlan300Files)->Unit(benchmark::kMillisecond);

// Times recovery alone: the fifty records are prepared anew in each round while the clock is
// paused.
void BM_RecoverWorkspace50Prepared(benchmark::State& state) {
  BenchProject project;
  if (project.root.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string layoutKey = handlers::canonicalLayoutPath(project.primary);
  // This project has no sidecar written for the view, so the snapshot taken here is the starting
  // state that all records share as their "before".
  auto snapshot = handlers::readLayoutSnapshot(layoutKey, "v");
  if (!snapshot) {
    state.SkipWithError("the view cannot be read");
    return;
  }
  handlers::editorSnapshot after = handlers::cloneSnapshot(*snapshot);
  after.Layout = "version: 2\n";
  after.LayoutExists = true;
  // The loop itself never writes a candidate to a source file; it only hands it to the record.
  // Each round therefore reads the same "before" text and can use the ids op-0 to op-49 again.
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 50; ++i) {
      handlers::preparedSourceTransaction tx;
      tx.path = project.model + "/f" + std::to_string(i) + ".sysml";
      tx.before = BenchProject::read(tx.path);
      tx.expectedSHA256 = handlers::sourceDigest(tx.before);
      tx.candidate = tx.before + "// changed\n";
      tx.operationID = "op-" + std::to_string(i);
      // Each record covers its own source file, f0 to f49, but all fifty name the same layout key
      // and view.
      auto folder = handlers::prepareWorkspaceRecoveryRecord(project.root, tx.operationID, layoutKey, "v", tx,
                                                             *snapshot, after);
      if (!folder) state.SkipWithError(folder.error().message().c_str());
    }
    state.ResumeTiming();
    if (auto s = handlers::recoverWorkspaceTransactions(project.root); !s) {
      state.SkipWithError(s.error().message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_RecoverWorkspace50Prepared)->Unit(benchmark::kMillisecond);

}  // namespace
