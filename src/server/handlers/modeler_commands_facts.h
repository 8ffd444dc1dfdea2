#pragma once
// POST /api/model/facts/apply: renames or deletes one declaration that
// already stands in a model file, in one step, as a source transaction with
// undo. It changes the declaring file only (a rename also moves the
// declaration's identity and presentation keys) and runs no impact check:
// a reference left behind in another file shows as the language server's
// warning in the answer's diagnostics.
#include <memory>
#include <string>
#include <vector>

#include "lsp/protocol.h"
#include "platform/error.h"
#include "server/handlers/project.h"
#include "server/handlers/source_edit_endpoints.h"
#include "server/handlers/source_editor.h"
#include "server/http/http.h"

namespace kavor::handlers {

// The identifier of a request sent without one: "modeler-fact-" and the
// first 16 hex digits of the SHA-256 of its six texts joined by NUL, so the
// same request always gets the same identifier.
std::string modelFactOperationId(const std::string& expectedSha256, const std::string& path, const std::string& fqn,
                                 const std::string& name, const std::string& command, const std::string& replacement);

// `edits` applied to `current`, all positions referring to it; edits that
// reach into each other fail with "the rename edits overlap".
platform::Result<std::string> applyModelFactEdits(const std::string& current, const std::vector<lsp::TextEdit>& edits);

server::Handler ApplyModelFactCommand(std::shared_ptr<SourceEditor> editor, AnalyzerSource analyzer,
                                      std::shared_ptr<Project> project);

}  // namespace kavor::handlers
