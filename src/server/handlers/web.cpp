#include "server/handlers/web.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

#include "platform/unicode.h"

namespace kavor::handlers {
namespace {

const EmbeddedFile* findFile(EmbeddedFiles files, std::string_view path) {
  for (const EmbeddedFile& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

// A path with an empty, "." or ".." element (a trailing "/" included) names
// nothing.
bool cleanPath(std::string_view path) {
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view elem = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<std::uint64_t> parseNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

struct ByteRange {
  std::uint64_t first = 0, last = 0;
};

enum class RangeKind { whole, partial, unsatisfiable };

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range. Several ranges, or a
// header this reading does not understand, give the whole file.
RangeKind parseRange(std::string_view header, std::uint64_t size, ByteRange& out) {
  header = platform::trimSpace(header);
  if (!header.starts_with("bytes=")) return RangeKind::whole;
  std::string_view spec = platform::trimSpace(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return RangeKind::whole;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeKind::whole;
  std::string_view a = platform::trimSpace(spec.substr(0, dash));
  std::string_view b = platform::trimSpace(spec.substr(dash + 1));
  if (a.empty()) {
    auto n = parseNumber(b);
    if (!n) return RangeKind::whole;
    if (*n == 0 || size == 0) return RangeKind::unsatisfiable;
    out.first = *n >= size ? 0 : size - *n;
    out.last = size - 1;
    return RangeKind::partial;
  }
  auto first = parseNumber(a);
  if (!first) return RangeKind::whole;
  std::optional<std::uint64_t> last;
  if (!b.empty()) {
    last = parseNumber(b);
    if (!last || *last < *first) return RangeKind::whole;
  }
  if (*first >= size) return RangeKind::unsatisfiable;
  out.first = *first;
  out.last = last ? std::min(*last, size - 1) : size - 1;
  return RangeKind::partial;
}

// A file under assets/ whose name ends in "-" and an 8-character hash before
// its extension (the build's naming): its bytes never change under that name.
bool contentHashed(std::string_view path) {
  if (!path.starts_with("assets/")) return false;
  std::string_view name = path.substr(path.rfind('/') + 1);
  auto dot = name.find('.');
  std::string_view stem = name.substr(0, dot);
  constexpr size_t kHash = 8;
  if (dot == std::string_view::npos || stem.size() <= kHash + 1 || stem[stem.size() - kHash - 1] != '-') return false;
  return std::ranges::all_of(stem.substr(stem.size() - kHash),
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; });
}

void serveFile(const EmbeddedFile& file, server::Request& req, server::Response& res) {
  res.headers.set("Content-Type", std::string(webContentType(file.path)));
  // A new build gives a changed file a new name, and the page that names it
  // is never cached: the browser keeps such a file for a year without asking
  // again, and the page's two workers fetch their shared script once.
  if (contentHashed(file.path)) res.headers.set("Cache-Control", "public, max-age=31536000, immutable");
  res.headers.set("Accept-Ranges", "bytes");
  const std::uint64_t size = file.data.size();
  ByteRange range;
  auto header = req.headers.get("Range");
  RangeKind kind = header ? parseRange(*header, size, range) : RangeKind::whole;
  if (kind == RangeKind::unsatisfiable) {
    res.status = 416;
    res.headers.set("Content-Range", "bytes */" + std::to_string(size));
    res.body.clear();
    return;
  }
  if (kind == RangeKind::partial) {
    res.status = 206;
    res.headers.set("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                         "/" + std::to_string(size));
    res.body.assign(file.data.substr(range.first, range.last - range.first + 1));
    return;
  }
  res.status = 200;
  res.body.assign(file.data);
}

}  // namespace

bool HasEmbeddedFrontend(EmbeddedFiles files) { return findFile(files, "index.html") != nullptr; }

std::string_view webContentType(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : platform::lowerASCII(name.substr(dot));
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},       {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},   {".mjs", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},                   {".json", "application/json"},
      {".map", "application/json"},                {".png", "image/png"},
      {".ico", "image/x-icon"},                    {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  };
  for (const Type& t : kTypes) {
    if (t.ext == ext) return t.type;
  }
  return "application/octet-stream";
}

server::Handler webHandler(EmbeddedFiles files) {
  return [files](server::Request& req, server::Response& res) {
    std::string_view path = req.path;
    if (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    if (cleanPath(path)) {
      if (const EmbeddedFile* f = findFile(files, path)) {
        serveFile(*f, req, res);
        return;
      }
    }
    // An embedded folder, or nothing: the application's own page.
    const EmbeddedFile* index = findFile(files, "index.html");
    if (index == nullptr) {
      server::writeNotFound(res);
      return;
    }
    res.status = 200;
    res.headers.set("Content-Type", "text/html; charset=utf-8");
    res.body.assign(index->data);
  };
}

}  // namespace kavor::handlers
