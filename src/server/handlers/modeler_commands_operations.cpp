#include "server/handlers/modeler_commands_resolve.h"

namespace kavor::handlers {

std::optional<SourceTransactionFailure> resolveModelerSourceOperations(ModelerResolution& resolution) {
  if (resolution.sourceOperations.empty()) return std::nullopt;
  return transactionFailure(400, "unsupported_command",
                            std::string("persisted facts support rename, delete, relation retargeting and moving a "
                                        "declaration into another body, when the LSP exposes a declaration"));
}

}  // namespace kavor::handlers
