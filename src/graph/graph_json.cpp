// The JSON form of the graph records. Keys follow the order of each
// record's fields; omit-marked fields are left out when empty.
//
// Each record's fields are listed once, in `fields`, for two sinks: one
// builds the document toJSON answers, the other writes the same value
// straight as compact text (writeGraphJSON), so a whole graph is answered
// without building and freeing a document of it. Both sinks follow the
// same list, so they cannot disagree on a key, its order or its omission.
#include "graph/graph_json.h"

#include <cstring>
#include <deque>

#include "graph/graph.h"
#include "platform/parallel.h"

namespace kavor::graph {

using platform::Json;
using platform::JsonPath;
using platform::ObjectMapper;
using platform::ObjectWriter;
using platform::OmitEmpty;
using platform::omitEmpty;

namespace {

// A sink takes, in order:
//   field(key, value)             always written (an absent list as null)
//   field(key, value, omitEmpty)  left out when empty (platform::isEmptyJSONField)
//   omitList(key, list)           a list left out when absent or empty

template <class S>
void fields(S& s, const MetadataImage& v) {
  // All three keys go through the plain field call, so an image with no text still gives
  // {"role":"","mimeType":"","dataUri":""} and a reader can count on finding them.
  s.field("role", v.Role);
  s.field("mimeType", v.MIMEType);
  s.field("dataUri", v.DataURI);
}

template <class S>
void fields(S& s, const MetadataAnnotation& v) {
  s.field("name", v.Name);
  s.field("properties", v.Properties, omitEmpty);
  s.omitList("images", v.Images);
}

// The name alone is certain to appear; the other keys depend on their values. An attribute with
// just a name and a type comes out as {"name":"mass","type":"Real"}.
template <class S>
void fields(S& s, const Attribute& v) {
  s.field("name", v.Name);
  s.field("type", v.Type, omitEmpty);
  s.field("value", v.Value, omitEmpty);
  s.field("direction", v.Direction, omitEmpty);
  s.field("relation", v.Relation, omitEmpty);
  s.field("fqn", v.FQN, omitEmpty);
  s.field("parentFqn", v.ParentFQN, omitEmpty);
  s.omitList("metadata", v.Metadata);
  s.field("reference", v.Reference, omitEmpty);
}

template <class S>
void fields(S& s, const Port& v) {
  s.field("name", v.Name);
  s.field("direction", v.Direction, omitEmpty);
  s.field("type", v.Type, omitEmpty);
  s.field("relation", v.Relation, omitEmpty);
  s.field("reference", v.Reference, omitEmpty);
  s.field("conjugated", v.Conjugated, omitEmpty);
  s.omitList("effectiveFeatures", v.EffectiveFeatures);
}

template <class S>
void fields(S& s, const StateDetails& v) {
  // The three action entries use the plain field call, not omitList, so their keys stay in the
  // record even for a state without actions. isComposite is likewise written when false, while
  // isParallel is subject to the emptiness test.
  s.field("entryActions", v.EntryActions);
  s.field("doActions", v.DoActions);
  s.field("exitActions", v.ExitActions);
  s.field("isComposite", v.IsComposite);
  s.field("isParallel", v.IsParallel, omitEmpty);
}

template <class S>
void fields(S& s, const Compartment& v) {
  s.field("name", v.Name);
  s.field("entries", v.Entries);
}

template <class S>
void fields(S& s, const Link& v) {
  // A link is written with both of its ends even when one is an empty string, so a reader can tell
  // an unresolved end from a missing key. The label is optional.
  s.field("kind", v.Kind);
  s.field("sourceFqn", v.SourceFQN);
  s.field("targetFqn", v.TargetFQN);
  s.field("label", v.Label, omitEmpty);
}

template <class S>
void fields(S& s, const Node& v) {
  s.field("id", v.ID);
  s.field("elementId", v.ElementID, omitEmpty);
  s.omitList("aliasIds", v.AliasIDs);
  s.field("fqn", v.FQN);
  s.field("name", v.Name);
  s.field("shortName", v.ShortName, omitEmpty);
  s.field("kind", v.Kind);
  s.field("isNary", v.IsNary, omitEmpty);
  s.field("declaredType", v.DeclaredType, omitEmpty);
  s.field("usageKeyword", v.UsageKeyword, omitEmpty);
  s.field("declaredValue", v.DeclaredValue, omitEmpty);
  s.field("parentId", v.ParentID, omitEmpty);
  // Attributes and ports use field where the node's other lists use omitList. This keeps absent
  // and empty apart in the text: an absent list gives "attributes":null and an empty one
  // "attributes":[]. Changing the call to omitList would drop the key in both cases.
  s.field("attributes", v.Attributes);
  s.field("ports", v.Ports);
  s.field("state", v.State, omitEmpty);
  // For the lists from here on, absent and empty give the same text, namely no key, so the
  // difference between the two does not survive being written.
  s.omitList("compartments", v.Compartments);
  s.omitList("metadata", v.Metadata);
  s.omitList("performActions", v.PerformActions);
  s.omitList("exhibitStates", v.ExhibitStates);
  s.field("doc", v.Doc, omitEmpty);
  s.field("hasInternalParts", v.HasInternalParts, omitEmpty);
  s.omitList("parts", v.Parts);
  s.omitList("specializes", v.Specializes);
  s.omitList("links", v.Links);
  s.field("lane", v.Lane, omitEmpty);
  s.field("actionKind", v.ActionKind, omitEmpty);
  s.field("actionDetail", v.ActionDetail, omitEmpty);
  s.field("isVariation", v.IsVariation, omitEmpty);
  s.field("isVariant", v.IsVariant, omitEmpty);
  s.field("variationPoint", v.VariationPoint, omitEmpty);
  s.field("multiplicity", v.Multiplicity, omitEmpty);
}

template <class S>
void fields(S& s, const EdgeBacking& v) {
  s.field("type", v.Type);
  s.field("name", v.Name);
  s.field("fqn", v.FQN, omitEmpty);
  s.field("sourceEndName", v.SourceEndName, omitEmpty);
  s.field("targetEndName", v.TargetEndName, omitEmpty);
}

template <class S>
void fields(S& s, const Edge& v) {
  s.field("id", v.ID);
  s.field("source", v.Source);
  s.field("target", v.Target);
  s.field("kind", v.Kind);
  s.field("label", v.Label, omitEmpty);
  s.field("sourceMultiplicity", v.SourceMultiplicity, omitEmpty);
  s.field("targetMultiplicity", v.TargetMultiplicity, omitEmpty);
  s.field("sourcePort", v.SourcePort, omitEmpty);
  s.field("targetPort", v.TargetPort, omitEmpty);
  // The backing is a record of its own nested in the edge. When it is empty the whole key goes, so
  // readers must allow for edges without it.
  s.field("backing", v.Backing, omitEmpty);
}

template <class S>
void fields(S& s, const View& v) {
  s.field("name", v.Name);
  s.field("fqn", v.FQN, omitEmpty);
  // The exposes key is always present, while the filters below vanish when there are none, so the
  // two need different handling by a reader.
  s.field("exposes", v.Exposes);
  s.omitList("filters", v.Filters);
  s.field("rendering", v.Rendering, omitEmpty);
  s.field("definition", v.Definition, omitEmpty);
  s.field("viewpoint", v.Viewpoint, omitEmpty);
}

template <class S>
void fields(S& s, const Viewpoint& v) {
  s.field("name", v.Name);
  s.field("concern", v.Concern, omitEmpty);
}

template <class S>
void fields(S& s, const SequenceParticipant& v) {
  s.field("name", v.Name);
  s.field("type", v.Type, omitEmpty);
}

template <class S>
void fields(S& s, const SequenceMessage& v) {
  // The first field of this record can be left out, so the text may open with {"from": instead of
  // {"name":. The sinks must therefore not tie the opening brace to the first line of a list.
  s.field("name", v.Name, omitEmpty);
  s.field("from", v.From);
  s.field("to", v.To);
  s.field("payload", v.Payload, omitEmpty);
  // Written even when it holds zero, since a message is placed by this value and a reader should
  // not have to guess a default.
  s.field("occurrence", v.Occurrence);
}

template <class S>
void fields(S& s, const Sequence& v) {
  s.field("name", v.Name);
  s.field("fqn", v.FQN, omitEmpty);
  s.field("participants", v.Participants);
  s.field("messages", v.Messages);
}

template <class S>
void fields(S& s, const Import& v) {
  s.field("ownerFqn", v.OwnerFQN);
  s.field("targetFqn", v.TargetFQN);
  s.field("targetFile", v.TargetFile, omitEmpty);
  s.field("visibility", v.Visibility, omitEmpty);
  s.field("visibilityImplicit", v.VisibilityImplicit, omitEmpty);
  s.field("wildcard", v.Wildcard, omitEmpty);
  s.field("recursive", v.Recursive, omitEmpty);
  s.field("kind", v.Kind, omitEmpty);
  s.field("file", v.File, omitEmpty);
  // The line and column keys pass the emptiness test first, so an import without a known place
  // carries none of them. The source text at the end is written in any case.
  s.field("line", v.Line, omitEmpty);
  s.field("endLine", v.EndLine, omitEmpty);
  s.field("startColumn", v.StartColumn, omitEmpty);
  s.field("endColumn", v.EndColumn, omitEmpty);
  s.field("sourceText", v.SourceText);
}

template <class S>
void fields(S& s, const SourcePosition& v) {
  // Both parts are written even when zero, so a position at the very start reads
  // {"line":0,"character":0} and not {}.
  s.field("line", v.Line);
  s.field("character", v.Character);
}

template <class S>
void fields(S& s, const SourceRange& v) {
  s.field("start", v.Start);
  s.field("end", v.End);
}

template <class S>
void fields(S& s, const AnnotationTarget& v) {
  // Every field here can be left out, which makes this a record that can come out with no keys at
  // all. TextSink::record handles that case separately so that the text is still {}.
  s.field("reference", v.Reference, omitEmpty);
  s.field("elementId", v.ElementID, omitEmpty);
  s.field("nodeId", v.NodeID, omitEmpty);
}

template <class S>
void fields(S& s, const Annotation& v) {
  s.field("anchor", v.Anchor);
  s.field("kind", v.Kind);
  s.field("shortName", v.ShortName, omitEmpty);
  s.field("name", v.Name, omitEmpty);
  s.field("locale", v.Locale, omitEmpty);
  s.field("language", v.Language, omitEmpty);
  s.field("explicitKeyword", v.ExplicitKeyword, omitEmpty);
  s.field("ownerId", v.OwnerID, omitEmpty);
  s.omitList("targets", v.Targets);
  s.field("targetsDeclared", v.TargetsDeclared, omitEmpty);
  // The single target and its id are keys separate from the targets list above; each is tested by
  // itself, so one may appear without the others.
  s.field("target", v.Target, omitEmpty);
  s.field("targetId", v.TargetID, omitEmpty);
  s.field("text", v.Text);
  s.field("bodyText", v.BodyText, omitEmpty);
  s.field("file", v.File, omitEmpty);
  s.field("line", v.Line, omitEmpty);
  s.field("bodyRange", v.BodyRange, omitEmpty);
}

template <class S>
void fields(S& s, const FeatureFlow& v) {
  s.field("ownerFqn", v.OwnerFQN);
  s.field("sourceFqn", v.SourceFQN);
  s.field("targetFqn", v.TargetFQN);
  s.field("sourceFeature", v.SourceFeature, omitEmpty);
  s.field("targetFeature", v.TargetFeature, omitEmpty);
  s.field("kind", v.Kind, omitEmpty);
  s.field("label", v.Label, omitEmpty);
  s.field("file", v.File, omitEmpty);
  s.field("line", v.Line, omitEmpty);
}

template <class S>
void fields(S& s, const FeatureRelationship& v) {
  s.field("ownerFqn", v.OwnerFQN, omitEmpty);
  s.field("sourceFqn", v.SourceFQN);
  // Both targetFqn and target may be missing, so a reader can rely on sourceFqn and kind but has
  // to check for either form of the target.
  s.field("targetFqn", v.TargetFQN, omitEmpty);
  s.field("target", v.Target, omitEmpty);
  s.field("kind", v.Kind);
  s.field("file", v.File, omitEmpty);
  s.field("line", v.Line, omitEmpty);
}

template <class S>
void fields(S& s, const UsageSatisfaction& v) {
  s.field("ownerFqn", v.OwnerFQN);
  s.field("name", v.Name);
  s.field("requirementFqn", v.RequirementFQN);
  s.field("requirementType", v.RequirementType);
  s.field("requirementTypeFqn", v.RequirementTypeFQN, omitEmpty);
  s.field("satisfyingFeatureFqn", v.SatisfyingFeatureFQN);
  s.field("file", v.File, omitEmpty);
  s.field("line", v.Line, omitEmpty);
}

template <class S>
void fields(S& s, const GraphWarning& v) {
  s.field("code", v.Code);
  s.field("construct", v.Construct);
  s.field("name", v.Name, omitEmpty);
  s.field("file", v.File, omitEmpty);
  s.field("line", v.Line, omitEmpty);
  s.field("message", v.Message);
  s.field("details", v.Details, omitEmpty);
}

template <class S>
void fields(S& s, const Graph& v) {
  // Nodes and edges are plain containers, not lists that may be absent, so an empty graph still
  // has both keys. In TextSink their types select the overloads that may split the work over
  // threads; changing a container type here would quietly lose that or fail to compile.
  s.field("nodes", v.Nodes);
  s.field("edges", v.Edges);
  // The lists below are left out when there is nothing in them. A list added here should also be
  // counted in answerTextBytes, or the reserved text falls short on models that use it, and mapped
  // in fromJSON, or it is not read back.
  s.omitList("imports", v.Imports);
  s.omitList("featureFlows", v.FeatureFlows);
  s.omitList("featureRelationships", v.FeatureRelationships);
  s.omitList("usageSatisfactions", v.UsageSatisfactions);
  s.omitList("views", v.Views);
  s.omitList("viewpoints", v.Viewpoints);
  s.omitList("sequences", v.Sequences);
  s.omitList("annotations", v.Annotations);
  s.omitList("comments", v.Comments);
  s.field("maxDepth", v.MaxDepth, omitEmpty);
  s.omitList("warnings", v.Warnings);
}

// A list marked omit: left out when absent or empty.
template <class T>
bool emptyList(const List<T>& l) {
  // The absence test has to come first, since an absent list must not be dereferenced.
  return !l || l->empty();
}

// Builds a record's document.
class DocumentSink {
 public:
  template <class T>
  void field(std::string_view key, const T& value) {
    w_.field(key, value);
  }
  template <class T>
  void field(std::string_view key, const T& value, OmitEmpty) {
    w_.field(key, value, omitEmpty);
  }
  // Being an exact match and not a template, this overload is chosen over the general field for
  // the graph's nodes. It works on the array inside the Json value, so room for all nodes is
  // reserved once. The reference must not be used after items has been moved into the writer.
  void field(std::string_view key, const std::deque<Node>& nodes) {
    Json items = Json::array();
    auto& array = items.get_ref<Json::array_t&>();
    array.reserve(nodes.size());
    for (const Node& n : nodes) array.push_back(toJSON(n));
    w_.put(key, std::move(items));
  }
  // The list is unwrapped before it is converted, so the writer is given the items themselves and
  // never an absent value.
  template <class T>
  void omitList(std::string_view key, const List<T>& l) {
    if (!emptyList(l)) w_.put(key, platform::toJSON(*l));
  }
  Json take() { return w_.take(); }

