#include "engine_readers.h"

#include <vector>

#include "lsp/protocol.h"
#include "platform/json.h"

namespace sysmlls::testing {

namespace {
template <class T>
std::string rejects(const nlohmann::ordered_json& value) {
  auto decoded = kavor::platform::bindJSON<T>(value);
  return decoded ? std::string() : decoded.error().message();
}
}  // namespace

std::string engineRejectsMessage(std::string_view body) {
  auto envelope = kavor::lsp::decodeRpcEnvelope(body);
  return envelope ? std::string() : envelope.error().message();
}

std::string engineRejectsDiagnostics(const nlohmann::ordered_json& diagnostics) {
  return rejects<std::vector<kavor::lsp::Diagnostic>>(diagnostics);
}

std::string engineRejectsModel(const nlohmann::ordered_json& result) { return rejects<kavor::lsp::ModelResult>(result); }

std::string engineRejectsSymbols(const nlohmann::ordered_json& result) {
  return rejects<std::vector<kavor::lsp::DocumentSymbol>>(result);
}

}  // namespace sysmlls::testing
