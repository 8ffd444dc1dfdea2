#pragma once
// A fresh temporary folder for one test, removed with everything in it when
// the object goes out of scope, so also when an assertion ends the test
// early. Read-only files and folders inside it are removed too.
//
//   TempDir tmp;
//   tmp.write("model/a.sysml", "package A;");
//   run(tmp.path());
#include <map>
#include <string>
#include <string_view>

namespace kavor::test {

// Everything below `dir`: a file by its bytes, a link by where it points,
// a folder as "<folder>". Two snapshots compare equal when nothing below
// was created, changed, moved or removed.
std::map<std::string, std::string> treeSnapshot(const std::string& dir);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's absolute path, without a trailing "/".
  const std::string& path() const { return path_; }
  // path() + "/" + rel.
  std::string join(std::string_view rel) const;
  // Writes `content` to `rel`, creating missing parent folders; returns the
  // file's path. A failure is reported as a test failure.
  std::string write(std::string_view rel, std::string_view content) const;
  // The content of `rel`, or "" with a test failure when it cannot be read.
  std::string read(std::string_view rel) const;
  // Creates the folder `rel` and its parents; returns its path.
  std::string mkdir(std::string_view rel) const;
  // Moves the modification time of `rel` `seconds` ahead, bytes unchanged
  // (a save of the same content, as a status-based check sees it).
  void touch(std::string_view rel, int seconds) const;

 private:
  std::string path_;
};

}  // namespace kavor::test
