/*
 * Containment is judged on text first, and only paths that pass are resolved through the file
 * system and compared again.
 */
#include "platform/location.h"

#include <climits>
#include <cstdlib>

#include "platform/path.h"

namespace kavor::platform {

bool pathWithin(const std::string& root, const std::string& path) {
  auto r = hostAbs(root);
  auto p = hostAbs(path);
  if (!r || !p) return false;
  auto rel = posix::rel(*r, *p);
  if (!rel) return false;
  // A child named "..x" is still inside, hence the slash in the prefix test.
  return *rel != ".." && !rel->starts_with("../");
}

std::string realLocation(const std::string& path) {
  std::string head = path;
  std::string tail;
  for (;;) {
    char buf[PATH_MAX];
    if (::realpath(head.c_str(), buf) != nullptr) {
      return tail.empty() ? std::string(buf) : posix::join(buf, tail);
    }
    std::string parent = posix::dir(head);
    // Nothing is left to strip: the path goes back unresolved.
    if (parent == head) return path;
    std::string name = posix::base(head);
    // With only /a existing, /a/b/c builds "c", then "b/c".
    tail = tail.empty() ? name : posix::join(name, tail);
    head = parent;
  }
}

bool insideByLocation(const std::string& folder, const std::string& path) {
  return pathWithin(folder, path) && pathWithin(realLocation(folder), realLocation(path));
}

}  // namespace kavor::platform
