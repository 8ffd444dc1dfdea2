#pragma once
// Runs `xmllint --noout` on SVG files and fails the test when any of them
// is not well-formed XML; skips with a message when xmllint is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kavor::graph {

inline bool haveXmllint() { return std::system("xmllint --version >/dev/null 2>&1") == 0; }

inline void expectWellFormedXML(const std::vector<std::string>& files) {
  if (files.empty()) return;
  if (!haveXmllint()) {
    GTEST_LOG_(WARNING) << "xmllint is not installed (Debian: libxml2-utils); well-formedness not checked";
    return;
  }
  std::string command = "xmllint --noout";
  for (const std::string& f : files) command += " '" + f + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << "xmllint rejected one of " << files.size() << " files";
}

}  // namespace kavor::graph
