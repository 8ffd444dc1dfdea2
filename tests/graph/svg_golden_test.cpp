// Golden files of the SVG renderer: every folder under tests/fixtures/svg
// holds graph.json and either options.json or sequence.txt (the name of
// the sequence to draw), and the expected.svg it must give byte for byte;
// report.json, when present, is the expected report. The cases run through
// the developer command's own code path. With KAVOR_UPDATE_GOLDEN=1 the
// expected files are rewritten instead, and reviewers read the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "graph/render_tool.h"
#include "platform/file.h"
#include "svg_xmllint.h"

namespace kavor::graph {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> goldenCases() {
  std::vector<fs::path> cases;
  for (const auto& entry : fs::directory_iterator(test::fixturePath("svg"))) {
    if (entry.is_directory()) cases.push_back(entry.path());
  }
  std::sort(cases.begin(), cases.end());
  return cases;
}

std::string readOr(const fs::path& path, std::string fallback) {
  auto text = platform::readFile(path.string());
  return text ? *text : fallback;
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

TEST(SVGGolden, EveryCaseRendersItsExpectedBytes) {
  const bool update = std::getenv("KAVOR_UPDATE_GOLDEN") != nullptr;
  std::vector<fs::path> cases = goldenCases();
  ASSERT_FALSE(cases.empty());
  std::vector<std::string> svgFiles;
  for (const fs::path& dir : cases) {
    SCOPED_TRACE(dir.filename().string());
    std::vector<std::string> args = {(dir / "graph.json").string()};
    if (fs::exists(dir / "sequence.txt")) {
      std::string name = readOr(dir / "sequence.txt", "");
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
      args.push_back("--sequence");
      args.push_back(name);
    } else if (fs::exists(dir / "options.json")) {
      args.push_back((dir / "options.json").string());
    }
    const fs::path report = fs::path(testing::TempDir()) / "svg-golden-report.json";
    const bool wantReport = fs::exists(dir / "report.json");
    if (wantReport) {
      args.push_back("--report");
      args.push_back(report.string());
    }
    RenderToolResult result = runRenderTool(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    if (update) {
      writeFile(dir / "expected.svg", result.out);
      if (wantReport) writeFile(dir / "report.json", readOr(report, ""));
      continue;
    }
    EXPECT_EQ(result.out, readOr(dir / "expected.svg", "<missing expected.svg>"));
    if (wantReport) {
      EXPECT_EQ(readOr(report, ""), readOr(dir / "report.json", ""));
    }
    svgFiles.push_back((dir / "expected.svg").string());
  }
  expectWellFormedXML(svgFiles);
}

}  // namespace
}  // namespace kavor::graph
