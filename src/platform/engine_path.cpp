#include "platform/engine_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/format.h"
#include "platform/path.h"
#include "platform/scope_exit.h"

namespace kavor::platform {

namespace {

constexpr std::array kEnginePaths = {
    EnginePath{kEngineDir, EngineAnchor::model, true, "the engine's own folder"},
    EnginePath{kModelLockFile, EngineAnchor::model, false, "the model write lock"},
    EnginePath{kPublicationsDir, EngineAnchor::model, true, "the journal of changes of several files"},
    EnginePath{".kavor/publications/*", EngineAnchor::model, true, "a change of several files in progress"},
    EnginePath{kPublicationsUnresolvedDir, EngineAnchor::model, true, "changes of several files set aside"},
    EnginePath{kTransactionsDir, EngineAnchor::model, true, "the journal of workspace changes"},
    EnginePath{".kavor/transactions/*", EngineAnchor::model, true, "a workspace change in progress"},
    EnginePath{kUnresolvedTransactionsDir, EngineAnchor::model, true, "workspace changes set aside"},
    EnginePath{kTrashDir, EngineAnchor::model, true, "removed model files"},
    EnginePath{kLogsDir, EngineAnchor::working, true, "the logs"},
    EnginePath{".kavor/logs/frontend.jsonl", EngineAnchor::working, false, "the page log"},
    EnginePath{kImagesDir, EngineAnchor::model, true, "stored pictures"},
    EnginePath{kRenderingDir, EngineAnchor::modelFile, true, "saved arrangements"},
    EnginePath{"Rendering/*", EngineAnchor::modelFile, false, "a view's arrangement"},
    EnginePath{"Rendering/dazuzavuvarovi.v2.schema.json", EngineAnchor::modelFile, false, "the arrangement schema"},
    EnginePath{kLedgerName, EngineAnchor::model, false, "the element identity ledger"},
    EnginePath{"*.variants.yaml", EngineAnchor::modelFile, false, "the variant configurations"},
};

std::string refusalText(std::string_view shown) {
  return format("%s leads outside the model folder (a link); nothing was written", shown);
}

Error linkRefusal(std::string_view shown) { return Error(refusalText(shown), {errEngineLink()}); }

// The elements of a relative path; ".." anywhere is refused.
Result<std::vector<std::string>> elementsOf(std::string_view rel) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= rel.size()) {
    std::size_t slash = rel.find('/', at);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string_view e = rel.substr(at, slash - at);
    if (e == "..") return fail(errorf("%s climbs out of its folder; nothing was written", rel));
    if (!e.empty() && e != ".") out.emplace_back(e);
    at = slash + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& elems, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < elems.size(); ++i) {
    if (!out.empty()) out += '/';
    out += elems[i];
  }
  return out;
}

bool isLinkAt(int dirfd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

Result<int> openAnchor(const std::string& anchor) {
  int fd = ::open(anchor.empty() ? "." : anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", anchor, errno));
  return fd;
}

// Opens the folder of the first `count` elements below `fd` (which it
// closes), making the missing ones when `create` is set.
Result<int> walk(int fd, const std::string& anchor, const std::vector<std::string>& elems, std::size_t count,
                 bool create, mode_t mode) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& e = elems[i];
    int next = ::openat(fd, e.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(fd, e.c_str(), mode) != 0 && errno != EEXIST) {
        int err = errno;
        ::close(fd);
        return fail(pathError("mkdir", posix::join(anchor, joined(elems, i + 1)), err));
      }
      // The new name survives a power cut once its folder is synced.
      (void)::fsync(fd);
      next = ::openat(fd, e.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      int err = errno;
      bool link = (err == ELOOP || err == ENOTDIR) && isLinkAt(fd, e);
      ::close(fd);
      if (link) return fail(linkRefusal(joined(elems, i + 1)));
      return fail(pathError("open", posix::join(anchor, joined(elems, i + 1)), err));
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

Result<int> openFolderOf(const std::string& anchor, const std::vector<std::string>& elems, std::size_t count,
                         bool create, mode_t mode) {
  auto fd = openAnchor(anchor);
  if (!fd) return fd;
  return walk(*fd, anchor, elems, count, create, mode);
}

// Removes `name` in `dirfd` and, when it is a real folder, all it holds.
Status removeAt(int dirfd, const std::string& name, const std::string& shown) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(pathError("remove", shown, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) return fail(pathError("remove", shown, errno));
    return {};
  }
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", shown, errno));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    ::close(fd);
    return fail(pathError("open", shown, err));
  }
  ScopeExit closeDir([d] { ::closedir(d); });
  std::vector<std::string> names;
  while (struct dirent* ent = ::readdir(d)) {
    std::string n = ent->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  for (const std::string& n : names) {
    if (auto s = removeAt(::dirfd(d), n, posix::join(shown, n)); !s) return s;
  }
  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return fail(pathError("remove", shown, errno));
  }
  return {};
}

}  // namespace

std::span<const EnginePath> enginePaths() { return kEnginePaths; }

const Error& errEngineLink() {
  static const Error e("a link where the engine keeps its own files");
  return e;
}

