#include "server/handlers/diagnostics_result.h"

#include "platform/path.h"

namespace kavor::handlers {

std::string severityBucket(std::int64_t severity) {
  switch (severity) {
    case 2:
      return "warning";
    case 3:
      return "information";
    case 4:
      return "hint";
    default:
      return "error";
  }
}

std::string relativeToRoot(const std::string& root, const std::string& path) {
  auto r = platform::hostAbs(root);
  auto p = platform::hostAbs(path);
  if (r && p) {
    auto rel = platform::posix::rel(*r, *p);
    if (rel && *rel != ".." && !rel->starts_with("../")) return *rel;
  }
  return platform::posix::base(path);
}

diagnosticsResult buildDiagnosticsResult(std::string scope, std::string root, std::vector<fileDiagnostics> files) {
  diagnosticsResult out;
  out.scope = std::move(scope);
  out.root = std::move(root);
  out.summary.files = static_cast<std::int64_t>(files.size());
  for (const fileDiagnostics& f : files) {
    if (!f.diagnostics.empty()) ++out.summary.filesWithProblems;
    for (const lsp::Diagnostic& d : f.diagnostics) {
      std::string bucket = severityBucket(d.Severity);
      if (bucket == "warning") {
        ++out.summary.warnings;
      } else if (bucket == "information") {
        ++out.summary.information;
      } else if (bucket == "hint") {
        ++out.summary.hint;
      } else {
        ++out.summary.errors;
      }
    }
  }
  out.files = std::move(files);
  return out;
}

platform::Json toJSON(const diagnosticsSummary& s) {
  platform::Json j = platform::Json::object();
  j["errors"] = s.errors;
  j["warnings"] = s.warnings;
  j["information"] = s.information;
  j["hint"] = s.hint;
  j["files"] = s.files;
  j["filesWithProblems"] = s.filesWithProblems;
  return j;
}

}  // namespace kavor::handlers