 private:
  ObjectWriter w_;
};

// Uses a fresh sink per record and takes the result after the last field has been added. The call
// to fields picks the list by the type of v, so a type without one fails to compile.
template <class T>
Json document(const T& v) {
  DocumentSink s;
  fields(s, v);
  return s.take();
}

// About what the answer of a mapped model takes, from the lengths of its
// lists: per node 800 bytes, per edge 400, per feature relationship 250,
// per attribute, part or port row 150 and per element of the graph's other
// lists 600. Over the graphs of the corpus models this reserves about a
// sixth more than is written and leaves one in nine to grow: a model of
// many rows or relationships is written without growing its text several
// times over.
constexpr std::size_t kNodeTextBytes = 800;
// This and the node figure serve twice: for the estimate of the whole answer below, and for the
// room each thread reserves for its share in inShares.
constexpr std::size_t kEdgeTextBytes = 400;
// The result is a capacity and nothing more: too low a figure costs a regrowth, too high a one
// costs memory, and neither changes the text written.
std::size_t answerTextBytes(const Graph& graph) {
  // An absent list counts as zero, so the sums below can take lists in either state.
  auto size = [](const auto& list) -> std::size_t { return list ? list->size() : 0; };
  std::size_t rows = 0;
  // Parts are counted with attributes and ports because their number varies greatly from node to
  // node. The node's remaining lists are taken to fit in the flat figure per node.
  for (const Node& n : graph.Nodes) rows += size(n.Attributes) + size(n.Parts) + size(n.Ports);
  const std::size_t others = size(graph.Imports) + size(graph.FeatureFlows) + size(graph.UsageSatisfactions) +
                             size(graph.Views) + size(graph.Viewpoints) + size(graph.Sequences) +
                             size(graph.Annotations) + size(graph.Comments) + size(graph.Warnings);
  // For 100 nodes with 3 rows each, 200 edges, 50 feature relationships and 10 other elements this
  // is 80000 + 80000 + 12500 + 45000 + 6000 + 1024 = 224524 bytes. An empty graph gives 1024.
  // Feature relationships have a rate of their own and so are not part of others.
  return kNodeTextBytes * graph.Nodes.size() + kEdgeTextBytes * graph.Edges.size() +
         250 * size(graph.FeatureRelationships) + 150 * rows + 600 * others + 1024;
}

// Writes a record as compact text, byte for byte what platform::writeJSON
// writes of its document (strings with the HTML escapes).
class TextSink {
 public:
  // The sink keeps a reference and appends, never clearing the text. Nested records can thus write
  // into the same string, which must outlive the sink.
  explicit TextSink(std::string& out) : out_(out) {}

