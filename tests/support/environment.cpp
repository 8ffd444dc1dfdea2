#include "support/environment.h"

#include <cstdlib>
#include <string_view>

namespace kavor::test {

std::vector<std::string> programVariables() {
  std::vector<std::string> names;
  std::string_view list = KAVOR_PROGRAM_VARIABLES;
  while (!list.empty()) {
    size_t comma = list.find(',');
    names.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return names;
}

void clearProgramVariables() {
  for (const std::string& name : programVariables()) ::unsetenv(name.c_str());
}

EnvVar::EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

EnvVar::~EnvVar() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

}  // namespace kavor::test
