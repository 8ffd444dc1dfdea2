/*
 * Replaces a file in one step by staging the content in a temporary file beside it, reading that
 * back, renaming it over the target and syncing the folder. The order matters: up to the rename a
 * failure leaves the target untouched, and after it only the folder sync can still fail. The
 * staging, publishing and path-only read functions reach the file system through one shared,
 * replaceable set of calls, whose defaults turn errno into typed errors. The retry loops for
 * renames and reads share one set of time limits, and renames use the errno in those errors to
 * tell a held file from a lasting failure.
 */
#include "atomicfile/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "platform/file.h"

namespace kavor::atomicfile {

using platform::fail;
using platform::pathError;

// A function-local static is built on first use, so it is ready even for a caller that runs during
// static initialization.
const Error& errFileBusy() {
  static const Error e("the file is open in another program");
  return e;
}

const Error& errCorruptedWrite() {
  static const Error e("the file that reached the disk is not the content that was written");
  return e;
}

// The last refusal is kept as the cause, so errnoOf still finds its EBUSY or ETXTBSY below the
// BusyError payload.
Error makeBusyError(const std::string& path, const Error& lastFailure) {
  std::string msg = fmt::format(
      "could not save {}: it is open in another program, or not writable. Nothing was lost \u2014 the file "
      "still holds its previous content. Close whatever has it open and save again ({})",
      path, lastFailure.message());
  return Error::typed(std::move(msg), BusyError{path}, {lastFailure}, {errFileBusy()});
}

// Equal lengths mean that the caller has filled in firstDiff, want and got; with different lengths
// only the two sizes are reported. The byte position counts from zero.
Error makeCorruptedError(const CorruptedError& c) {
  std::string msg;
  if (c.wantLen == c.gotLen) {
    msg = fmt::format(
        "{} differs from what was written at byte {} (wrote 0x{:02x}, read 0x{:02x}) \u2014 the save was refused "
        "and the file still holds its previous content. A single wrong byte in an otherwise correct file points "
        "at memory rather than at Kavor. Do not retry until this machine's memory has been checked.",
        c.path, c.firstDiff, c.want, c.got);
  } else {
    msg = fmt::format(
        "{} was written as {} bytes and read back as {} \u2014 the save was refused and the file still holds its "
        "previous content. Do not retry until this machine's memory has been checked.",
        c.path, c.wantLen, c.gotLen);
  }
  return Error::typed(std::move(msg), c, {errCorruptedWrite()});
}

Settings& settings() {
  static Settings s;
  return s;
}

// Besides the RenameError payload, the common errno values also make the error count as "does not
// exist" or "permission", so callers can test for those without knowing about renames. Other
// values, such as EBUSY, are found through errnoOf.
Error renameError(const std::string& from, const std::string& to, int errnum) {
  std::string msg = fmt::format("rename {} {}: {}", from, to, platform::errnoText(errnum));
  std::vector<Error> also;
  if (errnum == ENOENT) also.push_back(platform::errNotExist());
  if (errnum == EACCES || errnum == EPERM) also.push_back(platform::errPermission());
  return Error::typed(std::move(msg), RenameError{from, to, errnum}, {}, std::move(also));
}

// Looks at the error's own payload first and then depth-first through its causes. A cause that
// yields 0 is passed over, so the first nonzero errno wins.
int errnoOf(const Error& err) {
  if (const auto* p = err.payload<platform::PathError>()) return p->errnum;
  if (const auto* r = err.payload<RenameError>()) return r->errnum;
  for (const Error& c : err.causes()) {
    if (int e = errnoOf(c)) return e;
  }
  return 0;
}

bool isSharingConflict(const Error& err) {
  int e = errnoOf(err);
  return e == EBUSY || e == ETXTBSY;
}

std::string dirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/a" the part before the slash is empty, so the root needs its own case.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

// Keeps 48 random bits, padded to 12 hex digits, so 0x2a becomes 00000000002a. Each thread has its
// own generator, which avoids a lock.
std::string randomPart() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:012x}", rng() & 0xffffffffffffULL);
}

// O_EXCL turns a taken name into EEXIST, which leads to another random name, up to 100 times;
// other failures end the search at once. The file starts with mode 0600 at most, and stageTemp
// sets the requested mode later.
Result<std::pair<int, std::string>> defaultCreateTemp(const std::string& dir) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The temporary file shares the target's folder because rename(2) cannot move a file across
    // file systems.
    std::string path = (dir == "/" ? std::string("/") : dir + "/") + ".atomicfile-" + randomPart() + ".tmp";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair<int, std::string>{fd, path};
    if (errno == EEXIST) continue;
    return fail(pathError("open", path, errno));
  }
  return fail(pathError("open", dir + "/.atomicfile-*.tmp", EEXIST));
}

