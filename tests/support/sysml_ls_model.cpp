#include "support/sysml_ls_model.h"

#include "platform/json.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/run_program.h"

namespace kavor::test {

std::string corpusLibrary() { return platform::posix::join(corpusDir(), "sysml-v2-release/sysml.library"); }

namespace {

// What `binary mode path` prints, decoded as T.
template <class T>
std::optional<T> sysmlLsAnswer(const std::string& binary, const char* mode, const std::string& path,
                               const std::string& library) {
  platform::ProcessOptions o;
  o.program = binary;
  o.args = {mode, path};
  o.env = {{"SYSML_LS_LIBRARY", library}, {"SYSML_LS_TEST_FAULT", ""}, {"SYSML_LS_LOG", ""}};
  auto run = runProgram(o);
  if (!run || run->status.code != 0) return std::nullopt;
  platform::Result<T> answer = platform::decodeJSON<T>(run->out);
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

}  // namespace

std::optional<lsp::ModelResult> sysmlLsModel(const std::string& binary, const std::string& path,
                                             const std::string& library) {
  return sysmlLsAnswer<lsp::ModelResult>(binary, "model", path, library);
}

std::optional<std::vector<lsp::DocumentSymbol>> sysmlLsSymbols(const std::string& binary, const std::string& path) {
  return sysmlLsAnswer<std::vector<lsp::DocumentSymbol>>(binary, "symbols", path, "");
}

}  // namespace kavor::test