  // The keys are the plain words of the lists above, which no escape
  // changes: written as they are, with what stands around them, in one go.
  template <class T>
  void field(std::string_view key, const T& value) {
    // The old length is taken before growing, as the offset at which the new bytes start. For the
    // key id in an empty text, at is 0 and n is 2, and the 6 bytes {"id": are added.
    const std::size_t at = out_.size();
    const std::size_t n = key.size();
    // Grows the text without first filling the new bytes. The earlier bytes are kept, and the
    // value returned from the lambda becomes the new length. Because the added bytes are
    // uninitialised, all n + 4 of them must be set before returning. A key that needs escaping
    // would give broken JSON here.
    out_.resize_and_overwrite(at + n + 4, [&](char* buf, std::size_t) {
      // The separator belongs to the field after it, so no trailing comma has to be removed when
      // later fields are left out.
      buf[at] = first_ ? '{' : ',';
      buf[at + 1] = '"';
      std::memcpy(buf + at + 2, key.data(), n);
      buf[at + n + 2] = '"';
      buf[at + n + 3] = ':';
      return at + n + 4;
    });
    // Cleared only when a field is really written. Fields that are left out do not touch it, so
    // the brace goes to the first one that appears: a target with just a node id gives
    // {"nodeId":"n1"}. Nested records have their own sink and flag.
    first_ = false;
    write(out_, value);
  }
  template <class T>
  void field(std::string_view key, const T& value, OmitEmpty) {
    // The test must come before the call, because field writes the key at once and there is no
    // taking it back.
    if (!platform::isEmptyJSONField(value)) field(key, value);
  }
  template <class T>
  void omitList(std::string_view key, const List<T>& l) {
    // Passing the list's contents skips the null case and goes straight to the overload for
    // vectors.
    if (!emptyList(l)) field(key, *l);
  }

