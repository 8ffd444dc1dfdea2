#pragma once
// POST /api/client-log: the front end's own log entries, appended to
// frontend.jsonl in the client log folder with the time they arrived. The
// file is rotated once it passes 2 MiB, keeping one previous file.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/timefmt.h"
#include "server/http/http.h"

namespace kavor::handlers {

inline constexpr std::uint64_t kClientLogRotateBytes = 2097152;
inline constexpr std::uint64_t kClientLogBodyLimit = 1048576;

// KAVOR_LOG_DIR trimmed, else ".kavor/logs" under the working folder.
std::string clientLogDir();

// The entries of a client-log body (one JSON object; fields other than
// "entries" ignored), each as its compact JSON text. Fails on a malformed
// body or an "entries" that is not a list.
platform::Result<std::vector<std::string>> clientLogEntries(std::string_view body);

// One log line per entry (without newline): a non-empty object gets "recv"
// as its first member, anything else becomes {"recv":…,"raw":…}.
std::string clientLogLine(std::string_view compactEntry, std::string_view recv);

// Appends the entries to <dir>/frontend.jsonl in one write, rotating first,
// under one process-wide lock. `now` is the receive time of the request.
platform::Status appendClientLog(const std::string& dir, const std::vector<std::string>& entries,
                                 platform::Instant now);

// The endpoint; `dir` gives the client log folder.
server::Handler ClientLog(std::function<std::string()> dir = clientLogDir);

}  // namespace kavor::handlers
