#pragma once
// The language server this build makes (sysml-ls behind its node launcher),
// started for a benchmark. Include it only from sources compiled with
// KAVOR_SYSML_LS_BUNDLE (see bench/CMakeLists.txt).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lsp/service.h"
#include "platform/context.h"
#include "server/http/http.h"

#ifndef KAVOR_SYSML_LS_BUNDLE
#define KAVOR_SYSML_LS_BUNDLE ""
#endif

namespace kavor::bench {

// The server over `workspace`, its timing lines off; null, with the
// benchmark skipped and told why, when the bundle is not built or the
// server does not start.
inline std::shared_ptr<lsp::Service> startLanguageServer(benchmark::State& state, const std::string& workspace) {
  const std::string bundle = KAVOR_SYSML_LS_BUNDLE;
  if (bundle.empty() || !std::filesystem::exists(bundle)) {
    state.SkipWithError(("the sysml-ls bundle " + bundle + " is not built; benchmark skipped").c_str());
    return nullptr;
  }
  lsp::ServiceOptions options;
  options.client.writeTiming = false;
  auto s = lsp::Service::Start(platform::background(), {workspace, bundle, "node"}, options);
  if (!s) {
    state.SkipWithError(s.error().message().c_str());
    return nullptr;
  }
  return std::move(*s);
}

// GET `route` of `file` through its handler; false (and, with `state`, the
// benchmark skipped) unless a graph came back.
inline bool askForGraph(const server::Handler& handler, const std::string& route, const std::string& file,
                        benchmark::State* state) {
  server::Request req;
  req.method = "GET";
  req.path = route;
  req.query = {{"file", file}};
  server::Response res;
  handler(req, res);
  if (res.status == 200 && res.body.find("\"nodes\"") != std::string::npos) return true;
  if (state) {
    state->SkipWithError((route + " answered " + std::to_string(res.status) + ": " + res.body.substr(0, 200)).c_str());
  }
  return false;
}

}  // namespace kavor::bench
