#pragma once
// Runs a program to its end with an empty standard input and gives what it
// wrote and how it ended.
//
//   auto run = test::runProgram({.program = "python3", .args = {"x.py"}});
//   ASSERT_TRUE(run) << run.error();
//   EXPECT_EQ(run->status.code, 0) << run->err;
#include <expected>
#include <string>

#include "platform/process.h"

namespace kavor::test {

struct ProgramRun {
  platform::ExitStatus status;
  std::string out;
  std::string err;
};

// The error says why the program could not be started or waited for.
std::expected<ProgramRun, std::string> runProgram(const platform::ProcessOptions& options);

}  // namespace kavor::test
