// Program entry: flags, way of running, configuration, the language-server
// service, the HTTP server, then serving until the process ends.
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/patterns.h"
#include "platform/process.h"
#include "server/handlers/health.h"
#include "server/handlers/web.h"
#include "server/language_service.h"
#include "server/server.h"
#include "server/startup.h"
#include "server/warmup.h"

namespace {

// The language-server service as the warm-up task sees it.
class ServiceWarmer final : public kavor::server::Warmer {
 public:
  explicit ServiceWarmer(std::shared_ptr<kavor::server::LanguageService> service) : service_(std::move(service)) {}
  void Warm(const kavor::platform::Context& ctx, const std::vector<std::string>& files) override {
    service_->Warm(ctx, files);
  }

 private:
  std::shared_ptr<kavor::server::LanguageService> service_;
};

kavor::platform::Result<std::string> workingFolder() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return kavor::platform::fail(kavor::platform::pathError("getwd", ".", errno));
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kavor;
  // A write to a closed socket or pipe must fail, not end the engine.
  platform::ignoreSigpipe();
  // Every recognition pattern is compiled once, before anything reads a
  // model; a faulty one stops the program here.
  platform::compilePatterns();

  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  server::Flags flags = server::parseFlags(args);
  config::Getenv env = config::processEnv();
  const bool embeddedFrontend = handlers::HasEmbeddedFrontend();
  // The mode is fixed here. Standalone preparation (demo folder, free port,
  // banner, browser) arrives later; until then both modes start alike.
  [[maybe_unused]] bool standalone = server::standaloneMode(flags, embeddedFrontend, env);

  config::EngineConfig cfg = config::Load(env);

  auto cwd = workingFolder();
  if (!cwd) {
    platform::logLine(cwd.error().message());
    return 1;
  }

  auto service = server::startLanguageService(env, *cwd);
  if (!service) {
    platform::logLine(service.error().message());
    return 1;
  }

  // The update holder starts empty; health reads it.
  auto updates = std::make_shared<handlers::UpdateStatus>();

  server::ServerOptions options;
  options.embeddedFrontend = embeddedFrontend;
  options.updates = updates;
  auto srv = server::New(*service, server::versionText(), cfg, std::move(options));

  // The warm-up runs beside the first requests and never affects serving.
  std::thread([warmer = std::make_shared<ServiceWarmer>(*service), modelDir = cfg.modelDir] {
    server::warmLanguageServer(*warmer, modelDir);
  }).detach();
  platform::logf("Kavor backend listening on %s", srv->address());
  if (auto st = srv->listen(); !st) {
    platform::logLine(st.error().message());
    return 1;
  }
  srv->wait();
  if (auto st = (*service)->Close(); !st) {
    platform::logf("failed to close LSP service: %v", st.error());
  }
  return 0;
}
