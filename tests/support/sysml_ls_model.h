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
// be started, fails or prints no model. `library` is the standard library
// folder; "" reads the file without it, which is much faster.
std::optional<lsp::ModelResult> sysmlLsModel(const std::string& binary, const std::string& path,
                                             const std::string& library = corpusLibrary());

// The document symbols `binary symbols path` prints, on the same terms
// (read without the library, which symbols do not need).
std::optional<std::vector<lsp::DocumentSymbol>> sysmlLsSymbols(const std::string& binary, const std::string& path);

}  // namespace kavor::test
