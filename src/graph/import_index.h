#pragma once
// Import statements and the index of the packages declared around a model
// file, through which the import pass resolves what a statement names.
//
// The index reads other model files: the source file's folder and every
// "sysml.library" or "kerml.library" folder in it or in one of its
// ancestors, walked recursively with entries in byte order of their names.
// Folders named ".git", "node_modules", "dist", "build" or "out" (any
// letter case) are skipped; a link to a folder below a root is not followed
// (a link back up would loop), a link to a file is read like a file, and an
// entry or file that cannot be read is passed over.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "platform/error.h"
#include "platform/file.h"

namespace kavor::graph {

// What the index walk asks of the file system, so that tests can count the
// reads and make a file or folder fail.
struct ImportFileSystem {
  enum class EntryKind { file, folder, other };
  struct Entry {
    std::string name;
    EntryKind kind = EntryKind::other;  // a link to a folder, or an entry that fails, is "other"
  };
  // The entries of a folder, unsorted; none when it cannot be listed.
  std::function<std::optional<std::vector<Entry>>(const std::string& folder)> list;
  // Whether the path exists and is a folder, following links.
  std::function<bool(const std::string& path)> isFolder;
  // The file's lines, as readSourceLines gives them.
  std::function<platform::Result<std::vector<std::string>>(const std::string& path)> readLines;
  // The file's stamp (platform::fileStamp), when the packages it declares
  // may be kept while the stamp holds; without it every walk reads it.
  std::function<std::optional<platform::FileStamp>(const std::string& path)> stamp;
};

// The file system itself.
const ImportFileSystem& hostImportFileSystem();

// Qualified package name -> the first file, in walk order, that declares it.
using ImportPackageIndex = std::map<std::string, std::string, std::less<>>;

// The cleaned, existing, distinct search roots of a source file, sorted as
// byte strings.
std::vector<std::string> importSearchRoots(const std::string& sourceFile, const ImportFileSystem& fs);
ImportPackageIndex buildImportPackageIndex(const std::string& sourceFile,
                                           const ImportFileSystem& fs = hostImportFileSystem());
// The qualified names of the packages a file declares with a body, in order
// of their headers, down to kMaxTextNesting levels of blocks (deeper ones
// declare nothing, as in the model index); empty when the file cannot be
// read. With a stamp, a file read before is not read again while its stamp
// holds: every file graph of a file with imports walks the same folders and
// libraries, and reading them all again would cost more than the rest of
// the graph.
std::vector<std::string> declaredPackageFQNs(const std::string& path, const ImportFileSystem& fs);

// The statement's span on a raw line: 0-based start and the index of its
// ";" or "{", skipping blanks, quoted runs and block comments.
struct ImportSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool found = false;
};
ImportSpan importStatementSpan(std::string_view line);

// Reads every import statement of the mapper's lines into Import records,
// resolving targets through the index built from `fs`.
class Mapper;
void readImports(Mapper& m, const ImportFileSystem& fs);

}  // namespace kavor::graph
