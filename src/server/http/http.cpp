#include "server/http/http.h"

#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>

#include "platform/unicode.h"

namespace kavor::server {

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const Header& h : fields_) {
    if (equalFoldASCII(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const Header& h : fields_) {
    if (equalFoldASCII(h.name, name)) out.push_back(h.value);
  }
  return out;
}

bool Headers::has(std::string_view name) const { return get(name).has_value(); }

void Headers::set(std::string_view name, std::string value) {
  remove(name);
  add(name, std::move(value));
}

void Headers::add(std::string_view name, std::string value) {
  fields_.push_back(Header{std::string(name), std::move(value)});
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Header& h) { return equalFoldASCII(h.name, name); });
}

std::optional<std::string> Request::queryValue(std::string_view name) const {
  for (const QueryParam& p : query) {
    if (p.name == name) return p.value;
  }
  return std::nullopt;
}

std::string Request::pathValue(std::string_view name) const {
  for (const auto& [k, v] : pathParams) {
    if (k == name) return v;
  }
  return {};
}

std::optional<std::string> Request::cookie(std::string_view name) const {
  for (const std::string& line : headers.values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view pair = platform::trimSpace(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (platform::trimSpace(pair.substr(0, eq)) != name) continue;
      std::string_view value = platform::trimSpace(pair.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

const platform::Error& errBodyTooLarge() {
  static const platform::Error e("http: request body too large");
  return e;
}

void writeNotFound(Response& res) {
  res.status = 404;
  res.headers.set("Content-Type", "text/plain; charset=utf-8");
  res.body = "404 page not found\n";
}

std::vector<QueryParam> parseQuery(std::string_view rawQuery) {
  std::vector<QueryParam> out;
  auto params = boost::urls::parse_query(rawQuery);
  if (!params) return out;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  for (auto p : *params) {
    out.push_back(QueryParam{p.key.decode(opts), p.has_value ? p.value.decode(opts) : std::string()});
  }
  return out;
}

void afterAnswer(Response& res, std::function<void(Response&)> touch) {
  if (res.waiting) {
    res.waiting->finish.push_back(std::move(touch));
    return;
  }
  touch(res);
}

void runWaiting(const Request& req, Response& res) {
  if (!res.waiting) return;
  std::shared_ptr<Waiting> waiting = std::move(res.waiting);
  for (;;) {
    if (platform::waitAny(req.context, platform::Timer{platform::Clock::now() + waiting->interval}) == 0) {
      res = Response{};
      break;
    }
    if (waiting->step(res)) break;
  }
  for (auto& touch : waiting->finish) touch(res);
}

}  // namespace kavor::server
