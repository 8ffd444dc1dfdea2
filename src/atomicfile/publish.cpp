#include "atomicfile/publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "atomicfile/atomicfile.h"
#include "atomicfile/lock.h"
#include "platform/codec.h"
#include "platform/crashpoint.h"
#include "platform/engine_path.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/json.h"
#include "platform/location.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace kavor::atomicfile {

using platform::Error;
using platform::errorf;
using platform::fail;
using platform::Json;
using platform::Result;
using platform::Status;

std::string digestOf(std::string_view data) { return platform::sha256Hex(data); }

std::string journalDir(const std::string& modelDir) {
  return platform::posix::join(modelDir, platform::kPublicationsDir);
}

namespace {

struct IntentEntry {
  std::string target;
  std::string temp;
  std::string after;
  std::string before;
};

struct IntentRecord {
  std::string mechanism;
  std::vector<IntentEntry> entries;
};

Json toJSON(const IntentEntry& e) {
  return platform::ObjectWriter()
      .field("target", e.target)
      .field("temp", e.temp)
      .field("after", e.after)
      .field("before", e.before)
      .take();
}

bool fromJSON(const Json& v, IntentEntry& e, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("target", e.target) && o.map("temp", e.temp) && o.map("after", e.after) &&
         o.map("before", e.before);
}

Json toJSON(const IntentRecord& r) {
  Json entries = Json::array();
  for (const auto& e : r.entries) entries.push_back(toJSON(e));
  return platform::ObjectWriter().field("mechanism", r.mechanism).put("entries", std::move(entries)).take();
}

bool fromJSON(const Json& v, IntentRecord& r, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("mechanism", r.mechanism) && o.map("entries", r.entries);
}

// Removes a folder with everything in it.
Status removeAll(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return fail(platform::pathError("remove", dir, ec.value()));
  return {};
}

// The journal below its model folder: ".kavor/publications".
std::string journalRel(const std::string& journal) {
  return platform::posix::join(platform::posix::base(platform::posix::dir(journal)), platform::posix::base(journal));
}

Status syncDirs(const std::vector<std::string>& dirs) {
  for (const auto& d : dirs) {
    if (auto s = seam().syncDir(d); !s) return s;
  }
  return {};
}

// Writes the record with its durable trail; returns the record folder.
Result<std::string> writeIntentRecord(const std::string& journal, const IntentRecord& record) {
  // Made without following a link, each new folder synced into its parent.
  const std::string modelDir = platform::posix::dir(platform::posix::dir(journal));
  if (auto s = platform::makeEngineFolder(modelDir, journalRel(journal)); !s) return fail(s.error());
  std::string tmpl = platform::posix::join(journal, "publish-XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) return fail(platform::pathError("mkdir", tmpl, errno));
  const std::string recordDir = tmpl;
  auto abandon = [&](const Error& e) -> Result<std::string> {
    (void)removeAll(recordDir);
    return fail(e);
  };
  // The record is written beside its final name and renamed into place, so
  // that a kill leaves it whole or absent: a folder without "intent.json"
  // belongs to a publication that never began.
  const std::string intent = platform::posix::join(recordDir, "intent.json");
  const std::string partial = intent + ".partial";
  std::string text = platform::writeJSON(toJSON(record), {.indent = true});
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return abandon(platform::pathError("open", partial, errno));
  Seam& fs = seam();
  // Failures name the record, which is what the user would look for.
  if (auto s = fs.write(fd, text, intent); !s) {
    (void)fs.close(fd, intent);
    return abandon(s.error());
  }
  if (auto s = fs.syncFile(fd, intent); !s) {
    (void)fs.close(fd, intent);
    return abandon(s.error());
  }
  if (auto s = fs.close(fd, intent); !s) return abandon(s.error());
  if (::rename(partial.c_str(), intent.c_str()) != 0) return abandon(renameError(partial, intent, errno));
  // The record counts only once its folder entries are on the disk too.
  if (auto s = syncDirs({recordDir, journal}); !s) return abandon(s.error());
  return recordDir;
}

std::string joinComma(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

Error makePartialPublishError(PartialPublishError p, const Error& cause) {
  std::string msg;
  if (!p.published.empty()) {
    msg = platform::format(
        "could not save %s (%v), and %d file(s) of the same change could NOT be put back the way they were: %s. "
        "Your model is part-way through a change \u2014 reopen it to see what it says",
        p.target, cause, static_cast<int64_t>(p.published.size()), joinComma(p.published));
  } else {
    msg = platform::format(
        "could not save %s (%v). Nothing was left changed: every other file of this change was put back the way "
        "it was",
        p.target, cause);
  }
  return Error::typed(std::move(msg), std::move(p), {cause});
}

std::vector<std::string> distinctDirs(const std::vector<Publication>& pubs) {
  std::vector<std::string> dirs;
  std::set<std::string> seen;
  for (const auto& p : pubs) {
    std::string d = dirOf(p.path);
    if (seen.insert(d).second) dirs.push_back(d);
  }
  return dirs;
}

}  // namespace

Status WriteFiles(const std::string& journal, const std::string& mechanism, const std::vector<Publication>& pubs) {
  if (pubs.empty()) return {};
  {
    // A model folder may sit on a case-insensitive mount, so names that
    // differ only in letter case are one file here.
    std::set<std::string> seen;
    for (const auto& p : pubs) {
      if (!seen.insert(platform::foldCase(platform::posix::clean(p.path))).second) {
        return fail(errorf("a single publication names %s twice; nothing was written", p.path));
      }
    }
  }

  std::vector<std::string> temps;
  auto removeTemps = [&](size_t from) {
    for (size_t i = from; i < temps.size(); ++i) (void)seam().remove(temps[i]);
  };
  for (const auto& p : pubs) {
    auto staged = stageTemp(p.path, p.data, p.perm != 0 ? p.perm : 0644);
    if (!staged) {
      removeTemps(0);
      return fail(staged.error());
    }
    temps.push_back(*staged);
  }
  const std::vector<std::string> targetDirs = distinctDirs(pubs);
  // Recovery can only finish what it can find.
  if (auto s = syncDirs(targetDirs); !s) {
    removeTemps(0);
    return s;
  }
  KAVOR_CRASH_POINT("publish.staged");

  IntentRecord record{mechanism, {}};
  for (size_t i = 0; i < pubs.size(); ++i) {
    record.entries.push_back(IntentEntry{pubs[i].path, temps[i], digestOf(pubs[i].data),
                                         digestOf(pubs[i].previous.value_or(std::string()))});
  }
  auto recordDir = writeIntentRecord(journal, record);
  if (!recordDir) {
    removeTemps(0);
    return fail(recordDir.error());
  }
  KAVOR_CRASH_POINT("publish.journaled");

  for (size_t i = 0; i < pubs.size(); ++i) {
    Status s = KAVOR_FAIL_POINT("publish.rename") ? Status(fail(renameError(temps[i], pubs[i].path, EIO)))
                                                   : renameWithRetry(temps[i], pubs[i].path);
    if (s) {
      KAVOR_CRASH_POINT("publish.renamed");
      continue;
    }
    PartialPublishError partial;
    partial.target = pubs[i].path;
    for (size_t j = 0; j < i; ++j) {
      const Publication& done = pubs[j];
      if (!done.previous) {
        partial.published.push_back(done.path);
        continue;
      }
      if (WriteFile(done.path, *done.previous, done.perm != 0 ? done.perm : 0644)) {
        partial.restored.push_back(done.path);
      } else {
        partial.published.push_back(done.path);
      }
    }
    (void)removeAll(*recordDir);
    removeTemps(i);
    return fail(makePartialPublishError(std::move(partial), s.error()));
  }

  // The record goes only once every replacement is durable; if a folder
  // cannot be synced the record stays and the next recovery settles it.
  if (auto s = syncDirs(targetDirs); !s) return s;
  KAVOR_CRASH_POINT("publish.written");
  if (auto s = removeAll(*recordDir); !s) return s;
  return seam().syncDir(journal);
}

namespace {

void quarantine(const std::string& journal, const std::string& name, Recovery& rec, std::optional<Error>& err) {
  const std::string unresolved = platform::posix::join(journal, "unresolved");
  struct stat ust {};
  if (::lstat(unresolved.c_str(), &ust) == 0 && !S_ISDIR(ust.st_mode)) {
    // A link in its place would carry the record, and the clearing of an
    // earlier one, into another folder.
    err = errorf("%s is not a folder; the record %s was left where it is", unresolved, name);
    return;
  }
  const std::string modelDir = platform::posix::dir(platform::posix::dir(journal));
  if (auto s = platform::makeEngineFolder(modelDir, platform::posix::join(journalRel(journal), "unresolved")); !s) {
    err = s.error();
    return;
  }
  const std::string dest = platform::posix::join(unresolved, name);
  (void)removeAll(dest);
  const std::string from = platform::posix::join(journal, name);
  if (::rename(from.c_str(), dest.c_str()) != 0) {
    err = renameError(from, dest, errno);
    return;
  }
  rec.recordDir = dest;
  if (auto s = syncDirs({unresolved, journal}); !s) err = s.error();
}

bool isWriterTemporary(std::string_view name) {
  return name.starts_with(".atomicfile-") && name.ends_with(".tmp") && name.size() > 16;
}

// Why `path`, named by a record of the journal in `modelDir`, may not be
// touched by a replay, or nullopt. A record comes with the model folder, so
// whoever made the folder made the record: it may be replayed only where
// the writer itself could have put it.
std::optional<std::string> unconfinedPath(const std::string& modelDir, const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return "it names an empty or broken path";
  for (std::string_view rest = path; !rest.empty();) {
    std::size_t slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return platform::format("%s climbs out with \"..\"", path);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (!platform::insideByLocation(modelDir, path)) return platform::format("%s lies outside the model folder", path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return platform::format("%s is a link", path);
  if (!S_ISREG(st.st_mode)) return platform::format("%s is not a regular file", path);
  return std::nullopt;
}

// Why the record may not be replayed, or nullopt when every target and
// staged file lies, by its real location, inside the model folder holding
// the journal, every staged file is a writer temporary in its own target's
// folder, and none of them is a link.
std::optional<std::string> unconfinedRecord(const std::string& modelDir, const IntentRecord& record) {
  for (const IntentEntry& e : record.entries) {
    if (auto why = unconfinedPath(modelDir, e.target)) return why;
    if (auto why = unconfinedPath(modelDir, e.temp)) return why;
    auto target = platform::hostAbs(e.target);
    auto temp = platform::hostAbs(e.temp);
    if (!target || !temp || !isWriterTemporary(platform::posix::base(*temp)) ||
        platform::posix::dir(*temp) != platform::posix::dir(*target)) {
      return platform::format("%s is not a temporary file of the folder of %s", e.temp, e.target);
    }
  }
  return std::nullopt;
}

// Fills `rec`; returns an error only for failures that stop the walk.
std::optional<Error> recoverOnePublication(const std::string& journal, const std::string& name, Recovery& rec) {
  const std::string recordDir = platform::posix::join(journal, name);
  std::optional<Error> err;
  const std::string intent = platform::posix::join(recordDir, "intent.json");
  struct stat rst {};
  struct stat ist {};
  if ((::lstat(recordDir.c_str(), &rst) == 0 && !S_ISDIR(rst.st_mode)) ||
      (::lstat(intent.c_str(), &ist) == 0 && !S_ISREG(ist.st_mode))) {
    // Writers make both as plain entries; a link here leads somewhere else.
    rec.unresolved[recordDir] = "the intent record could not be read: it is not a plain file in a plain folder";
    quarantine(journal, name, rec, err);
    return err;
  }
  auto text = platform::readFile(intent);
  if (!text && platform::is(text.error(), platform::errNotExist())) {
    // The record never came into being, so no file was replaced: nothing to
    // finish, nothing to keep.
    if (auto s = removeAll(recordDir); !s) return s.error();
    if (auto s = seam().syncDir(journal); !s) return s.error();
    return std::nullopt;
  }
  if (!text) {
    rec.unresolved[recordDir] = "the intent record could not be read: " + text.error().message();
    quarantine(journal, name, rec, err);
    return err;
  }
  auto record = platform::decodeJSON<IntentRecord>(*text);
  if (!record) {
    rec.unresolved[recordDir] = "the intent record could not be parsed: " + record.error().message();
    quarantine(journal, name, rec, err);
    return err;
  }
  // Nothing is replayed unless every entry is confined: one entry outside
  // is enough to distrust the whole record.
  if (auto why = unconfinedRecord(platform::posix::dir(platform::posix::dir(journal)), *record)) {
    rec.unresolved[recordDir] = "the intent record could not be read: " + *why;
    quarantine(journal, name, rec, err);
    return err;
  }
  rec.mechanism = record->mechanism;
  for (const IntentEntry& e : record->entries) {
    auto current = seam().readFile(e.target);
    if (current && digestOf(*current) == e.after) {
      rec.alreadyPublished.push_back(e.target);
      (void)seam().remove(e.temp);
      continue;
    }
    if (!current && !platform::is(current.error(), platform::errNotExist())) {
      rec.unresolved[e.target] = "it could not be read: " + current.error().message();
      continue;
    }
    if (current && digestOf(*current) != e.before) {
      rec.unresolved[e.target] = "it was changed by something else after Kavor was interrupted";
      continue;
    }
    auto staged = seam().readFile(e.temp);
    if (!staged) {
      rec.unresolved[e.target] = "the staged replacement is gone: " + staged.error().message();
      continue;
    }
    if (digestOf(*staged) != e.after) {
      rec.unresolved[e.target] = "the staged replacement is not the one that was checked";
      continue;
    }
    if (auto s = renameWithRetry(e.temp, e.target); !s) {
      rec.unresolved[e.target] = "it could not be replaced: " + s.error().message();
      continue;
    }
    KAVOR_CRASH_POINT("recover.completed");
    if (auto s = seam().syncDir(dirOf(e.target)); !s) {
      rec.unresolved[e.target] = "it was replaced, but its folder could not be synced: " + s.error().message();
      continue;
    }
    rec.completed.push_back(e.target);
  }
  if (!rec.unresolved.empty()) {
    quarantine(journal, name, rec, err);
    return err;
  }
  if (auto s = removeAll(recordDir); !s) return s.error();
  if (auto s = seam().syncDir(journal); !s) return s.error();
  return std::nullopt;
}

}  // namespace

RecoveryReport RecoverPublications(const std::string& journal) {
  RecoveryReport report;
  const std::string modelDir = platform::posix::dir(platform::posix::dir(journal));
  // A link at the engine's folder, the journal or its "unresolved" would
  // have records replayed, removed or moved wherever it leads.
  if (auto s = platform::checkEnginePath(modelDir, platform::posix::join(journalRel(journal), "unresolved")); !s) {
    report.error = errorf("the journal %s leads outside the model folder %s; nothing in it was replayed (%w)", journal,
                          modelDir, s.error());
    return report;
  }
  DIR* d = ::opendir(journal.c_str());
  if (d == nullptr) {
    if (errno != ENOENT) report.error = platform::pathError("open", journal, errno);
    return report;
  }
  std::vector<std::string> names;
  while (struct dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name == "." || name == ".." || name == "unresolved") continue;
    // A link among the records is taken up as a record, so that it is
    // quarantined rather than followed.
    struct stat st;
    if (::lstat(platform::posix::join(journal, name).c_str(), &st) == 0 &&
        (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) {
      names.push_back(name);
    }
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    Recovery rec;
    if (auto err = recoverOnePublication(journal, name, rec)) {
      report.error = *err;
      return report;
    }
    report.recoveries.push_back(std::move(rec));
  }
  return report;
}

namespace {

// The entries of `dir` but "." and "..", or none when it cannot be read.
std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

// The files (device and inode, so that spellings of a path do not matter)
// that every record under `folder` (a journal or its "unresolved" folder)
// names as staged replacements.
using FileId = std::pair<dev_t, ino_t>;
Status collectNamedTemporaries(const std::string& folder, std::set<FileId>& named, bool quarantined = false) {
  for (const std::string& name : entriesOf(folder)) {
    const std::string recordDir = platform::posix::join(folder, name);
    struct stat st {};
    if (::lstat(recordDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (name == "unresolved") {
      if (auto s = collectNamedTemporaries(recordDir, named, true); !s) return s;
      continue;
    }
    const std::string intent = platform::posix::join(recordDir, "intent.json");
    struct stat ist {};
    if (::lstat(intent.c_str(), &ist) != 0) continue;  // a quarantined folder without a record
    // A quarantined record that could never be read names no file anyone can
    // find again; letting it block the sweep would keep every later stray
    // for good. A live one may still name any of them.
    auto text = platform::readFile(intent);
    if (!text && quarantined) continue;
    if (!text) return fail(text.error());
    auto record = platform::decodeJSON<IntentRecord>(*text);
    if (!record && quarantined) continue;
    if (!record) return fail(record.error());
    for (const IntentEntry& e : record->entries) {
      struct stat tst {};
      if (::stat(e.temp.c_str(), &tst) == 0) named.insert({tst.st_dev, tst.st_ino});
    }
  }
  return {};
}

void findTemporaries(const std::string& dir, std::vector<std::string>& out) {
  for (const std::string& name : entriesOf(dir)) {
    const std::string path = platform::posix::join(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (name != ".git" && name != "node_modules") findTemporaries(path, out);
    } else if (S_ISREG(st.st_mode) && isWriterTemporary(name)) {
      out.push_back(path);
    }
  }
}

}  // namespace

bool HasInterruptedWrites(const std::string& modelDir, const std::string& journal) {
  if (!entriesOf(journal).empty()) return true;
  std::vector<std::string> found;
  findTemporaries(modelDir, found);
  return !found.empty();
}

platform::Result<std::size_t> RemoveStrayTemporaries(const std::string& modelDir, const std::string& journal,
                                                     std::chrono::seconds minAge) {
  std::set<FileId> named;
  if (auto s = collectNamedTemporaries(journal, named); !s) return fail(s.error());
  std::vector<std::string> found;
  findTemporaries(modelDir, found);
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  for (const std::string& path : found) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || named.contains({st.st_dev, st.st_ino})) continue;
    auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (now - changed < minAge) continue;
    if (seam().remove(path)) ++removed;
  }
  return removed;
}

}  // namespace kavor::atomicfile
