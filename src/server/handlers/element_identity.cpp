#include "server/handlers/element_identity.h"

#include <algorithm>

#include "atomicfile/atomicfile.h"
#include "platform/format.h"
#include "platform/unicode.h"
#include "server/handlers/element_identity_layout.h"
#include "server/handlers/model_layout.h"
#include "server/handlers/public_detail.h"

namespace kavor::handlers {

namespace {

constexpr std::size_t kNamedOrphans = 8;

std::string joined(const std::vector<std::string>& path, std::string_view separator = "::") {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += separator;
    out += path[i];
  }
  return out;
}

graph::GraphWarning identityWarning(const std::string& modelRoot, std::string message,
                                    std::map<std::string, std::string> details) {
  graph::GraphWarning w;
  w.Code = "identity.unresolved_element";
  w.Construct = "identity";
  w.File = identity::Path(modelRoot);
  w.Message = std::move(message);
  w.Details = std::move(details);
  return w;
}

void appendOwned(const std::vector<lsp::DocumentSymbol>& children, const std::vector<std::string>& path,
                 std::vector<std::string>& out) {
  for (const lsp::DocumentSymbol& child : children) {
    std::string name(platform::trimSpace(child.Name));
    if (name.empty()) continue;
    std::vector<std::string> childPath = path;
    childPath.push_back(std::move(name));
    out.push_back(joined(childPath));
    if (child.Children) appendOwned(*child.Children, childPath, out);
  }
}

std::optional<sourceIdentityPlan> planFor(const Project* project, const std::string& sourcePath,
                                          const std::string& oldName, const std::string& newName,
                                          const sourceSymbolCandidate& candidate) {
  if (oldName.empty() || newName == oldName) return std::nullopt;
  auto root = modelRootForSource(project, sourcePath);
  if (!root) return std::nullopt;
  return sourceIdentityPlan{*root, canonicalLayoutPath(sourcePath),
                            identityRelocation{oldName, newName, ownedQualifiedNames(candidate.symbol, candidate.path)}};
}

}  // namespace

std::vector<graph::GraphWarning> unresolvedIdentityWarnings(const std::string& modelRoot,
                                                            const identity::Reconciliation& reconciliation) {
  const std::vector<identity::Entry>& orphans = reconciliation.Orphans;
  if (orphans.empty()) return {};
  std::vector<std::string> names;
  for (const identity::Entry& e : orphans) names.push_back(e.FQN);
  std::vector<std::string> shown(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(names.size(), kNamedOrphans)));
  std::string message = platform::format("Kavor has recorded identities for %d element(s) that are no longer in this "
                                         "model: %s",
                                         names.size(), joined(shown, ", "));
  if (names.size() > kNamedOrphans) message += platform::format(", and %d more", names.size() - kNamedOrphans);
  message +=
      ". They were probably renamed, moved or removed outside Kavor. Anything saved against them — positions, sizes, "
      "colours — stays with the old name until they are matched up again; Kavor will not guess which of the current "
      "elements they became.";
  return {identityWarning(modelRoot, std::move(message), {{"unresolved", joined(names, " ")}})};
}

GraphPtr attachElementIdentity(const std::string& modelRoot, GraphPtr graph) {
  if (!graph || modelRoot.empty()) return graph;
  return attachLedgerIdentity(modelRoot, identity::Load(modelRoot), std::move(graph));
}

GraphPtr attachLedgerIdentity(const std::string& modelRoot, const platform::Result<identity::Ledger>& ledger,
                              GraphPtr graph) {
  if (!graph || modelRoot.empty()) return graph;
  auto copy = std::make_shared<graph::Graph>(*graph);
  if (!ledger) {
    if (!copy->Warnings) copy->Warnings.emplace();
    copy->Warnings->push_back(identityWarning(
        modelRoot,
        "This model's element identity file could not be read, so elements are shown with temporary identities. "
        "Saved positions and colours may not follow a renamed element until it is fixed.",
        {{"error", publicDetail(ledger.error())}}));
    return copy;
  }
  std::vector<std::string> keys;
  keys.reserve(copy->Nodes.size());
  for (const graph::Node& node : copy->Nodes) {
    keys.push_back(platform::trimSpace(node.FQN).empty() ? node.ID : node.FQN);
  }
  identity::Reconciliation reconciliation = ledger->Reconcile(keys);
  for (std::size_t i = 0; i < copy->Nodes.size(); ++i) {
    graph::Node& node = copy->Nodes[i];
    if (auto id = reconciliation.IDs.find(keys[i]); id != reconciliation.IDs.end()) node.ElementID = id->second;
    if (auto aliases = reconciliation.Aliases.find(keys[i]); aliases != reconciliation.Aliases.end()) {
      node.AliasIDs = aliases->second;
    }
  }
  std::vector<graph::GraphWarning> warnings = unresolvedIdentityWarnings(modelRoot, reconciliation);
  if (!warnings.empty()) {
    if (!copy->Warnings) copy->Warnings.emplace();
    for (graph::GraphWarning& w : warnings) copy->Warnings->push_back(std::move(w));
  }
  return copy;
}

