#pragma once
// Calls a handler as the router would, with a method, query parameters and a
// body, and gives its response.
//
//   auto res = test::callHandler(Diagnostics(analyzer, project), "GET", {{"file", path}});
#include <string>
#include <utility>
#include <vector>

#include "server/http/http.h"

namespace kavor::test {

inline server::Response callHandler(const server::Handler& handler, const std::string& method,
                                    std::vector<server::QueryParam> query, std::string body = "") {
  server::Request req;
  req.method = method;
  req.query = std::move(query);
  req.body = std::move(body);
  server::Response res;
  handler(req, res);
  return res;
}

}  // namespace kavor::test