// write(2) may take only part of the data: if it takes 4 of 10 bytes, the next pass offers the
// remaining 6. An interrupted call is repeated with the same bytes, and empty data makes no call.
Status defaultWrite(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status defaultChmod(int fd, mode_t mode, const std::string& path) {
  if (::fchmod(fd, mode) != 0) return fail(pathError("chmod", path, errno));
  return {};
}

Status defaultSyncFile(int fd, const std::string& path) {
  if (::fsync(fd) != 0) return fail(pathError("sync", path, errno));
  return {};
}

Status defaultClose(int fd, const std::string& path) {
  // On Linux the descriptor is already released when close reports EINTR. Closing again could hit
  // a descriptor that another thread has just opened.
  if (::close(fd) != 0 && errno != EINTR) return fail(pathError("close", path, errno));
  return {};
}

Status defaultSyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", dir, errno));
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int e = errno;
  ::close(fd);
  // Some file systems cannot sync a folder at all; that is no failure of ours.
  if (rc != 0 && e != EINVAL && e != ENOTSUP) return fail(pathError("sync", dir, e));
  return {};
}

Status defaultRename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(renameError(from, to, errno));
  return {};
}

// Where the file system refuses the flag (EINVAL), a hard link gives the
// same guarantee for a file: link(2) never replaces its target either. A
// folder cannot be linked; it is moved after a check that the name is free,
// which leaves only the moment between the two open.
Status defaultRenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return fail(renameError(from, to, errno));
  struct stat st;
  // lstat looks at the link itself, so a symbolic link to a folder takes the hard-link path below
  // and is not treated as a folder.
  if (::lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // lstat also finds a dangling link, which counts as a taken name. The error carries EEXIST, as
    // it would from renameat2.
    if (::lstat(to.c_str(), &st) == 0) return fail(renameError(from, to, EEXIST));
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(renameError(from, to, errno));
    return {};
  }
  if (::link(from.c_str(), to.c_str()) != 0) return fail(renameError(from, to, errno));
  // At this point both names refer to the file; removing the old one completes the move.
  if (::unlink(from.c_str()) != 0) return fail(pathError("remove", from, errno));
  return {};
}

Status defaultRemove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(pathError("remove", path, errno));
  return {};
}

bool defaultExists(const std::string& path) {
  struct stat st;
  // Follows links, so a dangling link counts as absent, as does a path that cannot be examined.
  return ::stat(path.c_str(), &st) == 0;
}

bool defaultSameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Inode numbers are unique only within one device, so both values must match.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void sleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace

Seam defaultSeam() {
  Seam s;
  s.createTemp = defaultCreateTemp;
  s.write = defaultWrite;
  s.chmod = defaultChmod;
  s.syncFile = defaultSyncFile;
  s.close = defaultClose;
  s.syncDir = defaultSyncDir;
  s.rename = defaultRename;
  s.renameNoReplace = defaultRenameNoReplace;
  s.readFile = [](const std::string& p) { return platform::readFile(p); };
  s.remove = defaultRemove;
  s.exists = defaultExists;
  s.sameFile = defaultSameFile;
  return s;
}

Seam& seam() {
  static Seam s = defaultSeam();
  return s;
}

// Assigns into the existing object, so references obtained from seam() earlier stay valid and see
// the defaults.
void resetSeam() { seam() = defaultSeam(); }

Result<std::string> stageTemp(const std::string& path, std::string_view data, mode_t perm) {
  Seam& fs = seam();
  auto created = fs.createTemp(dirOf(path));
  if (!created) return fail(created.error());
  auto [fd, temp] = *created;
  // Drops the temporary file and returns the failure that led here; errors of the cleanup itself
  // are ignored so that they cannot hide it. The flag says whether the descriptor still has to be
  // closed.
  auto abandon = [&](const Error& e, bool open) -> Result<std::string> {
    if (open) (void)fs.close(fd, temp);
    (void)fs.remove(temp);
    return fail(e);
  };
  if (auto s = fs.write(fd, data, temp); !s) return abandon(s.error(), true);
  // The mode goes on before the sync so that mode and content reach the
  // disk together.
  if (auto s = fs.chmod(fd, perm, temp); !s) return abandon(s.error(), true);
  if (auto s = fs.syncFile(fd, temp); !s) return abandon(s.error(), true);
  // After a failed close the descriptor must not be closed a second time, hence false.
  if (auto s = fs.close(fd, temp); !s) return abandon(s.error(), false);
  return temp;
}

