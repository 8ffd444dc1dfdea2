// kavor-devtool analyze | analyze-model | diagnose-model | candidate |
// rename | rename-plan | warm | unified | coverage: every operation of the
// language-server service, and the engine's plan of renaming a declaration,
// run against the server the engine itself would start (KAVOR_LSP_SERVER,
// KAVOR_NODE, the bundle beside the current folder). JSON on stdout, the
// "[lsp]" lines on stderr.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "config/config.h"
#include "devtool.h"
#include "graph/graph.h"
#include "graph/recovery_coverage.h"
#include "graph/unified_graph.h"
#include "lsp/service.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/path.h"
#include "platform/process.h"
#include "server/handlers/element_identity.h"
#include "server/handlers/modeler_commands_rename.h"
#include "server/handlers/project.h"
#include "server/handlers/source_location.h"

namespace kavor::devtool {
namespace {

using platform::Json;

// Runs language-server operations from the command line and prints their results. Each command
// parses its arguments into Options, checks its positionals, then hands a callback to withService,
// which starts the service, runs the callback under a deadline and closes the service again. The
// callback's return value becomes the exit status: 2 for bad arguments or unusable input files, 1
// for a failed operation. The unified and coverage commands can instead take stored models through
// --model, and then start no server. The rename plan combines source edits with identity file
// changes and shows them as diffs, leaving the model's files as they are.
struct Options {
  // Zero means the flag was not given, and withService then takes the command's own default; parse
  // refuses an explicit zero.
  double timeoutSeconds = 0;
  bool keepOpen = false;
  std::vector<std::pair<std::string, std::string>> texts;   // --text KEY=FILE
  std::vector<std::pair<std::string, std::string>> models;  // --model PATH=JSON
  Args positional;
};

// Status 2 marks a call that could not be carried out as given, which includes a named candidate
// or model file that cannot be read or decoded.
int usage(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "kavor-devtool %s: %s\n", command.c_str(), message.c_str());
  return 2;
}

int failure(const std::string& command, const platform::Error& err) {
  std::fprintf(stderr, "kavor-devtool %s: %s\n", command.c_str(), err.message().c_str());
  return 1;
}

// Adds no newline, since indented output already ends with one. The flush puts the result out
// before withService goes on to close the service.
void print(const Json& value) {
  platform::WriteOptions o;
  o.indent = true;
  std::string out = platform::writeJSON(value, o);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Accepts plain decimal digits, with no sign or spaces: "042" gives 42, while "-1" and "" are
// refused. On failure out may hold a partial value, so callers must test the result first.
bool parseCount(const std::string& text, std::int64_t& out) {
  // Nine digits reach at most 999999999, so the multiplication below cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// Splits at the first equals sign, so the value may contain more of them but the key may not:
// "a=b=c" gives "a" and "b=c". Both sides must be non-empty.
bool splitPair(const std::string& text, std::pair<std::string, std::string>& out) {
  std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) return false;
  out = {text.substr(0, eq), text.substr(eq + 1)};
  return true;
}

// Parses the flags every subcommand shares; returns an error text or "".
std::string parse(const Args& args, Options& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--timeout") {
      if (i + 1 >= args.size()) return "--timeout needs a number of seconds";
      char* end = nullptr;
      o.timeoutSeconds = std::strtod(args[++i].c_str(), &end);
      // The end pointer must reach the terminator, which refuses "5s". Writing the test as a
      // negated comparison also refuses NaN, which would pass a plain "<= 0".
      if (end == nullptr || *end != '\0' || !(o.timeoutSeconds > 0)) return "--timeout needs a positive number";
    } else if (a == "--keep-open") {
      o.keepOpen = true;
    } else if (a == "--text" || a == "--model") {
      std::pair<std::string, std::string> pair;
      // The index moves on only when a next argument exists, so a trailing flag is reported rather
      // than read past the end.
      if (i + 1 >= args.size() || !splitPair(args[++i], pair)) return a + " needs KEY=FILE";
      (a == "--text" ? o.texts : o.models).push_back(std::move(pair));
    } else if (a.size() > 2 && a.rfind("--", 0) == 0) {
      return "unknown flag " + a;
    } else {
      // A lone "--" or an argument with a single dash also lands here, because the flag test needs
      // more than two characters starting with "--".
      o.positional.push_back(a);
    }
  }
  return "";
}

