/*
 * Classifies the relationships the language server reports and finds the nodes at their ends. The
 * type word is normalized and looked up; only "specializes" needs the model itself, which is
 * searched by name through a ModelNameIndex for the element that declares the target. The
 * overloads taking a model build an index for one call, so a caller with many relationships saves
 * work by sharing one index. Ends are resolved from the mapper's node maps, and doubtful pairings
 * yield nothing rather than a guess.
 */
#include "graph/model_relationships.h"

#include <functional>
#include <map>

#include "graph/model_attributes.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::trimSpace;

namespace {

// Visits every element, each before its children; stops when `visit`
// returns false.
bool walkElements(const List<lsp::ModelElement>& elements,
                  const std::function<bool(const lsp::ModelElement&)>& visit) {
  // An absent list counts as a completed walk; returning false here would stop everything at the
  // first leaf. A false from the visitor is passed up through every level.
  if (!elements) return true;
  for (const lsp::ModelElement& e : *elements) {
    if (!visit(e)) return false;
    if (!walkElements(e.Children, visit)) return false;
  }
  return true;
}

bool descendantDeclares(std::string_view target, const lsp::ModelElement& element) {
  bool found = false;
  walkElements(element.Children, [&](const lsp::ModelElement& e) {
    if (declaresSpecializationTarget(target, e)) found = true;
    return !found;
  });
  return found;
}

// For the text "A, B" and the target B the first piece is "A" and the second " B", which matches
// once trimmed. Whole pieces are compared, so "Base" does not mention "Bas".
bool valueMentions(const platform::Json& value, std::string_view target) {
  std::string text = jsonValueText(value);
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string_view piece = std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos
                                                                                             : comma - start);
    if (trimSpace(piece) == target) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

}  // namespace

const std::vector<const lsp::ModelElement*>& ModelNameIndex::named(std::string_view name) const {
  static const std::vector<const lsp::ModelElement*> none;
  // The map is created even for a null model, so lookups then end in the shared empty list.
  // Filling it in this const method takes no lock.
  if (!byName_) {
    byName_.emplace();
    if (model_) {
      walkElements(model_->Elements, [this](const lsp::ModelElement& e) {
        (*byName_)[e.Name].push_back(&e);
        return true;
      });
    }
  }
  auto it = byName_->find(name);
  return it == byName_->end() ? none : it->second;
}

EdgeKindResult relationshipEdgeKind(const lsp::ModelResult* model, std::string_view type, std::string_view source,
                                    std::string_view target) {
  return relationshipEdgeKind(ModelNameIndex(model), type, source, target);
}

EdgeKindResult relationshipEdgeKind(const ModelNameIndex& index, std::string_view type, std::string_view source,
                                    std::string_view target) {
  std::string normalized;
  // Dropping single bytes is sound in UTF-8 because these three characters never occur inside a
  // longer sequence. "Directed_Connection" becomes "directedconnection" and gives
  // "directed_association".
  for (char c : platform::lowerUnicode(trimSpace(type))) {
    if (c != '_' && c != '-' && c != ' ') normalized.push_back(c);
  }
  static const std::map<std::string, std::string, std::less<>> kinds = {
      {"bind", "binding"},
      {"binding", "binding"},
      {"flow", "flow"},
      {"typing", "feature_typing"},
      {"featuretyping", "feature_typing"},
      {"verify", "verify"},
      {"message", "message"},
      {"satisfy", "satisfy"},
      {"include", "include"},
      {"subsets", "subsetting"},
      {"subsetting", "subsetting"},
      {"redefines", "redefinition"},
      {"redefinition", "redefinition"},
      {"references", "reference_subsetting"},
      {"referencesubsetting", "reference_subsetting"},
      {"succession", "action_succession"},
      {"actionsuccession", "action_succession"},
      {"successionflow", "succession_flow"},
      {"transition", "transition"},
      {"connection", "association"},
      {"association", "association"},
      {"directedconnection", "directed_association"},
      {"directedassociation", "directed_association"},
      {"dependency", "dependency"},
      {"generalization", "subclassification"},
      {"subclassification", "subclassification"},
  };
  if (auto it = kinds.find(normalized); it != kinds.end()) return {it->second, true};
  // Kept out of the table because its kind depends on the source; this is the only branch that
  // consults the index, so other words never cause it to be built.
  if (normalized == "specializes") {
    return {std::string(specializationSourceIsUsage(index, source, target) ? edgekind::Subsetting
                                                                           : edgekind::Subclassification),
            true};
  }
  return {};
}

bool specializationSourceIsUsage(const lsp::ModelResult* model, std::string_view source, std::string_view target) {
  return specializationSourceIsUsage(ModelNameIndex(model), source, target);
}

bool specializationSourceIsUsage(const ModelNameIndex& index, std::string_view source, std::string_view target) {
  // A single declaring element is better evidence than the name, which several elements may share.
  // A source name that is not in the model counts as no usage and so ends as a subclassification.
  if (const lsp::ModelElement* declaring = declaringSpecialization(index, source, target)) {
    return !modelElementTypeIsDefinition(declaring->Type);
  }
  return modelElementIsUsage(index, source);
}

const lsp::ModelElement* declaringSpecialization(const lsp::ModelResult* model, std::string_view source,
                                                 std::string_view target) {
  // The result points into the model, not into the temporary index, so it stays valid after this
  // call.
  return declaringSpecialization(ModelNameIndex(model), source, target);
}

