#pragma once
// The project root every workspace endpoint works inside, and the look-ups
// nearly every endpoint makes before it touches a model: the request's file
// argument as a local path, and the model folder that holds a file.
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/error.h"
#include "platform/location.h"

namespace kavor::handlers {

// Holder of a project root. The server keeps two: the active project
// (re-pointed by the user) and the start-up project (never re-pointed).
class Project {
 public:
  // A blank folder means "Demo" under the working folder. The folder is
  // made absolute but neither created nor checked.
  explicit Project(const std::string& folder);

  std::string root() const;
  // Trims and makes `path` absolute, checks that it is a folder and stores
  // it; returns the stored form.
  platform::Result<std::string> setRoot(const std::string& path);

 private:
  mutable std::shared_mutex mu_;
  std::string root_;
};

// The model file named by a request's "file" argument, as a local path:
// plain paths are returned unchanged, file URIs on this machine become their
// percent-decoded path. URIs naming another host are refused: the engine
// never reaches out to another machine for a file. A target holding NUL or
// another C0 control character (raw or percent-encoded) is refused before
// anything touches the file system: the system calls would cut the name at
// a NUL and read another file than the one named.
platform::Result<std::string> resolveGraphTarget(const std::string& target);

// The model file a request names to be read (not edited): the resolved
// target when its name ends in ".sysml" or ".kerml" (any letter case),
// checked before it is opened, and when an existing entry there (links
// followed) is a regular file within the model file cap. A local tool opens
// any model its user names, anywhere on the machine, but only a model: a
// missing file passes, for the reader's own not-found answer.
platform::Result<std::string> resolveModelFileTarget(const std::string& target);

// The model folder of `file` (the nearest manifest upward), or, with no
// file, of the project root (the root itself or its first sub-folder, in
// byte order, that holds a manifest).
std::optional<std::string> locateManifestDir(const std::string& root, const std::string& file);

// Whether `path` lies within `root` (the root itself included).
using platform::pathWithin;

}  // namespace kavor::handlers
