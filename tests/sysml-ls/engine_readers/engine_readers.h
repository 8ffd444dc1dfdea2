#pragma once
// The engine's own readers, applied to what the server writes, so that a
// break of the contract fails here and not in the engine. Built apart from
// the server's tests because both sides have an "lsp/" include folder.
// Each returns "" when the engine accepts the value, else its complaint.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sysmlls::testing {

std::string engineRejectsMessage(std::string_view body);
std::string engineRejectsDiagnostics(const nlohmann::ordered_json& diagnostics);
std::string engineRejectsModel(const nlohmann::ordered_json& result);
std::string engineRejectsSymbols(const nlohmann::ordered_json& result);

}  // namespace sysmlls::testing
