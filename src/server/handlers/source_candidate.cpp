// The whole-model check of a candidate change, in memory or through a
// staging copy.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include "atomicfile/lock.h"
#include "manifest/manifest.h"
#include "manifest/model_index.h"
#include "platform/crashpoint.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/scope_exit.h"
#include "platform/unicode.h"
#include "server/handlers/model_access.h"
#include "server/handlers/source_editor.h"
#include "server/handlers/source_stage_cleanup.h"

namespace kavor::handlers {

namespace fs = std::filesystem;
using platform::Error;
using platform::fail;
using platform::Result;

namespace {

constexpr auto kCheckBound = std::chrono::seconds(120);

}  // namespace

std::optional<candidateModelFiles> modelCandidateFiles(const Project* project, const std::string& primary,
                                                       const std::string& candidate,
                                                       const std::vector<sourceCompanionFile>& companions) {
  if (!project) return std::nullopt;
  auto dir = locateManifestDir(project->root(), primary);
  if (!dir) return std::nullopt;
  auto m = manifest::Load(*dir);
  if (!m) return std::nullopt;
  auto index = manifest::Discover(*m);
  if (!index) return std::nullopt;
  candidateModelFiles out;
  out.root = index->root;
  out.candidates[primary] = candidate;
  for (const sourceCompanionFile& c : companions) out.candidates[c.path] = c.candidate;
  bool listed = false;
  std::set<std::string> listedKeys;
  for (const std::string& rel : orderedModelFiles(*index)) {
    std::string joined = platform::posix::join(index->root, rel);
    if (samePath(joined, primary)) {
      out.files.push_back(primary);
      listed = true;
      listedKeys.insert(primary);
      continue;
    }
    std::string name = joined;
    for (const auto& [key, _] : out.candidates) {
      if (samePath(key, joined)) {
        name = key;
        break;
      }
    }
    out.files.push_back(name);
    listedKeys.insert(name);
  }
  if (!listed) {
    if (!pathWithin(index->root, primary)) return std::nullopt;
    out.files.push_back(primary);
    listedKeys.insert(primary);
  }
  for (const auto& [key, _] : out.candidates) {
    if (!listedKeys.contains(key)) return std::nullopt;
  }
  return out;
}

namespace {

platform::Status writeStaged(const std::string& path, const std::string& bytes) {
  if (auto st = atomicfile::mkdirAll(platform::posix::dir(path), 0755); !st) return st;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(platform::pathError("open", path, errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(platform::pathError("write", path, e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(platform::pathError("close", path, errno));
  return {};
}

Result<std::string> readModelFile(const std::string& path) {
  if (KAVOR_FAIL_POINT("prepare.read")) return fail(platform::pathError("read", path, EIO));
  return platform::readModelFile(path);
}

// The key two paths share when they name one file (see samePath).
std::string pathKey(const std::string& path) {
  auto abs = platform::hostAbs(path);
  return abs ? platform::posix::clean(*abs) : std::string();
}

std::optional<Error> requireDiagnosticCoverage(const std::vector<std::string>& files,
                                               const std::vector<fileDiagnostics>& entries) {
  std::set<std::string> answered;
  for (const fileDiagnostics& e : entries) answered.insert(pathKey(e.path));
  std::vector<std::string> missing;
  for (const std::string& f : files) {
    if (!answered.contains(pathKey(f))) missing.push_back(platform::posix::base(f));
  }
  if (missing.empty()) return std::nullopt;
  std::string names;
  for (const std::string& n : missing) names += (names.empty() ? "" : ", ") + n;
  return Error(platform::format("this model could not be checked as a whole — the language server gave no verdict "
                                "for %s. Nothing was written; close or restore that file and make the change again",
                                names));
}

std::vector<candidateProblem> candidateErrors(const std::string& root, const std::vector<fileDiagnostics>& entries) {
  std::vector<candidateProblem> out;
  for (const fileDiagnostics& e : entries) {
    for (const lsp::Diagnostic& d : e.diagnostics) {
      if (severityBucket(d.Severity) != "error") continue;
      out.push_back(candidateProblem{relativeToRoot(root, e.path), d.Range.Start.Line + 1,
                                     std::string(platform::trimSpace(d.Message))});
      if (out.size() == 5) return out;
    }
  }
  return out;
}

bool unresolvedName(const lsp::Diagnostic& d) {
  return d.Code.is_string() && d.Code.get_ref<const std::string&>().starts_with("semantic.unresolved");
}

// The unresolved names with the text of their lines, read from the
// unsaved texts when given, else from the file analysed.
std::vector<candidateProblem> unresolvedNames(const std::string& root, const std::vector<fileDiagnostics>& entries,
                                              const lsp::CandidateTexts* candidates) {
  std::vector<candidateProblem> out;
  for (const fileDiagnostics& e : entries) {
    std::optional<std::vector<std::string>> lines;
    for (const lsp::Diagnostic& d : e.diagnostics) {
      if (!unresolvedName(d)) continue;
      if (!lines) {
        std::string text;
        const std::string* given = nullptr;
        if (candidates) {
          for (const auto& [path, bytes] : *candidates) {
            if (samePath(path, e.path)) given = &bytes;
          }
        }
        if (given) {
          text = *given;
        } else {
          text = platform::readModelFile(e.path).value_or("");
        }
        lines.emplace();
        std::size_t at = 0;
        while (at <= text.size()) {
          std::size_t end = text.find('\n', at);
          if (end == std::string::npos) end = text.size();
          lines->push_back(text.substr(at, end - at));
          at = end + 1;
        }
      }
      const std::int64_t line = d.Range.Start.Line;
      std::string text = line >= 0 && static_cast<std::size_t>(line) < lines->size()
                             ? std::string(platform::trimSpace((*lines)[static_cast<std::size_t>(line)]))
                             : std::string();
      std::string name;
      if (d.Data.is_object()) {
        auto written = d.Data.find("reference");
        if (written != d.Data.end() && written->is_string()) name = written->get<std::string>();
      }
      out.push_back(candidateProblem{relativeToRoot(root, e.path), line + 1,
                                     std::string(platform::trimSpace(d.Message)), std::move(text), std::move(name)});
    }
  }
  return out;
}

void logRefusedCandidate(const diagnosticsResult& result, const std::vector<candidateProblem>& problems,
                         const std::string& primary) {
  if (result.summary.errors == 0) return;
  platform::logf("[audit] refused a candidate model (%d error(s) across %d file(s)): %s", result.summary.errors,
                 result.summary.filesWithProblems,
                 refusalMessage(platform::posix::base(primary), problems, result.summary.errors));
}

Result<candidateVerdict> evaluate(const std::string& root, const std::vector<std::string>& files,
                                  const std::vector<lsp::FileDiagnostics>& answer, const std::string& primary,
                                  const lsp::CandidateTexts* candidates = nullptr) {
  std::vector<fileDiagnostics> entries;
  for (const lsp::FileDiagnostics& f : answer) {
    fileDiagnostics e;
    e.path = f.Path;
    e.uri = f.URI;
    if (f.Diagnostics) e.diagnostics = *f.Diagnostics;
    entries.push_back(std::move(e));
  }
  if (auto err = requireDiagnosticCoverage(files, entries)) return fail(*err);
  diagnosticsResult result = buildDiagnosticsResult("model", root, std::move(entries));
  candidateVerdict v;
  v.summary = result.summary;
  v.problems = candidateErrors(root, result.files);
  v.unresolved = unresolvedNames(root, result.files, candidates);
  logRefusedCandidate(result, v.problems, primary);
  return v;
}

}  // namespace

std::vector<candidateProblem> newUnresolvedNames(const candidateVerdict& before, const candidateVerdict& candidate) {
  std::map<std::pair<std::string, std::string>, int> known;
  for (const candidateProblem& p : before.unresolved) ++known[{p.path, p.message}];
  std::vector<candidateProblem> out;
  for (const candidateProblem& p : candidate.unresolved) {
    int& left = known[{p.path, p.message}];
    if (left > 0) {
      --left;
      continue;
    }
    out.push_back(p);
  }
  return out;
}

std::string candidateProblem::str() const {
  if (line > 0) return platform::format("%s:%d %s", path, line, message);
  return platform::format("%s %s", path, message);
}

std::string refusalMessage(const std::string& text, const std::vector<candidateProblem>& problems,
                           std::int64_t errors) {
  if (problems.empty()) return text;
  std::string out = text + " — ";
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i) out += "; ";
    out += problems[i].str();
  }
  const auto listed = static_cast<std::int64_t>(problems.size());
  if (errors > listed) out += platform::format("; and %d more", errors - listed);
  return out;
}

std::string refusalMessage(const std::string& text, const candidateVerdict& verdict) {
  return refusalMessage(text, verdict.problems, verdict.summary.errors);
}

Result<candidateStage> stageCandidateModel(const Project* project, const std::string& primary,
                                           const std::string& candidate,
                                           const std::vector<sourceCompanionFile>& companions) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return fail(platform::errorf("find the temporary folder: %s", ec.message()));
  std::string pattern = (tmp / (std::string(kSourceStagePrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(platform::pathError("mkdtemp", pattern, errno));
  candidateStage stage;
  stage.folder = pattern;
  auto failWith = [&](Error err) -> Result<candidateStage> {
    removeCandidateStage(stage.folder);
    return fail(std::move(err));
  };
  std::map<std::string, const std::string*> byPath;
  for (const sourceCompanionFile& c : companions) {
    auto abs = platform::hostAbs(c.path);
    byPath[platform::posix::clean(abs ? *abs : c.path)] = &c.candidate;
  }
  std::optional<std::string> dir = project ? locateManifestDir(project->root(), primary) : std::nullopt;
  if (dir) {
    auto m = manifest::Load(*dir);
    if (!m) return failWith(m.error());
    auto index = manifest::Discover(*m);
    if (!index) return failWith(index.error());
    for (const std::string& rel : orderedModelFiles(*index)) {
      std::string source = platform::posix::join(index->root, rel);
      auto bytes = readModelFile(source);
      if (!bytes) return failWith(bytes.error());
      const std::string* content = &*bytes;
      bool isPrimary = samePath(source, primary);
      if (isPrimary) {
        content = &candidate;
      } else if (auto it = byPath.find(platform::posix::clean(source)); it != byPath.end()) {
        content = it->second;
      }
      std::string staged = platform::posix::join(stage.folder, rel);
      if (auto st = writeStaged(staged, *content); !st) return failWith(st.error());
      stage.files.push_back(staged);
      if (isPrimary) stage.primary = staged;
    }
    if (stage.primary.empty() && pathWithin(index->root, primary)) {
      auto rel = platform::posix::rel(index->root, primary);
      if (rel) {
        std::string staged = platform::posix::join(stage.folder, *rel);
        if (auto st = writeStaged(staged, candidate); !st) return failWith(st.error());
        stage.files.push_back(staged);
        stage.primary = staged;
      }
    }
    if (stage.primary.empty()) return failWith(Error("candidate target is not part of the discovered model"));
  } else {
    std::string staged = platform::posix::join(stage.folder, platform::posix::base(primary));
    if (auto st = writeStaged(staged, candidate); !st) return failWith(st.error());
    stage.files.push_back(staged);
    stage.primary = staged;
  }
  return stage;
}

Result<candidateVerdict> validateCandidate(const platform::Context& ctx, lsp::Analyzer& analyzer,
                                           const Project* project, const std::string& primary, writeTimer* timer,
                                           const std::string& candidate,
                                           const std::vector<sourceCompanionFile>& companions) {
  auto [bounded, cancel] = platform::withTimeout(ctx, kCheckBound);
  platform::ScopeExit cancelAtEnd(cancel);

  if (lsp::residentCandidateAnalyzer* resident = analyzer.residentCandidates()) {
    if (auto model = modelCandidateFiles(project, primary, candidate, companions)) {
      auto answer = resident->DiagnoseCandidate(bounded, model->files, model->candidates, true);
      timerPhase(timer, "lsp-diagnose");
      if (answer) return evaluate(model->root, model->files, *answer, primary, &model->candidates);
      if (!platform::is(answer.error(), lsp::ErrDocumentsBusy())) return fail(answer.error());
    }
  }

  auto stage = stageCandidateModel(project, primary, candidate, companions);
  timerPhase(timer, "stage");
  if (!stage) return fail(stage.error());
  platform::ScopeExit removeStage([folder = stage->folder] { removeCandidateStage(folder); });
  KAVOR_CRASH_POINT("stage.copied");
  auto answer = analyzer.DiagnoseModel(bounded, stage->files);
  timerPhase(timer, "lsp-diagnose");
  if (!answer) return fail(answer.error());
  return evaluate(stage->folder, stage->files, *answer, primary);
}

}  // namespace kavor::handlers
