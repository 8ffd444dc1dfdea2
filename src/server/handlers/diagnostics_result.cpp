/*
 * Runs the language server over a model or a lone file and turns its answer into per-file entries
 * with counts. Checks of stored files go through a key built from the files' fingerprint, so that
 * simultaneous requests can share one run. Checks of an unsaved text try the resident analyzer in
 * memory first and fall back to a staged copy on disk. Every route ends in the same builder, which
 * derives the counts from the entries so that the two agree.
 */
#include "server/handlers/diagnostics_result.h"

#include <functional>
#include <optional>

#include "manifest/manifest.h"
#include "manifest/model_index.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "server/handlers/file_graph.h"
#include "server/handlers/model_access.h"
#include "server/handlers/model_graph.h"
#include "server/handlers/source_editor.h"
#include "server/handlers/source_stage_cleanup.h"

namespace kavor::handlers {

// Severity 1 and any value outside 2 to 4, such as 0 or 9, count as an error, so an unknown
// severity cannot make a file look valid.
std::string severityBucket(std::int64_t severity) {
  switch (severity) {
    case 2:
      return "warning";
    case 3:
      return "information";
    case 4:
      return "hint";
    default:
      return "error";
  }
}

std::string relativeToRoot(const std::string& root, const std::string& path) {
  // Both paths are made absolute first, so a relative and an absolute spelling can be compared.
  auto r = platform::hostAbs(root);
  auto p = platform::hostAbs(path);
  if (r && p) {
    auto rel = platform::posix::rel(*r, *p);
    // With root /m, /m/a/b gives a/b, while /n/b gives ../n/b and falls back to b. The slash in
    // the prefix test matters: a name such as "..x" inside the root is a proper result and must be
    // kept.
    if (rel && *rel != ".." && !rel->starts_with("../")) return *rel;
  }
  return platform::posix::base(path);
}

diagnosticsResult buildDiagnosticsResult(std::string scope, std::string root, std::vector<fileDiagnostics> files) {
  diagnosticsResult out;
  out.scope = std::move(scope);
  out.root = std::move(root);
  // Counts every entry, files without problems included; filesWithProblems counts only those with
  // at least one diagnostic.
  out.summary.files = static_cast<std::int64_t>(files.size());
  for (const fileDiagnostics& f : files) {
    if (!f.diagnostics.empty()) ++out.summary.filesWithProblems;
    for (const lsp::Diagnostic& d : f.diagnostics) {
      std::string bucket = severityBucket(d.Severity);
      if (bucket == "warning") {
        ++out.summary.warnings;
      } else if (bucket == "information") {
        ++out.summary.information;
      } else if (bucket == "hint") {
        ++out.summary.hint;
      } else {
        ++out.summary.errors;
      }
    }
  }
  // Moved only now, because the count and the loop above still read the list.
  out.files = std::move(files);
  return out;
}

platform::Json toJSON(const diagnosticsSummary& s) {
  platform::Json j = platform::Json::object();
  j["errors"] = s.errors;
  j["warnings"] = s.warnings;
  j["information"] = s.information;
  j["hint"] = s.hint;
  j["files"] = s.files;
  j["filesWithProblems"] = s.filesWithProblems;
  return j;
}

platform::Json toJSON(const fileDiagnostics& f) {
  platform::ObjectWriter w;
  w.field("path", f.path).field("relativePath", f.relativePath).field("uri", f.uri, platform::omitEmpty);
  platform::Json list = platform::Json::array();
  for (const lsp::Diagnostic& d : f.diagnostics) list.push_back(lsp::toJSON(d));
  w.put("diagnostics", std::move(list));
  return w.take();
}

namespace {

fileDiagnostics entryOf(const lsp::FileDiagnostics& f, std::string path, std::string relativePath, bool withURI) {
  fileDiagnostics e;
  e.path = std::move(path);
  e.relativePath = std::move(relativePath);
  // Candidate checks pass false here: on the staged route the URI would belong to the temporary
  // copy, and the in-memory route leaves it out too, so both give the same fields.
  if (withURI) e.uri = f.URI;
  // An answer without a diagnostics list leaves the entry's list empty, but the file keeps its
  // entry.
  if (f.Diagnostics) e.diagnostics = *f.Diagnostics;
  return e;
}

}  // namespace

namespace {

// `check`, or, with `checks`, the run of it for `key` (a scope, and what it
// names at one revision) that another request has under way.
platform::Result<diagnosticsResult> sharedCheck(const platform::Context& ctx, platform::SingleFlight* checks,
                                                const std::string& key,
                                                const std::function<platform::Result<diagnosticsResult>()>& check) {
  if (!checks) return check();
  using Checked = platform::Result<diagnosticsResult>;
  std::optional<Checked> checked = checks->run<Checked>(ctx, key, check);
  // No result means this request's own context ended while it waited, so the error comes from that
  // context and not from the check.
  if (!checked) return platform::fail(*ctx.err());
  return std::move(*checked);
}

}  // namespace

platform::Result<diagnosticsResult> collectDiagnostics(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                       const Project* project, const std::string& target,
                                                       platform::SingleFlight* checks) {
  auto dir = locateManifestDir(project ? project->root() : std::string(), target);
  if (!dir) {
    // The first part keeps lone-file and model checks apart, and the fingerprint ties the key to
    // the files' present state: a request made after a change does not join a check of the earlier
    // state.
    const std::string key = "file\n" + target + '\n' + fileGraphFingerprint(nullptr, target);
    return sharedCheck(ctx, checks, key, [&]() -> platform::Result<diagnosticsResult> {
      auto analysis = analyzer.AnalyzeFile(ctx, target);
      if (!analysis) return platform::fail(analysis.error());
      fileDiagnostics e;
      e.path = target;
      e.relativePath = platform::posix::base(target);
      e.uri = analysis->URI;
      if (analysis->Diagnostics) e.diagnostics = *analysis->Diagnostics;
      return buildDiagnosticsResult("file", "", {std::move(e)});
    });
  }
  // Once a manifest folder is found, a manifest that fails to load or index fails the request; it
  // does not fall back to checking the target alone.
  auto m = manifest::Load(*dir);
  if (!m) return platform::fail(m.error());
  auto index = manifest::Discover(*m);
  if (!index) return platform::fail(index.error());
  const std::string key = "model\n" + index->root + '\n' + fingerprintIndex(*index);
  // The lambda refers to this call's locals, among them the index and the context, so it must not
  // be run after this function has returned.
  return sharedCheck(ctx, checks, key, [&]() -> platform::Result<diagnosticsResult> {
    std::vector<std::string> paths;
    for (const std::string& rel : orderedModelFiles(*index)) paths.push_back(platform::posix::join(index->root, rel));
    auto answer = analyzer.DiagnoseModel(ctx, paths);
    if (!answer) return platform::fail(answer.error());
    std::vector<fileDiagnostics> entries;
    for (const lsp::FileDiagnostics& f : *answer) {
      entries.push_back(entryOf(f, f.Path, relativeToRoot(index->root, f.Path), true));
    }
    return buildDiagnosticsResult("model", index->root, std::move(entries));
  });
}

platform::Result<diagnosticsResult> collectCandidateDiagnostics(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                                                const Project* project, const std::string& target,
                                                                const std::string& candidate) {
  // The staged copy below is reached in three cases: there is no resident analyzer, the model's
  // candidate files cannot be had, or the documents are busy. Any other error from the resident
  // analyzer is returned at once.
  if (lsp::residentCandidateAnalyzer* resident = analyzer.residentCandidates()) {
    if (auto model = modelCandidateFiles(project, target, candidate, {})) {
      auto answer = resident->DiagnoseCandidate(ctx, model->files, model->candidates, true);
      if (answer) {
        std::vector<fileDiagnostics> entries;
        for (const lsp::FileDiagnostics& f : *answer) {
          entries.push_back(entryOf(f, f.Path, relativeToRoot(model->root, f.Path), false));
        }
        return buildDiagnosticsResult("model", model->root, std::move(entries));
      }
      // Another analysis holds the documents: check a private copy rather
      // than wait for it.
      if (!platform::is(answer.error(), lsp::ErrDocumentsBusy())) return platform::fail(answer.error());
    }
  }

  auto stage = stageCandidateModel(project, target, candidate, {});
  if (!stage) return platform::fail(stage.error());
  // The guard holds its own copy of the folder name and removes the stage on each return below,
  // also when the analysis fails.
  platform::ScopeExit removeStage([folder = stage->folder] { removeCandidateStage(folder); });
  auto answer = analyzer.DiagnoseModel(ctx, stage->files);
  if (!answer) return platform::fail(answer.error());
  // Found again to map staged paths back: with stage /s and model folder /m, an answer for /s/a/b
  // has the relative path a/b and is reported as /m/a/b. Without a model folder every entry is
  // given the target's path.
  auto dir = locateManifestDir(project ? project->root() : std::string(), target);
  std::vector<fileDiagnostics> entries;
  for (const lsp::FileDiagnostics& f : *answer) {
    std::string rel = relativeToRoot(stage->folder, f.Path);
    // Answers name the stored files, never the staging copy.
    std::string path = dir ? platform::posix::join(*dir, rel) : target;
    entries.push_back(entryOf(f, std::move(path), std::move(rel), false));
  }
  if (dir) return buildDiagnosticsResult("model", *dir, std::move(entries));
  return buildDiagnosticsResult("file", "", std::move(entries));
}

}  // namespace kavor::handlers
