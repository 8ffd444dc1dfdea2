#include "server/startup.h"

namespace kavor::server {

Flags parseFlags(const std::vector<std::string_view>& args) {
  Flags f;
  for (std::string_view a : args) {
    if (a == "--no-browser") f.noBrowser = true;
    if (a == "--standalone") f.standaloneRequested = true;
  }
  return f;
}

bool standaloneMode(const Flags& flags, bool embeddedFrontend, const config::Getenv& env) {
  if (flags.standaloneRequested) return true;
  return embeddedFrontend && !config::envText(env, "MODEL_DIR") && !config::envText(env, "KAVOR_LSP_SERVER");
}

namespace {
std::string& versionStorage() {
  static std::string text = "dev";
  return text;
}
}  // namespace

const std::string& versionText() { return versionStorage(); }
void setVersionText(std::string text) { versionStorage() = std::move(text); }

}  // namespace kavor::server
