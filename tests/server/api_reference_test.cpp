// docs/api.md lists exactly the routes the engine mounts: its table of
// routes is compared with the route table the server is built from, so a
// row added, removed or moved to another path fails here until the
// reference says so too.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "server/router.h"
#include "support/files.h"

namespace kavor::server {
namespace {

using Row = std::pair<std::string, std::string>;  // method, path

// The text between the first two backticks of a table cell, or "".
std::string quoted(const std::string& cell) {
  size_t open = cell.find('`');
  if (open == std::string::npos) return "";
  size_t close = cell.find('`', open + 1);
  if (close == std::string::npos) return "";
  return cell.substr(open + 1, close - open - 1);
}

// The rows "| `METHOD` | `/path` | ..." of the reference.
std::set<Row> documentedRoutes(const std::string& text) {
  std::set<Row> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("| `")) continue;
    size_t second = line.find('|', 1);
    if (second == std::string::npos) continue;
    size_t third = line.find('|', second + 1);
    if (third == std::string::npos) continue;
    std::string method = quoted(line.substr(1, second - 1));
    std::string path = quoted(line.substr(second + 1, third - second - 1));
    if (!method.empty() && path.starts_with("/")) rows.emplace(method, path);
  }
  return rows;
}

std::string listed(const std::set<Row>& rows) {
  std::string out;
  for (const auto& [method, path] : rows) out += "\n  " + method + " " + path;
  return out;
}

TEST(ApiReference, ListsExactlyTheMountedRoutes) {
  const std::string file = test::sourceDir() + "/docs/api.md";
  std::ifstream in(file);
  ASSERT_TRUE(in) << "cannot read " << file;
  std::stringstream text;
  text << in.rdbuf();
  const std::set<Row> documented = documentedRoutes(text.str());

  std::set<Row> mounted;
  for (const Route& r : engineRoutes()) mounted.emplace(r.method, r.pattern);
  ASSERT_FALSE(mounted.empty());

  std::set<Row> missing, extra;
  for (const Row& r : mounted) {
    if (!documented.contains(r)) missing.insert(r);
  }
  for (const Row& r : documented) {
    if (!mounted.contains(r)) extra.insert(r);
  }
  EXPECT_TRUE(missing.empty()) << "mounted but not in docs/api.md:" << listed(missing);
  EXPECT_TRUE(extra.empty()) << "in docs/api.md but not mounted:" << listed(extra);
}

}  // namespace
}  // namespace kavor::server
