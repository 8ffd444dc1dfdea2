#pragma once
// The diagram graph: the records a mapping call builds, the view, layout and
// rendering services read, and the API serves as JSON.
//
// All records are plain values. Lists keep insertion order and have three
// states (absent, empty, with members: platform::List); only Graph::Nodes
// and Graph::Edges are never absent. Optional records (Node::State,
// Edge::Backing, Annotation::BodyRange) may be absent.
//
// JSON form: one object per record, keys in the order the fields are
// declared below. Fields commented "omit" are left out when empty (empty
// text, 0, false, an absent or empty list or map, an absent record); the
// others are always written, an absent list as null. Maps are written with
// their keys sorted. Fields commented "not serialised" never appear.
// Line fields are 1-based source lines, 0 meaning none.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace kavor::graph {

using platform::List;

// Enumerations are fixed lower-case words kept as text: the renderer also
// meets words no mapping produces, and JSON carries them unchanged.
using NodeKind = std::string;
using EdgeKind = std::string;
using FeatureRelationKind = std::string;
using EdgeBackingType = std::string;
using LinkKind = std::string;
using AnnotationKind = std::string;
using ImportKind = std::string;

namespace nodekind {
inline constexpr std::string_view Package = "package";
inline constexpr std::string_view Block = "block";
inline constexpr std::string_view Usage = "usage";
inline constexpr std::string_view Port = "port";
inline constexpr std::string_view Interface = "interface";
inline constexpr std::string_view Attribute = "attribute";
inline constexpr std::string_view AttributeDefinition = "attribute_definition";
inline constexpr std::string_view ItemDefinition = "item_definition";
inline constexpr std::string_view OccurrenceDefinition = "occurrence_definition";
inline constexpr std::string_view Enumeration = "enumeration";
inline constexpr std::string_view Connection = "connection";
inline constexpr std::string_view Constraint = "constraint";
inline constexpr std::string_view Requirement = "requirement";
inline constexpr std::string_view UseCase = "use_case";
inline constexpr std::string_view Actor = "actor";
inline constexpr std::string_view AnalysisCase = "analysis_case";
inline constexpr std::string_view VerificationCase = "verification_case";
inline constexpr std::string_view Case = "case";
inline constexpr std::string_view Calculation = "calculation";
inline constexpr std::string_view FlowDefinition = "flow_definition";
inline constexpr std::string_view View = "view";
inline constexpr std::string_view ViewDefinition = "view_definition";
inline constexpr std::string_view State = "state";
inline constexpr std::string_view Action = "action";
inline constexpr std::string_view PseudoState = "pseudo_state";
inline constexpr std::string_view Fork = "fork";
inline constexpr std::string_view Decision = "decision";
}  // namespace nodekind
// The 27 node kinds the mapping produces, in the order above.
const std::vector<std::string_view>& allNodeKinds();

namespace edgekind {
inline constexpr std::string_view Composition = "composition";
inline constexpr std::string_view Aggregation = "aggregation";
inline constexpr std::string_view Association = "association";
inline constexpr std::string_view DirectedAssociation = "directed_association";
inline constexpr std::string_view Subclassification = "subclassification";
inline constexpr std::string_view FeatureTyping = "feature_typing";
inline constexpr std::string_view Subsetting = "subsetting";
inline constexpr std::string_view ReferenceSubsetting = "reference_subsetting";
inline constexpr std::string_view Redefinition = "redefinition";
inline constexpr std::string_view Dependency = "dependency";
inline constexpr std::string_view Binding = "binding";
inline constexpr std::string_view Flow = "flow";
inline constexpr std::string_view SuccessionFlow = "succession_flow";
inline constexpr std::string_view ActionSuccession = "action_succession";
inline constexpr std::string_view Transition = "transition";
inline constexpr std::string_view Verify = "verify";
inline constexpr std::string_view Message = "message";
inline constexpr std::string_view Satisfy = "satisfy";
inline constexpr std::string_view Include = "include";
inline constexpr std::string_view Allocation = "allocation";
// Drawn by the renderer; no mapping step produces them.
inline constexpr std::string_view Realization = "realization";
inline constexpr std::string_view Generalization = "generalization";
}  // namespace edgekind
// The 20 edge kinds the mapping produces.
const std::vector<std::string_view>& allEdgeKinds();

