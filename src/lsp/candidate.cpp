// Candidate diagnosis: the model's verdicts with some files' unsaved texts
// in place of their saved ones, without writing anything.
#include <sys/stat.h>

#include <map>
#include <set>

#include "lsp/hints.h"
#include "lsp/service.h"
#include "lsp/service_internal.h"
#include "lsp/uri.h"
#include "platform/format.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/unicode.h"

namespace kavor::lsp {

using platform::Context;
using platform::fail;
using platform::Result;

const platform::Error& ErrDocumentsBusy() {
  // One object for the whole process, so the returned reference stays valid for every caller.
  static const platform::Error e("the model's documents are being read by another analysis");
  return e;
}

namespace {

using detail::ScopeExit;
using detail::StepClock;
using detail::underCleanupContext;

// Which candidate text stands for each path. A key spelled exactly like a
// path matches it; otherwise a key matches the path with the same document
// URI, so that "./a.sysml" still replaces "a.sysml". An exact match wins.
struct CandidateMatch {
  // Points into the caller's candidate map, which must outlive the match.
  std::vector<const std::string*> textOf;  // per path; null: read from disk
  std::vector<std::string> unmatched;      // keys that stand for no path
};

// Expects `uris` to run parallel to `paths`. Exact keys are settled in the first loop, while keys
// that match by URI are only collected, because an exact key may still turn up later in the map.
// With both "a.sysml" and "./a.sysml" given for "a.sysml", the first supplies the text and the
// second is reported as unmatched.
Result<CandidateMatch> matchCandidates(const std::vector<std::string>& paths, const std::vector<std::string>& uris,
                                       const CandidateTexts& candidates) {
  CandidateMatch match;
  match.textOf.assign(paths.size(), nullptr);
  std::set<std::string> exactPaths(paths.begin(), paths.end());
  std::vector<std::vector<const std::string*>> byURI(paths.size());
  for (const auto& [key, text] : candidates) {
    if (exactPaths.contains(key)) {
      // No early exit: a path listed twice gets the text at both positions.
      for (std::size_t i = 0; i < paths.size(); ++i) {
        if (paths[i] == key) match.textOf[i] = &text;
      }
      continue;
    }
    bool matched = false;
    // A key that cannot be turned into a URI is not an error; it ends up among the unmatched.
    if (Result<std::string> uri = fileURI(key); uri) {
      for (std::size_t i = 0; i < paths.size(); ++i) {
        if (uris[i] == *uri) {
          byURI[i].push_back(&key);
          matched = true;
        }
      }
    }
    if (!matched) match.unmatched.push_back(key);
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (match.textOf[i] != nullptr) {
      for (const std::string* key : byURI[i]) match.unmatched.push_back(*key);
      continue;
    }
    // Without an exact key nothing ranks two spellings of one file, so the whole call fails rather
    // than picking one.
    if (byURI[i].size() > 1) {
      return fail(platform::errorf("candidate texts %q and %q both stand for %q; give one text per file",
                                   *byURI[i][0], *byURI[i][1], paths[i]));
    }
    if (byURI[i].size() == 1) match.textOf[i] = &candidates.at(*byURI[i][0]);
  }
  return match;
}

// Any failure of stat counts as absent, not only a missing file.
bool existsOnDisk(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

struct OpenDoc {
  std::string path;
  std::string uri;
  const std::string* candidate = nullptr;  // the text sent, when not the saved one
};

}  // namespace

// Runs in timed steps: hold the documents, forget closed ones, open every text, wait for first
// verdicts, wait for quiet, give replaced texts extra time, then read the verdicts. Files that
// cannot be opened or get no verdict are left out of the result, so callers have to compare it
// with `paths`.
Result<std::vector<FileDiagnostics>> Service::DiagnoseCandidate(const Context& ctx,
                                                                const std::vector<std::string>& paths,
                                                                const CandidateTexts& candidates, bool keepOpen) {
  if (!client_) return fail("language server is not available");
  if (paths.empty()) return fail("no model files to diagnose");
  Client& client = *client_;
  StepClock clock;

  std::vector<std::string> uris;
  uris.reserve(paths.size());
  for (const std::string& p : paths) {
    Result<std::string> uri = fileURI(p);
    if (!uri) return fail(uri.error());
    uris.push_back(std::move(*uri));
  }
  Result<CandidateMatch> match = matchCandidates(paths, uris, candidates);
  if (!match) return fail(match.error());
  for (const std::string& key : match->unmatched) {
    platform::logLine(platform::format("[lsp] candidate text for %q ignored: it stands for none of the %d model files",
                                       key, paths.size()));
  }

  client.ReleaseResidencyForAnotherModel(ctx, uris);
  // A refused hold must return before the guard below exists, otherwise this call would release
  // documents it never held.
  if (!client.HoldCandidateDocuments(uris)) return fail(ErrDocumentsBusy());

  std::vector<OpenDoc> opened;
  std::vector<std::string> residentCandidates;
  bool missingOnDisk = false;
  bool cleanupArmed = false;
  auto cleanup = [&](const Context& c) {
    // Residency is settled before the closes, and every opened document is then closed, the
    // resident ones included.
    if (keepOpen) client.KeepResident(c, residentCandidates);
    for (const OpenDoc& d : opened) (void)client.CloseDocument(c, d.uri);
    // A candidate without a file on disk has no saved text to go back to, so closed documents are
    // forgotten with nothing kept.
    if (missingOnDisk) (void)client.ForgetClosedDocumentsExcept(c, {});
  };
  // Runs on every return from here on. The closes come before the release, so the documents are
  // still held while they are being closed. ctx may already have ended by then, hence the separate
  // cleanup context.
  ScopeExit release([&] {
    if (cleanupArmed) underCleanupContext(ctx, timings().longCleanup, cleanup);
    client.ReleaseCandidateDocuments(uris);
  });
  std::string hold = clock.step("hold");

  setStatus("running");
  (void)client.ForgetClosedDocumentsExcept(ctx, uris);
  std::string forget = clock.step("forget");

  // Asked before any new text is sent, so the answer still describes the problems of the previous
  // texts.
  std::set<std::string> carrying = client.documentsCarryingProblems(uris);
  std::vector<std::string> replaced;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string* candidate = match->textOf[i];
    bool exists = true;
    std::string saved;
    if (candidate != nullptr) {
      if (!existsOnDisk(paths[i])) {
        missingOnDisk = true;
        exists = false;
      }
    } else {
      Result<std::string> text = platform::readModelFile(paths[i]);
      // An unreadable saved file is skipped and does not fail the other files.
      if (!text) continue;
      saved = std::move(*text);
    }
    Result<std::string> uri = client.OpenDocumentText(ctx, paths[i], candidate != nullptr ? *candidate : saved);
    if (!uri) continue;
    opened.push_back({paths[i], *uri, candidate});
    // Only documents with a file on disk may stay resident; an unsaved new file is closed for
    // good.
    if (exists) residentCandidates.push_back(*uri);
    // Only a document that had problems and now carries a candidate text goes through the grace
    // step.
    if (candidate != nullptr && carrying.contains(*uri)) replaced.push_back(*uri);
  }
  if (opened.empty()) {
    setStatus("error");
    return fail("no model files could be opened");
  }
  std::string open = clock.step("open");
  // Armed once something is open; the earlier returns have only the hold to give back.
  cleanupArmed = true;

