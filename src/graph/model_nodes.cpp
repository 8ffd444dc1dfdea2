/*
 * Turns the language server's element tree into graph nodes, taking each node's kind and keyword
 * from phrase tables. collectModelNodes and visitChildren call each other down the tree, carrying
 * a nested flag, the owner path and a package identifier that decide whether a usage gets a node
 * and which parent it records. Fields are written on the record that ensureNamedNode returns, and
 * syncNode is called before the children are visited. Documentation is the exception:
 * shareWalkedDocumentation has to run after the whole walk to bring it to the indexed records.
 */
#include "graph/model_nodes.h"

#include <map>

#include "graph/model_attributes.h"
#include "graph/name_path.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::trimSpace;

namespace {

// State, action and connection definitions are absent because the walk settles them before it asks
// for a kind. The transparent comparator std::less<> lets a string_view be looked up without
// building a string, and the function-local static is built once, on the first call.
const std::map<std::string, std::string, std::less<>>& definitionKinds() {
  static const std::map<std::string, std::string, std::less<>> kinds = {
      {"part def", "block"},
      {"allocation def", "block"},
      {"item def", "item_definition"},
      {"port def", "port"},
      {"view def", "view_definition"},
      {"enum def", "enumeration"},
      {"flow def", "flow_definition"},
      {"calc def", "calculation"},
      {"case def", "case"},
      {"analysis def", "analysis_case"},
      {"analysis case def", "analysis_case"},
      {"use case def", "use_case"},
      {"attribute def", "attribute_definition"},
      {"interface def", "interface"},
      {"constraint def", "constraint"},
      {"occurrence def", "occurrence_definition"},
      {"requirement def", "requirement"},
      {"verification def", "verification_case"},
      {"verification case def", "verification_case"},
  };
  return kinds;
}

const std::map<std::string, std::string, std::less<>>& usageKinds() {
  static const std::map<std::string, std::string, std::less<>> kinds = {
      {"ref", "usage"},
      {"item", "usage"},
      {"part", "usage"},
      {"occurrence", "usage"},
      {"view", "view"},
      {"enum", "attribute"},
      {"attribute", "attribute"},
      {"calc", "calculation"},
      {"case", "case"},
      {"actor", "actor"},
      {"analysis", "analysis_case"},
      {"analysis case", "analysis_case"},
      {"use case", "use_case"},
      {"interface", "interface"},
      {"constraint", "constraint"},
      {"requirement", "requirement"},
      {"verification", "verification_case"},
      {"verification case", "verification_case"},
  };
  return kinds;
}

// Maps a phrase to itself or to a shorter form. A phrase that is missing here gets an empty
// keyword unless definitionFallback accepts it, so "part def", whose kind is "block", is recorded
// without one.
const std::map<std::string, std::string, std::less<>>& usageKeywords() {
  static const std::map<std::string, std::string, std::less<>> keywords = [] {
    std::map<std::string, std::string, std::less<>> k;
    for (const char* same : {"ref", "item", "part", "view", "calc", "case", "enum", "occurrence", "constraint",
                             "requirement", "analysis", "verification", "use case", "flow def", "view def",
                             "calc def", "case def", "analysis def", "use case def", "allocation def",
                             "constraint def", "requirement def", "verification def"}) {
      k.emplace(same, same);
    }
    k.emplace("analysis case", "analysis");
    k.emplace("verification case", "verification");
    k.emplace("analysis case def", "analysis def");
    k.emplace("verification case def", "verification def");
    return k;
  }();
  return keywords;
}

// A match drops the element with everything below it, so even a definition nested in a connection
// gets no node. Without this test the walk's last step would descend into such children.
bool isSkippedSubtree(std::string_view type) {
  return type == "connection" || type == "transition" || type == "connection def";
}

void visitChildren(Mapper& m, bool nested, const std::vector<std::string>& path, const std::string& packageID,
                   const lsp::ModelElement& element) {
  if (!element.Children) return;
  for (const lsp::ModelElement& child : *element.Children) collectModelNodes(m, nested, path, packageID, child);
}

void recordAliasWarning(Mapper& m, const lsp::ModelElement& element) {
  GraphWarning w;
  w.Code = "alias.not_carried";
  w.Construct = "alias";
  w.Name = element.Name;
  w.File = m.sourceFile;
  w.Line = element.Range.Start.Line + 1;
  const std::string target(trimSpace(attrText(element.Attributes, "aliasFor").view()));
  if (!target.empty()) {
    // The answer names the alias's element: nothing is lost but the alias.
    w.Message = "The alias `" + element.Name + "` for `" + target +
                "` is in the language server's answer, but Kavor's diagrams do not draw aliases, so it is not shown; `" +
                target + "` is drawn under its own name. Nothing is wrong with your model.";
  } else {
    w.Message = "The alias name `" + element.Name +
                "` is not carried: the bundled parser reports the alias but not the element it names, so Kavor "
                "cannot resolve it. Refer to the element by its own name.";
  }
  appendGraphWarning(m.graph, std::move(w));
}

// State and action definitions: only definitions below them are walked;
// their states, actions and transitions are read from the source.
void collectBehaviorDefinition(Mapper& m, const std::vector<std::string>& ownerPath, const std::string& packageID,
                               const lsp::ModelElement& element) {
  if (element.Name.empty()) {
    if (!element.Children) return;
    for (const lsp::ModelElement& child : *element.Children) {
      if (isModelDefinitionType(child.Type)) collectModelNodes(m, true, ownerPath, packageID, child);
    }
    return;
  }
  std::vector<std::string> path = withName(ownerPath, element.Name);
  // State and action definitions share the block kind with part definitions; UsageKeyword, set to
  // the raw type, is what tells them apart.
  Node& node = m.ensureNamedNode(element.Name, nodekind::Block, path);
  node.UsageKeyword = element.Type;
  node.ParentID = joinNames(ownerPath);
  node.Doc = elementDoc(element);
  node.ShortName = element.ShortName;
  m.syncNode(node);
  const std::string id = node.ID;
  if (!element.Children) return;
  for (const lsp::ModelElement& child : *element.Children) {
    if (isModelDefinitionType(child.Type)) collectModelNodes(m, true, path, id, child);
  }
}

}  // namespace