// Lists the requested paths that got no result, in command-line order. Paths are compared as plain
// strings, so a result counts only under the exact spelling that was asked for.
Json leftOut(const Args& given, const std::set<std::string>& returned) {
  Json out = Json::array();
  for (const std::string& p : given) {
    if (!returned.contains(p)) out.push_back(p);
  }
  return out;
}

// Shared by diagnose-model and candidate, so that both print the same shape: the verdicts, then
// the requested paths that have none.
Json diagnosticsOutput(const Args& paths, const std::vector<lsp::FileDiagnostics>& files) {
  Json list = Json::array();
  std::set<std::string> returned;
  for (const lsp::FileDiagnostics& f : files) {
    list.push_back(lsp::toJSON(f));
    returned.insert(f.Path);
  }
  Json out = Json::object();
  out["files"] = std::move(list);
  out["leftOut"] = leftOut(paths, returned);
  return out;
}

// Runs `op` against a started service under the timeout, then closes it.
template <class Op>
int withService(const std::string& command, const Options& o, double defaultTimeout, Op op) {
  // The current folder is passed to StartService, so the folder the tool is run from matters.
  platform::Result<std::string> cwd = platform::hostCwd();
  if (!cwd) return failure(command, cwd.error());
  // This deadline covers starting the service as well as the operation, so a slow start leaves
  // less time for the work itself.
  auto [ctx, cancel] = platform::withTimeout(
      platform::background(),
      std::chrono::duration_cast<platform::Clock::duration>(
          std::chrono::duration<double>(o.timeoutSeconds > 0 ? o.timeoutSeconds : defaultTimeout)));
  const config::EngineConfig cfg = config::Load();
  platform::Result<std::unique_ptr<lsp::Service>> service =
      lsp::StartService(ctx, *cwd, {cfg.lspServer, cfg.lspRuntime});
  if (!service) return failure(command, service.error());
  // The service lives in this function, so the callback must finish with it before returning and
  // must not keep the reference or the context.
  int status = op(**service, ctx);
  // Closing gets a fresh context with five seconds of its own; the operation's context may already
  // have expired, which would leave no time for an orderly close.
  auto [closeCtx, closeCancel] = platform::withTimeout(platform::background(), std::chrono::seconds(5));
  (void)(*service)->Close(closeCtx);
  closeCancel();
  cancel();
  // A failure to close is ignored, so the status reflects the operation alone.
  return status;
}

int runAnalyze(const Args& args) {
  Options o;
  if (std::string e = parse(args, o); !e.empty()) return usage("analyze", e);
  if (o.positional.size() != 1) return usage("analyze", "usage: kavor-devtool analyze [--timeout S] FILE");
  return withService("analyze", o, 30, [&](lsp::Service& s, const platform::Context& ctx) {
    platform::Result<lsp::AnalysisResult> r = s.AnalyzeFile(ctx, o.positional[0]);
    if (!r) return failure("analyze", r.error());
    Json out = Json::object();
    out["analysis"] = lsp::toJSON(*r);
    // The model is optional: an analysis without one still succeeds and prints null here.
    out["model"] = r->Model ? lsp::toJSON(*r->Model) : Json(nullptr);
    print(out);
    return 0;
  });
}

int runAnalyzeModel(const Args& args) {
  Options o;
  if (std::string e = parse(args, o); !e.empty()) return usage("analyze-model", e);
  if (o.positional.empty()) return usage("analyze-model", "usage: kavor-devtool analyze-model [--timeout S] FILE...");
  return withService("analyze-model", o, 120, [&](lsp::Service& s, const platform::Context& ctx) {
    platform::Result<std::vector<lsp::FileModel>> r = s.AnalyzeModel(ctx, o.positional);
    if (!r) return failure("analyze-model", r.error());
    Json files = Json::array();
    std::set<std::string> returned;
    for (const lsp::FileModel& f : *r) {
      Json entry = Json::object();
      entry["path"] = f.Path;
      // A file returned without a model appears with null, which differs from a file not returned
      // at all; that one is listed under leftOut.
      entry["model"] = f.Model ? lsp::toJSON(*f.Model) : Json(nullptr);
      files.push_back(std::move(entry));
      returned.insert(f.Path);
    }
    Json out = Json::object();
    out["files"] = std::move(files);
    out["leftOut"] = leftOut(o.positional, returned);
    print(out);
    return 0;
  });
}