  // The record's text, from its first field to its closing brace.
  template <class T>
  static void record(std::string& out, const T& v) {
    TextSink s(out);
    fields(s, v);
    // If no field was written, no opening brace was either; adding it here gives {} instead of a
    // lone closing brace.
    if (s.first_) out.push_back('{');
    out.push_back('}');
  }

 private:
  static void write(std::string& out, const std::string& v) { platform::appendJSONString(out, v); }
  static void write(std::string& out, bool v) { out.append(v ? "true" : "false"); }
  // Integer fields have to be exactly std::int64_t. An int would prefer the general template at
  // the end of these overloads, which needs a field list for the type, and so would not compile.
  static void write(std::string& out, std::int64_t v) { platform::appendJSONInteger(out, v); }
  // This is where a list that is absent but not marked omit turns into null. A value that is
  // present goes on to the overload for its own type, so an optional record or list needs nothing
  // further.
  template <class T>
  static void write(std::string& out, const std::optional<T>& v) {
    if (!v) {
      out.append("null");
      return;
    }
    write(out, *v);
  }
  // Covers vectors of strings and of records alike. A vector of edges matches the plain overload
  // below instead, which wins over a template.
  template <class T>
  static void write(std::string& out, const std::vector<T>& v) {
    items(out, v);
  }
  static void write(std::string& out, const std::deque<Node>& v) {
    inShares(out, v, kAnswerNodesPerThread, kNodeTextBytes);
  }
  static void write(std::string& out, const std::vector<Edge>& v) {
    inShares(out, v, kAnswerEdgesPerThread, kEdgeTextBytes);
  }
  // These keys come from the data, not from the field lists, so unlike field names they must be
  // escaped. The map is walked in key order, which keeps the output the same from run to run. An
  // empty map gives {}.
  static void write(std::string& out, const std::map<std::string, std::string>& v) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : v) {
      if (!first) out.push_back(',');
      first = false;
      platform::appendJSONString(out, key);
      out.push_back(':');
      platform::appendJSONString(out, value);
    }
    out.push_back('}');
  }
  // Any other field is a record with its own `fields`.
  template <class T>
  static void write(std::string& out, const T& v) {
    // Recurses with a new sink on the same text, so nesting goes as deep as the records do and
    // builds nothing in between.
    record(out, v);
  }

