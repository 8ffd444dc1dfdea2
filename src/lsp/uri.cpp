#include "lsp/uri.h"

#include "platform/format.h"
#include "platform/path.h"

namespace kavor::lsp {

namespace {

bool keptAsIs(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '$': case '&': case '+':
    case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string percentEncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (keptAsIs(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

platform::Result<std::string> fileURIFor(std::string_view path, PathFlavour flavour, const WorkingFolder& cwd) {
  const bool windows = flavour == PathFlavour::windows;
  std::string absolute;
  if (windows ? platform::windows::isAbs(path) : platform::posix::isAbs(path)) {
    absolute = windows ? platform::windows::clean(path) : platform::posix::clean(path);
  } else {
    platform::Result<std::string> folder = cwd ? cwd() : platform::Result<std::string>(platform::fail("no working folder"));
    if (!folder) return platform::fail(platform::errorf("resolve path %q: %w", path, folder.error()));
    absolute = windows ? platform::windows::abs(path, *folder) : platform::posix::abs(path, *folder);
  }
  if (windows) absolute = platform::windows::toSlash(absolute);
  if (absolute.empty() || absolute.front() != '/') absolute.insert(absolute.begin(), '/');
  return "file://" + percentEncodePath(absolute);
}

platform::Result<std::string> fileURI(std::string_view path) {
  return fileURIFor(path, PathFlavour::posix, [] { return platform::hostCwd(); });
}

}  // namespace kavor::lsp