int runDiagnoseModel(const Args& args) {
  Options o;
  if (std::string e = parse(args, o); !e.empty()) return usage("diagnose-model", e);
  if (o.positional.empty()) return usage("diagnose-model", "usage: kavor-devtool diagnose-model [--timeout S] FILE...");
  return withService("diagnose-model", o, 120, [&](lsp::Service& s, const platform::Context& ctx) {
    platform::Result<std::vector<lsp::FileDiagnostics>> r = s.DiagnoseModel(ctx, o.positional);
    if (!r) return failure("diagnose-model", r.error());
    // Verdicts do not affect the status: a model with errors in it still gives 0 as long as the
    // request itself succeeded.
    print(diagnosticsOutput(o.positional, *r));
    return 0;
  });
}

int runCandidate(const Args& args) {
  Options o;
  if (std::string e = parse(args, o); !e.empty()) return usage("candidate", e);
  if (o.positional.empty()) {
    return usage("candidate",
                 "usage: kavor-devtool candidate [--timeout S] [--keep-open] --text KEY=CANDIDATE_FILE... FILE...");
  }
  lsp::CandidateTexts texts;
  // Candidate files are read before the service starts, so a bad path fails at once. If a KEY is
  // repeated, the later text replaces the earlier one.
  for (const auto& [key, file] : o.texts) {
    platform::Result<std::string> bytes = platform::readFile(file);
    if (!bytes) return usage("candidate", "read candidate " + file + ": " + bytes.error().message());
    texts[key] = std::move(*bytes);
  }
  return withService("candidate", o, 120, [&](lsp::Service& s, const platform::Context& ctx) {
    platform::Result<std::vector<lsp::FileDiagnostics>> r = s.DiagnoseCandidate(ctx, o.positional, texts, o.keepOpen);
    if (!r) return failure("candidate", r.error());
    print(diagnosticsOutput(o.positional, *r));
    return 0;
  });
}

int runRename(const Args& args) {
  Options o;
  if (std::string e = parse(args, o); !e.empty()) return usage("rename", e);
  // The start value -1 is never sent: both counts must parse before the service is started.
  std::int64_t line = -1;
  std::int64_t character = -1;
  // The size test comes first because the other operands index into the positionals. Line and
  // character go into the request unchanged, with no shift from one-based to zero-based counting.
  if (o.positional.size() != 4 || !parseCount(o.positional[1], line) ||
      !parseCount(o.positional[2], character)) {
    return usage("rename", "usage: kavor-devtool rename [--timeout S] FILE LINE CHARACTER NEWNAME");
  }
  return withService("rename", o, 30, [&](lsp::Service& s, const platform::Context& ctx) {
    platform::Result<lsp::RenameEdits> r = s.RenameEdits(ctx, o.positional[0], lsp::Position{line, character},
                                                         o.positional[3]);
    if (!r) return failure("rename", r.error());
    Json out = Json::object();
    // Edits are grouped by the URI the service returned, which becomes the key in the output
    // instead of the path given on the command line.
    for (const auto& [uri, edits] : *r) {
      Json list = Json::array();
      for (const lsp::TextEdit& e : edits) list.push_back(lsp::toJSON(e));
      out[uri] = std::move(list);
    }
    print(out);
    return 0;
  });
}

// The bytes with the edits applied.
platform::Result<std::string> withEdits(const std::string& bytes, const std::vector<lsp::TextEdit>& edits) {
  // The protocol's edits are converted to the handlers' edit type, so that the preview uses the
  // handlers' own routine for applying edits.
  std::vector<handlers::SourceTextEdit> plain;
  for (const lsp::TextEdit& e : edits) {
    plain.push_back({{{e.Range.Start.Line, e.Range.Start.Character}, {e.Range.End.Line, e.Range.End.Character}},
                     e.NewText,
                     std::nullopt});
  }
  return handlers::applySourceEdits(bytes, plain);
}

