// Program entry: flags, way of running, configuration, the language-server
// service, the HTTP server, then serving until the process ends.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/patterns.h"
#include "platform/process.h"
#include "server/language_service.h"
#include "server/server.h"
#include "server/startup.h"

namespace {

// Until the front end is embedded, the ordinary way of running is the only
// automatic one.
constexpr bool kEmbeddedFrontend = false;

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
  // The mode is fixed here. Standalone preparation (demo folder, free port,
  // banner, browser) arrives later; until then both modes start alike.
  [[maybe_unused]] bool standalone = server::standaloneMode(flags, kEmbeddedFrontend, env);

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

  server::ServerOptions options;
  options.embeddedFrontend = kEmbeddedFrontend;
  auto srv = server::New(*service, server::versionText(), cfg, std::move(options));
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
