#include "support/sysml_ls_model.h"

#include "platform/json.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/run_program.h"

namespace kavor::test {

std::string corpusLibrary() { return platform::posix::join(corpusDir(), "sysml-v2-release/sysml.library"); }

std::optional<lsp::ModelResult> sysmlLsModel(const std::string& binary, const std::string& path) {
  platform::ProcessOptions o;
  o.program = binary;
  o.args = {"model", path};
  o.env = {{"SYSML_LS_LIBRARY", corpusLibrary()}, {"SYSML_LS_TEST_FAULT", ""}, {"SYSML_LS_LOG", ""}};
  auto run = runProgram(o);
  if (!run || run->status.code != 0) return std::nullopt;
  const std::string& out = run->out;
  platform::Result<lsp::ModelResult> model = platform::decodeJSON<lsp::ModelResult>(out);
  if (!model) return std::nullopt;
  return std::move(*model);
}

}  // namespace kavor::test
