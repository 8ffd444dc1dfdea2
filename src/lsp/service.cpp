/*
 * Finds and starts the language server, then answers analysis, diagnosis and rename queries by
 * opening documents in it and asking about them. StartService resolves what to launch and hands it
 * to Service::Start, which makes and initialises the client that later calls go through. Those
 * calls open their files first, and a ScopeExit closes them again on every return path, under a
 * context detached from the caller's. The client is settled before a Service is handed out, while
 * the status text may change at any time and is guarded by mu_. AnalyzeModel also passes through
 * Turns, which limits how many run at once.
 */
#include "lsp/service.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "lsp/framing.h"
#include "lsp/hints.h"
#include "lsp/service_internal.h"
#include "lsp/short_names.h"
#include "lsp/uri.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/memory_budget.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace kavor::lsp {

using platform::Context;
using platform::fail;
using platform::Result;

namespace detail {

// Closes one step and opens the next at the same instant, so consecutive steps leave no gap
// between them. Steps ending 12 ms and 40 ms after the first mark give "forget=12ms" and then
// "open=28ms".
std::string StepClock::step(std::string_view name) {
  platform::Clock::time_point now = platform::Clock::now();
  std::string text = platform::format("%s=%dms", name, wholeMillis(now - mark_));
  mark_ = now;
  return text;
}

// Detaching first lets the cleanup run even when the caller's context has already ended; the
// timeout then bounds it, since the caller's deadline no longer does.
void underCleanupContext(const Context& ctx, platform::Duration timeout, const std::function<void(const Context&)>& fn) {
  auto [cleanup, cancel] = platform::withTimeout(platform::detached(ctx), timeout);
  fn(cleanup);
  cancel();
}

void logLine(const std::string& line) { platform::logLine(line); }

}  // namespace detail

using detail::ScopeExit;
using detail::StepClock;
using detail::underCleanupContext;
using detail::wholeMillis;

