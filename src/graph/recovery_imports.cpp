// Import statements become Import records: the owning packages, the
// visibility and wildcard form, the target resolved through the packages
// declared around the file, and the statement's exact place on its line.
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <tuple>

#include "graph/import_index.h"
#include "graph/mapper.h"
#include "graph/name_path.h"
#include "graph/patterns.h"
#include "graph/recovery.h"
#include "graph/source_text.h"
#include "platform/path.h"
#include "platform/stamped_files.h"
#include "platform/unicode.h"

namespace kavor::graph {

namespace fs = std::filesystem;
using platform::lowerASCII;
using platform::trimSpace;
namespace posix = platform::posix;

namespace {

// Compares the whole name without regard to case: "Build" is skipped, "builds" is not. The test
// serves both the subfolders met in walkFolder and the search roots themselves.
bool skippedFolderName(std::string_view name) {
  const std::string lower = lowerASCII(name);
  return lower == ".git" || lower == "node_modules" || lower == "dist" || lower == "build" || lower == "out";
}

// The extension after the last "." that follows the last "/" or "\".
bool isModelFile(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  std::size_t from = slash == std::string_view::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  // A dot inside a folder name is no extension: in "a.b/model" the last dot is at 1 and the file
  // name starts at 4, so the path is refused.
  if (dot == std::string_view::npos || dot < from) return false;
  const std::string ext = lowerASCII(path.substr(dot));
  return ext == ".sysml" || ext == ".kerml";
}

// Walks depth first and adds the packages of the model files it meets. A folder that cannot be
// listed adds nothing, and the walk goes on with its siblings.
void walkFolder(const std::string& folder, const ImportFileSystem& files, ImportPackageIndex& index) {
  std::optional<std::vector<ImportFileSystem::Entry>> entries = files.list(folder);
  if (!entries) return;
  // A directory listing has no promised order. Since the first file to declare a package keeps it,
  // the names are sorted so that the same tree gives the same index.
  std::sort(entries->begin(), entries->end(),
            [](const ImportFileSystem::Entry& a, const ImportFileSystem::Entry& b) { return a.name < b.name; });
  for (const ImportFileSystem::Entry& e : *entries) {
    const std::string path = folder + "/" + e.name;
    if (e.kind == ImportFileSystem::EntryKind::folder) {
      if (!skippedFolderName(e.name)) walkFolder(path, files, index);
    } else if (e.kind == ImportFileSystem::EntryKind::file && isModelFile(path)) {
      // try_emplace leaves an existing entry alone, so a package declared in several files belongs
      // to the first one visited.
      for (std::string& fqn : declaredPackageFQNs(path, files)) index.try_emplace(std::move(fqn), path);
    }
  }
}

struct TargetBase {
  std::string base;
  bool wildcard = false;
  bool recursive = false;
};

// Splits the wildcard ending from the name: "A::B::**" gives "A::B", wildcard and recursive;
// "A::B::*" gives "A::B", wildcard alone; "A::B" comes back as it stands.
TargetBase importTargetBase(std::string_view target) {
  std::string_view text = trimSpace(target);
  if (text.ends_with("::**")) return {std::string(trimSpace(text.substr(0, text.size() - 4))), true, true};
  if (text.ends_with("::*")) return {std::string(trimSpace(text.substr(0, text.size() - 3))), true, false};
  return {std::string(text), false, false};
}

// The longest prefix of the candidate that names an indexed package, with
// its number of segments; none when no prefix does.
std::optional<std::pair<ImportPackageIndex::const_iterator, std::size_t>> fileForImportedTarget(
    const std::string& candidate, const ImportPackageIndex& index) {
  const std::vector<std::string> segments = splitNames(candidate);
  // Goes from the full name down to one segment. With only "A" indexed, "A::B::C" fails at 3 and 2
  // segments and matches at k = 1.
  for (std::size_t k = segments.size(); k > 0; --k) {
    auto it = index.find(joinNames(segments, k));
    if (it != index.end()) return std::pair{it, k};
  }
  return std::nullopt;
}

// Tries the name inside the innermost package first, then in each enclosing one, and last as a
// top-level name, so a nearer package hides a farther one of the same name.
std::pair<std::string, std::string> resolveImportTarget(const std::vector<std::string>& scope, std::string_view rawBase,
                                                        bool wildcard, const ImportPackageIndex& index) {
  const std::string base(trimSpace(rawBase));
  // The decrement sits in the condition because the index is unsigned: i runs from scope.size()
  // down to 0, and 0 stands for no enclosing package.
  for (std::size_t i = scope.size() + 1; i-- > 0;) {
    std::string candidate = joinNames(scope, i);
    candidate = candidate.empty() ? base : candidate + "::" + base;
    // A wildcard needs its whole base to be an indexed package; a matching prefix is not enough,
    // unlike for a single member below.
    if (wildcard) {
      if (auto it = index.find(candidate); it != index.end()) return {candidate, it->second};
      continue;
    }
    auto found = fileForImportedTarget(candidate, index);
    // The match must reach past the i scope segments, or the enclosing package alone would claim
    // any name. With scope P, base "Q::x" and P and Q indexed, "P::Q::x" matches just P (1 is not
    // above 1) and is passed over; then "Q::x" matches Q (1 > 0) and gives Q's file.
    if (found && found->second > i) return {candidate, found->first->second};
  }
  // An unresolved target keeps the name as written, with no file. collectImports still records it.
  return {base, ""};
}

// Skips a quoted run starting at `j` (the quote); returns the index after
// its closing quote, or the line's end when it never closes.
std::size_t skipQuoted(std::string_view line, std::size_t j) {
  const char quote = line[j];
  for (++j; j < line.size(); ++j) {
    if (line[j] == '\\') {
      // Steps over the escaped character, so an escaped quote does not end the run. A backslash at
      // the line's end takes j past the size, which ends the loop.
      ++j;
    } else if (line[j] == quote) {
      return j + 1;
    }
  }
  return line.size();
}

struct BodyClose {
  std::size_t line = 0;
  std::size_t column = 0;
  bool found = false;
};

// The brace that closes the body opened at (startLine, openColumn), across
// lines; quotes are skipped within a line, block comments across lines.
BodyClose importBodyClose(const std::vector<std::string>& lines, std::size_t startLine, std::size_t openColumn) {
  std::int64_t depth = 0;
  bool inBlockComment = false;
  for (std::size_t l = startLine; l < lines.size(); ++l) {
    std::string_view line = lines[l];
    // The scan starts on the opening brace itself, so that brace raises the depth to 1 and its
    // partner is the one met at depth 1.
    std::size_t j = l == startLine ? openColumn : 0;
    while (j < line.size()) {
      if (inBlockComment) {
        std::size_t close = line.find("*/", j);
        // The comment state outlives the line: the next line is searched for the closing mark
        // before its braces count.
        if (close == std::string_view::npos) break;
        inBlockComment = false;
        j = close + 2;
        continue;
      }
      const char c = line[j];
      if (c == '"' || c == '\'') {
        j = skipQuoted(line, j);
      } else if (c == '/' && j + 1 < line.size() && line[j + 1] == '/') {
        break;
      } else if (c == '/' && j + 1 < line.size() && line[j + 1] == '*') {
        inBlockComment = true;
        // Passes both characters of the opening mark, so that its star cannot also serve as the
        // start of a closing mark.
        j += 2;
      } else {
        if (c == '{') {
          ++depth;
        } else if (c == '}') {
          if (depth == 1) return {l, j, true};
          --depth;
        }
        ++j;
      }
    }
  }
  return {};
}

// Lines and columns are one-based, and the end column lies just past the last character. For "
// import A::B;" the span is 2 to 13, so the columns are 3 and 15 and the source text has 12
// characters.
void locateImport(const std::vector<std::string>& lines, Import& record, std::size_t i) {
  const std::string& line = lines[i];
  ImportSpan span = importStatementSpan(line);
  // When the statement does not end on this line, the record keeps its default position.
  if (!span.found) return;
  record.Line = record.EndLine = static_cast<std::int64_t>(i) + 1;
  record.StartColumn = static_cast<std::int64_t>(span.start) + 1;
  record.EndColumn = static_cast<std::int64_t>(span.end) + 2;
  record.SourceText = line.substr(span.start, span.end - span.start + 1);
  if (line[span.end] != '{') return;
  BodyClose close = importBodyClose(lines, i, span.end);
  // A body that does not close leaves the end just past the opening brace. The source text stops
  // at that brace in either case.
  if (!close.found) return;
  record.EndLine = static_cast<std::int64_t>(close.line) + 1;
  record.EndColumn = static_cast<std::int64_t>(close.column) + 2;
}

// The import statement a line writes: the pattern is tried only on lines
// that may hold its word.
std::optional<platform::PatternMatch> importStatementOn(std::string_view line) {
  if (!mayHoldCaseless(line, "import")) return std::nullopt;
  // The match points into the text it was found in, here a trimmed view of the caller's line, so
  // that line must outlive the match.
  return patterns::importStatement.find(trimSpace(line));
}

bool containsImportDeclaration(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& l) { return importStatementOn(l).has_value(); });
}

}  // namespace

