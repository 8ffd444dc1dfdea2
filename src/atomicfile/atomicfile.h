#pragma once
// Atomic single-file writes and snapshot reads.
//
// A write never leaves a half-written file: the content goes to a temporary
// ".atomicfile-<random>.tmp" beside the target, is synced, read back and
// compared byte for byte, and only then replaces the target with one
// rename(2). The target's folder is synced afterwards, so a save that was
// reported survives a power cut.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kavor::platform {
enum class FileKind;
struct FilePlace;
}  // namespace kavor::platform

namespace kavor::atomicfile {

using platform::Error;
using platform::Result;
using platform::Status;

// "the file is open in another program"
const Error& errFileBusy();
// "the file that reached the disk is not the content that was written"
const Error& errCorruptedWrite();

// A save refused because the target stayed held for the whole retry window.
// Counts as errFileBusy(); its cause is the last refusal of the rename.
struct BusyError {
  std::string path;
};

// A save refused because the temporary file, read back, is not what was
// written. Counts as errCorruptedWrite().
struct CorruptedError {
  std::string path;
  int64_t wantLen = 0;
  int64_t gotLen = 0;
  int64_t firstDiff = -1;  // -1 when the lengths differ
  uint8_t want = 0;
  uint8_t got = 0;
};

Error makeBusyError(const std::string& path, const Error& lastFailure);
Error makeCorruptedError(const CorruptedError& c);

// Settings that tests may shorten. Both retry loops stop once the window has
// passed since their first attempt.
struct Settings {
  std::chrono::milliseconds retryWindow{2000};
  std::chrono::milliseconds retryPause{10};
};
Settings& settings();

// Every file-system call of this package goes through this seam, so tests
// can inject failures at each step. Errors carry the system's errno
// (platform::PathError or RenameError payloads).
struct Seam {
  // Creates a new, uniquely named ".atomicfile-*.tmp" in `dir`, failing
  // rather than opening an existing file. Returns the open descriptor and
  // the path.
  std::function<Result<std::pair<int, std::string>>(const std::string& dir)> createTemp;
  std::function<Status(int fd, std::string_view data, const std::string& path)> write;
  std::function<Status(int fd, mode_t mode, const std::string& path)> chmod;
  std::function<Status(int fd, const std::string& path)> syncFile;
  std::function<Status(int fd, const std::string& path)> close;
  std::function<Status(const std::string& dir)> syncDir;
  std::function<Status(const std::string& from, const std::string& to)> rename;
  // A rename of a file or folder that never replaces: fails with EEXIST
  // when `to` exists.
  std::function<Status(const std::string& from, const std::string& to)> renameNoReplace;
  // Whole-file read: the read-back of a write and the snapshot read.
  std::function<Result<std::string>(const std::string& path)> readFile;
  std::function<Status(const std::string& path)> remove;
  std::function<bool(const std::string& path)> exists;
  // Whether both paths name one existing file (same device and inode): on a
  // case-insensitive mount "A.sysml" and "a.sysml" do, on others they are
  // two files. Tests stand in for a case-insensitive mount here.
  std::function<bool(const std::string& a, const std::string& b)> sameFile;
};
// The seam in use. Tests replace members and restore the default with
// resetSeam().
Seam& seam();
void resetSeam();
Seam defaultSeam();

// The payload of a failed rename: "rename <from> <to>: <reason>".
struct RenameError {
  std::string from;
  std::string to;
  int errnum = 0;
};
Error renameError(const std::string& from, const std::string& to, int errnum);

// The errno a failure carries anywhere in its cause tree, or 0.
int errnoOf(const Error& err);

// A refusal caused by another program holding the target (EBUSY, ETXTBSY).
bool isSharingConflict(const Error& err);

// Writes `data` to `path` atomically with mode `perm`. The folder must exist.
// On failure the target keeps its previous content and no temporary file is
// left, except when the error says the new content is already in place.
Status WriteFile(const std::string& path, std::string_view data, mode_t perm);

// Reads a file whole with the checked reader, retrying transient failures
// within the retry window. A missing file fails at once with a "does not
// exist" error, and so does one the checked reader refuses.
Result<std::string> ReadFile(const std::string& path);
Result<std::string> ReadFile(const std::string& path, platform::FileKind kind);
Result<std::string> ReadFile(const std::string& path, platform::FileKind kind, const platform::FilePlace& place);

// One replacing rename, retried while another program holds the target.
Status renameWithRetry(const std::string& temp, const std::string& target);

// The one replacing rename of the system.
Status publishRename(const std::string& temp, const std::string& target);

// Moves `temp` onto `target` only when nothing is there yet, then syncs the
// folder. A taken name fails with EEXIST (errnoOf) and leaves `temp` where
// it was; the caller decides whether to try another name.
Status publishNoReplace(const std::string& temp, const std::string& target);

// Reads `temp` back and compares it with `data`.
Status verifyWritten(const std::string& temp, std::string_view data, const std::string& target);

// The folder part of a path as given ("." for a bare name).
std::string dirOf(const std::string& path);

// A new temporary file beside `path`, holding `data`, synced, closed and
// given `perm`; its path. Removed again on any failure.
Result<std::string> stageTemp(const std::string& path, std::string_view data, mode_t perm);

}  // namespace kavor::atomicfile
