#include "server/handlers/project.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include "manifest/manifest.h"
#include "manifest/model_index.h"
#include "server/handlers/public_detail.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace kavor::handlers {

using platform::errorf;
using platform::fail;
using platform::Result;
namespace posix = platform::posix;

Project::Project(const std::string& folder) {
  std::string f(platform::trimSpace(folder));
  if (f.empty()) f = "Demo";
  auto abs = platform::hostAbs(f);
  root_ = abs ? *abs : f;
}

std::string Project::root() const {
  std::shared_lock lock(mu_);
  return root_;
}

Result<std::string> Project::setRoot(const std::string& path) {
  auto abs = platform::hostAbs(platform::trimSpace(path));
  if (!abs) return fail(errorf("resolve path: %w", abs.error()));
  struct stat st;
  if (::stat(abs->c_str(), &st) != 0) return fail(platform::pathError("stat", *abs, errno));
  if (!S_ISDIR(st.st_mode)) return fail("not a directory");
  std::unique_lock lock(mu_);
  root_ = *abs;
  return *abs;
}

namespace {

// The scheme of a URI reference (RFC 3986: a letter, then letters, digits,
// "+", "-", "."; then ":"), or "" when the text has none.
std::string schemeOf(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return "";
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
  }
  return "";
}

bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size()) return false;
    if (!std::isxdigit(static_cast<unsigned char>(s[i + 1])) || !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
      return false;
    i += 2;
  }
  return true;
}

bool holdsControlCharacter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

Result<std::string> refuseControlCharacter(Result<std::string> resolved) {
  if (resolved && holdsControlCharacter(*resolved)) return fail("the file name holds a control character");
  return resolved;
}

}  // namespace

Result<std::string> resolveGraphTarget(const std::string& target) {
  if (holdsControlCharacter(target)) return fail("the file name holds a control character");
  std::string scheme = platform::lowerASCII(schemeOf(target));
  if (scheme.empty()) {
    // A plain local path. Only a broken percent escape makes it unreadable as
    // a URI reference.
    if (!validEscapes(target)) return fail(errorf("parse target: %w", platform::Error("invalid URL escape")));
    return target;
  }
  // A Windows drive path names no file here; callers answer their own
  // not-found for it.
  if (scheme.size() == 1 && target.size() > 2 && (target[2] == '\\' || target[2] == '/')) return target;
  if (scheme != "file") return fail(errorf("unsupported target scheme %q", requestValuePrefix(scheme)));
  auto url = boost::urls::parse_uri_reference(target);
  if (!url) return fail(errorf("parse target: %w", platform::Error(url.error().message())));
  std::string host = url->encoded_host().decode();
  if (!host.empty() && !platform::equalFold(host, "localhost")) {
    return fail(errorf("unsupported file target host %q", requestValuePrefix(host)));
  }
  std::string path = url->path();  // decoded once
  auto again = boost::urls::make_pct_string_view(path);
  if (!again) return fail(errorf("unescape file target: %w", platform::Error(again.error().message())));
  return refuseControlCharacter(again->decode());
}

Result<std::string> resolveModelFileTarget(const std::string& target) {
  auto path = resolveGraphTarget(target);
  if (!path) return path;
  if (!manifest::isModelFileName(posix::base(*path))) return fail("only .sysml and .kerml model files can be read");
  // A file inside a model folder is read only where it really lies inside
  // that model: a link there that leads out would hand out what the model
  // scan itself leaves out.
  const std::string root = manifest::Find(*path).value_or(std::string());
  if (auto s = platform::checkModelFile(*path, root); !s && !platform::is(s.error(), platform::errNotExist())) {
    return fail(s.error());
  }
  return path;
}

std::optional<std::string> locateManifestDir(const std::string& root, const std::string& file) {
  if (!file.empty()) return manifest::Find(file);
  if (root.empty()) return std::nullopt;
  auto holdsManifest = [](const std::string& dir) {
    struct stat st;
    return ::stat(posix::join(dir, manifest::kFileName).c_str(), &st) == 0;
  };
  if (holdsManifest(root)) return root;
  std::vector<std::string> names;
  if (DIR* d = ::opendir(root.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string sub = posix::join(root, n);
    struct stat st;
    if (::stat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && holdsManifest(sub)) return sub;
  }
  return std::nullopt;
}

}  // namespace kavor::handlers