  // Sets a comma before each item but the first, so one item has none and an empty list gives [].
  template <class C>
  static void items(std::string& out, const C& list) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : list) {
      if (!first) out.push_back(',');
      first = false;
      write(out, item);
    }
    out.push_back(']');
  }

  // A long list of the graph's own is written in shares on several
  // threads, each into a text of its own, and the texts are joined in
  // order: the bytes are those one writer gives. Each share reads only its
  // own items and writes only its own text.
  template <class C>
  static void inShares(std::string& out, const C& list, std::size_t perThread, std::size_t itemBytes) {
    const std::size_t n = list.size();
    // The thread count follows from the list's length and the least work worth a thread. With one
    // share or fewer the list is written directly into out, which saves the extra texts and the
    // join.
    const std::size_t shares = platform::usefulThreads(n, perThread);
    if (shares <= 1) {
      items(out, list);
      return;
    }
    // Sized before the threads start, so no element moves while they run and each can hold a
    // reference to its own text.
    std::vector<std::string> texts(shares);
    // The lambda refers to locals of this function, and the join below reads the texts straight
    // after. Both rely on runTogether returning only when every share is done.
    platform::runTogether(shares, [&](std::size_t i) {
      // Multiplying before dividing spreads the remainder and leaves no gap or overlap, as one
      // share's end is the next one's begin. With n = 10 and 3 shares the ranges are 0 to 3, 3 to
      // 6 and 6 to 10, the end not included.
      const std::size_t begin = n * i / shares;
      const std::size_t end = n * (i + 1) / shares;
      std::string& text = texts[i];
      // Room for this share alone: 4 nodes at 800 bytes reserve 3200. As in the whole estimate, a
      // longer text just grows.
      text.reserve((end - begin) * itemBytes);
      for (std::size_t k = begin; k < end; ++k) {
        // Commas are set within the share only. The one between two shares is added in the join,
        // since a share does not look at its neighbours.
        if (k > begin) text.push_back(',');
        // Items are reached by index, so the container needs fast random access; both the deque of
        // nodes and the vector of edges have it.
        write(text, list[k]);
      }
    });
    out.push_back('[');
    // Joining by share number and not by order of finishing keeps the items in list order. The
    // comma between texts presumes that each share holds at least one item, which is so while
    // there are no more shares than items.
    for (std::size_t i = 0; i < shares; ++i) {
      if (i > 0) out.push_back(',');
      out.append(texts[i]);
    }
    out.push_back(']');
  }

  std::string& out_;
  // True until this record has its first field in the text; it decides between brace and comma,
  // and tells record whether a brace was written.
  bool first_ = true;
};

}  // namespace