// Copies in one direction, from the Nodes element to the indexed record, so a Doc held only by a
// separate indexed record is replaced. Identifiers without a Nodes element are left alone, and the
// pointer comparison skips nodes whose two records are one object.
void shareWalkedDocumentation(Mapper& m) {
  for (auto& [id, record] : m.nodesByID) {
    if (const Node* element = m.nodesElement(id); element && element != record) record->Doc = element->Doc;
  }
}

NodeKindResult namedModelNodeKind(std::string_view phrase) {
  const auto& kinds = definitionKinds();
  auto it = kinds.find(phrase);
  if (it == kinds.end()) return {};
  return {it->second, true};
}

// The length test rejects anything too short to hold " def". Phrases from the table are refused so
// that a fallback always means an unlisted one: "metadata def" gives a block with the phrase
// "metadata def", "part def" gives nothing.
DefinitionFallback definitionFallback(std::string_view phrase) {
  std::string_view trimmed = trimSpace(phrase);
  if (trimmed.size() < 4 || !trimmed.ends_with(" def")) return {};
  if (namedModelNodeKind(trimmed).found) return {};
  if (trimmed == "state def" || trimmed == "action def" || trimmed == "connection def") return {};
  return {std::string(nodekind::Block), std::string(trimmed), true};
}

NodeKindResult modelNodeKind(std::string_view phrase) {
  // Every definition phrase ends in " def"; most elements are usages, and
  // they are told apart here without a look into the tables.
  if (phrase.find(" def") == std::string_view::npos) return {};
  NodeKindResult named = namedModelNodeKind(phrase);
  if (named.found) return named;
  DefinitionFallback fallback = definitionFallback(phrase);
  if (!fallback.found) return {};
  return {fallback.kind, true};
}

// State and action definitions are added by hand because modelNodeKind refuses them, yet
// collectBehaviorDefinition must still descend into them when they are nested.
bool isModelDefinitionType(std::string_view phrase) {
  if (modelNodeKind(phrase).found) return true;
  std::string_view trimmed = trimSpace(phrase);
  return trimmed == "state def" || trimmed == "action def";
}

std::string modelUsageKeyword(std::string_view phrase) {
  std::string_view trimmed = trimSpace(phrase);
  const auto& keywords = usageKeywords();
  if (auto it = keywords.find(trimmed); it != keywords.end()) return it->second;
  DefinitionFallback fallback = definitionFallback(phrase);
  return fallback.found ? fallback.phrase : std::string();
}

NodeKindResult modelUsageNodeKind(std::string_view phrase) {
  const auto& kinds = usageKinds();
  auto it = kinds.find(phrase);
  if (it == kinds.end()) return {};
  return {it->second, true};
}

