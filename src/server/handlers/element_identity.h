#pragma once
// Element identities on served graphs, and the identity side of a rename
// or move.
//
// Before a graph leaves the engine every node gets the identifier the
// model's identity ledger (kavor.identity.json) gives its qualified name,
// with a warning for recorded identities that match nothing any more. When
// a source transaction renames or moves a declaration, the ledger and every
// rendering sidecar whose keys name a moved element are planned as files of
// the same publication, so saved presentation follows the element; undo and
// redo plan the same with the relocation reversed. Nothing here writes a
// file.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graph/graph.h"
#include "identity/identity.h"
#include "lsp/protocol.h"
#include "platform/error.h"
#include "server/handlers/model_access.h"
#include "server/handlers/model_publish.h"
#include "server/handlers/project.h"
#include "server/handlers/source_location.h"

namespace kavor::handlers {

// The graph with its nodes carrying the ledger's identifiers (keyed by
// qualified name, or by the node id when the name is blank) and aliases,
// and the unresolved-identity warning added. Never fails: an unreadable
// ledger gives the graph with a warning saying so. A graph held elsewhere is
// copied, never changed (graph::writable); without a graph or a model root
// it comes back as it is.
//
// A graph of one file, one part's internal structure or a few levels
// shows only part of its model: `modelNames` (declaredModelNames) are the
// names the model holds beyond its nodes, so an element the graph does not
// show is not reported as gone from the model. Without them the graph's
// nodes are all the model there is.
GraphPtr attachElementIdentity(const std::string& modelRoot, GraphPtr graph,
                               const std::vector<std::string>& modelNames = {});
// The same with the ledger as identity::Load(modelRoot) gave it.
GraphPtr attachLedgerIdentity(const std::string& modelRoot, const platform::Result<identity::Ledger>& ledger,
                              GraphPtr graph, const std::vector<std::string>& modelNames = {});

// The qualified name of every named element of the analysed models, as the
// ledger records names: the path of names joined with "::". An unnamed
// element is skipped with everything below it.
std::vector<std::string> declaredModelNames(const std::vector<lsp::FileModel>& files);

// At most one warning: the ledger's orphans (recorded elements whose name
// and nearest recorded owner are both absent).
std::vector<graph::GraphWarning> unresolvedIdentityWarnings(const std::string& modelRoot,
                                                            const identity::Reconciliation& reconciliation);

// The manifest folder of the model holding `sourcePath`; none without a
// project, a path or a manifest.
std::optional<std::string> modelRootForSource(const Project* project, const std::string& sourcePath);

// The declaration's qualified name, then every named symbol inside it,
// depth first; an unnamed symbol is skipped with everything below it.
std::vector<std::string> ownedQualifiedNames(const lsp::DocumentSymbol& symbol, const std::vector<std::string>& path);

// The plan of renaming the declaration to `newSimpleName`; none outside a
// manifest model, for a blank name or for the same name.
std::optional<sourceIdentityPlan> renameIdentityHalf(const Project* project, const std::string& sourcePath,
                                                     const std::string& newSimpleName,
                                                     const sourceSymbolCandidate& candidate);
// The plan of moving the declaration under the owner at `ownerPath`.
std::optional<sourceIdentityPlan> reparentIdentityHalf(const Project* project, const std::string& sourcePath,
                                                       const std::vector<std::string>& ownerPath,
                                                       const sourceSymbolCandidate& candidate);

// The plan of dissolving the declaration: every named member takes its
// place in the declaration's owner. None outside a manifest model or for a
// declaration without named members.
std::optional<sourceIdentityPlan> dissolveIdentityHalf(const Project* project, const std::string& sourcePath,
                                                       const sourceSymbolCandidate& candidate);

// The files a plan writes: the ledger first when its bytes change, then the
// rewritten sidecars in path order.
struct identityPlanOutcome {
  std::vector<sourceCompanionFile> files;
  bool renderingsRewritten = false;
  std::vector<identity::Relocation> relocations;
  // Old qualified name -> new one, for every relocation that moved.
  std::map<std::string, std::string> identityMap() const;
};

// No plan: an empty outcome. A ledger that cannot be read, recorded or
// written, or a sidecar folder that cannot be walked, is an error and
// nothing is planned.
platform::Result<identityPlanOutcome> planIdentityFiles(const std::optional<sourceIdentityPlan>& plan);
platform::Result<identityPlanOutcome> planIdentityForTransaction(const std::string& modelRoot,
                                                                 const std::string& layoutKey,
                                                                 const std::string& oldName,
                                                                 const std::string& newName,
                                                                 const std::vector<std::string>& ownedNames);

// The plan with its relocations turned around and taken in reverse order,
// for undo: no owned names.
std::optional<sourceIdentityPlan> reversed(const std::optional<sourceIdentityPlan>& plan);

// A companion writing `bytes` to `path`, or none when the file already
// holds them. A missing file gives a companion without expected digest.
platform::Result<std::optional<sourceCompanionFile>> auxiliaryFileFor(const std::string& path,
                                                                      const std::string& bytes);

}  // namespace kavor::handlers