const lsp::ModelElement* declaringSpecialization(const ModelNameIndex& index, std::string_view source,
                                                 std::string_view target) {
  if (!index.model() || trimSpace(target).empty()) return nullptr;
  const lsp::ModelElement* found = nullptr;
  for (const lsp::ModelElement* e : index.named(source)) {
    if (!declaresSpecializationTarget(target, *e)) continue;
    if (found) return nullptr;
    found = e;
  }
  return found;
}

bool declaresSpecializationTarget(std::string_view target, const lsp::ModelElement& element) {
  if (element.Relationships) {
    for (const lsp::ModelRelationship& r : *element.Relationships) {
      if (platform::equalFold(trimSpace(r.Type), "typing") && trimSpace(r.Target) == target) return true;
    }
  }
  if (element.Attributes.is_object()) {
    for (const auto& [key, value] : element.Attributes.items()) {
      (void)key;
      if (valueMentions(value, target)) return true;
    }
  }
  return false;
}

bool modelElementTypeIsDefinition(std::string_view type) {
  type = trimSpace(type);
  return type.ends_with(" def") || type == "package";
}

bool modelElementIsUsage(const lsp::ModelResult* model, std::string_view name) {
  return modelElementIsUsage(ModelNameIndex(model), name);
}

bool modelElementIsUsage(const ModelNameIndex& index, std::string_view name) {
  for (const lsp::ModelElement* e : index.named(name)) {
    if (!trimSpace(e->Type).ends_with(" def") && e->Type != "package") return true;
  }
  return false;
}

// The zero byte keeps the ends apart: without it "ab" with "c" and "a" with "bc" would give the
// same key. Lookups need a key built the same way, because both ends are trimmed.
std::string specializationKey(std::string_view source, std::string_view target) {
  std::string key(trimSpace(source));
  key.push_back('\0');
  key += trimSpace(target);
  return key;
}

std::unordered_set<std::string> propagatedSpecializations(const lsp::ModelResult* model) {
  std::unordered_set<std::string> skip;
  if (!model) return skip;
  walkElements(model->Elements, [&](const lsp::ModelElement& e) {
    if (!e.Relationships) return true;
    for (const lsp::ModelRelationship& r : *e.Relationships) {
      // Folding keeps the number of code points, each of one byte or more:
      // a shorter text cannot fold to the word, and most relationships
      // (typings) are told apart without decoding them.
      constexpr std::string_view kSpecializes = "specializes";
      if (r.Type.size() < kSpecializes.size()) continue;
      if (!platform::equalFold(trimSpace(r.Type), kSpecializes)) continue;
      std::string target(trimSpace(r.Target));
      if (target.empty()) continue;
      // An element that declares the target itself keeps its relationship. If A reports that it
      // specializes B but only its nested part p is typed by B, the key for A and B goes into the
      // skip set.
      if (declaresSpecializationTarget(target, e)) continue;
      if (descendantDeclares(target, e)) skip.insert(specializationKey(r.Source, target));
    }
    return true;
  });
  return skip;
}

// Falls back from the exact identifier to the name and then to the last segment, "P::Q::Wheel" to
// "Wheel". The later steps can return several nodes, and they need nodesByNameAll; without it only
// an identifier is found.
std::vector<Node*> relationshipCandidates(const Mapper& m, std::string_view reference) {
  std::string ref(trimSpace(reference));
  if (ref.empty()) return {};
  if (auto it = m.nodesByID.find(ref); it != m.nodesByID.end()) return {it->second};
  if (m.nodesByNameAll) {
    if (auto it = m.nodesByNameAll->find(ref); it != m.nodesByNameAll->end() && !it->second.empty()) {
      return it->second;
    }
    if (std::size_t sep = ref.rfind("::"); sep != std::string::npos) {
      if (auto it = m.nodesByNameAll->find(ref.substr(sep + 2)); it != m.nodesByNameAll->end()) return it->second;
    }
  }
  return {};
}

// Identifiers without "::" share the same empty text, so two top-level nodes count as being in one
// namespace.
std::string namespaceOf(const Node* node) {
  if (!node) return "";
  std::size_t sep = node->ID.rfind("::");
  if (sep == std::string::npos) return "";
  return node->ID.substr(0, sep);
}

RelationshipEnds resolveRelationshipEnds(const Mapper& m, std::string_view source, std::string_view target) {
  std::vector<Node*> sources = relationshipCandidates(m, source);
  std::vector<Node*> targets = relationshipCandidates(m, target);
  if (sources.empty() || targets.empty()) return {};
  if (sources.size() == 1 && targets.size() == 1) {
    if (sources[0]->ID == targets[0]->ID) return {};
    return {sources[0], targets[0], true};
  }
  RelationshipEnds kept;
  int pairs = 0;
  // With more candidates a shared namespace decides. Sources P::A and Q::A with the one target
  // P::B leave the pair in P; adding Q::B makes a second pair, and the result is not found.
  for (Node* s : sources) {
    std::string sourceNamespace = namespaceOf(s);
    for (Node* t : targets) {
      if (s->ID == t->ID || sourceNamespace != namespaceOf(t)) continue;
      if (++pairs > 1) return {};
      kept = {s, t, true};
    }
  }
  return pairs == 1 ? kept : RelationshipEnds{};
}

}  // namespace kavor::graph
