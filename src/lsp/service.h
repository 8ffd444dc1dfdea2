#pragma once
// Service: the one object through which the engine uses the language
// server.
//
//   auto service = StartService(ctx, startFolder, env);   // finds and starts it
//   if (!service) return fail(service.error());
//   auto analysis = (*service)->AnalyzeFile(ctx, "model/a.sysml");
//   ...
//   (*service)->Close(ctx);
//
// Each operation opens the documents it needs, waits for their verdicts
// under fixed time rules (lsp::Timings), asks its requests, corrects the
// replies (hints, short names) and closes what it opened on every way out,
// under a clean-up context of its own that the caller's cancellation does
// not reach. Any number of threads may call it at once. An absent service
// (Service::absent()) answers "stopped" and fails every operation with
// "language server is not available".
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lsp/analyzer.h"
#include "lsp/client.h"
#include "platform/context.h"
#include "platform/error.h"

namespace kavor::lsp {

// What a service is started with.
struct ServerLaunch {
  std::string workspace;  // the folder handed to the server at initialisation
  std::string script;     // the server script
  std::string runtime;    // the program that runs it
};

// The configured values the launch depends on (unset and blank alike); the
// engine takes them from its configuration record.
struct LaunchEnv {
  std::optional<std::string> server;  // KAVOR_LSP_SERVER
  std::optional<std::string> node;    // KAVOR_NODE
};

// Where the server is and what runs it, from the environment values and the
// start folder. A set KAVOR_LSP_SERVER is made absolute against `cwd` (the
// trimmed value when that fails) and the start folder, as given, is the
// workspace; otherwise the bundle is looked for. The runtime is KAVOR_NODE
// trimmed, or "node".
platform::Result<ServerLaunch> resolveServerLaunch(const LaunchEnv& env, const std::string& startFolder,
                                                   const std::function<platform::Result<std::string>()>& cwd);

// The bundle "sysml-v2-lsp/dist/server/server.js" in the start folder or
// else in its parent (an entry of any kind counts): (workspace, script).
// Errors: "resolve start directory: %w", "could not find local sysml-v2-lsp
// server bundle from %q".
platform::Result<std::pair<std::string, std::string>> ResolveServerBundle(
    const std::string& startFolder, const std::function<platform::Result<std::string>()>& cwd);

struct ServiceOptions {
  ClientOptions client{};
};

// How many whole-model analyses one service runs at once; more wait their
// turn (or their context's end). Each holds a whole model's answer while it
// runs, so their number bounds the engine's memory as much as any limit.
inline constexpr std::size_t kConcurrentModelAnalyses = 2;

// Turns for the work that may only run so many at once.
class Turns {
 public:
  explicit Turns(std::size_t most) : most_(most) {}
  // Waits for a turn until `ctx` ends (its error then); give the turn back
  // with leave().
  platform::Status take(const platform::Context& ctx);
  void leave();
  std::size_t running() const;

 private:
  const std::size_t most_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t running_ = 0;
};

class Service final : public Analyzer, public residentCandidateAnalyzer, public statusProvider, public warmer {
 public:
  // Starts the server found by resolveServerLaunch and initialises the
  // session; on failure there is no service and no process left.
  static platform::Result<std::unique_ptr<Service>> Start(const platform::Context& ctx, const ServerLaunch& launch,
                                                         ServiceOptions options = {});
  // A running service over an initialised client (tests, other hosts).
  static std::unique_ptr<Service> WithClient(std::unique_ptr<Client> client, ServiceOptions options = {});
  // The stand-in for a server that is not there.
  static std::unique_ptr<Service> absent();

  ~Service() override;

  platform::Result<AnalysisResult> AnalyzeFile(const platform::Context& ctx, const std::string& path) override;
  platform::Result<AnalysisResult> AnalyzeFileForGraph(const platform::Context& ctx, const std::string& path) override;
  platform::Result<std::vector<FileModel>> AnalyzeModel(const platform::Context& ctx,
                                                        const std::vector<std::string>& paths) override;
  platform::Result<std::vector<FileDiagnostics>> DiagnoseModel(const platform::Context& ctx,
                                                               const std::vector<std::string>& paths) override;
  platform::Result<lsp::RenameEdits> RenameEdits(const platform::Context& ctx, const std::string& path,
                                                 Position position, const std::string& newName) override;
  platform::Result<std::vector<lsp::RenameEdits>> References(const platform::Context& ctx,
                                                             const std::vector<std::string>& paths,
                                                             const std::string& path,
                                                             const std::vector<Position>& positions) override;
  platform::Result<std::vector<FileDiagnostics>> DiagnoseCandidate(const platform::Context& ctx,
                                                                   const std::vector<std::string>& paths,
                                                                   const CandidateTexts& candidates,
                                                                   bool keepOpen) override;
  residentCandidateAnalyzer* residentCandidates() override { return this; }
  void Warm(const platform::Context& ctx, const std::vector<std::string>& paths) override;
  std::string Status() const override;
  // Shuts the session down and ends the process; "stopped" afterwards.
  platform::Status Close(const platform::Context& ctx);

  // The client (null for an absent service).
  Client* client() const { return client_.get(); }
  const ServerLaunch& launch() const { return launch_; }

 private:
  Service(std::unique_ptr<Client> client, std::string status, ServerLaunch launch, bool writeTiming);
  const Timings& timings() const { return client_->timings(); }
  void timingLine(const std::string& line) const;
  void setStatus(const char* status);
  platform::Result<AnalysisResult> analyzeFile(const platform::Context& ctx, const std::string& path,
                                               bool symbolsWithModel);

  std::unique_ptr<Client> client_;
  mutable std::shared_mutex mu_;
  std::string status_;
  ServerLaunch launch_;
  bool writeTiming_ = true;
  Turns modelTurns_{kConcurrentModelAnalyses};
};

// Resolves the launch from `env` and `startFolder` against the process's
// working folder, then Service::Start. A configured script that does not
// exist fails before anything is started: "KAVOR_LSP_SERVER names "<path>",
// which does not exist".
platform::Result<std::unique_ptr<Service>> StartService(const platform::Context& ctx, const std::string& startFolder,
                                                        const LaunchEnv& env, ServiceOptions options = {});

// The URIs of the paths in order; a path whose URI cannot be formed is
// skipped.
std::vector<std::string> documentURIs(const std::vector<std::string>& paths);

}  // namespace kavor::lsp
