#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/format.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace kavor::platform {

namespace {

struct KindRule {
  std::uint64_t cap;
  const char* noun;
};

KindRule ruleOf(FileKind kind) {
  switch (kind) {
    case FileKind::model:
      return {kModelFileCap, "model file"};
    case FileKind::picture:
      return {32ull << 20, "picture"};  // the largest upload a request may carry
    case FileKind::manifest:
      return {1ull << 20, "manifest"};
    case FileKind::sidecar:
      return {32ull << 20, "sidecar"};
    case FileKind::ledger:
      return {32ull << 20, "identity ledger"};
    case FileKind::engine:
      break;
  }
  return {128ull << 20, "record"};
}

Error refused(const Error& e) { return Error(e.message(), {errRefusedFile()}); }

Error capError(const std::string& path, const KindRule& rule) {
  return refused(errorf("read %s: larger than the %d MiB %s cap", path, rule.cap >> 20, rule.noun));
}

// Reads `fd` to its end, failing once more than the cap came.
Result<std::string> readAll(int fd, const std::string& path, const KindRule& rule, std::uint64_t sizeHint) {
  std::string out;
  if (sizeHint > 0 && sizeHint <= rule.cap) out.reserve(static_cast<size_t>(sizeHint));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > rule.cap) return fail(capError(path, rule));
  }
  return out;
}

Result<std::string> realPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return fail(pathError("open", path, errno));
  return std::string(buf);
}

bool within(const std::string& root, const std::string& path) {
  if (root == "/") return true;
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

// The path to open: the path itself, or, when its place must be judged,
// its real location after the judgement.
Result<std::string> judgePlace(const std::string& path, FileKind kind, const FilePlace& place) {
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) != 0) return fail(pathError("open", path, errno));
  bool link = S_ISLNK(lst.st_mode);
  auto fits = place.linkFits;
  if (fits == nullptr && kind == FileKind::model) fits = [](std::string_view n) { return isModelFileName(n); };
  if (!link && place.root.empty()) return path;
  auto real = realPath(path);
  if (!real && link) {
    // A looping or dangling link is no file of any kind: refused like one
    // that leads elsewhere, so a walk leaves it out rather than failing.
    return fail(refused(errorf("open %s: a link that cannot be followed (%s)", path,
                               errnoText(as<PathError>(real.error()) ? as<PathError>(real.error())->errnum : 0))));
  }
  if (!real) return real;
  // A link to a device or pipe is refused before it is opened: opening some
  // devices already does something.
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0) return fail(pathError("open", path, errno));
  if (!S_ISREG(st.st_mode)) return fail(refused(errorf("open %s: not a regular file", path)));
  if (link && fits != nullptr && !fits(posix::base(*real))) {
    return fail(refused(errorf("open %s: a link to a file that is not a %s", path, ruleOf(kind).noun)));
  }
  if (!place.root.empty()) {
    auto realRoot = realPath(place.root);
    if (!realRoot) return realRoot;
    if (!within(*realRoot, *real)) {
      return fail(refused(errorf("open %s: %s leads outside %s", path, link ? "a link that" : "a path that",
                                 place.root)));
    }
  }
  return real;
}

// Opens without waiting and without following a last link (the place was
// judged already), then checks what was opened.
Result<int> openChecked(const std::string& path, FileKind kind, const FilePlace& place, std::uint64_t& size) {
  auto at = judgePlace(path, kind, place);
  if (!at) return fail(at.error());
  int fd;
  do {
    fd = ::open(at->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(pathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(pathError("stat", path, e));
  }
  KindRule rule = ruleOf(kind);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(refused(errorf("open %s: not a regular file", path)));
  }
  if (static_cast<std::uint64_t>(st.st_size) > rule.cap) {
    ::close(fd);
    return fail(refused(errorf("open %s: larger than the %d MiB %s cap", path, rule.cap >> 20, rule.noun)));
  }
  // The file was opened non-blocking only so that its open could not wait;
  // its reads may block like any regular file's.
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

}  // namespace

std::uint64_t fileCap(FileKind kind) { return ruleOf(kind).cap; }

const Error& errRefusedFile() {
  static const Error e("not a file the engine reads");
  return e;
}

bool isModelFileName(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = lowerASCII(name.substr(dot));
  return ext == ".sysml" || ext == ".kerml";
}

Result<std::string> readFile(const std::string& path, FileKind kind, const FilePlace& place) {
  std::uint64_t size = 0;
  auto fd = openChecked(path, kind, place, size);
  if (!fd) return fail(fd.error());
  auto out = readAll(*fd, path, ruleOf(kind), size);
  ::close(*fd);
  return out;
}

Status checkFile(const std::string& path, FileKind kind, const FilePlace& place) {
  std::uint64_t size = 0;
  auto fd = openChecked(path, kind, place, size);
  if (!fd) return fail(fd.error());
  ::close(*fd);
  return {};
}

Result<std::string> readModelFile(const std::string& path, const std::string& root) {
  return readFile(path, FileKind::model, FilePlace{root, nullptr});
}

Status checkModelFile(const std::string& path, const std::string& root) {
  return checkFile(path, FileKind::model, FilePlace{root, nullptr});
}

std::optional<FileStamp> fileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return fileStamp(st);
}

FileStamp fileStamp(const struct stat& st) {
  return FileStamp{static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace kavor::platform