namespace relationkind {
inline constexpr std::string_view Typing = "typing";
inline constexpr std::string_view Subsetting = "subsetting";
inline constexpr std::string_view ReferenceSubsetting = "reference_subsetting";
inline constexpr std::string_view Redefinition = "redefinition";
}  // namespace relationkind

namespace backingtype {
inline constexpr std::string_view RelationshipBlock = "relationship_block";
inline constexpr std::string_view FeatureUsage = "feature_usage";
}  // namespace backingtype

namespace linkkind {
inline constexpr std::string_view Definition = "definition";
inline constexpr std::string_view State = "state";
inline constexpr std::string_view Activity = "activity";
inline constexpr std::string_view Sequence = "sequence";
inline constexpr std::string_view Usecase = "usecase";
inline constexpr std::string_view Requirement = "requirement";
inline constexpr std::string_view Allocation = "allocation";
inline constexpr std::string_view Usages = "usages";
inline constexpr std::string_view References = "references";
}  // namespace linkkind

namespace annotationkind {
inline constexpr std::string_view Comment = "comment";
inline constexpr std::string_view Documentation = "documentation";
inline constexpr std::string_view Representation = "representation";
}  // namespace annotationkind

namespace importkind {
inline constexpr std::string_view Namespace = "namespace";
inline constexpr std::string_view Membership = "membership";
}  // namespace importkind

// The list of a three-state list, made present (empty) when it was absent:
//   items(node.Compartments).push_back(c);
template <class T>
std::vector<T>& items(List<T>& list) {
  if (!list) list.emplace();
  return *list;
}

struct MetadataImage {
  std::string Role{};  // "fullImage", "smallImage" or "image"
  std::string MIMEType{};
  std::string DataURI{};
  friend bool operator==(const MetadataImage&, const MetadataImage&) = default;
};

struct MetadataAnnotation {
  std::string Name{};
  std::map<std::string, std::string> Properties{};  // omit
  List<MetadataImage> Images{};                     // omit
  friend bool operator==(const MetadataAnnotation&, const MetadataAnnotation&) = default;
};

