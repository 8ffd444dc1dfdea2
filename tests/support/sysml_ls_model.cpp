#include "support/sysml_ls_model.h"

#include "platform/json.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/files.h"

namespace kavor::test {

std::string corpusLibrary() { return platform::posix::join(corpusDir(), "sysml-v2-release/sysml.library"); }

std::optional<lsp::ModelResult> sysmlLsModel(const std::string& binary, const std::string& path) {
  platform::ProcessOptions o;
  o.program = binary;
  o.args = {"model", path};
  o.env = {{"SYSML_LS_LIBRARY", corpusLibrary()}, {"SYSML_LS_TEST_FAULT", ""}, {"SYSML_LS_LOG", ""}};
  platform::Result<platform::Process> p = platform::startProcess(o);
  if (!p) return std::nullopt;
  p->closeStdin();
  std::string out = platform::readAll(p->stdoutFd()).value_or("");
  (void)platform::readAll(p->stderrFd());
  if (p->wait().value_or(platform::ExitStatus{}).code != 0) return std::nullopt;
  platform::Result<lsp::ModelResult> model = platform::decodeJSON<lsp::ModelResult>(out);
  if (!model) return std::nullopt;
  return std::move(*model);
}

}  // namespace kavor::test
