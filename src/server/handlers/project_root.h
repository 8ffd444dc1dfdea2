#pragma once
// GET and POST /api/project: the active project root, and re-pointing it.
#include <functional>
#include <memory>
#include <string>

#include "platform/error.h"
#include "server/handlers/project.h"
#include "server/http/http.h"

namespace kavor::handlers {

// The workspace transaction coordinator as endpoints outside source editing
// use it. An absent coordinator (nullptr) admits at once and recovers
// nothing.
class WorkspaceAdmission {
 public:
  virtual ~WorkspaceAdmission() = default;
  // Waits for the admission (never fails); the result releases it.
  virtual std::function<void()> admit() = 0;
  // Recovery of interrupted workspace transactions under `root`, for a
  // caller that holds the admission.
  virtual platform::Status recoverAdmitted(const std::string& root) = 0;
};

server::Handler ProjectRoot(std::shared_ptr<Project> project);
server::Handler SetProjectRoot(std::shared_ptr<WorkspaceAdmission> coordinator, std::shared_ptr<Project> project);

}  // namespace kavor::handlers
