#include "server/compress.h"

#include <zlib.h>

#include <cstdlib>

#include "platform/unicode.h"

namespace kavor::server {

std::optional<Coding> chooseCoding(std::string_view acceptEncoding) {
  std::optional<double> gzip, deflate, star;
  std::string_view rest = acceptEncoding;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = platform::trimSpace(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) continue;
    size_t semi = item.find(';');
    std::string name = platform::lowerASCII(platform::trimSpace(item.substr(0, semi)));
    double q = 1.0;
    std::string_view params = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
    while (!params.empty()) {
      size_t next = params.find(';');
      std::string_view param = platform::trimSpace(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        std::string value(platform::trimSpace(param.substr(2)));
        char* end = nullptr;
        double v = std::strtod(value.c_str(), &end);
        q = (!value.empty() && end != nullptr && *end == '\0') ? v : 0.0;
      }
    }
    if (name == "gzip" || name == "x-gzip") {
      gzip = q;
    } else if (name == "deflate") {
      deflate = q;
    } else if (name == "*") {
      star = q;
    }
  }
  auto accepted = [&](const std::optional<double>& own) {
    if (own) return *own > 0;
    return star.has_value() && *star > 0;
  };
  if (accepted(gzip)) return Coding::gzip;
  if (accepted(deflate)) return Coding::deflate;
  return std::nullopt;
}

bool compressibleType(std::string_view contentType) {
  std::string type = platform::lowerASCII(platform::trimSpace(contentType.substr(0, contentType.find(';'))));
  static const char* const kTypes[] = {
      "text/html",        "text/css",           "text/plain",          "text/javascript",
      "application/javascript", "application/x-javascript", "application/json", "application/atom+xml",
      "application/rss+xml",    "application/xml",   "text/xml",           "image/svg+xml",
  };
  for (const char* t : kTypes) {
    if (type == t) return true;
  }
  return false;
}

std::string compressBody(std::string_view body, Coding coding) {
  z_stream zs{};
  int windowBits = coding == Coding::gzip ? 15 + 16 : 15;
  if (deflateInit2(&zs, 5, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out;
  out.resize(deflateBound(&zs, static_cast<uLong>(body.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return {};
  return out;
}

void compressResponse(const Request& req, Response& res) {
  auto type = res.headers.get("Content-Type");
  if (!type || !compressibleType(*type)) return;
  res.headers.add("Vary", "Accept-Encoding");
  if (res.body.empty() || req.method == "HEAD" || res.status == 204 || res.headers.has("Content-Encoding")) return;
  auto coding = chooseCoding(req.headers.get("Accept-Encoding").value_or(""));
  if (!coding) return;
  std::string packed = compressBody(res.body, *coding);
  if (packed.empty()) return;
  res.body = std::move(packed);
  res.headers.set("Content-Encoding", *coding == Coding::gzip ? "gzip" : "deflate");
}

}  // namespace kavor::server