std::optional<std::string> modelRootForSource(const Project* project, const std::string& sourcePath) {
  if (project == nullptr || platform::trimSpace(sourcePath).empty()) return std::nullopt;
  return locateManifestDir(project->root(), sourcePath);
}

std::vector<std::string> ownedQualifiedNames(const lsp::DocumentSymbol& symbol, const std::vector<std::string>& path) {
  std::vector<std::string> out{joined(path)};
  if (symbol.Children) appendOwned(*symbol.Children, path, out);
  return out;
}

std::optional<sourceIdentityPlan> renameIdentityHalf(const Project* project, const std::string& sourcePath,
                                                     const std::string& newSimpleName,
                                                     const sourceSymbolCandidate& candidate) {
  if (newSimpleName.empty() || candidate.path.empty()) return std::nullopt;
  std::vector<std::string> renamed(candidate.path.begin(), candidate.path.end() - 1);
  renamed.push_back(newSimpleName);
  return planFor(project, sourcePath, joined(candidate.path), joined(renamed), candidate);
}

std::optional<sourceIdentityPlan> reparentIdentityHalf(const Project* project, const std::string& sourcePath,
                                                       const std::vector<std::string>& ownerPath,
                                                       const sourceSymbolCandidate& candidate) {
  if (candidate.path.empty() || platform::trimSpace(candidate.path.back()).empty()) return std::nullopt;
  std::vector<std::string> moved = ownerPath;
  moved.push_back(candidate.path.back());
  return planFor(project, sourcePath, joined(candidate.path), joined(moved), candidate);
}

std::map<std::string, std::string> identityPlanOutcome::identityMap() const {
  std::map<std::string, std::string> out;
  for (const identity::Relocation& r : relocations) {
    if (!r.From.empty() && !r.To.empty() && r.From != r.To) out[r.From] = r.To;
  }
  return out;
}

platform::Result<std::optional<sourceCompanionFile>> auxiliaryFileFor(const std::string& path,
                                                                      const std::string& bytes) {
  auto current = atomicfile::ReadFile(path);
  if (!current) {
    if (!platform::is(current.error(), platform::errNotExist())) return platform::fail(current.error());
    return std::optional<sourceCompanionFile>(sourceCompanionFile{path, "", "", bytes});
  }
  if (*current == bytes) return std::optional<sourceCompanionFile>();
  return std::optional<sourceCompanionFile>(sourceCompanionFile{path, sourceDigest(*current), *current, bytes});
}

platform::Result<identityPlanOutcome> planIdentityForTransaction(const std::string& modelRoot,
                                                                 const std::string& layoutKey,
                                                                 const std::string& oldName,
                                                                 const std::string& newName,
                                                                 const std::vector<std::string>& ownedNames) {
  identityPlanOutcome out;
  if (modelRoot.empty()) return out;
  auto ledger = identity::Load(modelRoot);
  if (!ledger) return platform::fail(ledger.error());
  ledger->Materialize(ownedNames);
  out.relocations = ledger->Relocate(oldName, newName);
  auto bytes = identity::Marshal(&*ledger);
  if (!bytes) return platform::fail(bytes.error());
  auto ledgerFile = auxiliaryFileFor(identity::Path(modelRoot), *bytes);
  if (!ledgerFile) return platform::fail(ledgerFile.error());
  if (*ledgerFile) out.files.push_back(std::move(**ledgerFile));
  auto sidecars = planLayoutIdentityRelocations(layoutKey, out.relocations);
  if (!sidecars) return platform::fail(sidecars.error());
  out.renderingsRewritten = !sidecars->empty();
  for (sourceCompanionFile& f : *sidecars) out.files.push_back(std::move(f));
  return out;
}

platform::Result<identityPlanOutcome> planIdentityFiles(const std::optional<sourceIdentityPlan>& plan) {
  if (!plan || plan->modelRoot.empty()) return identityPlanOutcome{};
  return planIdentityForTransaction(plan->modelRoot, plan->layoutKey, plan->relocation.From, plan->relocation.To,
                                    plan->relocation.Elements);
}

std::optional<sourceIdentityPlan> reversed(const std::optional<sourceIdentityPlan>& plan) {
  if (!plan) return std::nullopt;
  sourceIdentityPlan back = *plan;
  back.relocation = identityRelocation{plan->relocation.To, plan->relocation.From, {}};
  return back;
}

}  // namespace kavor::handlers