namespace {

const char* const kNotAvailable = "language server is not available";

// A missing value and one of only spaces both come out empty, so callers treat a blank setting as
// unset.
std::string trimmed(const std::optional<std::string>& v) {
  return v ? std::string(platform::trimSpace(*v)) : std::string();
}

// lstat looks at the entry itself and does not follow it, so a symbolic link counts as existing
// whatever it points to.
bool entryExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Returns the folder the bundle was found under together with the script, because that folder
// becomes the workspace. `cwd` is called only for a relative start folder, so an absolute one
// cannot fail on it.
Result<std::pair<std::string, std::string>> ResolveServerBundle(const std::string& startFolder,
                                                                const std::function<Result<std::string>()>& cwd) {
  std::string absolute;
  if (platform::posix::isAbs(startFolder)) {
    absolute = platform::posix::clean(startFolder);
  } else {
    Result<std::string> folder = cwd();
    if (!folder) return fail(platform::errorf("resolve start directory: %w", folder.error()));
    absolute = platform::posix::abs(startFolder, *folder);
  }
  // Only the start folder and its direct parent are tried, the nearer first. For "/work/models"
  // that means /work/models/sysml-v2-lsp/dist/server/server.js and then
  // /work/sysml-v2-lsp/dist/server/server.js.
  for (const std::string& folder : {absolute, platform::posix::dir(absolute)}) {
    std::string script = folder + "/sysml-v2-lsp/dist/server/server.js";
    if (entryExists(script)) return std::make_pair(folder, script);
  }
  return fail(platform::errorf("could not find local sysml-v2-lsp server bundle from %q", absolute));
}

// A server named in the environment wins, and the bundle search is then skipped altogether. With "
// tools/server.js " and a current directory of /work, the script becomes /work/tools/server.js.
Result<ServerLaunch> resolveServerLaunch(const LaunchEnv& env, const std::string& startFolder,
                                         const std::function<Result<std::string>()>& cwd) {
  ServerLaunch launch;
  std::string server = trimmed(env.server);
  if (!server.empty()) {
    // The same lexical cleaning as a document URI: links are not resolved.
    if (platform::posix::isAbs(server)) {
      launch.script = platform::posix::clean(server);
    } else if (Result<std::string> folder = cwd(); folder) {
      launch.script = platform::posix::abs(server, *folder);
    } else {
      // Without a current directory the relative name is kept as given instead of failing the
      // launch.
      launch.script = server;
    }
    // The start folder goes in unchanged here, while the bundle branch may choose its parent
    // instead.
    launch.workspace = startFolder;
  } else {
    Result<std::pair<std::string, std::string>> bundle = ResolveServerBundle(startFolder, cwd);
    if (!bundle) return fail(bundle.error());
    launch.workspace = bundle->first;
    launch.script = bundle->second;
  }
  launch.runtime = trimmed(env.node);
  if (launch.runtime.empty()) launch.runtime = "node";
  return launch;
}

// Paths that have no URI are left out, so the result can be shorter than `paths` and must not be
// matched to it by index.
std::vector<std::string> documentURIs(const std::vector<std::string>& paths) {
  std::vector<std::string> uris;
  uris.reserve(paths.size());
  for (const std::string& p : paths) {
    if (Result<std::string> uri = fileURI(p); uri) uris.push_back(std::move(*uri));
  }
  return uris;
}

// --- turns ------------------------------------------------------------------

platform::Status Turns::take(const Context& ctx) {
  // Declared before the lock: the subscription goes after it is released,
  // since stopping it waits for a call that takes the lock.
  platform::Subscription ended = ctx.onDone([this] {
    // Taking the lock before notifying closes the gap between a waiter's test of ctx.done() and
    // its going to sleep; without it the wake-up could fall in that gap and be lost.
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return running_ < most_ || ctx.done(); });
  // A free turn wins over an ended context: the error is returned only when no turn is free, and
  // in that case the wait can have ended only because ctx is done, so there is an error to read.
  if (running_ >= most_) return fail(*ctx.err());
  ++running_;
  return {};
}

// Must be called exactly once for each take() that succeeded, and never after one that failed, or
// the count stops matching the work under way.
void Turns::leave() {
  std::lock_guard lock(mu_);
  --running_;
  cv_.notify_all();
}

std::size_t Turns::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

// --- life -----------------------------------------------------------------

Service::Service(std::unique_ptr<Client> client, std::string status, ServerLaunch launch, bool writeTiming)
    : client_(std::move(client)), status_(std::move(status)), launch_(std::move(launch)), writeTiming_(writeTiming) {}

// Ends the client without asking the server to shut down first; the orderly way is Close(ctx),
// which has a context to wait under.
Service::~Service() {
  if (client_) (void)client_->Close();
}

Result<std::unique_ptr<Service>> Service::Start(const Context& ctx, const ServerLaunch& launch,
                                                ServiceOptions options) {
  // A setting given in the options overrides the process-wide default.
  const bool writeTiming = options.client.writeTiming.value_or(writeTimingEnabled());
  std::unique_ptr<Service> service(new Service(nullptr, "starting", launch, writeTiming));
  Result<std::unique_ptr<Client>> client = Client::Start(launch.runtime, launch.script, options.client);
  if (!client) return fail(client.error());
  service->client_ = std::move(*client);
  if (platform::Status st = service->client_->Initialize(ctx, launch.workspace); !st) {
    (void)service->client_->Close();
    // With the client dropped here, the destructor that runs on the return finds none and does not
    // close it a second time.
    service->client_.reset();
    return fail(st.error());
  }
  service->setStatus("running");
  return service;
}

// Takes a client as it stands: Initialize is not called, the status is "running" at once and the
// launch details stay empty.
std::unique_ptr<Service> Service::WithClient(std::unique_ptr<Client> client, ServiceOptions options) {
  const bool writeTiming = options.client.writeTiming.value_or(writeTimingEnabled());
  return std::unique_ptr<Service>(new Service(std::move(client), "running", {}, writeTiming));
}

// A Service with no client. Its analyses fail with kNotAvailable, Status() says "stopped", Warm()
// does nothing and Close() succeeds.
std::unique_ptr<Service> Service::absent() {
  return std::unique_ptr<Service>(new Service(nullptr, "stopped", {}, false));
}

Result<std::unique_ptr<Service>> StartService(const Context& ctx, const std::string& startFolder,
                                              const LaunchEnv& env, ServiceOptions options) {
  Result<ServerLaunch> launch = resolveServerLaunch(env, startFolder, platform::hostCwd);
  if (!launch) return fail(launch.error());
  // A script the user named but mistyped is reported in the user's terms,
  // not as the runtime's failure to load it.
  struct stat st {};
  // Only a script named by the user needs this test, as a bundled one was found on disk a moment
  // ago. stat follows links, so a link whose target is missing is reported too.
  if (!trimmed(env.server).empty() && ::stat(launch->script.c_str(), &st) != 0) {
    return fail("KAVOR_LSP_SERVER names \"" + launch->script + "\", which does not exist");
  }
  return Service::Start(ctx, *launch, std::move(options));
}

void Service::setStatus(const char* status) {
  std::unique_lock lock(mu_);
  status_ = status;
}

std::string Service::Status() const {
  // client_ is read without the lock because it is assigned only while the Service is being built;
  // mu_ guards the status text.
  if (!client_) return "stopped";
  std::shared_lock lock(mu_);
  return status_;
}

void Service::timingLine(const std::string& line) const {
  if (writeTiming_) platform::logLine(line);
}

platform::Status Service::Close(const Context& ctx) {
  if (!client_) return {};
  // The client is closed even when the shutdown fails, and the status becomes "stopped" either
  // way. If both fail, the shutdown error is the one returned.
  platform::Status shutdown = client_->Shutdown(ctx);
  platform::Status closed = client_->Close();
  setStatus("stopped");
  if (!shutdown) return shutdown;
  return closed;
}

// --- one file ---------------------------------------------------------------

Result<AnalysisResult> Service::AnalyzeFile(const Context& ctx, const std::string& path) {
  return analyzeFile(ctx, path, true);
}

Result<AnalysisResult> Service::AnalyzeFileForGraph(const Context& ctx, const std::string& path) {
  return analyzeFile(ctx, path, false);
}

Result<AnalysisResult> Service::analyzeFile(const Context& ctx, const std::string& path, bool symbolsWithModel) {
  if (!client_) return fail(kNotAvailable);
  setStatus("running");
  Result<std::string> uri = client_->OpenDocument(ctx, path);
  if (!uri) {
    // A file that could not be read says nothing about the server, so the status stays "running";
    // other failures to open mark it "error".
    if (!platform::is(uri.error(), ErrCouldNotRead())) setStatus("error");
    return fail(uri.error());
  }
  // Set up only after the open succeeded, so each open is paired with one close. Locals declared
  // below it, `asked` among them, are destroyed before the document is closed.
  ScopeExit close([&] {
    underCleanupContext(ctx, timings().cleanup, [&](const Context& c) { (void)client_->CloseDocument(c, *uri); });
  });

  // Asked for at once, so that the server writes it while the engine reads
  // the verdict; it is still the model of the text just sent, which the
  // server reads first.
  Result<Client::PendingModel> asked = client_->AskModel(*uri);
  // A failed request for the model is not looked at yet: the verdict comes first, and without it
  // the analysis ends whatever became of the model.
  Result<List<Diagnostic>> verdict = client_->waitForDiagnosticsAfterAClose(ctx, *uri);
  if (!verdict) {
    setStatus("error");
    return fail(verdict.error());
  }

  AnalysisResult result;
  result.URI = *uri;
  // The text is read once, for the hints and for the model's short names.
  Result<std::vector<std::string>> lines = readDiagnosticSourceLines(path);
  result.Diagnostics = std::move(*verdict);
  // Failing to read the text is not an error: the diagnostics then go without hints and the
  // model's short names stay unsplit.
  if (lines) annotateRejectedConstructsInLines(result.Diagnostics, *lines);
  auto askSymbols = [&]() -> platform::Status {
    Result<List<DocumentSymbol>> symbols = client_->DocumentSymbols(ctx, *uri);
    if (!symbols) {
      setStatus("error");
      return fail(symbols.error());
    }
    result.Symbols = std::move(*symbols);
    return {};
  };
  // When symbols are wanted alongside the model, failing to get them ends the analysis before the
  // model is taken.
  if (symbolsWithModel) {
    if (platform::Status st = askSymbols(); !st) return fail(st.error());
  }
  // A request that could not be sent becomes a failed result like any other, so the checks below
  // cover both cases.
  Result<ModelResult> model = asked ? client_->TakeModel(ctx, *asked) : fail(asked.error());
  // Work stopped for want of memory, or for its client or deadline, ends
  // here: a graph drawn from the symbols instead would be another answer.
  if (!model && (platform::is(model.error(), platform::errOverMemoryBudget()) || ctx.done())) {
    return fail(model.error());
  }
  // Without a model the call can still succeed. If the symbols were fetched above, they are
  // returned with Model left null; if not, they are asked for now, and only their failure ends the
  // call.
  if (model) {
    result.Model = std::make_shared<ModelResult>(std::move(*model));
    if (lines) splitShortNames(result.Model.get(), *lines);
  } else if (!symbolsWithModel) {
    if (platform::Status st = askSymbols(); !st) return fail(st.error());
  }
  setStatus("running");
  return result;
}

// --- whole models -------------------------------------------------------------

namespace {

// Keeps the path next to its URI, since files that fail to open are skipped and positions in the
// caller's list no longer match.
struct OpenDoc {
  std::string path;
  std::string uri;
};

// Files that cannot be opened are passed over in silence and the rest keep their order. The caller
// must check for an empty result and close what was opened.
std::vector<OpenDoc> openEach(Client& client, const Context& ctx, const std::vector<std::string>& paths) {
  std::vector<OpenDoc> opened;
  for (const std::string& p : paths) {
    if (Result<std::string> uri = client.OpenDocument(ctx, p); uri) opened.push_back({p, std::move(*uri)});
  }
  return opened;
}

// Waits for each document's first verdict, each under its own bound.
// Returns the caller's error when its context ends before a document.
platform::Status awaitFirstVerdicts(Client& client, const Context& ctx, const std::vector<OpenDoc>& docs,
                                    platform::Duration bound) {
  for (const OpenDoc& d : docs) {
    if (ctx.done()) return fail(*ctx.err());
    // The bound is for each document, not for the whole list: three documents with a bound of 10 s
    // may take 30 s. Deriving it from ctx keeps the caller's own deadline in force. A document
    // that gives no verdict in time is not an error, and the loop moves on.
    auto [wait, cancel] = platform::withTimeout(ctx, bound);
    (void)client.WaitForDiagnostics(wait, d.uri);
    cancel();
  }
  return {};
}

void closeAll(Client& client, const Context& ctx, platform::Duration timeout, const std::vector<OpenDoc>& docs) {
  // One timeout covers the closing of all the documents together, unlike the separate bounds in
  // awaitFirstVerdicts.
  underCleanupContext(ctx, timeout, [&](const Context& c) {
    for (const OpenDoc& d : docs) (void)client.CloseDocument(c, d.uri);
  });
}

}  // namespace

Result<std::vector<FileModel>> Service::AnalyzeModel(const Context& ctx, const std::vector<std::string>& paths) {
  if (!client_) return fail(kNotAvailable);
  if (platform::Status turn = modelTurns_.take(ctx); !turn) return fail(turn.error());
  // Declared before the closing ScopeExit below, so it runs after it: the documents are closed
  // while the turn is still held.
  ScopeExit leave([&] { modelTurns_.leave(); });
  setStatus("running");
  // Made after the turn is taken, so time spent queueing for one is not part of the logged
  // figures.
  StepClock clock;
  // Built from the requested paths before anything is opened, so that this model's own documents
  // are the ones excepted when others are forgotten.
  std::vector<std::string> uris = documentURIs(paths);
  client_->ReleaseResidencyForAnotherModel(ctx, uris);
  (void)client_->ForgetClosedDocumentsExcept(ctx, uris);
  std::string forget = clock.step("forget");

  std::vector<OpenDoc> opened = openEach(*client_, ctx, paths);
  std::string open = clock.step("open");
  if (opened.empty()) {
    setStatus("error");
    return fail("no model files could be opened");
  }
  ScopeExit close([&] { closeAll(*client_, ctx, timings().longCleanup, opened); });

  if (platform::Status st = awaitFirstVerdicts(*client_, ctx, opened, timings().firstVerdict); !st) {
    return fail(st.error());
  }
  std::string barrier = clock.step("barrier");

  std::vector<FileModel> models;
  // Each file's model is asked for before the one before it is decoded, so
  // that the server writes the next while the engine reads this one; no more
  // than two replies are held at once.
  std::optional<Result<Client::PendingModel>> next;
  // With files A, B and C, the first round asks for A and B and takes A, the second asks for C and
  // takes B, and the third only takes C.
  for (std::size_t i = 0; i < opened.size(); ++i) {
    const OpenDoc& d = opened[i];
    if (ctx.done()) return fail(*ctx.err());
    Result<Client::PendingModel> asked = next ? std::move(*next) : client_->AskModel(d.uri);
    // Moving the value out leaves the optional engaged, so it is emptied by hand; it then holds
    // something only while a request for the next file has been made.
    next.reset();
    if (i + 1 < opened.size()) next.emplace(client_->AskModel(opened[i + 1].uri));
    Result<ModelResult> model = asked ? client_->TakeModel(ctx, *asked) : fail(asked.error());
    // Running out of memory budget ends the whole analysis, since a partial list would pass for a
    // full one. Any other failure drops only this file, so the result can be shorter than `paths`
    // and each entry carries its own path.
    if (!model && platform::is(model.error(), platform::errOverMemoryBudget())) return fail(model.error());
    if (!model) continue;
    auto shared = std::make_shared<ModelResult>(std::move(*model));
    if (Result<std::vector<std::string>> lines = readDiagnosticSourceLines(d.path); lines) {
      splitShortNames(shared.get(), *lines);
    }
    models.push_back(FileModel{d.path, std::move(shared)});
  }
  // Each step is closed in a statement of its own because C++ does not fix the order in which
  // function arguments are evaluated; calling step() inside the format call could mix up the
  // times.
  std::string modelStep = clock.step("model");

  // forget=, open=, ... carry their names already; the line spells them out.
  platform::logLine(platform::format("[lsp] AnalyzeModel files=%d total=%dms %s %s %s %s", opened.size(),
                                     clock.totalMillis(), forget, open, barrier, modelStep));
  if (models.empty()) {
    setStatus("error");
    return fail("no model files could be analyzed");
  }
  setStatus("running");
  return models;
}

// Opens the whole model as AnalyzeModel does, but takes no turn and asks for no models, returning
// the verdicts instead.
Result<std::vector<FileDiagnostics>> Service::DiagnoseModel(const Context& ctx,
                                                            const std::vector<std::string>& paths) {
  if (!client_) return fail(kNotAvailable);
  setStatus("running");
  std::vector<std::string> uris = documentURIs(paths);
  client_->ReleaseResidencyForAnotherModel(ctx, uris);
  StepClock clock;
  (void)client_->ForgetClosedDocumentsExcept(ctx, uris);
  std::string forget = clock.step("forget");

  std::vector<OpenDoc> opened = openEach(*client_, ctx, paths);
  if (opened.empty()) {
    setStatus("error");
    return fail("no model files could be opened");
  }
  std::string open = clock.step("open");
  ScopeExit close([&] { closeAll(*client_, ctx, timings().longCleanup, opened); });

  if (platform::Status st = awaitFirstVerdicts(*client_, ctx, opened, timings().firstVerdict); !st) {
    return fail(st.error());
  }
  std::string barrier = clock.step("barrier");

  std::vector<std::string> openedURIs;
  for (const OpenDoc& d : opened) openedURIs.push_back(d.uri);
  {
    // The first verdicts need not be the last, so this gives them time to settle. The outcome is
    // ignored: when quietBudget runs out, the verdicts are read as they stand.
    auto [quiet, cancel] = platform::withTimeout(ctx, timings().quietBudget);
    (void)client_->waitForDiagnosticsQuiet(quiet, openedURIs, timings().quietPeriod);
    cancel();
  }
  std::string quietStep = clock.step("quiet");

  std::vector<FileDiagnostics> results;
  for (const OpenDoc& d : opened) {
    // This wait has no bound of its own, only the caller's context. A file without a verdict is
    // left out of the results, so a caller must read an absent path as not covered and never as
    // free of problems. The list may even be empty while the call succeeds.
    Result<List<Diagnostic>> verdict = client_->WaitForDiagnostics(ctx, d.uri);
    if (!verdict) {
      platform::logLine(platform::format("[lsp] no verdict for %s (%v) — it is reported as UNCOVERED, not as clean",
                                         d.path, verdict.error()));
      continue;
    }
    results.push_back(FileDiagnostics{d.path, d.uri, annotateRejectedConstructs(d.path, std::move(*verdict))});
  }
  std::string read = clock.step("read");
  timingLine(platform::format("[lsp] DiagnoseModel files=%d total=%dms %s %s %s %s %s", opened.size(),
                              clock.totalMillis(), forget, open, barrier, quietStep, read));
  setStatus("running");
  return results;
}

// --- renames and warm-up --------------------------------------------------------

Result<lsp::RenameEdits> Service::RenameEdits(const Context& ctx, const std::string& path, Position position,
                                              const std::string& newName) {
  if (!client_) return fail(kNotAvailable);
  Result<std::string> uri = client_->OpenDocument(ctx, path);
  if (!uri) return fail(uri.error());
  ScopeExit close([&] {
    underCleanupContext(ctx, timings().cleanup, [&](const Context& c) { (void)client_->CloseDocument(c, *uri); });
  });
  // The reply is complete before the ScopeExit runs, so the document stays open while the server
  // works out the edits.
  return client_->Rename(ctx, *uri, position, newName);
}

Result<std::vector<lsp::RenameEdits>> Service::References(const Context& ctx, const std::vector<std::string>& paths,
                                                          const std::string& path,
                                                          const std::vector<Position>& positions) {
  if (!client_) return fail(kNotAvailable);
  std::vector<std::string> all = paths;
  // Paths are compared after cleaning, so /m/a.sysml and /m/./a.sysml count as one file and it is
  // not opened twice.
  if (std::none_of(all.begin(), all.end(), [&](const std::string& p) { return platform::posix::clean(p) == platform::posix::clean(path); })) {
    all.push_back(path);
  }
  std::vector<std::string> uris = documentURIs(all);
  client_->ReleaseResidencyForAnotherModel(ctx, uris);
  (void)client_->ForgetClosedDocumentsExcept(ctx, uris);
  // The server resolves names across the documents it holds, so every file
  // is open while it answers.
  std::vector<OpenDoc> opened = openEach(*client_, ctx, all);
  ScopeExit close([&] { closeAll(*client_, ctx, timings().longCleanup, opened); });
  const OpenDoc* own = nullptr;
  for (const OpenDoc& d : opened) {
    // Points into `opened`, which must therefore not grow or be reordered from here on.
    if (platform::posix::clean(d.path) == platform::posix::clean(path)) own = &d;
  }
  // Other files may fail to open and are simply missing from the search, but without the file that
  // holds the positions there is nothing to ask about.
  if (own == nullptr) return fail(platform::errorf("%s could not be opened", platform::posix::base(path)));
  if (platform::Status st = awaitFirstVerdicts(*client_, ctx, opened, timings().firstVerdict); !st) {
    return fail(st.error());
  }
  // A rename names every place the element is named, without writing
  // anything; the new name itself is never used. A position the server
  // cannot rename (a library element, no name) names no places.
  std::vector<lsp::RenameEdits> out;
  for (const Position& position : positions) {
    if (ctx.done()) return fail(*ctx.err());
    Result<lsp::RenameEdits> places = client_->Rename(ctx, own->uri, position, "reference");
    // A failed position still adds an entry, so out[i] belongs to positions[i]. With three
    // positions of which the second cannot be renamed, the result has three entries and the second
    // is empty.
    out.push_back(places ? std::move(*places) : lsp::RenameEdits{});
  }
  return out;
}

// Works on a best-effort basis: failures are logged and not returned, and the status is left
// untouched.
void Service::Warm(const Context& ctx, const std::vector<std::string>& paths) {
  if (!client_ || paths.empty()) return;
  const platform::Clock::time_point start = platform::Clock::now();
  std::vector<OpenDoc> opened = openEach(*client_, ctx, paths);
  if (opened.empty()) {
    platform::logLine(platform::format("[lsp] warm-up skipped: none of the %d candidate files could be opened",
                                       paths.size()));
    return;
  }
  ScopeExit cleanup([&] {
    underCleanupContext(ctx, timings().longCleanup, [&](const Context& c) {
      // Closing comes first because the call after it deals with closed documents; its empty list
      // means that none is excepted.
      for (const OpenDoc& d : opened) (void)client_->CloseDocument(c, d.uri);
      (void)client_->ForgetClosedDocumentsExcept(c, {});
    });
  });
  for (const OpenDoc& d : opened) {
    if (ctx.done()) {
      platform::logLine(platform::format("[lsp] warm-up did not complete (%v)", *ctx.err()));
      return;
    }
    // One missing verdict ends the warm-up, where the analyses would go on to the next file. The
    // wait is limited only by ctx.
    if (Result<List<Diagnostic>> verdict = client_->WaitForDiagnostics(ctx, d.uri); !verdict) {
      platform::logLine(platform::format("[lsp] warm-up did not complete (%v)", verdict.error()));
      return;
    }
  }
  // Reached only when every opened file has given its verdict. The count is of files opened, which
  // can be fewer than the candidates.
  platform::logLine(platform::format("[lsp] warm-up built %d file(s) in %dms — the first model open no longer pays this",
                                     opened.size(), wholeMillis(platform::Clock::now() - start)));
}

Result<std::vector<lsp::RenameEdits>> Analyzer::References(const Context&, const std::vector<std::string>&,
                                                           const std::string&, const std::vector<Position>&) {
  // An error, not an empty list, lets a caller tell an analyser without this ability from an
  // element that has no references.
  return fail("this analyser does not find references");
}

}  // namespace kavor::lsp
