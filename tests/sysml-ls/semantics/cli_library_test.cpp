// `sysml-ls check` with the standard library: found through --library, the
// environment or a sysml.library folder beside the model; without it, names
// from the library give warnings only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "semantics/library_support.h"
#include "support/paths.h"
#include "transcript/child.h"

namespace sysmlls::testing {
namespace {

namespace fs = std::filesystem;

const std::string kBinary = bundleDir() + "/sysml-ls";
const char* kModel = "package M {\n  attribute m : ISQ::MassValue;\n}\n";

TEST(CliLibrary, CheckResolvesIntoTheLibrary) {
  SYSML_LS_REQUIRE_LIBRARY();
  const fs::path dir = fs::temp_directory_path() / ("sysml-ls-clilib-" + std::to_string(::getpid()));
  fs::create_directories(dir / "near" / "sysml.library");
  std::ofstream(dir / "m.sysml") << kModel;
  std::ofstream(dir / "near" / "n.sysml") << "package N { part x : Tiny::T; }\n";
  std::ofstream(dir / "near" / "sysml.library" / "Tiny.sysml") << "package Tiny { part def T; }\n";
  const std::string model = (dir / "m.sysml").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    bool quiet;  // nothing printed
  };
  const std::vector<Case> cases = {
      {"--library", {"check", "--library", libraryFolder(), model}, {}, 0, true},
      {"the environment", {"check", model}, {std::string(analysis::kLibraryEnv) + "=" + libraryFolder()}, 0, true},
      {"--no-library: warnings only", {"check", "--no-library", model}, {}, 0, false},
      {"a sysml.library beside the model", {"check", (dir / "near" / "n.sysml").string()}, {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {kBinary};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = runProgram(argv, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.quiet) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find("warning [semantic.unresolved"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sysmlls::testing
