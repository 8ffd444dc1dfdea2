#pragma once
// What the request handlers and the server shell use of the language
// server, as interfaces: handlers include this header and test against
// fakes; `Service` (lsp/service.h) implements all four.
#include <map>
#include <string>
#include <vector>

#include "lsp/client.h"
#include "lsp/protocol.h"
#include "platform/context.h"
#include "platform/error.h"

namespace kavor::lsp {

// The candidate diagnosis could not hold the model's documents: another
// analysis is reading them. Returned unwrapped.
const platform::Error& ErrDocumentsBusy();

// Unsaved texts by path.
using CandidateTexts = std::map<std::string, std::string>;

class residentCandidateAnalyzer;

class Analyzer {
 public:
  virtual ~Analyzer() = default;
  // The same analyser as one that can diagnose unsaved texts; null when it
  // cannot (source edits then check a staged copy).
  virtual residentCandidateAnalyzer* residentCandidates() { return nullptr; }
  // One file: verdict with hints, symbols, model with short names split.
  virtual platform::Result<AnalysisResult> AnalyzeFile(const platform::Context& ctx, const std::string& path) = 0;
  // One file for its graph: as AnalyzeFile, but the symbols are asked for
  // (and set) only when there is no model. A graph falls back on the symbols
  // only then, since a model fails to map only where the file cannot be
  // read, which its symbols cannot mend.
  virtual platform::Result<AnalysisResult> AnalyzeFileForGraph(const platform::Context& ctx, const std::string& path) {
    return AnalyzeFile(ctx, path);
  }
  // The models of the files, in the order of `paths`; a file that could
  // not be opened or gave no model is left out (compare the Path values).
  virtual platform::Result<std::vector<FileModel>> AnalyzeModel(const platform::Context& ctx,
                                                                const std::vector<std::string>& paths) = 0;
  // The verdicts of the files, in order; a file without a verdict is left
  // out, a clean file has an entry with no diagnostics.
  virtual platform::Result<std::vector<FileDiagnostics>> DiagnoseModel(const platform::Context& ctx,
                                                                       const std::vector<std::string>& paths) = 0;
  virtual platform::Result<lsp::RenameEdits> RenameEdits(const platform::Context& ctx, const std::string& path,
                                                    Position position, const std::string& newName) = 0;
  // Where the files of `paths` name the elements declared (or named) at
  // `positions` of `path`, as the language server resolves each name: one
  // answer per position, in order, by document URI, the declaration's own
  // name among them (a position naming nothing answers no places). Every
  // file of `paths` takes part, open or not. An analyser that cannot tell
  // fails.
  virtual platform::Result<std::vector<lsp::RenameEdits>> References(const platform::Context& ctx,
                                                                     const std::vector<std::string>& paths,
                                                                     const std::string& path,
                                                                     const std::vector<Position>& positions);
};

// An analyser that can diagnose unsaved texts; Analyzer::residentCandidates
// gives it.
class residentCandidateAnalyzer {
 public:
  virtual ~residentCandidateAnalyzer() = default;
  virtual platform::Result<std::vector<FileDiagnostics>> DiagnoseCandidate(const platform::Context& ctx,
                                                                           const std::vector<std::string>& paths,
                                                                           const CandidateTexts& candidates,
                                                                           bool keepOpen) = 0;
};

class statusProvider {
 public:
  virtual ~statusProvider() = default;
  // "starting", "running", "error" or "stopped".
  virtual std::string Status() const = 0;
};

// The warm-up the server shell starts in a task of its own: opens the files,
// waits for their first diagnostics and closes them again.
class warmer {
 public:
  virtual ~warmer() = default;
  virtual void Warm(const platform::Context& ctx, const std::vector<std::string>& paths) = 0;
};

}  // namespace kavor::lsp
