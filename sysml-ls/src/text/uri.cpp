#include "text/uri.h"

#include <filesystem>
#include <system_error>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace sysmlls::text {

namespace {
// The bytes the engine writes as they are in a file URI's path; both sides
// must agree byte for byte, since URIs are compared as opaque keys.
constexpr boost::urls::grammar::lut_chars kPathKept = boost::urls::unreserved_chars + "$&+,/:;=@";
}  // namespace

std::string encodePath(std::string_view path) {
  return boost::urls::encode(boost::urls::string_view(path.data(), path.size()), kPathKept);
}

std::string fileUri(std::string_view path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(std::string(path)), ec);
  if (ec) p = fs::path(std::string(path));
  std::string s = p.lexically_normal().generic_string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s.empty() || s.front() != '/') s.insert(s.begin(), '/');
  return "file://" + encodePath(s);
}

}  // namespace sysmlls::text
