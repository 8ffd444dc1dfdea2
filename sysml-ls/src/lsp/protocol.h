#pragma once
// JSON-RPC and LSP message shapes the server writes, and careful readers for
// what it is sent. Every integer the server writes is an int64 value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sysmlls::lsp {

using Json = nlohmann::ordered_json;

namespace code {
inline constexpr int64_t kParseError = -32700;
inline constexpr int64_t kInvalidRequest = -32600;
inline constexpr int64_t kMethodNotFound = -32601;
inline constexpr int64_t kInvalidParams = -32602;
inline constexpr int64_t kInternalError = -32603;
inline constexpr int64_t kServerNotInitialized = -32002;
inline constexpr int64_t kRequestCancelled = -32800;
inline constexpr int64_t kRequestFailed = -32803;
}  // namespace code

Json response(const Json& id, Json result);
Json errorResponse(const Json& id, int64_t code, std::string message);
Json notification(std::string_view method, Json params);

// Readers that never throw: the member at `key` of an object, when it has
// the wanted kind.
const Json* member(const Json& object, std::string_view key);
std::optional<std::string> stringAt(const Json& object, std::string_view key);
std::optional<int64_t> integerAt(const Json& object, std::string_view key);

// params.textDocument.uri
std::optional<std::string> documentUri(const Json& params);

// An LSP Diagnostic; positions and severity as int64.
struct DiagnosticSpec {
  int64_t startLine = 0, startCharacter = 0, endLine = 0, endCharacter = 0;
  int64_t severity = 1;
  std::string code;
  std::string message;
};
Json makeDiagnostic(const DiagnosticSpec& d);

}  // namespace sysmlls::lsp