// The order of the branches matters: aliases, states, actions and connections are settled before
// the general definition and usage lookups. Named packages, definitions, states and actions get
// nodes at any depth the walk reaches; only the usage branch looks at nested.
void collectModelNodes(Mapper& m, bool nested, const std::vector<std::string>& ownerPath,
                       const std::string& packageID, const lsp::ModelElement& element) {
  // Compared as a view: a length that differs settles most comparisons with
  // a word without a look at the text.
  const std::string_view type = element.Type;

  if (type == "package") {
    if (element.Name.empty()) {
      visitChildren(m, false, ownerPath, packageID, element);
      return;
    }
    std::vector<std::string> path = withName(ownerPath, element.Name);
    Node& node = m.ensureNamedNode(element.Name, nodekind::Package, path);
    node.ParentID = packageID;
    node.Doc = elementDoc(element);
    m.syncNode(node);
    // A package clears nested even inside a definition, so usages directly in it get nodes again,
    // and its identifier becomes the parent they record.
    visitChildren(m, false, path, node.ID, element);
    return;
  }

  if (type == "alias") {
    recordAliasWarning(m, element);
    return;
  }

  if (type == "state def" || type == "action def") {
    collectBehaviorDefinition(m, ownerPath, packageID, element);
    return;
  }
  if (type == "state" || type == "action") {
    if (element.Name.empty()) return;
    std::vector<std::string> path = withName(ownerPath, element.Name);
    // The lines stay zero-based as the server gave them, unlike the line in an alias warning.
    m.behaviourUsages[m.sourceFile].push_back({element.Name, element.Range.Start.Line, element.Range.End.Line, path});
    Node& node = m.ensureNamedNode(element.Name, type == "state" ? nodekind::State : nodekind::Action, path);
    node.UsageKeyword = type;
    node.ParentID = joinNames(ownerPath);
    node.Doc = elementDoc(element);
    node.ShortName = element.ShortName;
    m.syncNode(node);
    visitChildren(m, true, path, node.ID, element);
    return;
  }
  if (isSkippedSubtree(type)) return;

  if (NodeKindResult definition = modelNodeKind(type); definition.found) {
    if (element.Name.empty()) {
      visitChildren(m, true, ownerPath, packageID, element);
      return;
    }
    std::vector<std::string> path = withName(ownerPath, element.Name);
    Node& node = m.ensureNamedNode(element.Name, definition.kind, path);
    // The parent is the enclosing owner, not the package. For part def B inside part def A of
    // package P the owner path is P, A, so B gets A's path as parent while packageID still names
    // P.
    node.ParentID = joinNames(ownerPath);
    node.Doc = elementDoc(element);
    node.ShortName = element.ShortName;
    node.UsageKeyword = modelUsageKeyword(type);
    node.Metadata = mergeMetadata(std::move(node.Metadata), metadataFromAttribute(element.Attributes));
    applyVariability(node, ownerPath, element);
    // Set after applyVariability so that an enumeration ends up as a variation whatever that call
    // decided.
    if (node.Kind == nodekind::Enumeration) node.IsVariation = true;
    m.syncNode(node);
    visitChildren(m, true, path, packageID, element);
    return;
  }

  if (!nested) {
    if (NodeKindResult usage = modelUsageNodeKind(type); usage.found) {
      if (element.Name.empty()) {
        visitChildren(m, true, ownerPath, packageID, element);
        return;
      }
      std::vector<std::string> path = withName(ownerPath, element.Name);
      Node& node = m.ensureNamedNode(element.Name, usage.kind, path);
      node.DeclaredType = std::string(trimSpace(attrText(element.Attributes, "partType").view()));
      node.UsageKeyword = modelUsageKeyword(type);
      node.DeclaredValue = std::string(trimSpace(attrText(element.Attributes, "value").view()));
      node.ParentID = packageID;
      node.Doc = elementDoc(element);
      node.ShortName = element.ShortName;
      node.Metadata = mergeMetadata(std::move(node.Metadata), metadataFromAttribute(element.Attributes));
      applyVariability(node, ownerPath, element);
      m.syncNode(node);
      // From here on nested is true, so a part inside this usage gets no node, though a definition
      // inside it still does.
      visitChildren(m, true, path, packageID, element);
      return;
    }
  }

  // No node was made, so nothing changes for the children, not even the path: a definition X
  // inside a nested part p of A is placed directly under A, without p in its path.
  visitChildren(m, nested, ownerPath, packageID, element);
}

}  // namespace kavor::graph