// One overload per record, each driven by its field list above. A new record needs its fields, a
// toJSON here and a fromJSON below.
Json toJSON(const MetadataImage& v) { return document(v); }
Json toJSON(const MetadataAnnotation& v) { return document(v); }
Json toJSON(const Attribute& v) { return document(v); }
Json toJSON(const Port& v) { return document(v); }
Json toJSON(const StateDetails& v) { return document(v); }
Json toJSON(const Compartment& v) { return document(v); }
Json toJSON(const Link& v) { return document(v); }
Json toJSON(const Node& v) { return document(v); }
Json toJSON(const EdgeBacking& v) { return document(v); }
Json toJSON(const Edge& v) { return document(v); }
Json toJSON(const View& v) { return document(v); }
Json toJSON(const Viewpoint& v) { return document(v); }
Json toJSON(const SequenceParticipant& v) { return document(v); }
Json toJSON(const SequenceMessage& v) { return document(v); }
Json toJSON(const Sequence& v) { return document(v); }
Json toJSON(const Import& v) { return document(v); }
Json toJSON(const SourcePosition& v) { return document(v); }
Json toJSON(const SourceRange& v) { return document(v); }
Json toJSON(const AnnotationTarget& v) { return document(v); }
Json toJSON(const Annotation& v) { return document(v); }
Json toJSON(const FeatureFlow& v) { return document(v); }
Json toJSON(const FeatureRelationship& v) { return document(v); }
Json toJSON(const UsageSatisfaction& v) { return document(v); }
Json toJSON(const GraphWarning& v) { return document(v); }
// Builds the full document in memory, nodes included. Where just the text is wanted,
// writeGraphJSON gives it without that cost.
Json toJSON(const Graph& v) { return document(v); }