// `diff -u` of the file's bytes and the new ones, labelled with its path.
std::string unifiedDiff(const std::string& path, const std::string& before, const std::string& after) {
  // A writable array and not a string literal, because mkdtemp replaces the six X characters in
  // place with the unique suffix.
  char folder[] = "/tmp/kavor-rename-plan-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return "";
  std::string a = std::string(folder) + "/a";
  std::string b = std::string(folder) + "/b";
  std::string out;
  if (std::FILE* f = std::fopen(a.c_str(), "wb")) {
    std::fwrite(before.data(), 1, before.size(), f);
    std::fclose(f);
  }
  if (std::FILE* f = std::fopen(b.c_str(), "wb")) {
    std::fwrite(after.data(), 1, after.size(), f);
    std::fclose(f);
  }
  platform::ProcessOptions o;
  o.program = "diff";
  // The same label is given for both sides, so the header shows the model file's path in place of
  // the temporary names. The arguments form a list, so spaces in a path need no quoting.
  o.args = {"-u", "--label", path, "--label", path, a, b};
  if (auto p = platform::startProcess(o)) {
    p->closeStdin();
    // Output is read to its end before waiting; in the other order a large diff could fill the
    // pipe and leave both processes blocked. The exit status is not used, as diff returns 1 merely
    // for finding differences.
    out = platform::readAll(p->stdoutFd()).value_or("");
    (void)p->wait();
  }
  // Both files have to go first, because rmdir removes only an empty folder.
  std::remove(a.c_str());
  std::remove(b.c_str());
  ::rmdir(folder);
  return out;
}

// Builds the plan in stages: find the declaration, collect edits in its own file, add references
// from other files, then work out the identity file changes. Any stage that reports an error ends
// the run before the JSON is printed, so there is no partial plan.
int runRenamePlan(const Args& args) {
  Options o;
  std::string root, file, fqn, to;
  Args rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Takes this command's own four flags first and leaves the rest for parse, so --timeout can
    // stand anywhere among them.
    std::string* target = args[i] == "--root" ? &root
                          : args[i] == "--file" ? &file
                          : args[i] == "--fqn"  ? &fqn
                          : args[i] == "--to"   ? &to
                                                : nullptr;
    // A flag in last place has no value, so it falls through to rest, where parse rejects it as
    // unknown.
    if (target != nullptr && i + 1 < args.size()) {
      *target = args[++i];
    } else {
      rest.push_back(args[i]);
    }
  }
  if (std::string e = parse(rest, o); !e.empty()) return usage("rename-plan", e);
  if (root.empty() || file.empty() || fqn.empty() || to.empty() || !o.positional.empty()) {
    return usage("rename-plan",
                 "usage: kavor-devtool rename-plan [--timeout S] --root DIR --file FILE --fqn NAME --to NEWNAME");
  }
  auto absolute = platform::hostAbs(file);
  if (!absolute) return failure("rename-plan", absolute.error());
  // The cleaned absolute path is used from here on as the key in the edits map and as the path
  // given to the service and the handlers, so one spelling serves for the declaring file
  // throughout.
  file = platform::posix::clean(*absolute);
  return withService("rename-plan", o, 120, [&](lsp::Service& s, const platform::Context& ctx) {
    auto analysed = s.AnalyzeFile(ctx, file);
    if (!analysed) return failure("rename-plan", analysed.error());
    // Absent symbols are treated as an empty list, so that case ends in the same "no unique
    // declaration" error as a name that is not found.
    auto found = handlers::findWritableSourceSymbolCandidate(analysed->Symbols.value_or(std::vector<lsp::DocumentSymbol>{}),
                                                             fqn, "");
    if (!found) return failure("rename-plan", platform::Error("no unique declaration named " + fqn + " in " + file));
    auto bytes = platform::readFile(file);
    if (!bytes) return failure("rename-plan", bytes.error());
    handlers::Project project(root);
    // Keyed by path so that edits from both sources meet in one list per file; the ordered map
    // also gives the JSON and the diff a stable file order.
    std::map<std::string, std::vector<lsp::TextEdit>> edits;
    edits[file] = handlers::renameEditsInFile(ctx, &s, file, *bytes, found->symbol.SelectionRange, to);
    // Gives the reference search its file contents from disk, and turns a read error into the
    // failure type that the handlers expect.
    handlers::ModelerFileLoader loader =
        [](const std::string& path) -> std::expected<std::string, handlers::SourceTransactionFailure> {
      auto read = platform::readFile(path);
      if (!read) return std::unexpected(handlers::transactionFailure(404, "source_read_failed", read.error()));
      return *read;
    };
    auto references = handlers::modelerCrossFileReferenceEdits(ctx, &s, &project, file, fqn, "", to, loader);
    if (!references) {
      return failure("rename-plan", platform::Error(references.error().status + ": " + references.error().message));
    }
    // Appends instead of assigning, because a file may have several references and the declaring
    // file already has its own edits in the map.
    for (const handlers::modelerReferenceEdit& r : *references) edits[r.file].push_back({r.range, r.text});
    auto outcome = handlers::planIdentityFiles(handlers::renameIdentityHalf(&project, file, to, *found));
    if (!outcome) return failure("rename-plan", outcome.error());

    Json out = Json::object();
    Json perFile = Json::object();
    std::string diff;
    // The edits are applied to a copy in memory and compared with the text read from disk. Source
    // files come first in the combined diff and identity files follow.
    for (const auto& [path, list] : edits) {
      Json items = Json::array();
      for (const lsp::TextEdit& e : list) items.push_back(lsp::toJSON(e));
      perFile[path] = std::move(items);
      auto before = platform::readFile(path);
      if (!before) return failure("rename-plan", before.error());
      auto after = withEdits(*before, list);
      if (!after) return failure("rename-plan", after.error());
      diff += unifiedDiff(path, *before, *after);
    }
    Json files = Json::array();
    for (const handlers::sourceCompanionFile& f : outcome->files) {
      files.push_back(Json{{"path", f.path}, {"expectedSha256", f.expectedSHA256}});
      // These entries carry both their old and new contents, so nothing is read or edited here as
      // it is for the source files.
      diff += unifiedDiff(f.path, f.original, f.candidate);
    }
    Json relocations = Json::array();
    for (const identity::Relocation& r : outcome->relocations) {
      relocations.push_back(Json{{"id", r.ID}, {"from", r.From}, {"to", r.To}});
    }
    Json identityMap = Json::object();
    for (const auto& [from, toName] : outcome->identityMap()) identityMap[from] = toName;
    out["edits"] = std::move(perFile);
    out["identity"] = Json{{"files", std::move(files)},
                           {"renderingsRewritten", outcome->renderingsRewritten},
                           {"relocations", std::move(relocations)},
                           {"identityMap", std::move(identityMap)}};
    out["diff"] = diff;
    print(out);
    return 0;
  });
}

