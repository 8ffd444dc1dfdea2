#pragma once
// The language-server warm-up: while the engine starts, the configured
// model's files are opened in the language server once, so the first real
// request does not pay for reading the model. It changes nothing on disk and
// no answer depends on it.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lsp/analyzer.h"
#include "platform/context.h"

namespace kavor::server {

inline constexpr std::chrono::seconds kWarmupDeadline{45};

// The model files to warm for `modelDir`: every file of the model index when
// the folder has a manifest, else its root file, else the first .sysml file
// found in the folder; empty when there is nothing to warm.
std::vector<std::string> warmupFiles(const std::string& modelDir);

// The byte-wise smallest path among the first 32 .sysml files (any letter
// case) of a depth-first walk under `root`, tool folders skipped, giving up
// after 2000 entries.
std::optional<std::string> firstSysMLFile(const std::string& root);

// Warms the files warmupFiles chooses under a 45-second deadline; does
// nothing when there are none. Runs as a detached task at start-up.
void warmLanguageServer(lsp::warmer& warmer, const std::string& modelDir);

}  // namespace kavor::server
