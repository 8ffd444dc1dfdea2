#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/format.h"

namespace kavor::platform {

namespace {

int openForReading(const std::string& path, int extraFlags) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads `fd` to its end, failing once more than `cap` bytes came.
Result<std::string> readAll(int fd, const std::string& path, std::uint64_t cap) {
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > cap) return fail(errorf("read %s: larger than the %d MiB model file cap", path, cap >> 20));
  }
  return out;
}

Status checkEntry(const struct stat& st, const std::string& path) {
  if (!S_ISREG(st.st_mode)) return fail(errorf("open %s: not a regular file", path));
  if (static_cast<std::uint64_t>(st.st_size) > kModelFileCap) {
    return fail(errorf("open %s: larger than the %d MiB model file cap", path, kModelFileCap >> 20));
  }
  return {};
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  int fd = openForReading(path, 0);
  if (fd < 0) return fail(pathError("open", path, errno));
  auto out = readAll(fd, path, UINT64_MAX);
  ::close(fd);
  return out;
}

Status checkModelFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(pathError("open", path, errno));
  return checkEntry(st, path);
}

Result<std::string> readModelFile(const std::string& path) {
  // Non-blocking, so a FIFO's open does not wait for a writer; the checks
  // below then refuse it before any read.
  int fd = openForReading(path, O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(pathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(pathError("stat", path, e));
  }
  if (auto s = checkEntry(st, path); !s) {
    ::close(fd);
    return fail(s.error());
  }
  auto out = readAll(fd, path, kModelFileCap);
  ::close(fd);
  return out;
}

}  // namespace kavor::platform