int runWarm(const Args& args) {
  Options o;
  if (std::string e = parse(args, o); !e.empty()) return usage("warm", e);
  if (o.positional.empty()) return usage("warm", "usage: kavor-devtool warm [--timeout S] FILE...");
  return withService("warm", o, 120, [&](lsp::Service& s, const platform::Context& ctx) {
    // Warm gives no result to check, so the status is 0 once the service has started.
    s.Warm(ctx, o.positional);
    return 0;
  });
}

// Shared by the stored-model and server routes of unified. The graph has its own writer, so the
// closing newline is added here instead of going through print.
int printUnified(const std::vector<lsp::FileModel>& files) {
  platform::Result<graph::Graph> g = graph::ModelToUnifiedGraph(files);
  if (!g) return failure("unified", g.error());
  std::string out = graph::writeGraphJSON(*g);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}

int runUnified(const Args& args) {
  Options o;
  if (std::string e = parse(args, o); !e.empty()) return usage("unified", e);
  // Stored models are turned into the same FileModel list that AnalyzeModel returns, so the graph
  // is built the same way without a server. Mixing the two sources is refused.
  if (!o.models.empty()) {
    if (!o.positional.empty()) return usage("unified", "give either --model PATH=MODEL_JSON... or FILE..., not both");
    std::vector<lsp::FileModel> files;
    for (const auto& [path, json] : o.models) {
      platform::Result<std::string> text = platform::readFile(json);
      if (!text) return usage("unified", "read model " + json + ": " + text.error().message());
      platform::Result<lsp::ModelResult> model = platform::decodeJSON<lsp::ModelResult>(*text);
      if (!model) return usage("unified", "decode model " + json + ": " + model.error().message());
      // The decoded model is moved into a shared pointer because FileModel holds its model by
      // pointer.
      files.push_back({path, std::make_shared<lsp::ModelResult>(std::move(*model))});
    }
    return printUnified(files);
  }
  if (o.positional.empty()) {
    return usage("unified", "usage: kavor-devtool unified [--timeout S] FILE... | unified --model PATH=MODEL_JSON...");
  }
  return withService("unified", o, 120, [&](lsp::Service& s, const platform::Context& ctx) {
    platform::Result<std::vector<lsp::FileModel>> r = s.AnalyzeModel(ctx, o.positional);
    if (!r) return failure("unified", r.error());
    // The graph has no room for them: the files that gave no model are
    // named on stderr.
    std::set<std::string> returned;
    for (const lsp::FileModel& f : *r) returned.insert(f.Path);
    // Left-out files are a notice and not a failure: the graph is still printed from the files
    // that were returned, and the status depends on building it.
    for (const std::string& p : o.positional) {
      if (!returned.contains(p)) std::fprintf(stderr, "kavor-devtool unified: left out %s\n", p.c_str());
    }
    return printUnified(*r);
  });
}

