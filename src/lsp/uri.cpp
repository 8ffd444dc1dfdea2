#include "lsp/uri.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>

#include "platform/format.h"
#include "platform/path.h"

namespace kavor::lsp {

namespace {

// The bytes a document URI carries as they are; every other byte is written
// %XX. The URI is the document's key on both ends of the session, so the set
// never changes.
constexpr boost::urls::grammar::lut_chars kKeptAsIs =
    boost::urls::grammar::lut_chars(boost::urls::grammar::alnum_chars) + "-._~$&+,/:;=@";

}  // namespace

std::string percentEncodePath(std::string_view path) {
  // Upper-case hex digits, no "+" for spaces: the default options.
  return boost::urls::encode(path, kKeptAsIs);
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
