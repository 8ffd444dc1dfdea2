#pragma once
// The environment variables the engine, sysml-ls and its launcher read, and
// how tests control them. No test may pick up what the developer's shell
// holds (a SYSML_LS_LIBRARY of their own, a PORT, a KAVOR_LSP_SERVER): the
// main of every test binary clears them all before the first test runs
// (ctest clears them for the script tests and benchmarks), so the programs a
// test starts inherit none either. A test that depends on one sets it for its
// own scope:
//
//   EnvVar library("SYSML_LS_LIBRARY", corpusLibrary());  // nullopt unsets
#include <optional>
#include <string>
#include <vector>

namespace kavor::test {

// The names, from the one list in cmake/Kavor.cmake (KAVOR_PROGRAM_VARIABLES).
std::vector<std::string> programVariables();

// Unsets every program variable. Called once by the test main, before any
// thread starts.
void clearProgramVariables();

// Sets (or, with nullopt, unsets) one environment variable for the life of
// the object and puts back what was there before.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value);
  ~EnvVar();
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace kavor::test