// ---------------------------------------------------------------------------
// Reading: the same keys, in any letter case.

bool fromJSON(const Json& j, MetadataImage& v, JsonPath p) {
  // The mapper is tested before use, and the chain stops at the first field that fails. Fields
  // mapped before that may already be set, so v must not be relied on after false. The readers
  // below work the same way.
  ObjectMapper o(j, p);
  return o && o.map("role", v.Role) && o.map("mimeType", v.MIMEType) && o.map("dataUri", v.DataURI);
}

bool fromJSON(const Json& j, MetadataAnnotation& v, JsonPath p) {
  ObjectMapper o(j, p);
  return o && o.map("name", v.Name) && o.map("properties", v.Properties) && o.map("images", v.Images);
}

// These keys are spelled out again and not taken from the field list, so the two must be kept in
// step by hand. A key that differs is written under one name and looked for under another, with no
// compile error.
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

// The order follows the field list for nodes, which makes a missing key easy to spot when
// comparing the two. It also decides which error is met first if several fields are bad.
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

// Both the targets list and the single target are mapped independently; nothing here checks that
// they agree.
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

// Unlike the other readers this one has a step between its fields, so the mapper is tested on its
// own instead of at the head of one chain.
bool fromJSON(const Json& j, Graph& v, JsonPath p) {
  ObjectMapper o(j, p);
  if (!o) return false;
  // Nodes and edges are never absent: null or missing reads as empty.
  std::vector<Node> nodes;
  // Nodes are held in a deque but read as a vector first. Should this fail, v has not been touched
  // yet.
  if (!o.map("nodes", nodes)) return false;
  // Replaces whatever nodes v held. The move iterators hand over each node's strings and lists
  // instead of copying them; the emptied vector is dropped on return.
  v.Nodes.assign(std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
  // The nodes are already in place by now, so a failure in this chain leaves v with the new nodes
  // and possibly some of the other lists.
  return o.map("edges", v.Edges) && o.map("imports", v.Imports) && o.map("featureFlows", v.FeatureFlows) &&
         o.map("featureRelationships", v.FeatureRelationships) &&
         o.map("usageSatisfactions", v.UsageSatisfactions) && o.map("views", v.Views) &&
         o.map("viewpoints", v.Viewpoints) && o.map("sequences", v.Sequences) &&
         o.map("annotations", v.Annotations) && o.map("comments", v.Comments) && o.map("maxDepth", v.MaxDepth) &&
         o.map("warnings", v.Warnings);
}

// The quick way from graph to text: reserve by estimate, then let TextSink append. The graph must
// not change during the call, since several threads may be reading its nodes or edges.
std::string writeGraphJSON(const Graph& graph) {
  std::string out;
  // Reserved up front so that appending the texts of the shares seldom has to move what is already
  // written. While a split list is joined, its shares' texts exist beside this one, so peak memory
  // is above the size of the answer.
  out.reserve(answerTextBytes(graph));
  TextSink::record(out, graph);
  return out;
}

// Reading back what writeGraphJSON wrote does not restore every detail: a list marked omit that
// was empty has no key in the text, just like one that was absent.
platform::Result<Graph> readGraphJSON(std::string_view text) { return platform::decodeJSON<Graph>(text); }

}  // namespace kavor::graph