  for (const OpenDoc& d : opened) {
    // The result of the wait below is dropped, so an ended context has to be caught here. A
    // document that merely exceeds its own limit does not stop the loop.
    if (ctx.done()) return fail(*ctx.err());
    auto [wait, cancel] = platform::withTimeout(ctx, timings().firstVerdict);
    (void)client.WaitForDiagnostics(wait, d.uri);
    cancel();
  }
  std::string barrier = clock.step("barrier");

  std::vector<std::string> openedURIs;
  for (const OpenDoc& d : opened) openedURIs.push_back(d.uri);
  {
    // One budget covers all documents together. Running out of it is not a failure; the verdicts
    // are then read as they stand.
    auto [quiet, cancel] = platform::withTimeout(ctx, timings().quietBudget);
    (void)client.waitForDiagnosticsQuiet(quiet, openedURIs, timings().quietPeriod);
    cancel();
  }
  std::string quietStep = clock.step("quiet");

  client.awaitAVerdictForReplacedText(ctx, replaced);
  std::string grace = clock.step("grace");

  std::vector<FileDiagnostics> results;
  for (const OpenDoc& d : opened) {
    // Read again rather than kept from the first wait, since a later publication may have replaced
    // that verdict.
    Result<List<Diagnostic>> verdict = client.WaitForDiagnostics(ctx, d.uri);
    if (!verdict) {
      platform::logLine(platform::format("[lsp] no verdict for %s (%v) — it is reported as UNCOVERED, not as clean",
                                         d.path, verdict.error()));
      continue;
    }
    List<Diagnostic> diagnostics = std::move(*verdict);
    // The hints describe the text that was diagnosed: the candidate's own
    // lines when a candidate was sent.
    if (d.candidate != nullptr) {
      annotateRejectedConstructsInLines(diagnostics, platform::splitLines(*d.candidate));
    } else {
      diagnostics = annotateRejectedConstructs(d.path, std::move(diagnostics));
    }
    results.push_back(FileDiagnostics{d.path, d.uri, std::move(diagnostics)});
  }
  std::string read = clock.step("read");
  timingLine(platform::format("[lsp] DiagnoseCandidate files=%d changed=%d resident=%v total=%dms %s %s %s %s %s %s %s",
                              opened.size(), candidates.size(), keepOpen, clock.totalMillis(), hold, forget, open,
                              barrier, quietStep, grace, read));
  setStatus("running");
  return results;
}

}  // namespace kavor::lsp
