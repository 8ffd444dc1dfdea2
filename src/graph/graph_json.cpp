// The JSON form of the graph records. Keys follow the order of each
// record's fields; omit-marked fields are left out when empty.
#include "graph/graph.h"

namespace kavor::graph {

using platform::Json;
using platform::JsonPath;
using platform::ObjectMapper;
using platform::ObjectWriter;
using platform::omitEmpty;

Json toJSON(const MetadataImage& v) {
  return ObjectWriter().field("role", v.Role).field("mimeType", v.MIMEType).field("dataUri", v.DataURI).take();
}

namespace {
// A list marked omit: left out when absent or empty.
template <class T>
bool emptyList(const List<T>& l) {
  return !l || l->empty();
}
template <class T>
ObjectWriter& omitList(ObjectWriter& w, std::string_view key, const List<T>& l) {
  if (emptyList(l)) return w;
  return w.put(key, platform::toJSON(*l));
}
}  // namespace

Json toJSON(const MetadataAnnotation& v) {
  ObjectWriter w;
  w.field("name", v.Name).field("properties", v.Properties, omitEmpty);
  omitList(w, "images", v.Images);
  return w.take();
}

Json toJSON(const Attribute& v) {
  ObjectWriter w;
  w.field("name", v.Name)
      .field("type", v.Type, omitEmpty)
      .field("value", v.Value, omitEmpty)
      .field("direction", v.Direction, omitEmpty)
      .field("relation", v.Relation, omitEmpty)
      .field("fqn", v.FQN, omitEmpty)
      .field("parentFqn", v.ParentFQN, omitEmpty);
  omitList(w, "metadata", v.Metadata);
  w.field("reference", v.Reference, omitEmpty);
  return w.take();
}

Json toJSON(const Port& v) {
  ObjectWriter w;
  w.field("name", v.Name)
      .field("direction", v.Direction, omitEmpty)
      .field("type", v.Type, omitEmpty)
      .field("relation", v.Relation, omitEmpty)
      .field("reference", v.Reference, omitEmpty)
      .field("conjugated", v.Conjugated, omitEmpty);
  omitList(w, "effectiveFeatures", v.EffectiveFeatures);
  return w.take();
}

Json toJSON(const StateDetails& v) {
  return ObjectWriter()
      .field("entryActions", v.EntryActions)
      .field("doActions", v.DoActions)
      .field("exitActions", v.ExitActions)
      .field("isComposite", v.IsComposite)
      .field("isParallel", v.IsParallel, omitEmpty)
      .take();
}

Json toJSON(const Compartment& v) { return ObjectWriter().field("name", v.Name).field("entries", v.Entries).take(); }

Json toJSON(const Link& v) {
  return ObjectWriter()
      .field("kind", v.Kind)
      .field("sourceFqn", v.SourceFQN)
      .field("targetFqn", v.TargetFQN)
      .field("label", v.Label, omitEmpty)
      .take();
}

Json toJSON(const Node& v) {
  ObjectWriter w;
  w.field("id", v.ID).field("elementId", v.ElementID, omitEmpty);
  omitList(w, "aliasIds", v.AliasIDs);
  w.field("fqn", v.FQN)
      .field("name", v.Name)
      .field("shortName", v.ShortName, omitEmpty)
      .field("kind", v.Kind)
      .field("isNary", v.IsNary, omitEmpty)
      .field("declaredType", v.DeclaredType, omitEmpty)
      .field("usageKeyword", v.UsageKeyword, omitEmpty)
      .field("declaredValue", v.DeclaredValue, omitEmpty)
      .field("parentId", v.ParentID, omitEmpty)
      .field("attributes", v.Attributes)
      .field("ports", v.Ports)
      .field("state", v.State, omitEmpty);
  omitList(w, "compartments", v.Compartments);
  omitList(w, "metadata", v.Metadata);
  omitList(w, "performActions", v.PerformActions);
  omitList(w, "exhibitStates", v.ExhibitStates);
  w.field("doc", v.Doc, omitEmpty).field("hasInternalParts", v.HasInternalParts, omitEmpty);
  omitList(w, "parts", v.Parts);
  omitList(w, "specializes", v.Specializes);
  omitList(w, "links", v.Links);
  w.field("lane", v.Lane, omitEmpty)
      .field("actionKind", v.ActionKind, omitEmpty)
      .field("actionDetail", v.ActionDetail, omitEmpty)
      .field("isVariation", v.IsVariation, omitEmpty)
      .field("isVariant", v.IsVariant, omitEmpty)
      .field("variationPoint", v.VariationPoint, omitEmpty)
      .field("multiplicity", v.Multiplicity, omitEmpty);
  return w.take();
}

Json toJSON(const EdgeBacking& v) {
  return ObjectWriter()
      .field("type", v.Type)
      .field("name", v.Name)
      .field("fqn", v.FQN, omitEmpty)
      .field("sourceEndName", v.SourceEndName, omitEmpty)
      .field("targetEndName", v.TargetEndName, omitEmpty)
      .take();
}

Json toJSON(const Edge& v) {
  return ObjectWriter()
      .field("id", v.ID)
      .field("source", v.Source)
      .field("target", v.Target)
      .field("kind", v.Kind)
      .field("label", v.Label, omitEmpty)
      .field("sourceMultiplicity", v.SourceMultiplicity, omitEmpty)
      .field("targetMultiplicity", v.TargetMultiplicity, omitEmpty)
      .field("sourcePort", v.SourcePort, omitEmpty)
      .field("targetPort", v.TargetPort, omitEmpty)
      .field("backing", v.Backing, omitEmpty)
      .take();
}

Json toJSON(const View& v) {
  ObjectWriter w;
  w.field("name", v.Name).field("fqn", v.FQN, omitEmpty).field("exposes", v.Exposes);
  omitList(w, "filters", v.Filters);
  w.field("rendering", v.Rendering, omitEmpty)
      .field("definition", v.Definition, omitEmpty)
      .field("viewpoint", v.Viewpoint, omitEmpty);
  return w.take();
}

Json toJSON(const Viewpoint& v) {
  return ObjectWriter().field("name", v.Name).field("concern", v.Concern, omitEmpty).take();
}

Json toJSON(const SequenceParticipant& v) {
  return ObjectWriter().field("name", v.Name).field("type", v.Type, omitEmpty).take();
}

Json toJSON(const SequenceMessage& v) {
  return ObjectWriter()
      .field("name", v.Name, omitEmpty)
      .field("from", v.From)
      .field("to", v.To)
      .field("payload", v.Payload, omitEmpty)
      .field("occurrence", v.Occurrence)
      .take();
}

Json toJSON(const Sequence& v) {
  return ObjectWriter()
      .field("name", v.Name)
      .field("fqn", v.FQN, omitEmpty)
      .field("participants", v.Participants)
      .field("messages", v.Messages)
      .take();
}

Json toJSON(const Import& v) {
  return ObjectWriter()
      .field("ownerFqn", v.OwnerFQN)
      .field("targetFqn", v.TargetFQN)
      .field("targetFile", v.TargetFile, omitEmpty)
      .field("visibility", v.Visibility, omitEmpty)
      .field("visibilityImplicit", v.VisibilityImplicit, omitEmpty)
      .field("wildcard", v.Wildcard, omitEmpty)
      .field("recursive", v.Recursive, omitEmpty)
      .field("kind", v.Kind, omitEmpty)
      .field("file", v.File, omitEmpty)
      .field("line", v.Line, omitEmpty)
      .field("endLine", v.EndLine, omitEmpty)
      .field("startColumn", v.StartColumn, omitEmpty)
      .field("endColumn", v.EndColumn, omitEmpty)
      .field("sourceText", v.SourceText)
      .take();
}

Json toJSON(const SourcePosition& v) {
  return ObjectWriter().field("line", v.Line).field("character", v.Character).take();
}

Json toJSON(const SourceRange& v) { return ObjectWriter().field("start", v.Start).field("end", v.End).take(); }

Json toJSON(const AnnotationTarget& v) {
  return ObjectWriter()
      .field("reference", v.Reference, omitEmpty)
      .field("elementId", v.ElementID, omitEmpty)
      .field("nodeId", v.NodeID, omitEmpty)
      .take();
}

Json toJSON(const Annotation& v) {
  ObjectWriter w;
  w.field("anchor", v.Anchor)
      .field("kind", v.Kind)
      .field("shortName", v.ShortName, omitEmpty)
      .field("name", v.Name, omitEmpty)
      .field("locale", v.Locale, omitEmpty)
      .field("language", v.Language, omitEmpty)
      .field("explicitKeyword", v.ExplicitKeyword, omitEmpty)
      .field("ownerId", v.OwnerID, omitEmpty);
  omitList(w, "targets", v.Targets);
  w.field("targetsDeclared", v.TargetsDeclared, omitEmpty)
      .field("target", v.Target, omitEmpty)
      .field("targetId", v.TargetID, omitEmpty)
      .field("text", v.Text)
      .field("bodyText", v.BodyText, omitEmpty)
      .field("file", v.File, omitEmpty)
      .field("line", v.Line, omitEmpty)
      .field("bodyRange", v.BodyRange, omitEmpty);
  return w.take();
}

Json toJSON(const FeatureFlow& v) {
  return ObjectWriter()
      .field("ownerFqn", v.OwnerFQN)
      .field("sourceFqn", v.SourceFQN)
      .field("targetFqn", v.TargetFQN)
      .field("sourceFeature", v.SourceFeature, omitEmpty)
      .field("targetFeature", v.TargetFeature, omitEmpty)
      .field("kind", v.Kind, omitEmpty)
      .field("label", v.Label, omitEmpty)
      .field("file", v.File, omitEmpty)
      .field("line", v.Line, omitEmpty)
      .take();
}

Json toJSON(const FeatureRelationship& v) {
  return ObjectWriter()
      .field("ownerFqn", v.OwnerFQN, omitEmpty)
      .field("sourceFqn", v.SourceFQN)
      .field("targetFqn", v.TargetFQN, omitEmpty)
      .field("target", v.Target, omitEmpty)
      .field("kind", v.Kind)
      .field("file", v.File, omitEmpty)
      .field("line", v.Line, omitEmpty)
      .take();
}

Json toJSON(const UsageSatisfaction& v) {
  return ObjectWriter()
      .field("ownerFqn", v.OwnerFQN)
      .field("name", v.Name)
      .field("requirementFqn", v.RequirementFQN)
      .field("requirementType", v.RequirementType)
      .field("requirementTypeFqn", v.RequirementTypeFQN, omitEmpty)
      .field("satisfyingFeatureFqn", v.SatisfyingFeatureFQN)
      .field("file", v.File, omitEmpty)
      .field("line", v.Line, omitEmpty)
      .take();
}

Json toJSON(const GraphWarning& v) {
  return ObjectWriter()
      .field("code", v.Code)
      .field("construct", v.Construct)
      .field("name", v.Name, omitEmpty)
      .field("file", v.File, omitEmpty)
      .field("line", v.Line, omitEmpty)
      .field("message", v.Message)
      .field("details", v.Details, omitEmpty)
      .take();
}

Json toJSON(const Graph& v) {
  Json nodes = Json::array();
  auto& nodeItems = nodes.get_ref<Json::array_t&>();
  nodeItems.reserve(v.Nodes.size());
  for (const Node& n : v.Nodes) nodeItems.push_back(toJSON(n));
  ObjectWriter w;
  w.put("nodes", std::move(nodes)).field("edges", v.Edges);
  omitList(w, "imports", v.Imports);
  omitList(w, "featureFlows", v.FeatureFlows);
  omitList(w, "featureRelationships", v.FeatureRelationships);
  omitList(w, "usageSatisfactions", v.UsageSatisfactions);
  omitList(w, "views", v.Views);
  omitList(w, "viewpoints", v.Viewpoints);
  omitList(w, "sequences", v.Sequences);
  omitList(w, "annotations", v.Annotations);
  omitList(w, "comments", v.Comments);
  w.field("maxDepth", v.MaxDepth, omitEmpty);
  omitList(w, "warnings", v.Warnings);
  return w.take();
}

// ---------------------------------------------------------------------------
// Reading: the same keys, in any letter case.

bool fromJSON(const Json& j, MetadataImage& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("role", v.Role) && o.map("mimeType", v.MIMEType) && o.map("dataUri", v.DataURI);
}

bool fromJSON(const Json& j, MetadataAnnotation& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("name", v.Name) && o.map("properties", v.Properties) && o.map("images", v.Images);
}

bool fromJSON(const Json& j, Attribute& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("name", v.Name) && o.map("type", v.Type) && o.map("value", v.Value) &&
         o.map("direction", v.Direction) && o.map("relation", v.Relation) && o.map("fqn", v.FQN) &&
         o.map("parentFqn", v.ParentFQN) && o.map("metadata", v.Metadata) && o.map("reference", v.Reference);
}

bool fromJSON(const Json& j, Port& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("name", v.Name) && o.map("direction", v.Direction) && o.map("type", v.Type) &&
         o.map("relation", v.Relation) && o.map("reference", v.Reference) && o.map("conjugated", v.Conjugated) &&
         o.map("effectiveFeatures", v.EffectiveFeatures);
}

bool fromJSON(const Json& j, StateDetails& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("entryActions", v.EntryActions) && o.map("doActions", v.DoActions) &&
         o.map("exitActions", v.ExitActions) && o.map("isComposite", v.IsComposite) &&
         o.map("isParallel", v.IsParallel);
}

bool fromJSON(const Json& j, Compartment& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("name", v.Name) && o.map("entries", v.Entries);
}

bool fromJSON(const Json& j, Link& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("kind", v.Kind) && o.map("sourceFqn", v.SourceFQN) && o.map("targetFqn", v.TargetFQN) &&
         o.map("label", v.Label);
}

bool fromJSON(const Json& j, Node& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("id", v.ID) && o.map("elementId", v.ElementID) && o.map("aliasIds", v.AliasIDs) &&
         o.map("fqn", v.FQN) && o.map("name", v.Name) && o.map("shortName", v.ShortName) && o.map("kind", v.Kind) &&
         o.map("isNary", v.IsNary) && o.map("declaredType", v.DeclaredType) &&
         o.map("usageKeyword", v.UsageKeyword) && o.map("declaredValue", v.DeclaredValue) &&
         o.map("parentId", v.ParentID) && o.map("attributes", v.Attributes) && o.map("ports", v.Ports) &&
         o.map("state", v.State) && o.map("compartments", v.Compartments) && o.map("metadata", v.Metadata) &&
         o.map("performActions", v.PerformActions) && o.map("exhibitStates", v.ExhibitStates) &&
         o.map("doc", v.Doc) && o.map("hasInternalParts", v.HasInternalParts) && o.map("parts", v.Parts) &&
         o.map("specializes", v.Specializes) && o.map("links", v.Links) && o.map("lane", v.Lane) &&
         o.map("actionKind", v.ActionKind) && o.map("actionDetail", v.ActionDetail) &&
         o.map("isVariation", v.IsVariation) && o.map("isVariant", v.IsVariant) &&
         o.map("variationPoint", v.VariationPoint) && o.map("multiplicity", v.Multiplicity);
}

bool fromJSON(const Json& j, EdgeBacking& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("type", v.Type) && o.map("name", v.Name) && o.map("fqn", v.FQN) &&
         o.map("sourceEndName", v.SourceEndName) && o.map("targetEndName", v.TargetEndName);
}

bool fromJSON(const Json& j, Edge& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("id", v.ID) && o.map("source", v.Source) && o.map("target", v.Target) &&
         o.map("kind", v.Kind) && o.map("label", v.Label) && o.map("sourceMultiplicity", v.SourceMultiplicity) &&
         o.map("targetMultiplicity", v.TargetMultiplicity) && o.map("sourcePort", v.SourcePort) &&
         o.map("targetPort", v.TargetPort) && o.map("backing", v.Backing);
}

bool fromJSON(const Json& j, View& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("name", v.Name) && o.map("fqn", v.FQN) && o.map("exposes", v.Exposes) &&
         o.map("filters", v.Filters) && o.map("rendering", v.Rendering) && o.map("definition", v.Definition) &&
         o.map("viewpoint", v.Viewpoint);
}

bool fromJSON(const Json& j, Viewpoint& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("name", v.Name) && o.map("concern", v.Concern);
}

bool fromJSON(const Json& j, SequenceParticipant& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("name", v.Name) && o.map("type", v.Type);
}

bool fromJSON(const Json& j, SequenceMessage& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("name", v.Name) && o.map("from", v.From) && o.map("to", v.To) && o.map("payload", v.Payload) &&
         o.map("occurrence", v.Occurrence);
}

bool fromJSON(const Json& j, Sequence& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("name", v.Name) && o.map("fqn", v.FQN) && o.map("participants", v.Participants) &&
         o.map("messages", v.Messages);
}

bool fromJSON(const Json& j, Import& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("ownerFqn", v.OwnerFQN) && o.map("targetFqn", v.TargetFQN) &&
         o.map("targetFile", v.TargetFile) && o.map("visibility", v.Visibility) &&
         o.map("visibilityImplicit", v.VisibilityImplicit) && o.map("wildcard", v.Wildcard) &&
         o.map("recursive", v.Recursive) && o.map("kind", v.Kind) && o.map("file", v.File) &&
         o.map("line", v.Line) && o.map("endLine", v.EndLine) && o.map("startColumn", v.StartColumn) &&
         o.map("endColumn", v.EndColumn) && o.map("sourceText", v.SourceText);
}

bool fromJSON(const Json& j, SourcePosition& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("line", v.Line) && o.map("character", v.Character);
}

bool fromJSON(const Json& j, SourceRange& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("start", v.Start) && o.map("end", v.End);
}

bool fromJSON(const Json& j, AnnotationTarget& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("reference", v.Reference) && o.map("elementId", v.ElementID) && o.map("nodeId", v.NodeID);
}

bool fromJSON(const Json& j, Annotation& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("anchor", v.Anchor) && o.map("kind", v.Kind) && o.map("shortName", v.ShortName) &&
         o.map("name", v.Name) && o.map("locale", v.Locale) && o.map("language", v.Language) &&
         o.map("explicitKeyword", v.ExplicitKeyword) && o.map("ownerId", v.OwnerID) &&
         o.map("targets", v.Targets) && o.map("targetsDeclared", v.TargetsDeclared) && o.map("target", v.Target) &&
         o.map("targetId", v.TargetID) && o.map("text", v.Text) && o.map("bodyText", v.BodyText) &&
         o.map("file", v.File) && o.map("line", v.Line) && o.map("bodyRange", v.BodyRange);
}

bool fromJSON(const Json& j, FeatureFlow& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("ownerFqn", v.OwnerFQN) && o.map("sourceFqn", v.SourceFQN) && o.map("targetFqn", v.TargetFQN) &&
         o.map("sourceFeature", v.SourceFeature) && o.map("targetFeature", v.TargetFeature) &&
         o.map("kind", v.Kind) && o.map("label", v.Label) && o.map("file", v.File) && o.map("line", v.Line);
}

bool fromJSON(const Json& j, FeatureRelationship& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("ownerFqn", v.OwnerFQN) && o.map("sourceFqn", v.SourceFQN) && o.map("targetFqn", v.TargetFQN) &&
         o.map("target", v.Target) && o.map("kind", v.Kind) && o.map("file", v.File) && o.map("line", v.Line);
}

bool fromJSON(const Json& j, UsageSatisfaction& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("ownerFqn", v.OwnerFQN) && o.map("name", v.Name) && o.map("requirementFqn", v.RequirementFQN) &&
         o.map("requirementType", v.RequirementType) && o.map("requirementTypeFqn", v.RequirementTypeFQN) &&
         o.map("satisfyingFeatureFqn", v.SatisfyingFeatureFQN) && o.map("file", v.File) && o.map("line", v.Line);
}

bool fromJSON(const Json& j, GraphWarning& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("code", v.Code) && o.map("construct", v.Construct) && o.map("name", v.Name) &&
         o.map("file", v.File) && o.map("line", v.Line) && o.map("message", v.Message) &&
         o.map("details", v.Details);
}

bool fromJSON(const Json& j, Graph& v, JsonPath p) {
  ObjectMapper o(j, p);
  if (!o) return false;
  // Nodes and edges are never absent: null or missing reads as empty.
  std::vector<Node> nodes;
  if (!o.map("nodes", nodes)) return false;
  v.Nodes.assign(std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
  return o.map("edges", v.Edges) && o.map("imports", v.Imports) && o.map("featureFlows", v.FeatureFlows) &&
         o.map("featureRelationships", v.FeatureRelationships) &&
         o.map("usageSatisfactions", v.UsageSatisfactions) && o.map("views", v.Views) &&
         o.map("viewpoints", v.Viewpoints) && o.map("sequences", v.Sequences) &&
         o.map("annotations", v.Annotations) && o.map("comments", v.Comments) && o.map("maxDepth", v.MaxDepth) &&
         o.map("warnings", v.Warnings);
}

std::string writeGraphJSON(const Graph& graph) { return platform::writeJSON(toJSON(graph)); }

platform::Result<Graph> readGraphJSON(std::string_view text) { return platform::decodeJSON<Graph>(text); }

}  // namespace kavor::graph