// A file, its analysed model and, when the server gave them, its symbols.
struct CoverageInput {
  std::string path;
  lsp::ModelResult model;
  // Being absent differs from an empty list: printCoverage passes a null pointer for the first and
  // a pointer to the list for the second.
  platform::List<lsp::DocumentSymbol> symbols;  // absent: no symbol-path check
};

// Prints one report per file (JSON on stdout, the table on stderr); status 1
// when any construct is unaccounted or any invariant violated.
int printCoverage(const std::vector<CoverageInput>& files) {
  Json reports = Json::array();
  bool clean = true;
  for (const auto& [path, model, symbols] : files) {
    graph::CoverageReport report = graph::recoveryCoverage(path, model, symbols ? &symbols : nullptr);
    // One unclean report settles the status, but the loop goes on, so the later files are still
    // reported.
    clean = clean && report.clean();
    std::string table = graph::coverageTable(report);
    // The table goes to stderr so that stdout stays a single JSON array that another program can
    // parse.
    std::fwrite(table.data(), 1, table.size(), stderr);
    reports.push_back(graph::toJSON(report));
  }
  print(reports);
  return clean ? 0 : 1;
}

int runCoverage(const Args& args) {
  Options o;
  if (std::string e = parse(args, o); !e.empty()) return usage("coverage", e);
  if (!o.models.empty()) {
    if (!o.positional.empty()) return usage("coverage", "give either --model PATH=MODEL_JSON... or FILE..., not both");
    std::vector<CoverageInput> files;
    for (const auto& [path, json] : o.models) {
      platform::Result<std::string> text = platform::readFile(json);
      if (!text) return usage("coverage", "read model " + json + ": " + text.error().message());
      platform::Result<lsp::ModelResult> model = platform::decodeJSON<lsp::ModelResult>(*text);
      if (!model) return usage("coverage", "decode model " + json + ": " + model.error().message());
      // A stored model comes without document symbols, so the symbol-path check is left out on
      // this route.
      files.push_back({path, std::move(*model), std::nullopt});
    }
    return printCoverage(files);
  }
  if (o.positional.empty()) {
    return usage("coverage", "usage: kavor-devtool coverage [--timeout S] FILE... | coverage --model PATH=MODEL_JSON...");
  }
  return withService("coverage", o, 120, [&](lsp::Service& s, const platform::Context& ctx) {
    std::vector<CoverageInput> files;
    // Files are analysed one at a time under one shared deadline, because AnalyzeFile also returns
    // the symbols. Reports are printed after the loop, so a failure on the third file means no
    // report for the first two either.
    for (const std::string& path : o.positional) {
      platform::Result<lsp::AnalysisResult> r = s.AnalyzeFile(ctx, path);
      if (!r) return failure("coverage", r.error());
      // Coverage is judged against the model, so a file without one ends the run with status 1,
      // where unified would only name a file it left out.
      if (!r->Model) {
        std::fprintf(stderr, "kavor-devtool coverage: no analysed model for %s\n", path.c_str());
        return 1;
      }
      files.push_back({path, *r->Model, r->Symbols});
    }
    return printCoverage(files);
  });
}

const Subcommand kAnalyze("analyze", "analyse one file with the language server (verdict, symbols, model)",
                          runAnalyze);
const Subcommand kAnalyzeModel("analyze-model", "the analysed models of a model's files", runAnalyzeModel);
const Subcommand kDiagnoseModel("diagnose-model", "the verdicts of a model's files", runDiagnoseModel);
const Subcommand kCandidate("candidate", "diagnose a model with unsaved texts (--text KEY=FILE, --keep-open)",
                            runCandidate);
const Subcommand kRename("rename", "the edits of a rename: FILE LINE CHARACTER NEWNAME", runRename);
const Subcommand kRenamePlan("rename-plan",
                             "plan the rename of a declaration without writing: --root DIR --file FILE --fqn NAME "
                             "--to NEWNAME",
                             runRenamePlan);
const Subcommand kWarm("warm", "warm the language server up on some files", runWarm);
const Subcommand kUnified("unified", "the unified graph of a model's files (or of --model PATH=JSON...)",
                          runUnified);
const Subcommand kCoverage("coverage", "what source recovery accounts for, judged by the analysed model, and its invariants",
                           runCoverage);

}  // namespace
}  // namespace kavor::devtool