// One static object serves all callers. Its address matters: readImports compares it to decide
// whether a reading made ahead may be used.
const ImportFileSystem& hostImportFileSystem() {
  static const ImportFileSystem host{
      .list =
          [](const std::string& folder) -> std::optional<std::vector<ImportFileSystem::Entry>> {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        // A folder that cannot be opened gives no list at all, whereas an error part way through
        // gives the entries gathered so far.
        if (ec) return std::nullopt;
        std::vector<ImportFileSystem::Entry> out;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
          if (ec) break;
          ImportFileSystem::Entry e{it->path().filename().string(), ImportFileSystem::EntryKind::other};
          // Links are tested first because is_directory and is_regular_file follow them: a linked
          // folder would otherwise count as a folder and could lead walkFolder round a cycle.
          std::error_code kindError;
          if (it->is_symlink(kindError)) {
            // A linked file is read; a linked folder is not entered.
            if (fs::is_regular_file(it->path(), kindError)) e.kind = ImportFileSystem::EntryKind::file;
          } else if (it->is_directory(kindError)) {
            e.kind = ImportFileSystem::EntryKind::folder;
          } else if (it->is_regular_file(kindError)) {
            e.kind = ImportFileSystem::EntryKind::file;
          }
          if (kindError) e.kind = ImportFileSystem::EntryKind::other;
          out.push_back(std::move(e));
        }
        return out;
      },
      .isFolder =
          [](const std::string& path) {
            std::error_code ec;
            return fs::is_directory(path, ec);
          },
      .readLines = [](const std::string& path) { return readSourceLines(path); },
      .stamp = [](const std::string& path) { return platform::fileStamp(path); },
  };
  return host;
}

