/*
 * Finds and loads the model library from disk and answers semantic questions about a set of parsed
 * documents. loadLibrary builds one index from the library files; each Workspace lays its own
 * index over that one and keeps the parsed documents alive, because units point into their trees.
 * Diagnostics run resolution and store the lookups it left, and the model answer later takes them
 * up. The const methods write the index's lookups and the mutable caches without a lock, so calls
 * on one Workspace must not overlap.
 */
#include "analysis/workspace.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "analysis/parsed.h"
#include "out/answers.h"
#include "sema/enrich.h"
#include "sema/findings.h"
#include "sema/rename.h"
#include "sema/resolve.h"

namespace sysmlls::analysis {

namespace fs = std::filesystem;

namespace {

// The error_code overload turns an unreadable or missing path into false instead of an exception.
bool isFolder(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

// Lowers ASCII letters only, so "Parts.SysML" is accepted as well as "parts.sysml".
bool modelExtension(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".sysml" || ext == ".kerml";
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string pathOfFileUri(std::string_view uri) {
  if (!uri.starts_with("file://")) return {};
  std::string_view rest = uri.substr(7);
  if (!rest.starts_with("/")) return {};  // a host other than the local one
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // An escape that is cut short or holds a non-hex digit is copied as it stands, so "%4" at the
    // end or "%zz" survives unchanged.
    if (rest[i] == '%' && i + 2 < rest.size() + 0 && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
      i += 2;
    } else {
      out += rest[i];
    }
  }
  return out;
}

// A configured path that is no existing folder does not end the search; the next source is tried.
// Empty means that none matched.
std::string findLibraryFolder(const LibrarySearch& search) {
  if (isFolder(search.environment)) return search.environment;
  if (isFolder(search.commandLine)) return search.commandLine;
  if (!search.executable.empty()) {
    fs::path dir = fs::path(search.executable).parent_path();
    for (const fs::path& d : {dir, dir.parent_path()}) {
      std::string candidate = (d / "sysml.library").string();
      // A bare program name has an empty parent path; the check stops that from turning into a
      // lookup relative to the current directory.
      if (!d.empty() && isFolder(candidate)) return candidate;
    }
  }
  for (const std::string& folder : search.workspaceFolders) {
    if (folder.empty()) continue;
    // Climbs to the root: "/work/models" tries /work/models/sysml.library, /work/sysml.library,
    // then /sysml.library. The root is its own parent, which ends the loop; a relative path ends
    // when it runs empty.
    for (fs::path d = fs::path(folder);; d = d.parent_path()) {
      std::string candidate = (d / "sysml.library").string();
      if (isFolder(candidate)) return candidate;
      if (d == d.parent_path() || d.empty()) break;
    }
  }
  return {};
}

std::shared_ptr<const Library> loadLibrary(const std::string& folder,
                                           const std::function<void(std::string_view)>& log) {
  auto lib = std::make_shared<Library>();
  lib->folder = folder;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && modelExtension(it->path())) files.push_back(it->path());
  }
  // Directory iteration has no specified order; sorting gives the index the same unit order on
  // each run.
  std::sort(files.begin(), files.end());
  std::vector<sema::Unit> units;
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
      if (log) log(fmt::format("sysml-ls: cannot read library file {}", p.string()));
      continue;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string relative = fs::relative(p, folder, ec).generic_string();
    if (ec) relative = p.filename().string();
    std::string uri = std::string(kLibraryScheme) + relative;
    auto doc = parseLibraryDocument(uri, languageForUri(p.string()), std::move(ss).str());
    if (!doc->tree->diagnostics.empty()) {
      // A file with syntax errors is still indexed, with whatever tree the parser produced; just
      // its first diagnostic is logged.
      lib->syntaxDiagnostics += doc->tree->diagnostics.size();
      const auto& d = doc->tree->diagnostics.front();
      if (log)
        log(fmt::format("sysml-ls: library file {}: {} syntax diagnostics; first at line {}: {}", relative,
                        doc->tree->diagnostics.size(), doc->lines->line(d.begin) + 1, d.message));
    }
    // The unit keeps a raw pointer to the tree, so the document must go into lib->docs, which owns
    // it for as long as the index is used.
    units.push_back({uri, sema::Tier::Library, doc->tree.get()});
    lib->docs.push_back(std::move(doc));
  }
  lib->index = std::make_shared<sema::Index>(std::move(units), nullptr);
  return lib;
}

std::string declarationSignature(const ParsedDocument& doc) { return sema::declarationSignature(*doc.tree); }

// Units borrow the trees held by docs_. The index is declared after docs_ and library_ in the
// class, so it is destroyed before what it points into.
Workspace::Workspace(std::vector<Doc> docs, std::shared_ptr<const Library> library)
    : docs_(std::move(docs)), library_(std::move(library)) {
  std::vector<sema::Unit> units;
  for (const Doc& d : docs_)
    units.push_back({d.parsed->uri, d.open ? sema::Tier::Open : sema::Tier::Retained, d.parsed->tree.get()});
  index_ = std::make_unique<sema::Index>(std::move(units), library_ ? library_->index : nullptr);
}

// Defined here because the header only forward-declares sema::Finding, which must be complete to
// destroy duplicates_.
Workspace::~Workspace() = default;

// Matches by tree address, not by URI: a document parsed again after this state was built has no
// unit here, and callers then fall back to answers without the index.
const sema::Unit* Workspace::unitOf(const ParsedDocument& doc) const {
  for (const auto& u : index_->units())
    if (u->tree == doc.tree.get()) return u.get();
  return nullptr;
}

