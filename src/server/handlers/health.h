#pragma once
// GET /health and GET /api/health: the language server's state, the way the
// front end is served, the version and a known newer release.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/json.h"
#include "server/http/http.h"

namespace kavor::handlers {

// A newer release, as the update check records it.
struct UpdateInfo {
  std::string version;
  std::string url;
};
platform::Json toJSON(const UpdateInfo& u);

// Holds at most one UpdateInfo, read and replaced atomically. Empty at start.
class UpdateStatus {
 public:
  std::optional<UpdateInfo> Get() const;
  void Set(std::optional<UpdateInfo> info);

 private:
  mutable std::mutex mu_;
  std::optional<UpdateInfo> info_;
};
// The holder's UpdateInfo; none for a missing holder too.
std::optional<UpdateInfo> Get(const UpdateStatus* holder);

// The language-server service's status text ("starting", "running", "error"
// or "stopped").
using StatusProvider = std::function<std::string()>;

// Never fails: 200 {"status":"ok","lsp","mode","version"[,"update"]}. A
// missing provider reads "stopped"; an empty version reads "dev".
server::Handler Health(StatusProvider status, std::string mode, std::string version,
                       std::shared_ptr<const UpdateStatus> updates);

}  // namespace kavor::handlers