// Offers the file's own folder, then the two library folders beside it and beside every ancestor.
// For "/a/b/x.sysml" that is "/a/b", then the libraries in "/a/b", "/a" and "/". Those that exist
// are returned without duplicates, in byte order.
std::vector<std::string> importSearchRoots(const std::string& sourceFile, const ImportFileSystem& files) {
  std::set<std::string> roots;
  auto offer = [&](const std::string& path) {
    std::string cleaned = posix::clean(path);
    if (files.isFolder(cleaned)) roots.insert(std::move(cleaned));
  };
  std::string folder = posix::dir(sourceFile);
  offer(folder);
  while (true) {
    offer(posix::join(folder, "sysml.library"));
    offer(posix::join(folder, "kerml.library"));
    std::string parent = posix::dir(folder);
    // The climb ends where a folder is its own parent.
    if (parent == folder) break;
    folder = std::move(parent);
  }
  return {roots.begin(), roots.end()};
}

// Roots are walked in byte order and the first declaration of a package wins. A library inside the
// source's folder may be reached twice, which changes nothing in the index.
ImportPackageIndex buildImportPackageIndex(const std::string& sourceFile, const ImportFileSystem& files) {
  ImportPackageIndex index;
  for (const std::string& root : importSearchRoots(sourceFile, files)) {
    // A source file in a folder such as "build" does not get that folder walked, but library
    // folders are roots of their own and are still read.
    if (skippedFolderName(posix::base(root))) continue;
    walkFolder(root, files, index);
  }
  return index;
}

