#pragma once
// The official textual grammars (`SysML-textual-bnf.kebnf`,
// `KerML-textual-bnf.kebnf`), which lie beside the corpus under
// "shared/grammar"; tests skip when they are absent.
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "support/corpus.h"

namespace sysmlls::testing {

inline std::optional<std::filesystem::path> grammarDir() {
  auto corpus = corpusRoot();
  if (!corpus) return std::nullopt;
  return corpus->parent_path().parent_path() / "grammar";
}

// The productions a grammar file defines, each with its body: a name at the
// start of a line, an optional ": Type", then "="; the body runs to the next
// production, its "//" comment lines left out.
inline std::map<std::string, std::string> grammarProductions(const std::string& grammar) {
  std::map<std::string, std::string> out;
  std::istringstream in(grammar);
  std::string line;
  std::string* body = nullptr;
  while (std::getline(in, line)) {
    const std::size_t lead = line.find_first_not_of(" \t");
    if (lead != std::string::npos && line.compare(lead, 2, "//") == 0) continue;
    if (!line.empty() && std::isalpha(static_cast<unsigned char>(line[0]))) {
      std::size_t i = 0;
      while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
      const std::string name = line.substr(0, i);
      std::size_t j = line.find_first_not_of(" \t", i);
      if (j != std::string::npos && line[j] == ':') {
        j = line.find_first_not_of(" \t", j + 1);
        while (j < line.size() && std::isalnum(static_cast<unsigned char>(line[j]))) ++j;
        j = line.find_first_not_of(" \t", j);
      }
      if (j != std::string::npos && line[j] == '=') {
        body = &out[name];
        *body = line.substr(j + 1);
        continue;
      }
    }
    if (body) *body += "\n" + line;
  }
  return out;
}

}  // namespace sysmlls::testing
