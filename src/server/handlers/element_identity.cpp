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

void appendDeclared(const std::vector<lsp::ModelElement>& elements, const std::string& owner,
                    std::vector<std::string>& out) {
  for (const lsp::ModelElement& e : elements) {
    std::string_view name = platform::trimSpace(e.Name);
    if (name.empty()) continue;
    std::string qualified = owner.empty() ? std::string(name) : owner + "::" + std::string(name);
    if (e.Children) appendDeclared(*e.Children, qualified, out);
    out.push_back(std::move(qualified));
  }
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
                            identityRelocation{oldName, newName, ownedQualifiedNames(candidate.symbol, candidate.path)}, {}};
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

GraphPtr attachElementIdentity(const std::string& modelRoot, GraphPtr graph,
                               const std::vector<std::string>& modelNames) {
  if (!graph || modelRoot.empty()) return graph;
  return attachLedgerIdentity(modelRoot, identity::Load(modelRoot), std::move(graph), modelNames);
}

GraphPtr attachLedgerIdentity(const std::string& modelRoot, const platform::Result<identity::Ledger>& ledger,
                              GraphPtr graph, const std::vector<std::string>& modelNames) {
  if (!graph || modelRoot.empty()) return graph;
  graph::Graph* copy = &graph::writable(graph);
  if (!ledger) {
    if (!copy->Warnings) copy->Warnings.emplace();
    copy->Warnings->push_back(identityWarning(
        modelRoot,
        "This model's element identity file could not be read, so elements are shown with temporary identities. "
        "Saved positions and colours may not follow a renamed element until it is fixed.",
        {{"error", publicDetail(ledger.error())}}));
    return graph;
  }
  std::vector<std::string> keys;
  keys.reserve(copy->Nodes.size());
  for (const graph::Node& node : copy->Nodes) {
    keys.push_back(platform::trimSpace(node.FQN).empty() ? node.ID : node.FQN);
  }
  identity::Reconciliation reconciliation = ledger->Reconcile(keys, modelNames);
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
  return graph;
}

std::vector<std::string> declaredModelNames(const std::vector<lsp::FileModel>& files) {
  std::vector<std::string> out;
  for (const lsp::FileModel& file : files) {
    if (file.Model && file.Model->Elements) appendDeclared(*file.Model->Elements, "", out);
  }
  return out;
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

std::optional<sourceIdentityPlan> dissolveIdentityHalf(const Project* project, const std::string& sourcePath,
                                                       const sourceSymbolCandidate& candidate) {
  if (candidate.path.empty() || !candidate.symbol.Children) return std::nullopt;
  auto root = modelRootForSource(project, sourcePath);
  if (!root) return std::nullopt;
  const std::vector<std::string> owner(candidate.path.begin(), candidate.path.end() - 1);
  std::vector<identityRelocation> lifted;
  for (const lsp::DocumentSymbol& member : *candidate.symbol.Children) {
    const std::string name(platform::trimSpace(member.Name));
    if (name.empty()) continue;
    std::vector<std::string> from = candidate.path;
    from.push_back(name);
    std::vector<std::string> to = owner;
    to.push_back(name);
    lifted.push_back({joined(from), joined(to), ownedQualifiedNames(member, from)});
  }
  if (lifted.empty()) return std::nullopt;
  sourceIdentityPlan plan{*root, canonicalLayoutPath(sourcePath), lifted.front(), {}};
  plan.also.assign(lifted.begin() + 1, lifted.end());
  return plan;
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

namespace {

platform::Result<identityPlanOutcome> planRelocations(const std::string& modelRoot, const std::string& layoutKey,
                                                      const std::vector<identityRelocation>& relocations) {
  identityPlanOutcome out;
  if (modelRoot.empty()) return out;
  auto ledger = identity::Load(modelRoot);
  if (!ledger) return platform::fail(ledger.error());
  for (const identityRelocation& r : relocations) {
    ledger->Materialize(r.Elements);
    for (identity::Relocation& moved : ledger->Relocate(r.From, r.To)) out.relocations.push_back(std::move(moved));
  }
  std::stable_sort(out.relocations.begin(), out.relocations.end(),
                   [](const identity::Relocation& a, const identity::Relocation& b) { return a.From < b.From; });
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

}  // namespace

platform::Result<identityPlanOutcome> planIdentityForTransaction(const std::string& modelRoot,
                                                                 const std::string& layoutKey,
                                                                 const std::string& oldName,
                                                                 const std::string& newName,
                                                                 const std::vector<std::string>& ownedNames) {
  return planRelocations(modelRoot, layoutKey, {identityRelocation{oldName, newName, ownedNames}});
}

platform::Result<identityPlanOutcome> planIdentityFiles(const std::optional<sourceIdentityPlan>& plan) {
  if (!plan || plan->modelRoot.empty()) return identityPlanOutcome{};
  std::vector<identityRelocation> relocations{plan->relocation};
  relocations.insert(relocations.end(), plan->also.begin(), plan->also.end());
  return planRelocations(plan->modelRoot, plan->layoutKey, relocations);
}

std::optional<sourceIdentityPlan> reversed(const std::optional<sourceIdentityPlan>& plan) {
  if (!plan) return std::nullopt;
  std::vector<identityRelocation> back{identityRelocation{plan->relocation.To, plan->relocation.From, {}}};
  for (const identityRelocation& r : plan->also) back.push_back({r.To, r.From, {}});
  std::reverse(back.begin(), back.end());
  sourceIdentityPlan out = *plan;
  out.relocation = back.front();
  out.also.assign(back.begin() + 1, back.end());
  return out;
}

}  // namespace kavor::handlers
