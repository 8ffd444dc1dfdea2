// The command-line modes of the binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/paths.h"
#include "transcript/child.h"
#include "transcript/transcript.h"

namespace sysmlls::testing {
namespace {

namespace fs = std::filesystem;

const std::string kBinary = bundleDir() + "/sysml-ls";

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sysml-ls-cli-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(Cli, ModesAndExitStatuses) {
  const std::string clean = write("a.sysml", "package A;\n");
  const std::string other = write("b.kerml", "package B;\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // exact, when not empty
  };
  const std::vector<Case> cases = {
      {"version", {"--version"}, 0, "sysml-ls " SYSML_LS_VERSION "\n"},
      {"no arguments", {}, 2, ""},
      {"unknown mode", {"frobnicate"}, 2, ""},
      {"check without files", {"check"}, 2, ""},
      {"check of a missing file", {"check", (dir_ / "missing.sysml").string()}, 2, ""},
      {"check with an unknown option", {"check", "--fast", clean}, 2, ""},
      {"check with --library but no folder", {"check", "--library"}, 2, ""},
      {"check of clean files", {"check", "--no-library", clean, other}, 0, ""},
      {"check with a library folder", {"check", "--library", dir_.string(), clean}, 0, ""},
      {"model without files", {"model"}, 2, ""},
      {"symbols without files", {"symbols"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {kBinary};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = runProgram(argv);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.out.empty() || c.status == 0) {
      EXPECT_EQ(r.out, c.out);
    }
    if (c.status == 2) {
      EXPECT_FALSE(r.err.empty());
    }
  }
}

TEST_F(Cli, CheckPrintsOneLinePerDiagnostic) {
  // The fault hook gives a warning at the start of the file whatever the
  // parser finds, which fixes the line format.
  const std::string broken = write("broken.sysml", "package P; // FAULT\n");
  const RunResult r = runProgram({kBinary, "check", broken}, {"SYSML_LS_TEST_FAULT=FAULT"});
  EXPECT_EQ(r.status, 0) << r.err;  // warnings only
  EXPECT_NE(r.out.find(broken + ":1:1: warning [internal.analysis-failed] sysml-ls could not complete the analysis of "
                                "this file: "),
            std::string::npos)
      << r.out;
}

TEST_F(Cli, CheckExitsOneOnSyntaxErrors) {
  const std::string clean = write("clean.sysml", "package C;\n");
  const std::string bad = write("bad.sysml", "package P {\n  part p : ;\n}\n");
  const RunResult r = runProgram({kBinary, "check", clean, bad});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, bad + ":2:12: error [syntax.unexpected] unexpected ';'; expected a name\n");
}

TEST_F(Cli, ModelAndSymbolsAnswerForTheLastFile) {
  const std::string a = write("a.sysml", "package A;\n");
  const std::string b = write("b.sysml", "package B;\n");
  const RunResult model = runProgram({kBinary, "model", a, b});
  ASSERT_EQ(model.status, 0) << model.err;
  const auto m = nlohmann::ordered_json::parse(model.out, nullptr, false);
  ASSERT_FALSE(m.is_discarded()) << model.out;
  EXPECT_EQ(m["version"], 1);
  ASSERT_EQ(m["elements"].size(), 1u) << model.out;
  EXPECT_EQ(m["elements"][0]["name"], "B");
  const RunResult symbols = runProgram({kBinary, "symbols", a, b});
  ASSERT_EQ(symbols.status, 0) << symbols.err;
  const auto s = nlohmann::ordered_json::parse(symbols.out, nullptr, false);
  ASSERT_FALSE(s.is_discarded()) << symbols.out;
  ASSERT_EQ(s.size(), 1u) << symbols.out;
  EXPECT_EQ(s[0]["name"], "B");
}

TEST(Launcher, ReportsAMissingBinary) {
  const RunResult r = runProgram({"node", bundleLauncher(), "--stdio"}, {"SYSML_LS_BIN=./nothing"});
  EXPECT_EQ(r.status, 1);
  std::string err = r.err;
  while (!err.empty() && err.back() == '\n') err.pop_back();
  EXPECT_EQ(err.substr(err.rfind('\n') + 1), "sysml-ls: cannot start: ./nothing not found");
}

TEST(Launcher, PassesArgumentsAndTheExitStatus) {
  const RunResult r = runProgram({"node", bundleLauncher(), "--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "sysml-ls " SYSML_LS_VERSION "\n");
  const RunResult bad = runProgram({"node", standaloneLauncher(), "check"});
  EXPECT_EQ(bad.status, 2);
}

}  // namespace
}  // namespace sysmlls::testing