namespace {

// The packages of the files read, each kept with the stamp the file had
// before it was read: a file changed since has another stamp and is read
// again. The names kept are few, so the number of files bounds them.
platform::StampedFiles<std::vector<std::string>>& keptPackages() {
  static constexpr std::size_t kKeptFiles = 16384;
  // 64 shifted left by 20 is 67,108,864 bytes, or 64 MiB.
  static constexpr std::uint64_t kKeptBytes = std::uint64_t{64} << 20;
  static platform::StampedFiles<std::vector<std::string>> kept(kKeptFiles, kKeptBytes);
  return kept;
}

std::uint64_t bytesOf(const std::vector<std::string>& names) {
  std::uint64_t bytes = 0;
  for (const std::string& n : names) bytes += sizeof(std::string) + n.size();
  return bytes;
}

}  // namespace

std::vector<std::string> declaredPackageFQNs(const std::string& path, const ImportFileSystem& files) {
  // Taken before the read: a change during it gives the file a new stamp.
  const std::optional<platform::FileStamp> stamp = files.stamp ? files.stamp(path) : std::nullopt;
  if (stamp) {
    if (std::shared_ptr<const std::vector<std::string>> kept = keptPackages().get(path, *stamp)) return *kept;
  }
  platform::Result<std::vector<std::string>> lines = files.readLines(path);
  // A failed read is not kept, so the next call tries the file again.
  if (!lines) return {};
  std::vector<std::string> out;
  PackageScope scope;
  for (const std::string& line : stripStateParserComments(*lines)) {
    std::string fqn = scope.advanceHeader(line);
    if (scope.pushedOnLastLine() && !fqn.empty()) out.push_back(std::move(fqn));
  }
  // An empty result is kept too, which spares rereading files that declare no package. Without a
  // stamp nothing is kept, as a later change could not be noticed.
  if (stamp) keptPackages().put(path, *stamp, out, bytesOf(out));
  return out;
}

ImportSpan importStatementSpan(std::string_view line) {
  std::optional<std::size_t> start;
  std::size_t j = 0;
  while (j < line.size()) {
    const char c = line[j];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      ++j;
    } else if (c == '"' || c == '\'') {
      if (!start) start = j;
      j = skipQuoted(line, j);
    } else if (c == '/' && j + 1 < line.size() && line[j + 1] == '/') {
      // A line comment hides the rest of the line, so no end can follow.
      return {};
    } else if (c == '/' && j + 1 < line.size() && line[j + 1] == '*') {
      std::size_t close = line.find("*/", j + 2);
      if (close == std::string_view::npos) return {};
      j = close + 2;
    } else if (c == ';' || c == '{') {
      return {start.value_or(j), j, true};
    } else {
      if (!start) start = j;
      ++j;
    }
  }
  return {};
}

