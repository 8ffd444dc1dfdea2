/*
 * Runs the check, model and symbols modes once over the files named on the command line. run
 * parses the arguments, reads each file into a document store, looks for the library, then builds
 * one workspace over all the files, so that they resolve against each other. check prints
 * diagnostics for each file; the other two modes print JSON for the last file alone. Bad arguments
 * or an unreadable file end the run before any analysis.
 */
#include "cli/cli.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "analysis/workspace.h"
#include "lsp/analyse.h"
#include "lsp/protocol.h"
#include "rpc/framing.h"
#include "analysis/document_store.h"
#include "text/uri.h"

namespace sysmlls::cli {

namespace {

struct Loaded {
  std::string path;
  std::string uri;
};

// On failure `out` is left untouched; the bad() test catches a read error that comes after a
// successful open.
bool readWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = std::move(ss).str();
  return true;
}

// `end` selects "start" or "end" of the range. A missing range, end or field counts as 0.
int64_t at(const lsp::Json& d, const char* end, const char* field) {
  const lsp::Json* r = lsp::member(d, "range");
  const lsp::Json* p = r ? lsp::member(*r, end) : nullptr;
  return p ? lsp::integerAt(*p, field).value_or(0) : 0;
}

lsp::AnalysisOptions analysisOptions() {
  lsp::AnalysisOptions options;
  if (const char* marker = std::getenv(lsp::kFaultHookEnv)) options.faultMarker = marker;
  return options;
}

}  // namespace

bool isCliMode(const std::string& word) { return word == "check" || word == "model" || word == "symbols"; }

void usage(std::ostream& err) {
  err << "usage: sysml-ls --stdio\n"
         "       sysml-ls --version\n"
         "       sysml-ls check [--library DIR | --no-library] FILE...\n"
         "       sysml-ls model FILE...\n"
         "       sysml-ls symbols FILE...\n";
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  if (args.empty() || !isCliMode(args[0])) {
    usage(err);
    return kUsage;
  }
  const std::string& mode = args[0];
  std::vector<std::string> files;
  std::string libraryArg;
  bool noLibrary = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The library options belong to check; in the other modes they fall through to the
    // unknown-option error below.
    if (mode == "check" && a == "--library") {
      if (i + 1 >= args.size()) {
        err << "sysml-ls: --library needs a folder\n";
        return kUsage;
      }
      // The increment also consumes the folder name, so it is not taken for a file.
      libraryArg = args[++i];
      continue;
    }
    if (mode == "check" && a == "--no-library") {
      noLibrary = true;
      continue;
    }
    // A lone "-" is accepted as a file name, since options need at least two characters.
    if (a.size() > 1 && a[0] == '-' && a != "-") {
      err << fmt::format("sysml-ls: unknown option {}\n", a);
      usage(err);
      return kUsage;
    }
    files.push_back(a);
  }
  if (files.empty()) {
    err << fmt::format("sysml-ls: {} needs at least one FILE\n", mode);
    usage(err);
    return kUsage;
  }

  analysis::DocumentStore store;
  std::vector<Loaded> loaded;
  for (const std::string& path : files) {
    std::string content;
    if (!readWhole(path, content)) {
      err << fmt::format("sysml-ls: cannot read {}\n", path);
      return kUsage;
    }
    // The URI is the store key; the later lookups by file.uri rely on it being the same string.
    const std::string uri = text::fileUri(path);
    store.open(uri, std::move(content), 1);
    loaded.push_back({path, uri});
  }
  const lsp::AnalysisOptions options = analysisOptions();

  // The standard library, found as the server finds it; the model's folder
  // stands in for the workspace folder.
  std::shared_ptr<const analysis::Library> library;
  // --no-library wins over --library and the environment, wherever it stands among the arguments.
  if (!noLibrary) {
    analysis::LibrarySearch search;
    if (const char* env = std::getenv(analysis::kLibraryEnv)) search.environment = env;
    search.commandLine = libraryArg;
    std::error_code ec;
    // Linux exposes the running program through this link. When it cannot be read, the executable
    // stays empty and that step of the search is skipped.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) search.executable = exe.string();
    for (const Loaded& file : loaded) {
      auto dir = std::filesystem::absolute(file.path, ec).parent_path();
      if (!ec) search.workspaceFolders.push_back(dir.string());
    }
    const std::string folder = analysis::findLibraryFolder(search);
    // With a null log, messages about the library's own files are dropped.
    if (!folder.empty()) library = analysis::loadLibrary(folder, nullptr);
  }
  std::unique_ptr<analysis::Workspace> workspace;
  std::string workspaceFailure;
  // One file that fails to parse leaves the whole run without a workspace. check then passes the
  // reason to diagnosticsFor, which reports it as a warning; model falls back to the answer
  // without an index.
  try {
    std::vector<analysis::Workspace::Doc> docs;
    for (const Loaded& file : loaded) {
      analysis::Document* doc = store.find(file.uri);
      lsp::ensureParsed(*doc);
      docs.push_back({doc->parsed, true});
    }
    workspace = std::make_unique<analysis::Workspace>(std::move(docs), library);
  } catch (const std::exception& e) {
    workspaceFailure = e.what();
  }

  if (mode == "check") {
    bool errors = false;
    for (const Loaded& file : loaded) {
      analysis::Document* doc = store.find(file.uri);
      const lsp::Json diagnostics = lsp::diagnosticsFor(*doc, options, workspace.get(), workspaceFailure);
      for (const lsp::Json& d : diagnostics) {
        // A diagnostic without a severity counts as an error (1). Severities 2, 3 and 4 are all
        // printed as "warning" and do not affect the exit status.
        const int64_t severity = lsp::integerAt(d, "severity").value_or(1);
        const bool isError = severity != 2 && severity != 3 && severity != 4;
        errors = errors || isError;
        out << fmt::format("{}:{}:{}: {} [{}] {}\n", file.path, at(d, "start", "line") + 1,
                           at(d, "start", "character") + 1, isError ? "error" : "warning",
                           lsp::stringAt(d, "code").value_or(""), lsp::stringAt(d, "message").value_or(""));
      }
    }
    return errors ? kErrorsFound : kOk;
  }

  // back() is valid because an empty file list has already returned.
  analysis::Document* last = store.find(loaded.back().uri);
  lsp::Json answer;
  try {
    const auto& parsed = lsp::ensureParsed(*last);
    if (mode == "model") {
      answer = workspace && workspace->unitOf(parsed) ? workspace->modelAnswer(parsed) : analysis::modelAnswer(parsed);
    } else {
      answer = analysis::documentSymbols(parsed);
    }
  } catch (const std::exception& e) {
    err << fmt::format("sysml-ls: fatal: the analysis of {} failed: {}\n", loaded.back().path, e.what());
    return kErrorsFound;
  }
  // The replace handler substitutes invalid UTF-8 from a source file, where the default handler
  // would throw.
  out << answer.dump(2, ' ', false, lsp::Json::error_handler_t::replace) << '\n';
  return kOk;
}

}  // namespace sysmlls::cli