// An attribute or part row of a node, or a feature of a port definition.
struct Attribute {
  std::string Name{};
  std::string Type{};          // omit
  std::string Value{};         // omit; a part row's multiplicity
  std::string Direction{};     // omit: "in", "out" or "inout"
  FeatureRelationKind Relation{};  // omit
  std::string FQN{};           // omit
  std::string ParentFQN{};     // omit
  List<MetadataAnnotation> Metadata{};  // omit
  bool Reference = false;    // omit
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

struct Port {
  std::string Name{};
  std::string Direction{};  // omit
  std::string Type{};       // omit; a leading "~" marks a conjugated type until ports are resolved
  FeatureRelationKind Relation{};  // omit
  bool Reference = false;        // omit
  bool Conjugated = false;       // omit
  List<Attribute> EffectiveFeatures{};  // omit
  bool directionFromConnector = false;  // not serialised
  friend bool operator==(const Port&, const Port&) = default;
};

struct StateDetails {
  List<std::string> EntryActions{};
  List<std::string> DoActions{};
  List<std::string> ExitActions{};
  bool IsComposite = false;
  bool IsParallel = false;  // omit
  friend bool operator==(const StateDetails&, const StateDetails&) = default;
};

struct Compartment {
  std::string Name{};
  List<std::string> Entries{};
  friend bool operator==(const Compartment&, const Compartment&) = default;
};

// A cross-diagram link of a node.
struct Link {
  LinkKind Kind{};
  std::string SourceFQN{};
  std::string TargetFQN{};
  std::string Label{};  // omit
  friend bool operator==(const Link&, const Link&) = default;
};

struct Node {
  std::string ID{};
  std::string ElementID{};           // omit
  List<std::string> AliasIDs{};      // omit
  std::string FQN{};
  std::string Name{};
  std::string ShortName{};           // omit
  NodeKind Kind{};
  bool IsNary = false;             // omit
  std::string DeclaredType{};        // omit
  std::string UsageKeyword{};        // omit
  std::string DeclaredValue{};       // omit
  std::string ParentID{};            // omit
  List<Attribute> Attributes{};
  List<Port> Ports{};
  std::optional<StateDetails> State{};  // omit
  List<Compartment> Compartments{};     // omit
  List<MetadataAnnotation> Metadata{};  // omit
  List<std::string> PerformActions{};   // omit
  List<std::string> ExhibitStates{};    // omit
  std::string Doc{};                    // omit
  bool HasInternalParts = false;      // omit
  List<Attribute> Parts{};              // omit
  List<std::string> Specializes{};      // omit
  List<Link> Links{};                   // omit
  std::string Lane{};                   // omit
  std::string ActionKind{};             // omit
  std::string ActionDetail{};           // omit
  bool IsVariation = false;           // omit
  bool IsVariant = false;             // omit
  std::string VariationPoint{};         // omit
  std::string Multiplicity{};           // omit
  friend bool operator==(const Node&, const Node&) = default;
};

// The declaration an edge stands for.
struct EdgeBacking {
  EdgeBackingType Type{};
  std::string Name{};
  std::string FQN{};            // omit
  std::string SourceEndName{};  // omit
  std::string TargetEndName{};  // omit
  friend bool operator==(const EdgeBacking&, const EdgeBacking&) = default;
};

struct Edge {
  std::string ID{};
  std::string Source{};
  std::string Target{};
  EdgeKind Kind{};
  std::string Label{};               // omit
  std::string SourceMultiplicity{};  // omit
  std::string TargetMultiplicity{};  // omit
  std::string SourcePort{};          // omit
  std::string TargetPort{};          // omit
  std::optional<EdgeBacking> Backing{};  // omit
  friend bool operator==(const Edge&, const Edge&) = default;
};

struct View {
  std::string Name{};
  std::string FQN{};  // omit
  List<std::string> Exposes{};
  List<std::string> Filters{};  // omit
  std::string Rendering{};      // omit
  std::string Definition{};     // omit
  std::string Viewpoint{};      // omit
  std::string File{};           // not serialised
  std::int64_t Line = 0;      // not serialised
  friend bool operator==(const View&, const View&) = default;
};

struct Viewpoint {
  std::string Name{};
  std::string Concern{};  // omit
  friend bool operator==(const Viewpoint&, const Viewpoint&) = default;
};

struct SequenceParticipant {
  std::string Name{};
  std::string Type{};  // omit
  friend bool operator==(const SequenceParticipant&, const SequenceParticipant&) = default;
};

struct SequenceMessage {
  std::string Name{};  // omit
  std::string From{};
  std::string To{};
  std::string Payload{};  // omit
  std::int64_t Occurrence = 0;
  friend bool operator==(const SequenceMessage&, const SequenceMessage&) = default;
};

struct Sequence {
  std::string Name{};
  std::string FQN{};  // omit
  List<SequenceParticipant> Participants{};
  List<SequenceMessage> Messages{};  // ordered by Occurrence
  friend bool operator==(const Sequence&, const Sequence&) = default;
};

struct Import {
  std::string OwnerFQN{};
  std::string TargetFQN{};
  std::string TargetFile{};         // omit
  std::string Visibility{};         // omit
  bool VisibilityImplicit = false;  // omit
  bool Wildcard = false;          // omit
  bool Recursive = false;         // omit
  ImportKind Kind{};                // omit
  std::string File{};               // omit
  std::int64_t Line = 0;          // omit
  std::int64_t EndLine = 0;       // omit
  std::int64_t StartColumn = 0;   // omit
  std::int64_t EndColumn = 0;     // omit
  std::string SourceText{};
  friend bool operator==(const Import&, const Import&) = default;
};

// A 0-based place in a file, characters in UTF-16 code units.
struct SourcePosition {
  std::int64_t Line = 0;
  std::int64_t Character = 0;
  friend bool operator==(const SourcePosition&, const SourcePosition&) = default;
};

struct SourceRange {
  SourcePosition Start{};
  SourcePosition End{};
  friend bool operator==(const SourceRange&, const SourceRange&) = default;
};

struct AnnotationTarget {
  std::string Reference{};  // omit
  std::string ElementID{};  // omit
  std::string NodeID{};     // omit
  friend bool operator==(const AnnotationTarget&, const AnnotationTarget&) = default;
};

struct Annotation {
  std::string Anchor{};
  AnnotationKind Kind{};
  std::string ShortName{};         // omit
  std::string Name{};              // omit
  std::string Locale{};            // omit
  std::string Language{};          // omit
  bool ExplicitKeyword = false;  // omit
  std::string OwnerID{};           // omit
  List<AnnotationTarget> Targets{};  // omit
  bool TargetsDeclared = false;  // omit
  std::string Target{};            // omit
  std::string TargetID{};          // omit
  std::string Text{};
  std::string BodyText{};          // omit
  std::string File{};              // omit
  std::int64_t Line = 0;         // omit
  std::optional<SourceRange> BodyRange{};  // omit
  friend bool operator==(const Annotation&, const Annotation&) = default;
};

struct FeatureFlow {
  std::string OwnerFQN{};
  std::string SourceFQN{};
  std::string TargetFQN{};
  std::string SourceFeature{};  // omit
  std::string TargetFeature{};  // omit
  EdgeKind Kind{};              // omit
  std::string Label{};          // omit
  std::string File{};           // omit
  std::int64_t Line = 0;      // omit
  friend bool operator==(const FeatureFlow&, const FeatureFlow&) = default;
};

struct FeatureRelationship {
  std::string OwnerFQN{};  // omit
  std::string SourceFQN{};
  std::string TargetFQN{};  // omit
  std::string Target{};     // omit
  EdgeKind Kind{};
  std::string File{};       // omit
  std::int64_t Line = 0;  // omit
  friend bool operator==(const FeatureRelationship&, const FeatureRelationship&) = default;
};

struct UsageSatisfaction {
  std::string OwnerFQN{};
  std::string Name{};
  std::string RequirementFQN{};
  std::string RequirementType{};
  std::string RequirementTypeFQN{};  // omit
  std::string SatisfyingFeatureFQN{};
  std::string File{};       // omit
  std::int64_t Line = 0;  // omit
  friend bool operator==(const UsageSatisfaction&, const UsageSatisfaction&) = default;
};

// A construct the mapping saw but did not carry.
struct GraphWarning {
  std::string Code{};
  std::string Construct{};
  std::string Name{};       // omit
  std::string File{};       // omit
  std::int64_t Line = 0;  // omit
  std::string Message{};
  std::map<std::string, std::string> Details{};  // omit
  friend bool operator==(const GraphWarning&, const GraphWarning&) = default;
};

// The (code, file, line, name) of every warning a graph holds, so that
// appendGraphWarning finds a twin without a scan of the list. A cache kept
// beside the list, not part of the graph's value: it is never written as
// JSON and never compared. It catches up with warnings pushed onto the list
// directly, and starts again when the list is shorter than what it counted
// or the last element it counted has changed (the list was cleared or
// replaced).
class GraphWarningIndex {
 public:
  // Whether the list holds no twin of `warning`. When it holds none, the
  // warning is counted as the list's next element, which the caller then
  // appends.
  bool admit(const std::vector<GraphWarning>& list, const GraphWarning& warning);
  friend bool operator==(const GraphWarningIndex&, const GraphWarningIndex&) { return true; }

