#pragma once
// Plain explanations for the constructs the language server's parser does
// not support yet, attached to the diagnostics that stand on their lines.
#include <string>
#include <string_view>
#include <vector>

#include "lsp/protocol.h"
#include "platform/error.h"

namespace kavor::lsp {

// The file's lines (platform::splitLines), or the read error.
platform::Result<std::vector<std::string>> readDiagnosticSourceLines(const std::string& path);

// Fills `Hint` of every diagnostic whose start line holds an unsupported
// construct (the first of the fixed table that matches); a hint already
// set is kept, a start line outside `lines` leaves the diagnostic alone.
void annotateRejectedConstructsInLines(List<Diagnostic>& diagnostics, const std::vector<std::string>& lines);

// The same against the file's text on disk. An empty list is returned
// without reading the file; an unreadable file gives no hints.
List<Diagnostic> annotateRejectedConstructs(const std::string& path, List<Diagnostic> diagnostics);

// The hint for one line, or "" when no construct of the table is on it.
std::string rejectedConstructHint(std::string_view line);

}  // namespace kavor::lsp
