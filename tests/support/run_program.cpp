#include "run_program.h"

#include <thread>

namespace kavor::test {

std::expected<ProgramRun, std::string> runProgram(const platform::ProcessOptions& options) {
  auto p = platform::startProcess(options);
  if (!p) return std::unexpected(p.error().message());
  p->closeStdin();
  ProgramRun run;
  // Standard error is read beside standard output, so that a child filling
  // one pipe never waits on us reading the other.
  std::thread errReader([&] { run.err = platform::readAll(p->stderrFd()).value_or(""); });
  run.out = platform::readAll(p->stdoutFd()).value_or("");
  errReader.join();
  auto status = p->wait();
  if (!status) return std::unexpected(status.error().message());
  run.status = *status;
  return run;
}

}  // namespace kavor::test
