#pragma once
// The front end's session state of a model (GET and POST /api/session): any
// JSON value the client chooses, kept in the model's session sidecar
// (sessionSidecarPath) and handed back without being looked into. The value
// is stored with its own tokens (numbers and escapes as sent), re-indented
// by two blanks per level and without a final line end.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "server/handlers/project.h"
#include "server/handlers/source_edits.h"
#include "server/http/http.h"

namespace kavor::handlers {

// The value laid out as stored: white space outside strings replaced by
// two blanks per level, `{}` and `[]` kept compact, every token as given.
platform::Result<std::string> sessionSidecarText(std::string_view rawValue);

// The stored value, when the sidecar exists and holds valid JSON; nullopt
// for a missing or unreadable-as-JSON sidecar, which is left as it is.
platform::Result<std::optional<std::string>> readSession(const std::string& modelFile);

// Stores the raw value (absent, blank or null deletes the sidecar).
std::optional<SourceTransactionFailure> saveSession(const Project* project, const std::string& uri,
                                                    std::string_view rawValue);

server::Handler Session();
server::Handler SaveSession(std::shared_ptr<Project> project);

}  // namespace kavor::handlers
