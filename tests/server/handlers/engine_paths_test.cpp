// The places the handlers compose beside a model are the ones the engine
// lists as its own, so the list that confines them and drives the hostile
// folder table cannot drift from what is written.
#include <gtest/gtest.h>

#include <string>

#include "atomicfile/lock.h"
#include "atomicfile/publish.h"
#include "identity/identity.h"
#include "platform/engine_path.h"
#include "platform/path.h"
#include "server/handlers/client_log.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/rendering_schema.h"
#include "server/handlers/workspace_journal.h"

namespace kavor::handlers {
namespace {

// Whether `rel` is a listed place: the same text, or the text with each
// "*" standing for one name (never a "/").
bool listed(const std::string& rel) {
  for (const platform::EnginePath& e : platform::enginePaths()) {
    std::string_view p = e.path;
    std::size_t star = p.find('*');
    if (star == std::string_view::npos) {
      if (p == rel) return true;
      continue;
    }
    std::string_view head = p.substr(0, star), tail = p.substr(star + 1);
    if (rel.size() > head.size() + tail.size() && rel.starts_with(head) && rel.ends_with(tail)) {
      std::string_view name = std::string_view(rel).substr(head.size(), rel.size() - head.size() - tail.size());
      if (name.find('/') == std::string_view::npos) return true;
    }
  }
  return false;
}

TEST(EnginePathList, NamesEveryPlaceTheHandlersCompose) {
  ::unsetenv("KAVOR_LOG_DIR");  // the default folder, as the engine composes it
  const std::string model = "/m";
  const std::string file = "/m/a.sysml";
  auto relOf = [&](const std::string& path) { return platform::posix::rel(model, path).value_or(path); };
  const std::string key = canonicalLayoutPath(file);
  const std::string places[] = {
      relOf(atomicfile::modelLockPath(model)),
      relOf(atomicfile::journalDir(model)),
      relOf(platform::posix::join(atomicfile::journalDir(model), "publish-abc123")),
      relOf(workspaceTransactionsDir(model)),
      relOf(platform::posix::join(workspaceTransactionsDir(model), workspaceRecordFolderName("op"))),
      relOf(platform::posix::join(model, kUnresolvedTransactionsDir)),
      relOf(identity::Path(model)),
      relOf(renderingDir(key)),
      relOf(renderingSidecarPathForView(key, "V")),
      relOf(platform::posix::join(renderingDir(key), kRenderingSchemaFileName)),
      relOf(variantsSidecarPath(file)),
      clientLogDir(),
      platform::posix::join(clientLogDir(), platform::kPageLogName),
  };
  for (const std::string& rel : places) EXPECT_TRUE(listed(rel)) << rel << " is not in the engine's list";
}

}  // namespace
}  // namespace kavor::handlers
