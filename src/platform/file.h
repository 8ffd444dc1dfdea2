#pragma once
// Whole-file reading with the system's errors as values. Every file the
// engine reads goes through one checked reader: only a regular file is read,
// its open never waits (a pipe or device is refused, not waited on), it is
// read no further than the cap of its kind, and a link in its place is
// judged by where it leads.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kavor::platform {

// What a file is to the engine; it decides the cap and, for model files,
// which names a link may lead to.
enum class FileKind {
  engine,    // a record the engine writes itself (journals, stamps, staged copies)
  model,     // a .sysml or .kerml source
  picture,   // a picture a model shows or an export embeds
  manifest,  // kavor.manifest.json
  sidecar,   // a presentation sidecar: arrangement, view, session, variants
  ledger,    // the element identity ledger
};

// The largest model file the engine reads. Model files are text a person
// wrote; anything larger is not one, and reading it would only cost memory.
inline constexpr std::uint64_t kModelFileCap = 32ull << 20;

// The largest file of `kind` the engine reads.
std::uint64_t fileCap(FileKind kind);

// Where a file may lie. With a root, the file's real location (every link
// followed) must lie within the root's real location. With `linkFits`, a
// link in the file's place must lead to a name it accepts; model files
// accept only .sysml and .kerml names without being told.
struct FilePlace {
  std::string root;
  bool (*linkFits)(std::string_view name) = nullptr;
};

// A refusal of the checked reader: the path is not a file of its kind the
// engine reads (a pipe, device or folder, past its cap, or a link leading
// elsewhere). Retrying does not help.
const Error& errRefusedFile();

// The file's bytes, read by the checked reader. Failures read
// "open <path>: <reason>" or "read <path>: <reason>"; a missing file counts
// as errNotExist(), a refused one as errRefusedFile().
Result<std::string> readFile(const std::string& path, FileKind kind = FileKind::engine, const FilePlace& place = {});

// The checks of readFile without reading.
Status checkFile(const std::string& path, FileKind kind, const FilePlace& place = {});

// readFile of a model file, within `root` when one is given.
Result<std::string> readModelFile(const std::string& path, const std::string& root = {});
Status checkModelFile(const std::string& path, const std::string& root = {});

// Whether a name ends in .sysml or .kerml, letter case ignored.
bool isModelFileName(std::string_view name);

// What tells one state of a file from another without reading it: its size,
// its modification time to the nanosecond and its inode (a file replaced
// whole within one tick of the clock, with as many bytes, is still another
// file). Links are followed.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modifiedNanos = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// None when the file cannot be looked at.
std::optional<FileStamp> fileStamp(const std::string& path);
// The stamp of what `st` (as stat or lstat gave it) describes.
FileStamp fileStamp(const struct stat& st);

}  // namespace kavor::platform
