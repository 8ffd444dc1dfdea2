#include "server/handlers/health.h"

#include "server/handlers/respond.h"

namespace kavor::handlers {

platform::Json toJSON(const UpdateInfo& u) {
  return platform::ObjectWriter().field("version", u.version).field("url", u.url).take();
}

std::optional<UpdateInfo> UpdateStatus::Get() const {
  std::lock_guard lock(mu_);
  return info_;
}

void UpdateStatus::Set(std::optional<UpdateInfo> info) {
  std::lock_guard lock(mu_);
  info_ = std::move(info);
}

std::optional<UpdateInfo> Get(const UpdateStatus* holder) {
  if (holder == nullptr) return std::nullopt;
  return holder->Get();
}

server::Handler Health(StatusProvider status, std::string mode, std::string version,
                       std::shared_ptr<const UpdateStatus> updates) {
  if (version.empty()) version = "dev";
  return [status = std::move(status), mode = std::move(mode), version = std::move(version),
          updates = std::move(updates)](server::Request&, server::Response& res) {
    setJSONContentType(res);
    platform::ObjectWriter w;
    w.field("status", "ok").field("lsp", status ? status() : std::string("stopped")).field("mode", mode);
    w.field("version", version);
    if (auto update = Get(updates.get())) w.field("update", *update);
    writeJSONBody(res, 200, w.take());
  };
}

}  // namespace kavor::handlers
