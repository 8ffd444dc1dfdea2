/*
 * Checks that a configured server script exists, then hands out a service that always reports
 * "stopped" and has nothing to close.
 */
#include "server/language_service.h"

#include <sys/stat.h>

#include "platform/unicode.h"

namespace kavor::server {
namespace {

class StandIn final : public LanguageService {
 public:
  std::string Status() const override { return "stopped"; }
  platform::Status Close() override { return {}; }
};

}  // namespace

platform::Result<std::shared_ptr<LanguageService>> startLanguageService(const config::Getenv& env,
                                                                        const std::string& workspace) {
  if (auto script = env("KAVOR_LSP_SERVER")) {
    std::string path(platform::trimSpace(*script));
    if (!path.empty()) {
      // A relative path is taken from the workspace: "tools/ls" under "/w" is looked up as
      // "/w/tools/ls". A value that trims to nothing counts as unset.
      if (path.front() != '/') path = workspace + "/" + path;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        return platform::fail("start language server: KAVOR_LSP_SERVER names \"" + path +
                              "\", which does not exist");
      }
    }
  }
  return std::make_shared<StandIn>();
}

}  // namespace kavor::server
