#pragma once
// The workspace side of the analysis: the standard library, found and
// loaded at run time, and one resolution state over the open and retained
// documents plus that library.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"
#include "sema/resolve.h"

namespace sysmlls::sema {
struct Finding;
}  // namespace sysmlls::sema

namespace sysmlls::analysis {

// The URI scheme of library documents; never a file URI of the engine's.
inline constexpr std::string_view kLibraryScheme = "sysml-ls-library:///";
inline constexpr const char* kLibraryEnv = "SYSML_LS_LIBRARY";

struct Library {
  std::string folder;
  std::vector<std::shared_ptr<const ParsedDocument>> docs;
  std::shared_ptr<const sema::Index> index;
  std::size_t syntaxDiagnostics = 0;  // over all files
};

// Where to look for the library, in this order; the first existing folder wins.
struct LibrarySearch {
  std::string environment;   // the folder named by SYSML_LS_LIBRARY
  std::string commandLine;   // --library DIR
  std::string executable;    // the running program: sysml.library beside it or in its parent
  std::vector<std::string> workspaceFolders;  // sysml.library in one of them or an ancestor
};

std::string findLibraryFolder(const LibrarySearch& search);

// Parses every .sysml/.kerml file under `folder` (in path order) and
// indexes them. Parse diagnostics go to `log`, one line per file.
std::shared_ptr<const Library> loadLibrary(const std::string& folder,
                                           const std::function<void(std::string_view)>& log);

// A local path for a "file://" URI; empty for other schemes.
std::string pathOfFileUri(std::string_view uri);

// What of a document can change other documents' lookups (declared names,
// kinds, specialisations, imports, visibility). Equal signatures mean other
// documents need no new resolution.
std::string declarationSignature(const ParsedDocument& doc);

class Workspace {
 public:
  struct Doc {
    std::shared_ptr<const ParsedDocument> parsed;
    bool open = true;
  };
  Workspace(std::vector<Doc> docs, std::shared_ptr<const Library> library);
  ~Workspace();

  // The warnings of one of the workspace's documents (may throw on an internal fault).
  Json semanticDiagnostics(const ParsedDocument& doc) const;
  // The "sysml/model" result with effective kinds and types, `refs` and
  // relationships, as the server writes it and parsed. Its lookups start
  // from what the document's warnings' lookups leave, so both answers read
  // the same remembered results and the warnings' work is not repeated.
  std::string modelAnswerText(const ParsedDocument& doc) const;
  Json modelAnswer(const ParsedDocument& doc) const;

  struct RenameAnswer {
    enum class Kind { Null, LibraryTarget, Edits } kind = Kind::Null;
    Json result;  // the WorkspaceEdit for Edits
  };
  // A rename at a position (line, UTF-16 column) of one of the documents.
  RenameAnswer rename(const ParsedDocument& doc, std::int64_t line, std::int64_t character,
                      std::string_view newName) const;

  const sema::Index& index() const { return *index_; }
  const sema::Unit* unitOf(const ParsedDocument& doc) const;

 private:
  std::vector<Doc> docs_;
  std::shared_ptr<const Library> library_;
  std::unique_ptr<sema::Index> index_;
  void keepLookups(const sema::Unit& unit) const;
  mutable std::optional<std::map<const sema::Unit*, std::vector<sema::Finding>>> duplicates_;
  // The lookups each document's warnings left, until its model answer takes
  // them: the model answer is defined to continue from its document's
  // warnings, so this only saves doing them again. They live as long as
  // this state, which any change of any document replaces. Kept up to a
  // bound on their entries; past it a model answer does the warnings' lookups
  // again, with the same result.
  mutable std::map<const sema::Unit*, sema::Lookups> afterWarnings_;
  mutable std::size_t keptEntries_ = 0;
};

}  // namespace sysmlls::analysis