// The target is used only to name the file in the error; the bytes come from the temporary file.
// For data "abc" read back as "abd", firstDiff is 2, want 0x63 and got 0x64.
Status verifyWritten(const std::string& temp, std::string_view data, const std::string& target) {
  auto got = seam().readFile(temp);
  if (!got) return fail(got.error());
  CorruptedError c;
  c.path = target;
  c.wantLen = static_cast<int64_t>(data.size());
  c.gotLen = static_cast<int64_t>(got->size());
  // Lengths are compared first, so the index below stays inside both strings.
  if (c.wantLen != c.gotLen) return fail(makeCorruptedError(c));
  for (size_t i = 0; i < data.size(); ++i) {
    if ((*got)[i] != data[i]) {
      c.firstDiff = static_cast<int64_t>(i);
      c.want = static_cast<uint8_t>(data[i]);
      c.got = static_cast<uint8_t>((*got)[i]);
      return fail(makeCorruptedError(c));
    }
  }
  return {};
}

Status publishRename(const std::string& temp, const std::string& target) { return seam().rename(temp, target); }

Status publishNoReplace(const std::string& temp, const std::string& target) {
  if (auto s = seam().renameNoReplace(temp, target); !s) return s;
  // By now the file has its final name, so a failure from here does not mean that the target is
  // missing.
  return seam().syncDir(dirOf(target));
}

// Tries at least once, even with a window of zero, because the deadline is checked after an
// attempt. The steady clock keeps the wait independent of changes to the system time.
Status renameWithRetry(const std::string& temp, const std::string& target) {
  auto deadline = std::chrono::steady_clock::now() + settings().retryWindow;
  for (;;) {
    auto s = publishRename(temp, target);
    if (s) return {};
    // Only a held target is worth waiting for, and only while the temporary file exists, since
    // nothing could be renamed without it. Other failures are returned unchanged.
    if (!isSharingConflict(s.error()) || !seam().exists(temp)) return s;
    if (std::chrono::steady_clock::now() >= deadline) return fail(makeBusyError(target, s.error()));
    sleepFor(settings().retryPause);
  }
}

Status WriteFile(const std::string& path, std::string_view data, mode_t perm) {
  auto staged = stageTemp(path, data, perm);
  if (!staged) return fail(staged.error());
  const std::string& temp = *staged;
  if (auto s = verifyWritten(temp, data, path); !s) {
    (void)seam().remove(temp);
    return s;
  }
  if (auto s = renameWithRetry(temp, path); !s) {
    (void)seam().remove(temp);
    return s;
  }
  // Until its folder is synced, a rename can be undone by a power cut.
  if (auto s = seam().syncDir(dirOf(path)); !s) {
    // The temporary file became the target in the rename, so there is nothing to remove here. The
    // message has to say that the new content is in place, unlike the earlier failures.
    return fail(Error(fmt::format("{} now holds the new content, but its folder could not be synced to the disk "
                                  "({}); a power cut now could bring back the previous content",
                                  path, s.error().message()),
                      {s.error()}));
  }
  return {};
}

namespace {

// Waits between attempts until one succeeds or the window has passed, then returns the last error.
// A missing or refused file returns at once, as waiting is not expected to change it; other
// errors, a denied permission included, use up the window.
Result<std::string> readRetrying(const std::function<Result<std::string>()>& read) {
  auto deadline = std::chrono::steady_clock::now() + settings().retryWindow;
  for (;;) {
    auto r = read();
    if (r) return r;
    if (platform::is(r.error(), platform::errNotExist())) return r;
    if (platform::is(r.error(), platform::errRefusedFile())) return r;
    if (std::chrono::steady_clock::now() >= deadline) return r;
    sleepFor(settings().retryPause);
  }
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  // The seam is looked up on each attempt, so a replaced readFile takes effect here.
  return readRetrying([&] { return seam().readFile(path); });
}

Result<std::string> ReadFile(const std::string& path, platform::FileKind kind) {
  return ReadFile(path, kind, platform::FilePlace{});
}

Result<std::string> ReadFile(const std::string& path, platform::FileKind kind, const platform::FilePlace& place) {
  return readRetrying([&] { return platform::readFile(path, kind, place); });
}

}  // namespace kavor::atomicfile
