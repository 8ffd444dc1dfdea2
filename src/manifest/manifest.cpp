/*
 * Turns a folder's manifest into a checked Manifest record, and rewrites single entries of it on
 * disk. Load binds the JSON text to the records, normalises the fields, folds the legacy home into
 * the current one and then validates; the resolve methods work on that record later and report
 * trouble as warning text instead of failing. SetRootFile and SetHome take another path: they read
 * the file as plain JSON, alter keys and write the whole object back, so a Manifest loaded earlier
 * does not see the change. rootFilePath and the check for a rendering on disk rely on dir, which
 * Load fills in.
 */
#include "manifest/manifest.h"

#include <sys/stat.h>

#include <algorithm>

#include "atomicfile/atomicfile.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace kavor::manifest {

using platform::errorf;
using platform::fail;
using platform::Json;
using platform::Result;
using platform::Status;
using platform::trimSpace;
namespace posix = platform::posix;

// Found by argument-dependent lookup from the JSON binder, so they live in
// the records' own namespace.
bool fromJSON(const Json& v, Home& h, platform::JsonPath p) {
  // The && chain stops at the first step that yields false, so fields after it keep the values
  // they had.
  platform::ObjectMapper o(v, p);
  return o && o.map("rendering", h.rendering) && o.map("subject", h.subject) && o.map("lens", h.lens);
}

bool fromJSON(const Json& v, Manifest& m, platform::JsonPath p) {
  platform::ObjectMapper o(v, p);
  return o && o.map("modelName", m.modelName) && o.map("version", m.version) &&
         o.map("entryPackage", m.entryPackage) && o.map("rootFile", m.rootFile) && o.map("home", m.home) &&
         o.map("opensOn", m.opensOn) && o.map("initialRendering", m.initialRendering);
}

namespace {

std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }

std::string manifestPath(const std::string& dir) { return posix::join(dir, kFileName); }

// The absolute form ends up in Manifest::dir and in log lines, so neither depends on the working
// directory of a later call.
Result<std::string> absoluteDir(const std::string& dir) {
  auto abs = platform::hostAbs(dir);
  if (!abs) return fail(errorf("resolve manifest dir: %w", abs.error()));
  return *abs;
}

// Extension from the last "." with no separator after it.
std::string extOf(std::string_view path) {
  // For "a.b/c" the last dot is at 1 and a separator follows it, so the result is empty; for
  // "x/.sysml" the whole file name counts as the extension.
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "";
  if (path.find_first_of("/\\", dot) != std::string_view::npos) return "";
  return std::string(path.substr(dot));
}

enum class Kind { Missing, File, Folder };
// stat follows links, so a link counts as what it leads to and a dangling one as Missing. Any
// other failure of stat is Missing too, and everything that is not a folder is File.
Kind statKind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Kind::Missing;
  return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::File;
}

// Keeps the file as generic JSON instead of a Manifest, so keys the record does not know survive a
// rewrite. The object check lets callers set and erase keys without asking again.
Result<Json> readGeneric(const std::string& dir) {
  auto text = platform::readFile(manifestPath(dir), platform::FileKind::manifest);
  if (!text) return fail(text.error());
  auto value = platform::parseJSON(*text);
  if (!value) return fail(errorf("parse %s: %w", kFileName, value.error()));
  if (!value->is_object()) return fail(errorf("parse %s: %w", kFileName, platform::Error("not a JSON object")));
  return *value;
}

// Replaces the whole file with indented JSON and sorted keys, whatever order it had before.
// `written` may be null; it is set before the write is tried, so it means something only when the
// call succeeds.
Status writeGeneric(const std::string& dir, const Json& object, size_t* written) {
  std::string text = platform::writeJSON(object, {.indent = true, .sortKeys = true});
  if (written) *written = text.size();
  if (auto s = atomicfile::WriteFile(manifestPath(dir), text, 0644); !s) {
    return fail(errorf("write manifest: %w", s.error()));
  }
  return {};
}

}  // namespace

bool Home::isEmpty() const { return trimSpace(rendering).empty() && trimSpace(subject).empty(); }

bool isEmpty(const std::optional<Home>& home) { return !home || home->isEmpty(); }

