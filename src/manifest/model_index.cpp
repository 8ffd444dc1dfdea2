/*
 * Builds an index of a model folder: the packages its files declare, how they hang together and
 * what is amiss. Discover drives it: ScanModelDir walks the folder and merges packages of the same
 * name, markReachable follows imports from the entry package and the root file, and warnings are
 * gathered from each stage. CreateDefault uses the same scan to write a first manifest, and the
 * toJSON overloads give the JSON forms. What the scanner found in a file is kept in one store for
 * the whole process, under path and stamp, so a later scan can skip reading files that did not
 * change.
 */
#include "manifest/model_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <set>

#include "atomicfile/atomicfile.h"
#include "manifest/package_scanner.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/stamped_files.h"
#include "platform/unicode.h"

namespace kavor::manifest {

using platform::errorf;
using platform::fail;
using platform::Json;
using platform::ObjectWriter;
using platform::omitEmpty;
using platform::quote;
using platform::Result;
namespace posix = platform::posix;

// ---------------------------------------------------------------------------
// JSON forms

Json toJSON(const Member& m) {
  return ObjectWriter()
      .field("name", m.name)
      .field("kind", m.kind)
      .field("qualifiedName", m.qualifiedName)
      .field("file", m.file)
      .field("filePath", m.filePath)
      .take();
}

// "file" and "filePath" name the first file that declared the package; the lists name every one,
// that first file included. An order of -1 goes out as it is and marks a package that was not
// reached.
Json toJSON(const Package& p) {
  return ObjectWriter()
      .field("fqn", p.fqn)
      .field("file", p.file)
      .field("filePath", p.filePath)
      .field("files", p.files, omitEmpty)
      .field("filePaths", p.filePaths, omitEmpty)
      .field("imports", p.imports)
      .field("members", p.members)
      .field("usages", p.usages, omitEmpty)
      .field("isEntry", p.isEntry)
      .field("reachable", p.reachable)
      .field("order", p.order)
      .take();
}

// resolveHome fills either the rendering or the subject and lens, so leaving out empty fields
// means the keys present tell a reader which form it has.
Json toJSON(const ResolvedHome& h) {
  return ObjectWriter()
      .field("rendering", h.rendering, omitEmpty)
      .field("subject", h.subject, omitEmpty)
      .field("lens", h.lens, omitEmpty)
      .take();
}

Json toJSON(const Home& h) {
  return ObjectWriter()
      .field("rendering", h.rendering, omitEmpty)
      .field("subject", h.subject, omitEmpty)
      .field("lens", h.lens, omitEmpty)
      .take();
}

Json toJSON(const Manifest& m) {
  ObjectWriter w;
  w.field("modelName", m.modelName)
      .field("version", m.version)
      .field("entryPackage", m.entryPackage)
      .field("rootFile", m.rootFile);
  // An unset home leaves the key out altogether, so a default manifest does not carry an empty
  // object.
  if (m.home) w.field("home", *m.home);
  w.field("opensOn", m.opensOn, omitEmpty).field("initialRendering", m.initialRendering, omitEmpty);
  return w.take();
}

Json toJSON(const ModelIndex& x) {
  ObjectWriter w;
  w.field("modelName", x.modelName)
      .field("version", x.version)
      .field("entryPackage", x.entryPackage)
      .field("rootFile", x.rootFile)
      .field("rootFilePath", x.rootFilePath);
  if (x.home) w.field("home", *x.home);
  w.field("homeDeclared", x.homeDeclared)
      .field("homeWarning", x.homeWarning, omitEmpty)
      .field("opensOn", x.opensOn)
      .field("initialRenderingView", x.initialRenderingView, omitEmpty)
      .field("root", x.root)
      .field("packages", x.packages)
      .field("files", x.files)
      .field("warnings", x.warnings);
  return w.take();
}

// ---------------------------------------------------------------------------
// Folder scan

bool isModelFileName(std::string_view name) { return platform::isModelFileName(name); }

// The match is exact and heeds case, so "Build" is scanned. The walk asks this of folders below
// the root at any depth, but not of the root itself: a model kept in a folder named "build" still
// works.
bool isToolFolderName(std::string_view name) {
  static const std::set<std::string_view> kSkipped = {
      "bin",    "obj",    "out",     ".git",     "dist",      ".idea",     ".next",    "build",
      "target", "vendor", ".kavor",  ".turbo",   ".vscode",   "release",   "coverage", "node_modules"};
  return kSkipped.contains(name);
}

namespace {

// The packages each model file declares, as the package scanner read them,
// kept under the file's stamp: every request on a model with a manifest
// scans its folder, and reading every file again would cost more than the
// rest of most such requests. Bounded by the bytes they hold.
platform::StampedFiles<std::vector<Package>>& scannedFiles() {
  // Two limits apply together, one on the number of files and one on the bytes that bytesHeld
  // reports; 64 << 20 is 67,108,864 bytes.
  static constexpr std::size_t kKeptFiles = 16384;
  static constexpr std::uint64_t kKeptBytes = std::uint64_t{64} << 20;
  static platform::StampedFiles<std::vector<Package>> kept(kKeptFiles, kKeptBytes);
  return kept;
}

// About the bytes `packages` hold: what a set of them kept costs.
std::uint64_t bytesHeld(const std::vector<Package>& packages) {
  auto text = [](const std::string& s) -> std::uint64_t { return sizeof(std::string) + s.capacity(); };
  auto texts = [&](const std::vector<std::string>& list) {
    std::uint64_t n = sizeof(list);
    for (const std::string& s : list) n += text(s);
    return n;
  };
  auto members = [&](const std::vector<Member>& list) {
    std::uint64_t n = sizeof(list);
    for (const Member& m : list) {
      n += text(m.name) + text(m.kind) + text(m.qualifiedName) + text(m.file) + text(m.filePath);
    }
    return n;
  };
  std::uint64_t n = sizeof(packages);
  for (const Package& p : packages) {
    n += sizeof(Package) + p.fqn.capacity() + p.file.capacity() + p.filePath.capacity() + texts(p.files) +
         texts(p.filePaths) + texts(p.imports) + members(p.members) + members(p.usages);
  }
  return n;
}

// The order readdir gives is up to the file system. Sorting makes the walk repeatable, which
// matters because the first file to declare a package becomes its main file.
Result<std::vector<std::string>> sortedNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return fail(platform::pathError("open", dir, errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and errno alone tells them apart. It is
  // cleared before each call because the work in the loop body may set it.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  // Saved before closedir, which may overwrite errno.
  int err = errno;
  ::closedir(d);
  if (err != 0) return fail(platform::pathError("readdir", dir, err));
  std::sort(names.begin(), names.end());
  return names;
}

// Walks one model folder and gathers its packages, files and warnings. Call walk on the root first
// and take once at the end: take sorts and moves the results out, after which the positions in
// byName_ no longer hold.
class Scanner {
 public:
  explicit Scanner(std::string root) : root_(std::move(root)) {}

  // Goes depth first in name order. An error on any entry ends the whole scan, while a model file
  // link that cannot be used costs just a warning.
  platform::Status walk(const std::string& dir) {
    auto names = sortedNames(dir);
    if (!names) return fail(names.error());
    for (const std::string& name : *names) {
      std::string path = posix::join(dir, name);
      struct stat st {};
      // lstat does not follow links, so a link to a folder is not walked into; that keeps the walk
      // from looping or leaving the model.
      if (::lstat(path.c_str(), &st) != 0) return fail(platform::pathError("lstat", path, errno));
      if (S_ISDIR(st.st_mode)) {
        if (isToolFolderName(name)) continue;
        struct stat mf {};
        // A folder below the root with its own manifest is a model of its own, so its packages do
        // not belong to this one. The test is made on subfolders only, as the root normally holds
        // a manifest itself.
        if (::lstat(posix::join(path, kFileName).c_str(), &mf) == 0) continue;
        if (auto s = walk(path); !s) return s;
        continue;
      }
      if (!isModelFileName(name)) continue;
      if (S_ISLNK(st.st_mode)) {
        // A looping or dangling link, or one to a folder, is no model file:
        // left out with a word, so that the rest of the model still works.
        // What it leads to stands for it from here on.
        if (::stat(path.c_str(), &st) != 0) {
          warnings_.push_back("model file " + quote(relSlash(root_, path)) + " is a link that cannot be followed (" +
                              platform::errnoText(errno) + "); it is left out of the model");
          continue;
        }
        if (S_ISDIR(st.st_mode)) {
          warnings_.push_back("model file " + quote(relSlash(root_, path)) +
                              " is a link to a folder; it is left out of the model");
          continue;
        }
        auto inside = staysInside(path);
        if (!inside) return fail(inside.error());
        if (!*inside) {
          warnings_.push_back("model file " + quote(relSlash(root_, path)) +
                              " is a link to a file outside the model folder; it is left out of the model");
          continue;
        }
        // A link inside the model must still lead to a model file: a
        // "notes.sysml" leading to any other file would put that file's
        // contents into answers.
        if (auto s = platform::checkModelFile(path, root_); !s) {
          // Only a refusal becomes a warning; another error, such as a failed read, ends the scan.
          if (!platform::is(s.error(), platform::errRefusedFile())) return s;
          warnings_.push_back("model file " + quote(relSlash(root_, path)) +
                              " is a link to a file that is not a model file; it is left out of the model");
          continue;
        }
      }
      if (auto s = readModelFile(path, st); !s) return s;
    }
    return {};
  }

  ScanResult take() {
    std::sort(packages_.begin(), packages_.end(),
              [](const Package& a, const Package& b) { return a.fqn < b.fqn; });
    std::sort(files_.begin(), files_.end());
    return ScanResult{std::move(packages_), std::move(files_), std::move(warnings_), filesRead_};
  }

 private:
  // Whether the link's real target lies within the model's real root. A
  // dangling link fails, as reading it would.
  Result<bool> staysInside(const std::string& path) {
    // Worked out once, when the first link turns up, so a model without links does not pay for it.
    if (realRoot_.empty()) {
      char buf[PATH_MAX];
      if (::realpath(root_.c_str(), buf) == nullptr) return fail(platform::pathError("realpath", root_, errno));
      realRoot_ = buf;
    }
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return fail(platform::pathError("open", path, errno));
    std::string real = buf;
    // The added "/" keeps "/a/model2/x" from passing as part of "/a/model". A root of "/" is used
    // as it is, since no real path starts with "//".
    return real.starts_with(realRoot_ == "/" ? realRoot_ : realRoot_ + "/");
  }

  // `st` is what the walk saw of `path`, before any read: a file reached
  // through folders that are no links, or what a link the walk has followed
  // and judged a model file inside the model leads to.
  platform::Status readModelFile(const std::string& path, const struct stat& st) {
    std::string rel = relSlash(root_, path);
    files_.push_back(rel);
    // A change during the read gives the file a new stamp. A file kept
    // under the same stamp is the one that was read and passed the model
    // file's checks then: its kind and size are unchanged, and its place
    // inside this model is what the walk established.
    std::optional<platform::FileStamp> stamp;
    // Anything but a regular file gets no stamp, so it is neither looked up nor kept.
    if (S_ISREG(st.st_mode)) stamp = platform::fileStamp(st);
    std::vector<Package> scanned;
    if (auto kept = stamp ? scannedFiles().get(path, *stamp) : nullptr) {
      // Works on a copy, because the loop below writes into the packages and moves parts out of
      // them.
      scanned = *kept;
    } else {
      auto text = platform::readModelFile(path, root_);
      if (!text) return fail(text.error());
      scanned = scanPackages(*text);
      ++filesRead_;
      // Kept before the loop below fills in file names. `rel` depends on the root of this scan, so
      // it is set anew on every scan, whether the packages come from the store or from a read.
      if (stamp) scannedFiles().put(path, *stamp, scanned, bytesHeld(scanned));
    }
    for (Package& pkg : scanned) {
      for (Member& m : pkg.members) m.file = rel, m.filePath = path;
      for (Member& m : pkg.usages) m.file = rel, m.filePath = path;
      auto known = byName_.find(pkg.fqn);
      if (known == byName_.end()) {
        pkg.file = rel;
        pkg.filePath = path;
        pkg.files = {rel};
        pkg.filePaths = {path};
        pkg.order = -1;
        // The size before push_back is the position the package is about to get. Positions are
        // kept rather than pointers, since packages_ may move its elements as it grows.
        byName_.emplace(pkg.fqn, packages_.size());
        packages_.push_back(std::move(pkg));
        continue;
      }
      Package& first = packages_[known->second];
      // Members are joined without removing repeats, so a name declared in two files stays in the
      // list twice; IndistinguishableMemberWarnings depends on that to find it.
      std::move(pkg.members.begin(), pkg.members.end(), std::back_inserter(first.members));
      std::move(pkg.usages.begin(), pkg.usages.end(), std::back_inserter(first.usages));
      for (std::string& imp : pkg.imports) {
        if (std::find(first.imports.begin(), first.imports.end(), imp) == first.imports.end()) {
          first.imports.push_back(std::move(imp));
        }
      }
      // A file that declares the same package twice is listed once, so a list of two or more means
      // the package really spans several files.
      if (std::find(first.files.begin(), first.files.end(), rel) == first.files.end()) first.files.push_back(rel);
      if (std::find(first.filePaths.begin(), first.filePaths.end(), path) == first.filePaths.end()) {
        first.filePaths.push_back(path);
      }
    }
    return {};
  }

  std::string root_;
  std::vector<Package> packages_;
  std::map<std::string, size_t> byName_;
  std::vector<std::string> files_;
  std::vector<std::string> warnings_;
  std::string realRoot_;
  std::size_t filesRead_ = 0;
};

// Gives the nesting depth of a name: "A" is 0 and "A::B::C" is 2.
size_t countSeparators(std::string_view fqn) {
  size_t n = 0;
  for (size_t at = fqn.find("::"); at != std::string_view::npos; at = fqn.find("::", at + 2)) ++n;
  return n;
}

std::string mergedWarning(std::string_view name, std::string_view first, std::string_view second) {
  return quote(name) + " is declared in two files \u2014 " + std::string(first) + " and " + std::string(second) +
         " \u2014 so the two are merged into one, and anything only one of them says (its documentation, for "
         "instance) is lost without a word. Declare it in one file.";
}

}  // namespace

std::string relSlash(const std::string& base, const std::string& path) {
  // Host paths already use "/"; a "\" in them is part of a file name, and
  // turning it into a separator would name another file.
  auto rel = posix::rel(base, path);
  // When no relative path can be formed, the full path is still a usable name for messages and
  // lists.
  if (!rel) return path;
  return *rel;
}

Result<ScanResult> ScanModelDir(const std::string& dirIn) {
  auto dir = platform::hostAbs(dirIn);
  if (!dir) return fail(dir.error());
  Scanner scanner(*dir);
  if (auto s = scanner.walk(*dir); !s) return fail(s.error());
  return scanner.take();
}

// ---------------------------------------------------------------------------
// Model index

std::string importTargetPackage(std::string_view textIn, const std::map<std::string, std::size_t>& byName) {
  std::string_view text = platform::trimSpace(textIn);
  // The loop does not stop at the first match, so "A::*::**" loses "::**" and then "::*" and ends
  // as "A".
  for (std::string_view suffix : {"::**", "::*", "::"}) {
    if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  }
  if (text.empty()) return "";
  std::string name(text);
  if (byName.contains(name)) return name;
  auto at = text.rfind("::");
  if (at != std::string_view::npos) return std::string(text.substr(0, at));
  return name;
}

// Sets reachable and order on every package, discarding earlier values. Order is the number of
// import steps from the nearest start; packages found through their name alone get their nesting
// depth, and the rest keep -1.
void markReachable(std::vector<Package>& packages, const std::string& entry, const std::string& rootFile) {
  std::map<std::string, std::size_t> byName;
  for (std::size_t i = 0; i < packages.size(); ++i) byName.emplace(packages[i].fqn, i);
  std::vector<std::vector<std::size_t>> links(packages.size());
  for (std::size_t i = 0; i < packages.size(); ++i) {
    for (const std::string& imp : packages[i].imports) {
      std::string target = importTargetPackage(imp, byName);
      if (target.empty() || target == packages[i].fqn) continue;
      auto it = byName.find(target);
      if (it == byName.end()) continue;
      // Links run both ways, so a package that imports a reachable one is reachable too. If entry
      // A imports B, and C imports B, then A gets order 0, B 1 and C 2.
      links[i].push_back(it->second);
      links[it->second].push_back(i);
    }
  }
  for (Package& p : packages) {
    p.reachable = false;
    p.order = -1;
  }
  std::deque<std::size_t> queue;
  auto start = [&](std::size_t i) {
    if (packages[i].reachable) return;
    packages[i].reachable = true;
    packages[i].order = 0;
    queue.push_back(i);
  };
  if (auto it = byName.find(entry); it != byName.end()) start(it->second);
  for (std::size_t i = 0; i < packages.size(); ++i) {
    // Compares text, so rootFile must have the same form as Package::file, relative to the model
    // folder. Several packages may start here, each with order 0.
    if (packages[i].file == rootFile) start(i);
  }
  while (!queue.empty()) {
    std::size_t cur = queue.front();
    queue.pop_front();
    // The queue is first in, first out, so a package is first met by a shortest route and its
    // order needs no later correction.
    for (std::size_t next : links[cur]) {
      if (packages[next].reachable) continue;
      packages[next].reachable = true;
      packages[next].order = packages[cur].order + 1;
      queue.push_back(next);
    }
  }
  // With an entry of "A::B::C", `top` is "A", and packages in that namespace count as reachable
  // even if nothing imports them. This comes after the import walk so that a distance found there
  // is not replaced by the depth.
  std::string top = entry.substr(0, entry.find("::"));
  if (top.empty()) return;
  for (Package& p : packages) {
    if (p.reachable) continue;
    if (p.fqn == top || p.fqn.starts_with(top + "::")) {
      p.reachable = true;
      p.order = static_cast<std::int64_t>(countSeparators(p.fqn));
    }
  }
}

// Looks at packages spread over several files. A nested package is reported itself; a top-level
// one may be split freely, and just the members declared in more than one of its files are
// reported.
std::vector<std::string> IndistinguishableMemberWarnings(const std::vector<Package>& packages) {
  std::vector<std::string> out;
  for (const Package& p : packages) {
    if (p.files.size() < 2) continue;
    if (p.fqn.find("::") != std::string::npos) out.push_back(mergedWarning(p.fqn, p.files[0], p.files[1]));
    std::map<std::string, const Member*> first;
    std::set<std::string> warned;
    for (const Member& m : p.members) {
      auto [it, inserted] = first.emplace(m.name, &m);
      // Repeats within the first file are passed over, and each name is reported once. With X in
      // a.sysml, b.sysml and c.sysml, the single warning names a.sysml and b.sysml.
      if (inserted || it->second->file == m.file || warned.contains(m.name)) continue;
      warned.insert(m.name);
      out.push_back(mergedWarning(p.fqn + "::" + m.name, it->second->file, m.file));
    }
  }
  return out;
}

// Fails only when the folder cannot be scanned; trouble with the manifest's own fields ends up in
// warnings, so a partly broken model still gets an index. m.dir must be set, as Load and
// CreateDefault do.
Result<ModelIndex> Discover(const Manifest& m) {
  auto scan = ScanModelDir(m.dir);
  if (!scan) return fail(scan.error());
  ModelIndex x;
  x.modelName = m.modelName;
  x.version = m.version;
  x.entryPackage = m.entryPackage;
  x.rootFile = m.rootFile;
  x.rootFilePath = m.rootFilePath();
  auto home = m.resolveHome();
  x.home = home.home;
  x.homeWarning = home.warning;
  // Stays true when the home could not be resolved, so a reader can tell a broken home from none
  // at all.
  x.homeDeclared = !isEmpty(m.home);
  auto opensOn = m.resolveOpensOn();
  x.opensOn = opensOn.landing;
  x.root = m.dir;
  x.packages = std::move(scan->packages);
  x.files = std::move(scan->files);
  if (x.home) x.initialRenderingView = x.home->rendering;

  // relSlash gives the root file the form that Package::file has: with dir "/m", an absolute
  // "/m/a.sysml" becomes "a.sysml". The raw manifest value might not match.
  markReachable(x.packages, m.entryPackage, relSlash(m.dir, x.rootFilePath));
  for (Package& p : x.packages) p.isEntry = p.fqn == m.entryPackage;

  x.warnings = std::move(scan->warnings);
  if (auto w = m.rootFileWarning(); !w.empty()) x.warnings.push_back(w);
  if (!home.warning.empty()) x.warnings.push_back(home.warning);
  if (!opensOn.warning.empty()) x.warnings.push_back(opensOn.warning);
  if (!m.supersededLegacyHome.empty()) {
    x.warnings.push_back("the manifest names both " + quote("home") + " and the legacy " +
                         quote("initialRendering") + " (" + m.supersededLegacyHome + "); " + quote("home") +
                         " decides where this model opens and the legacy key is ignored \u2014 remove it, or set "
                         "the home you want from the Explorer");
  }
  // An entry that no file declares and a missing entry get different texts. A model with neither
  // packages nor an entry is left without a word, as there is nothing to choose from.
  if (!m.entryPackage.empty()) {
    bool found = std::any_of(x.packages.begin(), x.packages.end(),
                             [&](const Package& p) { return p.fqn == m.entryPackage; });
    if (!found) x.warnings.push_back("entryPackage " + quote(m.entryPackage) + " was not found in any model file");
  } else if (!x.packages.empty()) {
    x.warnings.push_back(
        "this model declares packages but names no entryPackage, so nothing decides which of them is its root");
  }
  for (const Package& p : x.packages) {
    if (!p.reachable) x.warnings.push_back("package " + quote(p.fqn) + " is not reachable from the entry package via imports");
  }
  for (std::string& w : IndistinguishableMemberWarnings(x.packages)) x.warnings.push_back(std::move(w));
  return x;
}

// ---------------------------------------------------------------------------
// Default manifest

const Package& chooseEntryPackage(const std::vector<Package>& packages) {
  const Package* best = nullptr;
  for (const Package& p : packages) {
    if (p.fqn == "Core" || p.fqn.ends_with("::Core")) return p;
    if (best == nullptr || countSeparators(p.fqn) < countSeparators(best->fqn)) best = &p;
  }
  return *best;
}

// Scans before it writes, so a folder without packages is left as it was. The name, version and
// root file it fills in are the ones that validate requires.
Result<Manifest> CreateDefault(const std::string& dirIn, const std::string& name) {
  auto dir = platform::hostAbs(dirIn);
  if (!dir) return fail(errorf("resolve dir: %w", dir.error()));
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(errorf("not a directory: %s", dirIn));
  const std::string file = posix::join(*dir, kFileName);
  struct stat mf {};
  // lstat makes even a dangling link count as an existing manifest, so it is not replaced.
  if (::lstat(file.c_str(), &mf) == 0) return fail("a manifest already exists in this folder");
  auto scan = ScanModelDir(*dir);
  if (!scan) return fail(scan.error());
  if (scan->packages.empty()) return fail(errorf("no SysML packages found under %q", posix::base(*dir)));
  // A reference into scan->packages, so `scan` must stay unchanged until its fields have been
  // copied below.
  const Package& entry = chooseEntryPackage(scan->packages);

  Manifest m;
  m.modelName = std::string(platform::trimSpace(name));
  // A blank name falls back to the folder's name, and to "Model" if that is blank as well, because
  // modelName may not be empty.
  if (m.modelName.empty()) m.modelName = std::string(platform::trimSpace(posix::base(*dir)));
  if (m.modelName.empty()) m.modelName = "Model";
  m.version = "0.1";
  m.entryPackage = entry.fqn;
  m.rootFile = entry.file;
  m.dir = *dir;

  std::string text = platform::writeJSON(toJSON(m), {.indent = true});
  if (auto s = atomicfile::WriteFile(file, text, 0644); !s) return fail(errorf("write manifest: %w", s.error()));
  platform::logf("[audit] wrote manifest (%d bytes): %s", text.size(), file);
  return m;
}

}  // namespace kavor::manifest
