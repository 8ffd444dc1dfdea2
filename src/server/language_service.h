#pragma once
// What start-up and the health endpoints need of the language-server
// service: start it, read its status, close it. Until the real service is
// wired in, `startLanguageService` gives a stand-in that starts nothing.
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/context.h"
#include "platform/error.h"

namespace kavor::server {

class LanguageService {
 public:
  virtual ~LanguageService() = default;
  // "starting", "running", "error" or "stopped".
  virtual std::string Status() const = 0;
  virtual platform::Status Close() = 0;
  // Opens `files` in the language server, waits for their first
  // diagnostics and closes them again, within `ctx`. The stand-in has no
  // language server and warms nothing.
  virtual void Warm(const platform::Context& ctx, const std::vector<std::string>& files) {
    (void)ctx;
    (void)files;
  }
};

// Starts the service with `workspace` as its workspace folder. Fails when
// KAVOR_LSP_SERVER names a script that does not exist.
platform::Result<std::shared_ptr<LanguageService>> startLanguageService(const config::Getenv& env,
                                                                        const std::string& workspace);

}  // namespace kavor::server