namespace {

// Entries of kept lookups (see Workspace::afterWarnings_) over all documents
// of one state: a few tens of megabytes at most.
constexpr std::size_t kKeptLookupEntries = 400000;

}  // namespace

Json Workspace::semanticDiagnostics(const ParsedDocument& doc) const {
  std::vector<sema::Finding> findings = doc.model.warnings;
  if (const sema::Unit* unit = unitOf(doc)) {
    // Starting from empty lookups makes the result independent of which documents were asked about
    // before.
    index_->forgetLookups();
    for (auto& f : sema::resolutionFindings(*index_, *unit)) findings.push_back(std::move(f));
    // Taken straight after resolution, before the duplicate search below can use the index, so the
    // snapshot holds what this document's resolution left.
    keepLookups(*unit);
    if (unit->tier == sema::Tier::Open) {
      // Computed once for the whole state on first need, then read per unit; retained documents do
      // not get these findings.
      if (!duplicates_) duplicates_ = sema::duplicateFindings(*index_);
      if (auto it = duplicates_->find(unit); it != duplicates_->end())
        findings.insert(findings.end(), it->second.begin(), it->second.end());
    }
  }
  return out::warningsJson(findings, *doc.lines);
}

std::string Workspace::modelAnswerText(const ParsedDocument& doc) const {
  const sema::Unit* unit = unitOf(doc);
  if (!unit) return out::modelText(doc.model, *doc.lines);
  // Kept lookups are used once: they move back into the index and the entry goes. A second request
  // for the same document resolves again through the other branch.
  if (auto kept = afterWarnings_.find(unit); kept != afterWarnings_.end()) {
    // The size must be read before the move on the next line, or keptEntries_ would drift from
    // what is stored.
    keptEntries_ -= kept->second.size();
    index_->restoreLookups(std::move(kept->second));
    afterWarnings_.erase(kept);
  } else {
    index_->forgetLookups();
    (void)sema::resolutionFindings(*index_, *unit);
  }
  // The parsed document is shared and const, so enrichment works on a copy.
  sema::DocumentModel model = doc.model;
  sema::enrichModel(model, *index_, *unit);
  index_->forgetLookups();
  return out::modelText(model, *doc.lines);
}

void Workspace::keepLookups(const sema::Unit& unit) const {
  // An older entry is dropped first, so asking twice for a document's warnings does not count its
  // lookups twice.
  if (auto old = afterWarnings_.find(&unit); old != afterWarnings_.end()) {
    keptEntries_ -= old->second.size();
    afterWarnings_.erase(old);
  }
  sema::Lookups lookups = index_->takeLookups();
  // With 399,990 entries kept, 10 more still fit, while 20 more would make 400,010 and are
  // dropped.
  if (keptEntries_ + lookups.size() > kKeptLookupEntries) return;
  keptEntries_ += lookups.size();
  afterWarnings_.emplace(&unit, std::move(lookups));
}

Json Workspace::modelAnswer(const ParsedDocument& doc) const { return Json::parse(modelAnswerText(doc)); }

Workspace::RenameAnswer Workspace::rename(const ParsedDocument& doc, std::int64_t line, std::int64_t character,
                                          std::string_view newName) const {
  RenameAnswer answer;
  const sema::Unit* unit = unitOf(doc);
  if (!unit) return answer;
  // The token at the position: one that starts there, else one that holds it.
  const syntax::Position wanted{line, character};
  auto notAfter = [](const syntax::Position& x, const syntax::Position& y) {
    return x.line < y.line || (x.line == y.line && x.character <= y.character);
  };
  // One past the text size marks "no token yet", as no token can begin there.
  std::uint32_t offset = static_cast<std::uint32_t>(doc.tree->text.size()) + 1;
  for (const auto& t : doc.tree->tokens) {
    const syntax::Position b = doc.lines->position(t.begin);
    if (b == wanted) {
      offset = t.begin;
      break;
    }
    // The first token that holds the position is remembered, and the scan goes on in case a later
    // one starts exactly there. Ends are exclusive: a token over columns 4 to 8 holds 6 but not 8.
    if (offset > doc.tree->text.size() && notAfter(b, wanted) && notAfter(wanted, doc.lines->position(t.end)) &&
        !(doc.lines->position(t.end) == wanted))
      offset = t.begin;
  }
  index_->forgetLookups();
  sema::RenamePlan plan = sema::planRename(*index_, *unit, offset, newName);
  switch (plan.kind) {
    case sema::RenamePlan::Kind::NoTarget:
      return answer;
    case sema::RenamePlan::Kind::LibraryTarget:
      answer.kind = RenameAnswer::Kind::LibraryTarget;
      return answer;
    case sema::RenamePlan::Kind::Edits:
      break;
  }
  answer.kind = RenameAnswer::Kind::Edits;
  Json changes = Json::object();
  for (const sema::TokenEdit& e : plan.edits) {
    // The owner's line table is needed to turn byte offsets into a range; an edit whose tree is
    // not among docs_ is left out.
    const ParsedDocument* owner = nullptr;
    for (const Doc& d : docs_)
      if (d.parsed->tree.get() == e.unit->tree) owner = d.parsed.get();
    if (!owner) continue;
    Json edit = Json::object();
    edit["range"] = out::rangeJson(*owner->lines, e.begin, e.end);
    edit["newText"] = plan.newText;
    // A WorkspaceEdit groups edits by URI, so the array is created at a document's first edit.
    if (!changes.contains(e.unit->uri)) changes[e.unit->uri] = Json::array();
    changes[e.unit->uri].push_back(std::move(edit));
  }
  Json result = Json::object();
  result["changes"] = std::move(changes);
  answer.result = std::move(result);
  return answer;
}

}  // namespace sysmlls::analysis