namespace {

// The import records of a file's text, their targets resolved through the
// index built from `files` around `sourceFile`, in the order of their lines.
std::vector<Import> collectImports(const SourceText& text, const std::string& sourceFile,
                                   const ImportFileSystem& files) {
  std::vector<Import> out;
  const std::vector<std::string>& stripped = text.stripped();
  // Building the index walks folders and reads files, so a text without imports returns before
  // that cost.
  if (!containsImportDeclaration(stripped)) return out;
  const ImportPackageIndex index = buildImportPackageIndex(sourceFile, files);
  PackageScope scope;
  for (std::size_t i = 0; i < stripped.size(); ++i) {
    std::optional<platform::PatternMatch> match = importStatementOn(stripped[i]);
    if (!match) {
      // Lines without an import must still pass through the scope, or the owners of later imports
      // would be wrong.
      scope.step(stripped[i], text.braces(i));
      continue;
    }
    const std::vector<std::string> names = scope.advance(stripped[i], text.braces(i));
    Import record;
    record.Visibility = lowerASCII(trimSpace(match->group(1)));
    if (record.Visibility.empty()) {
      // An import without a written visibility counts as private; the flag keeps it apart from one
      // that says so.
      record.Visibility = "private";
      record.VisibilityImplicit = true;
    }
    TargetBase target = importTargetBase(match->group(2));
    record.Wildcard = target.wildcard;
    record.Recursive = target.recursive;
    record.Kind = std::string(target.wildcard ? importkind::Namespace : importkind::Membership);
    std::tie(record.TargetFQN, record.TargetFile) = resolveImportTarget(names, target.base, target.wildcard, index);
    record.OwnerFQN = joinNames(names);
    record.File = sourceFile;
    // Uses the raw lines, not the stripped ones, so that columns and source text match the file.
    // The index fits both because stripping keeps lines one for one.
    locateImport(text.lines(), record, i);
    // An import outside any package has no owner and is dropped, as is one without a target name.
    if (record.OwnerFQN.empty() || record.TargetFQN.empty()) continue;
    out.push_back(std::move(record));
  }
  return out;
}

// The import records read for one file through one file system; a reading
// serves only a mapping of that file through that file system.
struct ImportsRead {
  const ImportFileSystem* files = nullptr;
  std::string sourceFile;
  std::vector<Import> records;
};

}  // namespace

// Stores the records with the text, so that a later readImports on the same text, file and file
// system need not walk the folders again.
void readImportsAhead(const SourceText& text, const std::string& sourceFile) {
  (void)text.shared<ImportsRead>([&] {
    const ImportFileSystem& files = hostImportFileSystem();
    return ImportsRead{&files, sourceFile, collectImports(text, sourceFile, files)};
  });
}

void readImports(Mapper& m, const ImportFileSystem& files) {
  const SourceText& text = m.source();
  const ImportsRead* ahead = text.made<ImportsRead>();
  const bool taken = ahead && ahead->files == &files && ahead->sourceFile == m.sourceFile;
  const std::vector<Import> read = taken ? std::vector<Import>() : collectImports(text, m.sourceFile, files);
  // Binds to whichever list is in use without copying the one made ahead; `read` stays empty in
  // that case.
  const std::vector<Import>& records = taken ? ahead->records : read;
  if (records.empty()) return;
  using Key = std::tuple<std::string, std::int64_t, std::int64_t, std::string>;
  std::set<Key> seen;
  // Imports already in the graph count as seen, so running the pass again does not add the same
  // record twice.
  if (m.graph.Imports) {
    for (const Import& im : *m.graph.Imports) seen.emplace(im.File, im.Line, im.StartColumn, im.OwnerFQN);
  }
  for (const Import& record : records) {
    if (!seen.emplace(record.File, record.Line, record.StartColumn, record.OwnerFQN).second) continue;
    items(m.graph.Imports).push_back(record);
  }
}

// Passes the same file system object as readImportsAhead, which lets that earlier reading be
// taken.
void normalizeImportsFromSource(Mapper& m) { readImports(m, hostImportFileSystem()); }

}  // namespace kavor::graph