std::string portableSlashPath(std::string_view path) {
  std::string out(trimSpace(path));
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Reports the first blank field only. A missing entryPackage or home passes here, because a model
// can be opened without them; Discover turns those cases into warnings or defaults.
Status Manifest::validate() const {
  if (trimSpace(modelName).empty()) return fail(errorf("manifest %q: modelName is required", kFileName));
  if (trimSpace(version).empty()) return fail(errorf("manifest %q: version is required", kFileName));
  if (trimSpace(rootFile).empty()) return fail(errorf("manifest %q: rootFile is required", kFileName));
  return {};
}

// An absolute rootFile stands by itself; a relative one is taken from dir, so dir must be set
// before this is called.
std::string Manifest::rootFilePath() const {
  if (posix::isAbs(rootFile)) return posix::clean(rootFile);
  return posix::join(dir, rootFile);
}

// Gives text rather than an error, so a model whose root file was moved can still be opened and
// repaired. Messages quote rootFile as the manifest has it, while the checks use the resolved
// path. The extension is lowered first, so "A.SYSML" passes.
std::string Manifest::rootFileWarning() const {
  std::string path = rootFilePath();
  Kind kind = statKind(path);
  if (kind == Kind::Missing) {
    return platform::format("rootFile %q does not exist (update the manifest after moving files)", rootFile);
  }
  if (kind == Kind::Folder) return platform::format("rootFile %q is a directory, not a model file", rootFile);
  std::string ext = platform::lowerASCII(extOf(path));
  if (ext != ".sysml" && ext != ".kerml") return platform::format("rootFile %q is not a .sysml/.kerml file", rootFile);
  return "";
}

// Runs the checks on the text first and touches the disk last, so stat sees only a path that
// stayed below Rendering/. A blank path gives neither a result nor a warning; otherwise exactly
// one of the two is filled.
Manifest::RenderingResolution Manifest::resolveRenderingPath(std::string_view p) const {
  if (trimSpace(p).empty()) return {};
  auto warn = [&](std::string_view fmt) { return RenderingResolution{"", platform::format(fmt, std::string(p))}; };
  std::string q = portableSlashPath(p);
  // A path with a drive, such as "C:/Rendering/a/b/c", looks relative to the POSIX test, so the
  // Windows volume test is needed as well.
  if (q.starts_with("/") || posix::isAbs(q) ||
      !platform::windows::volumeName(platform::windows::fromSlash(q)).empty()) {
    return warn("home rendering %q must be relative to the model root");
  }
  // Must run before clean, which would fold "Rendering/x/../a/b/c" into an acceptable path and
  // hide the "..". Whole segments are compared, so a name like "a..b" passes.
  for (size_t start = 0;;) {
    size_t end = q.find('/', start);
    std::string_view seg = std::string_view(q).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (seg == "." || seg == "..") return warn("home rendering %q must not contain path traversal");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string cleaned = posix::clean(q);
  if (cleaned == "." || !cleaned.starts_with("Rendering/")) return warn("home rendering %q must be under Rendering/");
  std::string ext = extOf(cleaned);
  if (platform::lowerASCII(ext) != ".dazuzavuvarovi") return warn("home rendering %q is not an .dazuzavuvarovi file");
  std::string relative = cleaned.substr(std::string("Rendering/").size());
  // Cuts by the length of the extension as written, so its letter case does not matter.
  // "Rendering/car/tree/main" plus the extension leaves "car/tree/main", whose two slashes pass
  // the next test; "car/main" has one and is refused.
  relative.resize(relative.size() - ext.size());
  if (std::count(relative.begin(), relative.end(), '/') < 2) {
    return warn("home rendering %q does not identify a subject/lens/name rendering");
  }
  Kind kind = statKind(posix::join(dir, cleaned));
  if (kind == Kind::Missing) return warn("home rendering %q no longer exists");
  if (kind == Kind::Folder) return warn("home rendering %q is a directory, not a rendering file");
  return {relative, ""};
}

// A subject wins over a rendering, which is then not even checked. The result holds either a
// rendering alone or a subject with a lens, "structure" when none is given. A bad rendering gives
// no home, just the warning.
Manifest::HomeResolution Manifest::resolveHome() const {
  if (isEmpty(home)) return {};
  std::string subject = trimmed(home->subject);
  if (!subject.empty()) {
    std::string lens = trimmed(home->lens);
    return {ResolvedHome{"", subject, lens.empty() ? "structure" : lens}, ""};
  }
  auto r = resolveRenderingPath(home->rendering);
  if (!r.warning.empty()) return {std::nullopt, r.warning};
  return {ResolvedHome{r.relative, "", ""}, ""};
}

// Matches without regard to case but returns the fixed spelling, so callers can compare landings
// exactly. A blank value falls back to "whereIWas" silently, an unknown one does so with a
// warning.
Manifest::OpensOnResolution Manifest::resolveOpensOn() const {
  std::string value = trimmed(opensOn);
  if (value.empty()) return {"whereIWas", ""};
  if (platform::equalFold(value, "home")) return {"home", ""};
  if (platform::equalFold(value, "whereIWas")) return {"whereIWas", ""};
  return {"whereIWas",
          platform::format("%q is %q, which is not a landing this tool knows \u2014 it must be %q (open on the "
                           "recorded home every time) or %q (open where you were last time). Using %q.",
                           "opensOn", value, "home", "whereIWas", "whereIWas")};
}

// Trimming comes before validate, so a field of blanks is refused like a missing one, and the
// caller gets either a normalised record or an error.
Result<Manifest> Load(const std::string& dirIn) {
  auto dir = absoluteDir(dirIn);
  if (!dir) return fail(dir.error());
  auto text = platform::readFile(manifestPath(*dir), platform::FileKind::manifest);
  if (!text) return fail(text.error());
  auto decoded = platform::decodeJSON<Manifest>(*text);
  if (!decoded) return fail(errorf("parse %s: %w", kFileName, decoded.error()));
  Manifest m = std::move(*decoded);
  m.dir = *dir;
  m.modelName = trimmed(m.modelName);
  m.version = trimmed(m.version);
  m.entryPackage = trimmed(m.entryPackage);
  m.opensOn = trimmed(m.opensOn);
  m.rootFile = portableSlashPath(m.rootFile);
  m.initialRendering = portableSlashPath(m.initialRendering);
  // The legacy key becomes the home when there is no usable one. If a home exists and its
  // rendering differs, the home stays and the old value is kept aside for Discover's warning; a
  // home with just a subject has an empty rendering and so differs too.
  if (!m.initialRendering.empty()) {
    if (isEmpty(m.home)) {
      m.home = Home{m.initialRendering, "", ""};
    } else if (portableSlashPath(m.home->rendering) != m.initialRendering) {
      m.supersededLegacyHome = m.initialRendering;
    }
  }
  // From here on the legacy value lives in home or supersededLegacyHome, so writing this record as
  // JSON does not bring the old key back.
  m.initialRendering.clear();
  if (m.home) {
    m.home->rendering = portableSlashPath(m.home->rendering);
    m.home->subject = trimmed(m.home->subject);
    m.home->lens = trimmed(m.home->lens);
  }
  if (auto s = m.validate(); !s) return fail(s.error());
  return m;
}

std::optional<std::string> Find(const std::string& path) {
  auto abs = platform::hostAbs(path);
  if (!abs) return std::nullopt;
  std::string dir = *abs;
  // A file is replaced by its folder. A path that does not exist is kept as it is, and the search
  // climbs from there.
  if (statKind(dir) == Kind::File) dir = posix::dir(dir);
  for (;;) {
    if (statKind(manifestPath(dir)) != Kind::Missing) return dir;
    std::string parent = posix::dir(dir);
    // The root folder is its own parent, which ends the climb.
    if (parent == dir) return std::nullopt;
    dir = parent;
  }
}

// An empty path is refused before the file is touched, since validate would reject the manifest on
// the next Load.
Status SetRootFile(const std::string& dirIn, const std::string& rootFileIn) {
  auto dir = absoluteDir(dirIn);
  if (!dir) return fail(dir.error());
  std::string rootFile = portableSlashPath(rootFileIn);
  if (rootFile.empty()) return fail("a manifest rootFile cannot be empty");
  auto object = readGeneric(*dir);
  if (!object) return fail(object.error());
  (*object)["rootFile"] = rootFile;
  if (auto s = writeGeneric(*dir, *object, nullptr); !s) return s;
  platform::logf("[audit] repointed manifest rootFile to %s: %s", rootFile, manifestPath(*dir));
  return {};
}

Status SetHome(const std::string& dirIn, const std::optional<Home>& home) {
  auto dir = absoluteDir(dirIn);
  if (!dir) return fail(dir.error());
  auto object = readGeneric(*dir);
  if (!object) return fail(object.error());
  // Dropped in every case: if it stayed after the home was cleared, Load would turn it into a home
  // again.
  object->erase("initialRendering");
  if (isEmpty(home)) {
    object->erase("home");
  } else {
    std::string rendering = portableSlashPath(home->rendering);
    std::string subject = trimmed(home->subject);
    Json h = Json::object();
    // Stores one form, as resolveHome reads it: with both a rendering and a subject given, the
    // subject is written and the rendering dropped. isEmpty was ruled out above, so the else
    // branch has a subject that is not blank.
    if (!rendering.empty() && subject.empty()) {
      h["rendering"] = rendering;
    } else {
      std::string lens = trimmed(home->lens);
      h["subject"] = subject;
      h["lens"] = lens.empty() ? "structure" : lens;
    }
    (*object)["home"] = std::move(h);
  }
  size_t written = 0;
  if (auto s = writeGeneric(*dir, *object, &written); !s) return s;
  platform::logf("[audit] wrote manifest home (%d bytes): %s", static_cast<int64_t>(written), manifestPath(*dir));
  return {};
}

}  // namespace kavor::manifest
