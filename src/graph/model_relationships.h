#pragma once
// The analysed model's relationship list as edges: the type word mapped to
// an edge kind, "specializes" told apart as subclassification or
// subsetting, both ends found among the nodes without guessing, and the
// specializations an enclosing element only repeats from a nested one.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "graph/graph.h"
#include "graph/mapper.h"
#include "lsp/protocol.h"

namespace kavor::graph {

// The model's elements by exact name, each list in walk order (an element
// before its children). Built once per mapping so that classifying many
// relationships does not walk the model for each, and only on the first
// look: most relationship types never ask (so one index serves one thread).
// The model must outlive the index unchanged (the index holds views of its
// names).
class ModelNameIndex {
 public:
  explicit ModelNameIndex(const lsp::ModelResult* model) : model_(model) {}
  const lsp::ModelResult* model() const { return model_; }
  // The elements named exactly `name`, in walk order.
  const std::vector<const lsp::ModelElement*>& named(std::string_view name) const;

 private:
  const lsp::ModelResult* model_;
  mutable std::optional<std::unordered_map<std::string_view, std::vector<const lsp::ModelElement*>>> byName_;
};

struct EdgeKindResult {
  EdgeKind kind;
  bool known = false;
};

// The edge kind of a relationship type word (trimmed, lower-cased, without
// "_", "-" and blanks). "specializes" gives "subsetting" from a usage and
// "subclassification" otherwise. Other words give no kind.
EdgeKindResult relationshipEdgeKind(const lsp::ModelResult* model, std::string_view type, std::string_view source,
                                    std::string_view target);
EdgeKindResult relationshipEdgeKind(const ModelNameIndex& index, std::string_view type, std::string_view source,
                                    std::string_view target);

// Whether a "specializes" relationship starts at a usage: decided by the
// one element that declares it when there is exactly one, else by whether
// any element of that name is a usage.
bool specializationSourceIsUsage(const lsp::ModelResult* model, std::string_view source, std::string_view target);
bool specializationSourceIsUsage(const ModelNameIndex& index, std::string_view source, std::string_view target);

// The one element named `source` that declares `target` (see
// declaresSpecializationTarget); none when there are none or several.
const lsp::ModelElement* declaringSpecialization(const lsp::ModelResult* model, std::string_view source,
                                                 std::string_view target);
const lsp::ModelElement* declaringSpecialization(const ModelNameIndex& index, std::string_view source,
                                                 std::string_view target);

// Whether the element types itself by `target` (a "typing" relationship)
// or mentions it as one comma-separated piece of any attribute value.
bool declaresSpecializationTarget(std::string_view target, const lsp::ModelElement& element);

// A type phrase ending in " def", or "package".
bool modelElementTypeIsDefinition(std::string_view type);

// Whether some element of exactly this name is a usage.
bool modelElementIsUsage(const lsp::ModelResult* model, std::string_view name);
bool modelElementIsUsage(const ModelNameIndex& index, std::string_view name);

// source trimmed, a zero byte, target trimmed.
std::string specializationKey(std::string_view source, std::string_view target);

// The keys of "specializes" relationships an element reports although a
// descendant declares them; they are not drawn.
std::unordered_set<std::string> propagatedSpecializations(const lsp::ModelResult* model);

// The nodes a relationship end may name: the identifier, else every node of
// that name, else every node named like its last "::" segment.
std::vector<Node*> relationshipCandidates(const Mapper& m, std::string_view reference);

// The node's identifier without its last segment ("" without "::").
std::string namespaceOf(const Node* node);

struct RelationshipEnds {
  Node* source = nullptr;
  Node* target = nullptr;
  bool found = false;
};
// Both ends, or not found when either is missing, ambiguous (more than one
// pairing in a shared namespace) or both are the same node.
RelationshipEnds resolveRelationshipEnds(const Mapper& m, std::string_view source, std::string_view target);

}  // namespace kavor::graph