 private:
  static std::string key(const GraphWarning& w);
  std::unordered_set<std::string> keys_;
  std::size_t indexed_ = 0;  // the leading elements of the list counted in keys_
  std::string lastKey_;      // the key of the last of them
};

struct Graph {
  // A deque keeps the place of every node while more are appended, so a
  // reference to a node stays valid for the whole mapping call.
  std::deque<Node> Nodes{};
  std::vector<Edge> Edges{};
  List<Import> Imports{};                            // omit
  List<FeatureFlow> FeatureFlows{};                  // omit
  List<FeatureRelationship> FeatureRelationships{};  // omit
  List<UsageSatisfaction> UsageSatisfactions{};      // omit
  List<View> Views{};                                // omit
  List<Viewpoint> Viewpoints{};                      // omit
  List<Sequence> Sequences{};                        // omit
  List<Annotation> Annotations{};                    // omit
  List<Annotation> Comments{};                       // omit
  std::int64_t MaxDepth = 0;                       // omit
  List<GraphWarning> Warnings{};                     // omit
  GraphWarningIndex warningIndex{};                  // not serialised
  friend bool operator==(const Graph&, const Graph&) = default;
};

// Appends `warning` unless the graph holds one with the same Code, File,
// Line and Name (compared exactly). Every warning goes through this rule;
// the check costs no scan of the warnings (see GraphWarningIndex).
void appendGraphWarning(Graph& graph, GraphWarning warning);

// The log line of one warning:
//   [graph] silent-loss WARN <code> (<construct> "<name>") <location> — <message>
// with the name quoted and escaped, and the location "<file>:<line>", or the
// file alone when the line is 0 or less.
std::string graphWarningLogLine(const GraphWarning& warning);

// One log line per warning, in list order.
void logGraphWarnings(const Graph& graph);

// What one node or edge of a graph costs at the peak of a request that
// answers it: the element, its indexes while it is mapped and its share of
// the JSON answer.
inline constexpr std::uint64_t kGraphElementBytes = 3072;

// What the graph costs by kGraphElementBytes per node and edge: its share
// of a memory budget, and what freeing it weighs.
std::uint64_t graphBytes(const Graph& graph);

// Takes the graph's share of the memory budget of the work `ctx` carries
// (see platform/memory_budget.h): graphBytes.
platform::Status chargeGraphMemory(const platform::Context& ctx, const Graph& graph);

// What one node or edge costs while a drawing of it is made and held: its
// measured box or routed path, its share of the SVG text and of the answer
// that carries it (an image of 40,000 definitions is 14 MB, and its export
// peaks about 25 MB above the graph answer of the same model).
inline constexpr std::uint64_t kDrawingElementBytes = 1024;

// Takes the share of `copies` drawings of the graph held at once (a report
// holds the whole model's and its packages'): kDrawingElementBytes per node
// and edge each.
platform::Status chargeDrawingMemory(const platform::Context& ctx, const Graph& graph, std::uint64_t copies = 1);

// JSON binding of every record (found by argument lookup).
platform::Json toJSON(const MetadataImage& v);
platform::Json toJSON(const MetadataAnnotation& v);
platform::Json toJSON(const Attribute& v);
platform::Json toJSON(const Port& v);
platform::Json toJSON(const StateDetails& v);
platform::Json toJSON(const Compartment& v);
platform::Json toJSON(const Link& v);
platform::Json toJSON(const Node& v);
platform::Json toJSON(const EdgeBacking& v);
platform::Json toJSON(const Edge& v);
platform::Json toJSON(const View& v);
platform::Json toJSON(const Viewpoint& v);
platform::Json toJSON(const SequenceParticipant& v);
platform::Json toJSON(const SequenceMessage& v);
platform::Json toJSON(const Sequence& v);
platform::Json toJSON(const Import& v);
platform::Json toJSON(const SourcePosition& v);
platform::Json toJSON(const SourceRange& v);
platform::Json toJSON(const AnnotationTarget& v);
platform::Json toJSON(const Annotation& v);
platform::Json toJSON(const FeatureFlow& v);
platform::Json toJSON(const FeatureRelationship& v);
platform::Json toJSON(const UsageSatisfaction& v);
platform::Json toJSON(const GraphWarning& v);
platform::Json toJSON(const Graph& v);

bool fromJSON(const platform::Json& j, MetadataImage& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, MetadataAnnotation& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, Attribute& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, Port& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, StateDetails& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, Compartment& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, Link& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, Node& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, EdgeBacking& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, Edge& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, View& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, Viewpoint& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, SequenceParticipant& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, SequenceMessage& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, Sequence& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, Import& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, SourcePosition& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, SourceRange& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, AnnotationTarget& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, Annotation& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, FeatureFlow& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, FeatureRelationship& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, UsageSatisfaction& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, GraphWarning& v, platform::JsonPath p);
bool fromJSON(const platform::Json& j, Graph& v, platform::JsonPath p);

// The graph behind `shared`, to change: the graph itself when this handle is
// its only holder, else a copy that takes its place in `shared`. A graph
// others hold (a cache's) is never changed, and one handed along a chain of
// steps that each add something is copied once, not once per step. Graphs
// are made with std::make_shared<Graph>, never as const objects.
Graph& writable(std::shared_ptr<const Graph>& shared);

// The graph as compact JSON, and back. Reading a written graph and writing
// it again gives the same bytes.
std::string writeGraphJSON(const Graph& graph);
platform::Result<Graph> readGraphJSON(std::string_view text);

}  // namespace kavor::graph
