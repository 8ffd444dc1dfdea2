// sysml-ls: the SysML v2 / KerML language server. With --stdio it speaks LSP
// on standard input and output; the other modes serve people and tests.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/workspace.h"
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
  void send(const lsp::Json& message) override { write(rpc::encodeFrame(message)); }
  void sendResult(const lsp::Json& id, const std::string& resultText) override {
    write(rpc::encodeResultFrame(id, resultText));
  }

 private:
  static void write(const std::string& frame) {
    // Descriptor 1 is standard output, written directly and not through std::cout. errno is read
    // right after the failed write, before another call can change it.
    if (!rpc::writeAll(1, frame)) rpc::fatal(fmt::format("cannot write to the client: {}", std::strerror(errno)));
  }
};

// Resolves the running program's own path from the Linux /proc link. The error_code overload keeps
// read_symlink from throwing, so a link that cannot be read gives an empty string.
std::string executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// Must not return, as [[noreturn]] promises: a normal end goes through rpc::quit and an escaped
// exception through rpc::fatal.
[[noreturn]] void serve(const std::string& libraryArg, bool noLibrary) {
  lsp::ServerOptions options;
  // getenv gives null for an unset variable, and a std::string must not be built from null, hence
  // the test before each use.
  if (const char* lib = std::getenv(analysis::kLibraryEnv)) options.librarySearch.environment = lib;
  options.librarySearch.commandLine = libraryArg;
  options.librarySearch.executable = executablePath();
  options.noLibrary = noLibrary;
  if (const char* level = std::getenv("SYSML_LS_LOG")) options.debugLog = std::string(level) == "debug";
  if (const char* marker = std::getenv(lsp::kFaultHookEnv)) options.analysis.faultMarker = marker;
  options.watchParent = [](int64_t pid) {
    rpc::startParentWatchdog(pid, [](int64_t gone) {
      rpc::exitWithLastLine(fmt::format("sysml-ls: client process {} is gone; exiting", gone), 1);
    });
  };
  rpc::installLastWords();
  rpc::enlargePipe(1);
  rpc::keepFreedMemory();
  rpc::logLine(fmt::format("sysml-ls {} ready", lsp::version()));

  // Static storage keeps both objects alive beyond this function's frame, for a reader that may
  // still be using them while the process ends.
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
  // By default SIGPIPE kills the process. Ignored, a write to a closed pipe fails with EPIPE
  // instead, and StdoutOutput::write can report it.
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
  // Only the first argument can select one of these modes, while the server's own options below
  // are accepted in any order.
  if (cli::isCliMode(args[0])) return cli::run(args, std::cout, std::cerr);
  bool stdio = false, noLibrary = false;
  std::string library;
  // "--library" takes the next argument as its value, and ++i steps over it: in "--library lib
  // --stdio", "lib" is never tested as an option. A repeated "--library" keeps the last value.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--stdio") stdio = true;
    else if (args[i] == "--no-library") noLibrary = true;
    else if (args[i] == "--library" && i + 1 < args.size()) library = args[++i];
  }
  // serve does not return, so the lines below run only when "--stdio" was not given.
  if (stdio) serve(library, noLibrary);
  std::cerr << "sysml-ls: unknown arguments\n";
  cli::usage(std::cerr);
  return cli::kUsage;
}
