// sysml-ls: the SysML v2 / KerML language server. With --stdio it speaks LSP
// on standard input and output; the other modes serve people and tests.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/cli.h"
#include "lsp/server.h"
#include "rpc/framing.h"
#include "rpc/io.h"
#include "rpc/watchdog.h"

namespace {

using namespace sysmlls;

// Frames on standard output. A write that cannot be completed means the
// client is gone, and that ends the server.
class StdoutOutput : public lsp::Output {
 public:
  void send(const lsp::Json& message) override {
    if (!rpc::writeAll(1, rpc::encodeFrame(message))) {
      rpc::fatal(fmt::format("cannot write to the client: {}", std::strerror(errno)));
    }
  }
};

[[noreturn]] void serve() {
  lsp::ServerOptions options;
  if (const char* level = std::getenv("SYSML_LS_LOG")) options.debugLog = std::string(level) == "debug";
  if (const char* marker = std::getenv(lsp::kFaultHookEnv)) options.analysis.faultMarker = marker;
  options.watchParent = [](int64_t pid) {
    rpc::startParentWatchdog(pid, [](int64_t gone) {
      rpc::exitWithLastLine(fmt::format("sysml-ls: client process {} is gone; exiting", gone), 1);
    });
  };
  rpc::installLastWords();
  rpc::logLine(fmt::format("sysml-ls {} ready", lsp::version()));

  static rpc::FdSource input(0);
  static rpc::MessageQueue queue;
  rpc::startReader(input, queue);
  StdoutOutput output;
  lsp::Server server(output, std::move(options));
  int status = 1;
  try {
    status = server.run(queue);
  } catch (const std::exception& e) {
    rpc::fatal(e.what());
  } catch (...) {
    rpc::fatal("unknown error");
  }
  rpc::quit(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    cli::usage(std::cerr);
    return cli::kUsage;
  }
  if (args[0] == "--version") {
    std::cout << "sysml-ls " << lsp::version() << '\n';
    return 0;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    cli::usage(std::cout);
    return 0;
  }
  if (cli::isCliMode(args[0])) return cli::run(args, std::cout, std::cerr);
  for (const std::string& a : args) {
    if (a == "--stdio") serve();
  }
  std::cerr << "sysml-ls: unknown arguments\n";
  cli::usage(std::cerr);
  return cli::kUsage;
}
