#include "platform/path.h"

#include "platform/unicode.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace kavor::platform {
namespace {

// One implementation serves both flavours; `win` picks the separator set,
// the volume rules and case-insensitive comparison.
struct Flavour {
  bool win;
  char sep() const { return win ? '\\' : '/'; }
  bool isSep(char c) const { return c == '/' || (win && c == '\\'); }
};

constexpr Flavour kPosix{false};
constexpr Flavour kWindows{true};

char upperASCII(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upperASCII(a[i]) != upperASCII(b[i])) return false;
  }
  return true;
}

// Windows file systems compare names without regard to case, beyond ASCII
// too ("Ä" and "ä" name the same folder).
bool sameWord(Flavour f, std::string_view a, std::string_view b) { return f.win ? equalFold(a, b) : a == b; }

std::string fromSlashWin(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// Whether `s` starts with `prefix`, ignoring ASCII case and treating both
// separators alike; a longer `s` must continue with a separator.
bool pathHasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (kWindows.isSep(prefix[i])) {
      if (!kWindows.isSep(s[i])) return false;
    } else if (upperASCII(prefix[i]) != upperASCII(s[i])) {
      return false;
    }
  }
  return s.size() == prefix.size() || kWindows.isSep(s[prefix.size()]);
}

// The length of a UNC volume `\\host\share` whose host starts at
// `prefixLen`.
size_t uncLen(std::string_view path, size_t prefixLen) {
  int count = 0;
  for (size_t i = prefixLen; i < path.size(); ++i) {
    if (kWindows.isSep(path[i]) && ++count == 2) return i;
  }
  return path.size();
}

size_t winVolumeNameLen(std::string_view path) {
  // A drive letter; any character but a separator serves (Windows itself is
  // lax here), while `\:` stays a rooted path whose element is ":".
  if (path.size() >= 2 && path[1] == ':' && !kWindows.isSep(path[0])) return 2;
  if (path.empty() || !kWindows.isSep(path[0])) return 0;
  if (pathHasPrefixFold(path, "\\\\.\\UNC")) return uncLen(path, 8);
  if (pathHasPrefixFold(path, "\\\\.") || pathHasPrefixFold(path, "\\\\?") || pathHasPrefixFold(path, "\\??")) {
    // Device paths: the element after the prefix belongs to the volume.
    if (path.size() == 3) return 3;
    std::string_view rest = path.substr(4);
    for (size_t i = 0; i < rest.size(); ++i) {
      if (kWindows.isSep(rest[i])) return 4 + i;
    }
    return path.size();
  }
  if (path.size() >= 2 && kWindows.isSep(path[1])) return uncLen(path, 2);
  return 0;
}

size_t volumeNameLen(Flavour f, std::string_view path) { return f.win ? winVolumeNameLen(path) : 0; }

// The output of clean, copied only once it first differs from the input
// (most paths are clean already).
class LazyBuf {
 public:
  LazyBuf(std::string_view volAndPath, size_t volLen)
      : volAndPath_(volAndPath), path_(volAndPath.substr(volLen)), volLen_(volLen) {}

  char index(size_t i) const { return copied_ ? buf_[i] : path_[i]; }
  void append(char c) {
    if (!copied_) {
      if (w_ < path_.size() && path_[w_] == c) {
        ++w_;
        return;
      }
      buf_.assign(path_.substr(0, w_));
      copied_ = true;
    }
    buf_.resize(w_);
    buf_.push_back(c);
    ++w_;
  }
  void prepend(std::string_view s) {
    buf_.resize(w_);
    buf_.insert(0, s);
    w_ += s.size();
  }
  bool copied() const { return copied_; }
  std::string_view content() const { return copied_ ? std::string_view(buf_).substr(0, w_) : path_.substr(0, w_); }
  std::string str() const {
    std::string out(volAndPath_.substr(0, volLen_));
    out += content();
    return out;
  }

  size_t w_ = 0;

 private:
  std::string_view volAndPath_;
  std::string_view path_;
  size_t volLen_;
  std::string buf_;
  bool copied_ = false;
};

