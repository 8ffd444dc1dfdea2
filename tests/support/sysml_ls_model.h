#pragma once
// The analysed model of a file from the project's own language server, for
// tests and benchmarks that read real models of the corpus:
//
//   std::optional<lsp::ModelResult> m = sysmlLsModel(KAVOR_SYSML_LS_BINARY, file);
//
// It runs `sysml-ls model FILE` (or `sysml-ls symbols FILE`) with the
// corpus's standard library.
#include <optional>
#include <string>
#include <vector>

#include "lsp/protocol.h"

namespace kavor::test {

// The corpus's standard library folder.
std::string corpusLibrary();

// The model `binary model path` prints, or nothing when the program cannot
// be started, fails or prints no model.
std::optional<lsp::ModelResult> sysmlLsModel(const std::string& binary, const std::string& path);

// The document symbols `binary symbols path` prints, on the same terms.
std::optional<std::vector<lsp::DocumentSymbol>> sysmlLsSymbols(const std::string& binary, const std::string& path);

}  // namespace kavor::test