Result<std::string> engineRelative(const std::string& anchor, const std::string& path) {
  if (!posix::isAbs(path)) {
    std::string rel = posix::clean(path);
    if (rel == ".." || rel.starts_with("../")) return fail(errorf("%s climbs out of its folder", path));
    return rel;
  }
  auto a = hostAbs(anchor);
  if (!a) return fail(a.error());
  auto rel = posix::rel(*a, posix::clean(path));
  if (!rel || *rel == ".." || rel->starts_with("../")) {
    return fail(errorf("%s lies outside %s; nothing was written", path, anchor));
  }
  return *rel;
}

Status checkEnginePath(const std::string& anchor, const std::string& path) {
  auto rel = engineRelative(anchor, path);
  if (!rel) return fail(rel.error());
  auto elems = elementsOf(*rel);
  if (!elems) return fail(elems.error());
  if (elems->empty()) return {};
  auto start = openAnchor(anchor);
  if (!start) {
    // Nothing below a missing anchor exists, so no link is in the way.
    if (is(start.error(), errNotExist())) return {};
    return fail(start.error());
  }
  int fd = *start;
  ScopeExit closeFd([&fd] {
    if (fd >= 0) ::close(fd);
  });
  for (std::size_t i = 0; i < elems->size(); ++i) {
    const std::string& e = (*elems)[i];
    struct stat st {};
    if (::fstatat(fd, e.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return {};
      return fail(pathError("stat", posix::join(anchor, joined(*elems, i + 1)), errno));
    }
    if (S_ISLNK(st.st_mode)) return fail(linkRefusal(joined(*elems, i + 1)));
    if (i + 1 == elems->size() || !S_ISDIR(st.st_mode)) return {};
    int next = ::openat(fd, e.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return fail(linkRefusal(joined(*elems, i + 1)));
      return fail(pathError("open", posix::join(anchor, joined(*elems, i + 1)), errno));
    }
    ::close(fd);
    fd = next;
  }
  return {};
}

Result<int> openEngineFolder(const std::string& anchor, std::string_view rel, bool create, mode_t mode) {
  auto elems = elementsOf(rel);
  if (!elems) return fail(elems.error());
  return openFolderOf(anchor, *elems, elems->size(), create, mode);
}

Result<int> openEngineFile(const std::string& anchor, std::string_view rel, int flags, mode_t mode) {
  auto elems = elementsOf(rel);
  if (!elems) return fail(elems.error());
  if (elems->empty()) return fail(errorf("open %s: no file named", anchor));
  auto dir = openFolderOf(anchor, *elems, elems->size() - 1, (flags & O_CREAT) != 0, 0755);
  if (!dir) return dir;
  const std::string& name = elems->back();
  int fd = ::openat(*dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    int err = errno;
    bool link = (err == ELOOP || err == ENOTDIR || err == EEXIST) && isLinkAt(*dir, name);
    ::close(*dir);
    if (link) return fail(linkRefusal(joined(*elems, elems->size())));
    return fail(pathError("open", posix::join(anchor, std::string(rel)), err));
  }
  ::close(*dir);
  return fd;
}

Status makeEngineFolder(const std::string& anchor, std::string_view rel, mode_t mode) {
  auto fd = openEngineFolder(anchor, rel, true, mode);
  if (!fd) return fail(fd.error());
  ::close(*fd);
  return {};
}

Status removeEngineTree(const std::string& anchor, std::string_view rel) {
  auto elems = elementsOf(rel);
  if (!elems) return fail(elems.error());
  if (elems->empty()) return fail(errorf("remove %s: the anchor itself is never removed", anchor));
  auto dir = openFolderOf(anchor, *elems, elems->size() - 1, false, 0);
  if (!dir) {
    if (is(dir.error(), errNotExist())) return {};
    return fail(dir.error());
  }
  Status st = removeAt(*dir, elems->back(), posix::join(anchor, std::string(rel)));
  ::close(*dir);
  return st;
}

Status renameEnginePath(const std::string& anchor, std::string_view from, std::string_view to) {
  auto f = elementsOf(from);
  if (!f) return fail(f.error());
  auto t = elementsOf(to);
  if (!t) return fail(t.error());
  if (f->empty() || t->empty()) return fail(errorf("rename %s: no name given", anchor));
  auto fromDir = openFolderOf(anchor, *f, f->size() - 1, false, 0);
  if (!fromDir) return fail(fromDir.error());
  ScopeExit closeFrom([fd = *fromDir] { ::close(fd); });
  auto toDir = openFolderOf(anchor, *t, t->size() - 1, false, 0);
  if (!toDir) return fail(toDir.error());
  ScopeExit closeTo([fd = *toDir] { ::close(fd); });
  const std::string fromPath = posix::join(anchor, std::string(from));
  const std::string toPath = posix::join(anchor, std::string(to));
  if (::renameat2(*fromDir, f->back().c_str(), *toDir, t->back().c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    if (err != EINVAL) return fail(errorf("rename %s %s: %s", fromPath, toPath, errnoText(err)));
    // A file system without the flag: the name is checked first.
    struct stat st {};
    if (::fstatat(*toDir, t->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return fail(errorf("rename %s %s: %s", fromPath, toPath, errnoText(EEXIST)));
    }
    if (::renameat(*fromDir, f->back().c_str(), *toDir, t->back().c_str()) != 0) {
      return fail(errorf("rename %s %s: %s", fromPath, toPath, errnoText(errno)));
    }
  }
  (void)::fsync(*fromDir);
  (void)::fsync(*toDir);
  return {};
}

}  // namespace kavor::platform