std::string cleanImpl(Flavour f, std::string_view original) {
  const size_t volLen = volumeNameLen(f, original);
  std::string_view path = original.substr(volLen);
  if (path.empty()) {
    if (volLen > 1 && f.isSep(original[0]) && f.isSep(original[1])) {
      return fromSlashWin(original);  // a bare UNC volume
    }
    std::string out(original);
    out += '.';
    return f.win ? fromSlashWin(out) : out;
  }
  const bool rooted = f.isSep(path[0]);
  const size_t n = path.size();
  LazyBuf out(original, volLen);
  size_t r = 0;
  size_t dotdot = 0;  // where `..` may no longer back up
  if (rooted) {
    out.append(f.sep());
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (f.isSep(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || f.isSep(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || f.isSep(path[r + 2]))) {
      r += 2;
      if (out.w_ > dotdot) {
        --out.w_;
        while (out.w_ > dotdot && !f.isSep(out.index(out.w_))) --out.w_;
      } else if (!rooted) {
        if (out.w_ > 0) out.append(f.sep());
        out.append('.');
        out.append('.');
        dotdot = out.w_;
      }
    } else {
      if ((rooted && out.w_ != 1) || (!rooted && out.w_ != 0)) out.append(f.sep());
      for (; r < n && !f.isSep(path[r]); ++r) out.append(path[r]);
    }
  }
  if (out.w_ == 0) out.append('.');
  if (f.win && volLen == 0 && out.copied()) {
    // Cleaning must not turn `a/../c:` into the drive `c:`, nor
    // `\a\..\??\c:` into a device path.
    std::string_view c = out.content();
    bool colon = false;
    for (char ch : c) {
      if (f.isSep(ch)) break;
      if (ch == ':') {
        colon = true;
        break;
      }
    }
    if (colon) {
      out.prepend(".\\");
    } else if (c.size() >= 3 && f.isSep(c[0]) && c[1] == '?' && c[2] == '?') {
      out.prepend("\\.");
    }
  }
  std::string s = out.str();
  return f.win ? fromSlashWin(s) : s;
}

std::string joinImpl(Flavour f, std::initializer_list<std::string_view> elems) {
  std::string b;
  if (!f.win) {
    bool first = true;
    for (std::string_view e : elems) {
      if (e.empty() && first) continue;
      if (!first) b += '/';
      b += e;
      first = false;
    }
    return first ? std::string() : cleanImpl(f, b);
  }
  char last = 0;
  for (std::string_view e : elems) {
    if (b.empty()) {
      // The first non-empty element goes in unchanged.
    } else if (f.isSep(last)) {
      // Leading separators of the next element would create a UNC prefix.
      while (!e.empty() && f.isSep(e[0])) e.remove_prefix(1);
      if (b.size() == 1 && e.starts_with("??") && (e.size() == 2 || f.isSep(e[2]))) b += ".\\";
    } else if (last == ':' && b.size() == winVolumeNameLen(b)) {
      // `C:` + `f` stays relative to drive C's current folder. A colon that
      // ends a plain element (`ab:`) is no drive, so a separator follows.
    } else {
      b += '\\';
      last = '\\';
    }
    if (!e.empty()) {
      b += e;
      last = e.back();
    }
  }
  return b.empty() ? std::string() : cleanImpl(f, b);
}

bool isAbsImpl(Flavour f, std::string_view path) {
  if (!f.win) return !path.empty() && path[0] == '/';
  const size_t l = winVolumeNameLen(path);
  if (l == 0) return false;
  if (f.isSep(path[0]) && f.isSep(path[1])) return true;  // UNC and device paths
  path.remove_prefix(l);
  return !path.empty() && f.isSep(path[0]);
}

std::string volumeNameImpl(Flavour f, std::string_view path) {
  if (!f.win) return {};
  return fromSlashWin(path.substr(0, winVolumeNameLen(path)));
}

std::string absImpl(Flavour f, std::string_view path, std::string_view cwd) {
  if (isAbsImpl(f, path)) return cleanImpl(f, path);
  if (f.win) {
    const size_t vl = winVolumeNameLen(path);
    if (vl == 0 && !path.empty() && f.isSep(path[0])) {
      // Rooted without a volume: the root of the working folder's volume.
      return cleanImpl(f, volumeNameImpl(f, cwd) + std::string(path));
    }
    if (vl == 2) {
      // `C:a`: relative to drive C's current folder, which is the working
      // folder when that is on C and otherwise taken as C's root.
      std::string_view drive = path.substr(0, 2);
      std::string_view rest = path.substr(2);
      if (equalFoldASCII(drive, volumeNameImpl(f, cwd))) return joinImpl(f, {cwd, rest});
      return cleanImpl(f, std::string(drive) + "\\" + std::string(rest));
    }
  }
  return joinImpl(f, {cwd, path});
}

Result<std::string> relImpl(Flavour f, std::string_view basepath, std::string_view targpath) {
  const std::string baseVol = volumeNameImpl(f, basepath);
  const std::string targVol = volumeNameImpl(f, targpath);
  const std::string baseClean = cleanImpl(f, basepath);
  const std::string targClean = cleanImpl(f, targpath);
  if (sameWord(f, targClean, baseClean)) return std::string(".");
  std::string_view base = std::string_view(baseClean).substr(baseVol.size());
  std::string_view targ = std::string_view(targClean).substr(targVol.size());
  if (f.win) {
    // The `.\` that clean puts before a first element holding a colon is
    // not an element of its own.
    if (baseVol.empty() && base.starts_with(".\\") && base.size() > 2) base.remove_prefix(2);
    if (targVol.empty() && targ.starts_with(".\\") && targ.size() > 2) targ.remove_prefix(2);
  }
  const char sep = f.sep();
  if (base == ".") {
    base = {};
  } else if (base.empty() && winVolumeNameLen(baseVol) > 2) {
    // A bare `\\host\share` base counts as the share's root.
    base = f.win ? "\\" : "/";
  }
  // Rootedness, not isAbs: `\a` and `a` are both relative on Windows.
  const bool baseSlashed = !base.empty() && base[0] == sep;
  const bool targSlashed = !targ.empty() && targ[0] == sep;
  auto refuse = [&] {
    return fail("can't make " + std::string(targpath) + " relative to " + std::string(basepath));
  };
  if (baseSlashed != targSlashed || !sameWord(f, baseVol, targVol)) return refuse();
  // Position base[b0:bi] and targ[t0:ti] at the first differing elements.
  const size_t bl = base.size();
  const size_t tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != sep) ++bi;
    while (ti < tl && targ[ti] != sep) ++ti;
    if (!sameWord(f, targ.substr(t0, ti - t0), base.substr(b0, bi - b0))) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 >= bl && t0 >= tl) break;  // both used up: `\\h\s` against `\\h\s\`
  }
  if (base.substr(b0, bi - b0) == "..") return refuse();
  if (b0 != bl) {
    // Base elements left: go up before going down.
    std::string out = "..";
    for (size_t i = b0; i < bl; ++i) {
      if (base[i] == sep) {
        out += sep;
        out += "..";
      }
    }
    if (t0 != tl) {
      out += sep;
      out += targ.substr(t0);
    }
    return out;
  }
  if (t0 >= tl) return std::string(".");
  std::string out(targ.substr(t0));
  if (f.win) {
    // As in clean: a first element with a colon must not read as a drive.
    for (char c : out) {
      if (c == sep) break;
      if (c == ':') return ".\\" + out;
    }
  }
  return out;
}

