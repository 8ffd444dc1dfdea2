#pragma once
// Paths of names, as the model walks carry them.
#include <string>
#include <string_view>
#include <vector>

namespace kavor::graph {

// The names joined with "::".
inline std::string joinNames(const std::vector<std::string>& names, std::size_t count = std::string::npos) {
  std::string out;
  if (count > names.size()) count = names.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += "::";
    out += names[i];
  }
  return out;
}

// The path with one more name.
inline std::vector<std::string> withName(std::vector<std::string> path, std::string_view name) {
  path.emplace_back(name);
  return path;
}

// The identifier split at "::".
inline std::vector<std::string> splitNames(std::string_view id) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t sep = id.find("::", start);
    if (sep == std::string_view::npos) {
      out.emplace_back(id.substr(start));
      return out;
    }
    out.emplace_back(id.substr(start, sep - start));
    start = sep + 2;
  }
}

}  // namespace kavor::graph
