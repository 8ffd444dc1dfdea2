#pragma once
// Reading an analysed element for the graph mappers: one attribute as
// text, the documentation a node shows, the metadata applied to it and its
// variability marks.
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "lsp/protocol.h"

namespace kavor::graph {

// One attribute of an element's attribute object as text. Absent object,
// key or null value give "". Text comes back unchanged (not trimmed);
// booleans read "true"/"false"; numbers take the shortest digits that read
// back to the same double, never in exponent form (1e21 gives 1 and
// twenty-one zeros). A list gives its members' text forms by these rules
// joined with ","; an object gives its compact JSON.
std::string attrString(const platform::Json& attributes, std::string_view key);
// attrString's text without a copy when the value is text: a view of the
// attribute object's own string, else of the text made of the value. Read
// it while the object and this record live; moving the record keeps it.
struct AttrText {
  const std::string* text = nullptr;  // the value itself, when it is text
  std::string made;                   // otherwise the text made of it
  std::string_view view() const { return text ? std::string_view(*text) : std::string_view(made); }
};
AttrText attrText(const platform::Json& attributes, std::string_view key);
// The text form attrString gives for one value.
std::string jsonValueText(const platform::Json& value);

// The documentation an element declares: its "documentation" or "doc"
// attribute, else the first doc or comment child that carries text (its
// "documentation" attribute, or its name unless that is "unnamed").
std::string declaredDoc(const lsp::ModelElement& element);
// Whether a descendant (doc and comment children skipped) declares exactly
// this documentation text.
bool docCarriedByDescendant(std::string_view text, const lsp::ModelElement& element);
// declaredDoc, unless a descendant declares the same text: documentation
// written on a nested element is shown there only.
std::string elementDoc(const lsp::ModelElement& element);

// The metadata named by the "metadataAnnotations" attribute, a
// comma-separated list such as "@Safety, @Security". Each piece is trimmed,
// loses one leading "@" and is trimmed again; empty pieces are dropped and
// repeated names kept.
std::vector<MetadataAnnotation> metadataFromAttribute(const platform::Json& attributes);

// Merges incoming annotations into existing ones. Names match under simple
// Unicode case folding; a match keeps its own name, takes the incoming
// properties (replacing equal keys) and the incoming images it does not
// have yet. New names are appended in incoming order; existing annotations
// keep their order.
List<MetadataAnnotation> mergeMetadata(List<MetadataAnnotation> existing,
                                       const std::vector<MetadataAnnotation>& incoming);

// Whether the "modifier" attribute (comma-separated words) holds `word`
// exactly, as one trimmed piece.
bool modifierHas(const lsp::ModelElement& element, std::string_view word);

// Sets IsVariation (from the "variation" modifier; also resets it) and
// Multiplicity (the trimmed "multiplicity" attribute); a "variant" modifier
// sets IsVariant and VariationPoint (the owner path joined with "::").
void applyVariability(Node& node, const std::vector<std::string>& ownerPath, const lsp::ModelElement& element);

}  // namespace kavor::graph