std::string baseImpl(Flavour f, std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && f.isSep(path.back())) path.remove_suffix(1);
  path.remove_prefix(volumeNameLen(f, path));
  size_t i = path.size();
  while (i > 0 && !f.isSep(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, f.sep());
  return std::string(path);
}

std::string dirImpl(Flavour f, std::string_view path) {
  const std::string vol = volumeNameImpl(f, path);
  size_t i = path.size();
  while (i > vol.size() && !f.isSep(path[i - 1])) --i;
  std::string d = cleanImpl(f, path.substr(vol.size(), i - vol.size()));
  if (d == "." && vol.size() > 2) return vol;  // a bare UNC volume
  return vol + d;
}

std::string extImpl(Flavour f, std::string_view path) {
  for (size_t i = path.size(); i > 0 && !f.isSep(path[i - 1]); --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return {};
}

}  // namespace

namespace posix {
std::string clean(std::string_view path) { return cleanImpl(kPosix, path); }
std::string join(std::string_view a, std::string_view b) { return joinImpl(kPosix, {a, b}); }
std::string join(std::initializer_list<std::string_view> elems) { return joinImpl(kPosix, elems); }
bool isAbs(std::string_view path) { return isAbsImpl(kPosix, path); }
std::string abs(std::string_view path, std::string_view cwd) { return absImpl(kPosix, path, cwd); }
Result<std::string> rel(std::string_view base, std::string_view target) { return relImpl(kPosix, base, target); }
std::string base(std::string_view path) { return baseImpl(kPosix, path); }
std::string dir(std::string_view path) { return dirImpl(kPosix, path); }
std::string ext(std::string_view path) { return extImpl(kPosix, path); }
std::string volumeName(std::string_view path) { return volumeNameImpl(kPosix, path); }
}  // namespace posix

namespace windows {
std::string clean(std::string_view path) { return cleanImpl(kWindows, path); }
std::string join(std::string_view a, std::string_view b) { return joinImpl(kWindows, {a, b}); }
std::string join(std::initializer_list<std::string_view> elems) { return joinImpl(kWindows, elems); }
bool isAbs(std::string_view path) { return isAbsImpl(kWindows, path); }
std::string abs(std::string_view path, std::string_view cwd) { return absImpl(kWindows, path, cwd); }
Result<std::string> rel(std::string_view base, std::string_view target) { return relImpl(kWindows, base, target); }
std::string base(std::string_view path) { return baseImpl(kWindows, path); }
std::string dir(std::string_view path) { return dirImpl(kWindows, path); }
std::string ext(std::string_view path) { return extImpl(kWindows, path); }
std::string volumeName(std::string_view path) { return volumeNameImpl(kWindows, path); }
std::string toSlash(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}
std::string fromSlash(std::string_view path) { return fromSlashWin(path); }
}  // namespace windows

Result<std::string> hostCwd() {
  std::vector<char> buf(PATH_MAX);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return fail(pathError("getwd", ".", errno));
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

Result<std::string> hostAbs(std::string_view path) {
  if (posix::isAbs(path)) return posix::clean(path);
  auto cwd = hostCwd();
  if (!cwd) return fail(cwd.error());
  return posix::abs(path, *cwd);
}

}  // namespace kavor::platform
