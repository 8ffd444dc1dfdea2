// Builds the element records of a document from its syntax tree: phrases,
// names, ranges, the children filter and the attributes that are written text.
#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "sema/element.h"
#include "sema/placement.h"
#include "syntax/line_map.h"

namespace sysmlls::sema {
namespace {

using syntax::Decl;
using syntax::DeclKind;
using syntax::kNoTok;
using syntax::Ref;
using syntax::SpecOp;
using syntax::TokIdx;
using syntax::Tree;

// One row of the kind tables: the phrase to look up, the detail text and the symbol number shown
// for it. The views point at string literals, so rows can be copied freely.
struct KindInfo {
  std::string_view phrase;
  std::string_view detail;
  int symbol;
};

// Symbol kinds: Package 4, Class 5, Property 7, Field 8, Enum 10, Interface 11,
// Function 12, Variable 13, Object 19, EnumMember 22, Event 24.
constexpr std::array<KindInfo, 27> kDefinitions = {{
    {"attribute def", "AttributeDefinition", 5},   {"enum def", "EnumerationDefinition", 10},
    {"occurrence def", "OccurrenceDefinition", 5}, {"item def", "ItemDefinition", 5},
    {"part def", "PartDefinition", 5},             {"port def", "PortDefinition", 5},
    {"connection def", "ConnectionDefinition", 5}, {"interface def", "InterfaceDefinition", 11},
    {"allocation def", "AllocationDefinition", 5}, {"flow def", "FlowDefinition", 5},
    {"action def", "ActionDefinition", 5},         {"state def", "StateDefinition", 5},
    {"calc def", "CalculationDefinition", 5},      {"constraint def", "ConstraintDefinition", 5},
    {"requirement def", "RequirementDefinition", 5}, {"concern def", "ConcernDefinition", 5},
    {"case def", "CaseDefinition", 5},             {"analysis def", "AnalysisCaseDefinition", 5},
    {"verification def", "VerificationCaseDefinition", 5}, {"use case def", "UseCaseDefinition", 5},
    {"view def", "ViewDefinition", 5},             {"viewpoint def", "ViewpointDefinition", 5},
    {"rendering def", "RenderingDefinition", 5},   {"metadata def", "MetadataDefinition", 5},
    {"message def", "Definition", 5},              {"individual def", "OccurrenceDefinition", 5},
    {"", "Definition", 5},
}};

// Keyed by the usage keyword after classify has adjusted it. Several phrases share a detail, so
// the detail alone does not tell which keyword was written.
constexpr std::array<KindInfo, 44> kUsages = {{
    {"part", "PartUsage", 8},
    {"item", "ItemUsage", 8},
    {"occurrence", "OccurrenceUsage", 8},
    {"ref", "RefUsage", 8},
    {"attribute", "AttributeUsage", 7},
    {"enum", "EnumerationUsage", 7},
    {"port", "PortUsage", 7},
    {"snapshot", "OccurrenceUsage", 8},
    {"timeslice", "OccurrenceUsage", 8},
    {"event occurrence", "EventOccurrenceUsage", 8},
    {"view", "ViewUsage", 8},
    {"rendering", "RenderingUsage", 8},
    {"metadata", "MetadataUsage", 8},
    {"connection", "ConnectionUsage", 8},
    {"interface", "InterfaceUsage", 8},
    {"allocation", "AllocationUsage", 8},
    {"flow", "FlowUsage", 8},
    {"succession flow", "SuccessionFlowUsage", 24},
    {"message", "FlowUsage", 24},
    {"binding", "BindingConnectorAsUsage", 8},
    {"succession", "SuccessionAsUsage", 24},
    {"action", "ActionUsage", 12},
    {"perform action", "PerformActionUsage", 12},
    {"fork", "ForkNode", 12},
    {"join", "JoinNode", 12},
    {"merge", "MergeNode", 12},
    {"decide", "DecisionNode", 12},
    {"state", "StateUsage", 12},
    {"exhibit state", "ExhibitStateUsage", 12},
    {"calc", "CalculationUsage", 12},
    {"constraint", "ConstraintUsage", 8},
    {"assumption", "ConstraintUsage", 8},
    {"assert constraint", "AssertConstraintUsage", 8},
    {"requirement", "RequirementUsage", 19},
    {"satisfy requirement", "SatisfyRequirementUsage", 8},
    {"verify requirement", "RequirementUsage", 8},
    {"concern", "ConcernUsage", 19},
    {"subject", "RefUsage", 7},
    {"actor", "PartUsage", 7},
    {"stakeholder", "PartUsage", 7},
    {"objective", "RequirementUsage", 19},
    {"case", "CaseUsage", 8},
    {"use case", "UseCaseUsage", 8},
    {"include use case", "IncludeUseCaseUsage", 8},
}};

// Searched only when kUsages has no row for the phrase.
constexpr std::array<KindInfo, 15> kCaseUsages = {{
    {"analysis", "AnalysisCaseUsage", 8},
    {"verification", "VerificationCaseUsage", 8},
    {"viewpoint", "ViewpointUsage", 19},
    {"transition", "TransitionUsage", 24},
    {"accept", "AcceptActionUsage", 12},
    {"send", "SendActionUsage", 12},
    {"assign", "AssignmentActionUsage", 12},
    {"terminate", "TerminateActionUsage", 12},
    {"if", "IfActionUsage", 12},
    {"while", "WhileLoopActionUsage", 12},
    {"loop", "WhileLoopActionUsage", 12},
    {"for", "ForLoopActionUsage", 12},
    {"entry action", "ActionUsage", 12},
    {"do action", "ActionUsage", 12},
    {"exit action", "ActionUsage", 12},
}};

// The only table used for KerML. Symbol 5 has a second role here: build treats rows that carry it
// as definitions when it names the attributes.
constexpr std::array<KindInfo, 24> kKerML = {{
    {"type", "Type", 5},           {"classifier", "Classifier", 5},   {"class", "Class", 5},
    {"struct", "Structure", 5},    {"datatype", "DataType", 5},       {"assoc", "Association", 5},
    {"behavior", "Behavior", 5},   {"function", "Function", 12},      {"predicate", "Predicate", 12},
    {"interaction", "Interaction", 5}, {"metaclass", "Metaclass", 5}, {"feature", "Feature", 8},
    {"step", "Step", 12},          {"expr", "Expression", 12},        {"bool", "BooleanExpression", 12},
    {"inv", "Invariant", 12},      {"connector", "Connector", 8},     {"binding", "BindingConnector", 8},
    {"succession", "Succession", 24}, {"flow", "Flow", 8},            {"succession flow", "SuccessionFlow", 24},
    {"metadata", "MetadataFeature", 8},    {"assoc struct", "AssociationStructure", 5},
    {"multiplicity", "MultiplicityRange", 8},
}};

// Modifier words reported in the `modifier` attribute, in source order.
constexpr std::array<std::string_view, 24> kModifierWords = {
    "public", "private", "protected", "abstract", "variation", "variant", "individual", "snapshot",
    "timeslice", "derived", "constant", "end", "ref", "library", "standard", "parallel", "ordered",
    "nonunique", "require", "assume", "frame", "return", "not", "composite",
};

// Attribute keys in the order they are written.
constexpr std::array<std::string_view, 17> kAttributeOrder = {
    "partType", "portType", "multiplicity", "value", "direction", "modifier", "documentation",
    "metadataAnnotations", "specializes", "subsets", "redefines", "references", "aliasFor",
    "importTarget", "refs", "shortName", "exposeTargets",
};

// Returns the first row with this phrase, or null. Rows without a detail never match, so a table
// declared longer than its list of rows gives no false hit for an empty phrase.
template <std::size_t N>
const KindInfo* findKind(const std::array<KindInfo, N>& table, std::string_view phrase) {
  for (const KindInfo& k : table)
    if (k.phrase == phrase && !k.detail.empty()) return &k;
  return nullptr;
}

// Walks the declaration tree once, depth first, and makes one Element for each declaration that
// isChild accepts. classify settles the kind, effectiveRef finds a name where none is declared,
// and build puts the rest together and calls itself for the members. Findings from all levels go
// to one list through warnings_.
class Builder {
 public:
  Builder(const Tree& tree, const syntax::LineMap& lines) : tree_(tree), lines_(lines) {}

  DocumentModel run() {
    DocumentModel m;
    // Findings go straight into the model being filled. The pointer refers to a local of this call
    // and must not be used after it returns.
    warnings_ = &m.warnings;
    for (const Decl* d : tree_.members) {
      // Checked before the filter, so that members which get no element of their own have their
      // placement examined too.
      checkPlacement(*d, nullptr);
      if (isChild(*d)) m.elements.push_back(build(*d, nullptr));
    }
    return m;
  }

 private:
  // Decides which declarations become elements. Documentation and annotations do not, but build
  // still reads them from the member list to fill attributes of their owner.
  static bool isChild(const Decl& d) {
    if (d.hidden) return false;
    switch (d.kind) {
      case DeclKind::Comment:
      case DeclKind::Doc:
      case DeclKind::Rep:
      case DeclKind::Annotation:
      case DeclKind::Filter:
      case DeclKind::Expression:
        return false;
      default:
        return true;
    }
  }

  void checkPlacement(const Decl& member, const Decl* owner) {
    if (auto f = misplacement(tree_, member, owner)) warnings_->push_back(std::move(*f));
  }

  bool hasWord(const Decl& d, std::string_view w) const {
    for (TokIdx t : d.prefixWords)
      if (tree_.spelling(t) == w) return true;
    return false;
  }

  // The last segment without its quotes, so a reference A::B gives B; a reference without segments
  // gives an empty string.
  std::string simpleName(const Ref& r) const {
    return r.segments.empty() ? std::string() : unquoteName(tree_.spelling(r.segments.back()));
  }

  // The kind phrase, the symbol detail and kind.
  KindInfo classify(const Decl& d, const Decl* owner, std::string& phraseOut) const {
    bool kerml = tree_.language == syntax::Language::KerML;
    switch (d.kind) {
      case DeclKind::Package:
        phraseOut = "package";
        // The word "library" is tested before the keyword, so it decides the detail even for a
        // namespace. All three variants keep the phrase "package".
        return {"package", hasWord(d, "library") ? "LibraryPackage" : d.keyword == "namespace" ? "Namespace" : "Package", 4};
      case DeclKind::Import:
        phraseOut = "import";
        return {"import", "Import", 0};
      case DeclKind::Alias:
        phraseOut = "alias";
        return {"alias", "Alias", 13};
      case DeclKind::Dependency:
        phraseOut = "dependency";
        return {"dependency", "Dependency", 8};
      default:
        break;
    }
    if (kerml) {
      // A KerML declaration without a keyword counts as a feature. An unknown keyword stays
      // visible as the phrase but gets the detail and symbol of a feature.
      std::string kw = d.keyword.empty() ? "feature" : d.keyword;
      phraseOut = kw;
      if (const KindInfo* k = findKind(kKerML, kw)) return *k;
      return {"", "Feature", 8};
    }
    if (d.kind == DeclKind::Definition) {
      std::string kw = d.keyword;
      // A keyword starting with "#" has no table row. It keeps its own phrase, such as "#x def",
      // with the general detail.
      if (kw.starts_with("#")) {
        phraseOut = kw + " def";
        return {"", "Definition", 5};
      }
      // The table keys include the suffix: the keyword "part" becomes "part def" and finds
      // PartDefinition with symbol 5.
      phraseOut = kw + " def";
      if (const KindInfo* k = findKind(kDefinitions, phraseOut)) return *k;
      return {"", "Definition", 5};
    }
    // Usages.
    std::string kw = d.keyword;
    bool keywordless = kw.empty();
    // Without a keyword the first matching rule decides: the prefix words, then the kind of the
    // owner, then the last prefix metadata, and "ref" if nothing else fits. An `end` member
    // directly inside an interface definition thus becomes a "port", and build then files its type
    // under portType.
    if (keywordless) {
      bool ownerIsEnum = owner && owner->kind == DeclKind::Definition && owner->keyword == "enum";
      bool ownerIsInterface = owner && owner->kind == DeclKind::Definition && owner->keyword == "interface";
      if (hasWord(d, "snapshot")) kw = "snapshot";
      else if (hasWord(d, "timeslice")) kw = "timeslice";
      else if (hasWord(d, "individual")) kw = "occurrence";
      else if (ownerIsEnum) kw = "enum";
      else if (ownerIsInterface && hasWord(d, "end")) kw = "port";
      else if (!d.prefixMetadata.empty()) kw = "#" + simpleName(d.prefixMetadata.back());
      else kw = "ref";
    } else if (hasWord(d, "ref") && (kw == "part" || kw == "item" || kw == "occurrence")) {
      // A part, item or occurrence with the prefix word `ref` is reported as a plain reference, so
      // "ref part" becomes "ref" with the detail RefUsage.
      kw = "ref";
    }
    phraseOut = kw;
    // Inside an enum definition an "enum" is one of its values and gets symbol 22. Elsewhere the
    // same phrase falls through to the table and gets 7.
    if (kw == "enum" && owner && owner->kind == DeclKind::Definition && owner->keyword == "enum")
      return {"enum", "EnumerationUsage", 22};
    if (kw.starts_with("#")) return {"", "Usage", 8};
    if (keywordless && kw == "ref") return {"ref", "RefUsage", 8};
    if (const KindInfo* k = findKind(kUsages, kw)) return *k;
    if (const KindInfo* k = findKind(kCaseUsages, kw)) return *k;
    return {"", "Usage", 8};
  }

  // The name token or the reference that names an element without a declared name.
  const Ref* effectiveRef(const Decl& d) const {
    // A redefinition names the element before anything else, even if a target is present: an
    // unnamed usage that redefines `mass` is itself called mass. The first redefinition counts.
    for (const auto& s : d.specs)
      if (s.op == SpecOp::Redefines) return &s.ref;
    if (!d.target.empty() && d.kind != DeclKind::Import && d.kind != DeclKind::Alias &&
        d.kind != DeclKind::Annotation && d.keyword != "metadata")
      return &d.target;
    // Subsetting and referencing lend a name only when there is no keyword. With a keyword the
    // result is null, and build falls back to the short name or leaves the name empty.
    if (d.keyword.empty())
      for (const auto& s : d.specs)
        if (s.op == SpecOp::Subsets || s.op == SpecOp::References) return &s.ref;
    return nullptr;
  }

  // Adds an attribute. Empty values are not stored, so callers need not test for them. A repeated
  // key extends the existing value: "A" and then "B" under `subsets` give "A, B".
  void attr(Element& e, std::string_view key, std::string value) {
    if (value.empty()) return;
    for (auto& [k, v] : e.attributes) {
      if (k == key) {
        v += ", " + value;
        return;
      }
    }
    e.attributes.emplace_back(std::string(key), std::move(value));
  }

  void sortAttributes(Element& e) {
    auto rank = [](const std::string& k) {
      // A key missing from the list gets rank 17, the size of the list, and so goes behind all
      // known keys. The stable sort keeps such keys in the order they were added.
      return std::find(kAttributeOrder.begin(), kAttributeOrder.end(), k) - kAttributeOrder.begin();
    };
    std::stable_sort(e.attributes.begin(), e.attributes.end(),
                     [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
  }

  // Makes the element for `d` and, through recursion, for everything below it. `owner` is the
  // enclosing declaration, or null at the top level; classify needs it for members whose kind
  // depends on where they stand.
  Element build(const Decl& d, const Decl* owner) {
    Element e;
    // The element points into the syntax tree, so the declarations must live at least as long as
    // the model.
    e.decl = &d;
    std::string phrase;
    KindInfo info = classify(d, owner, phrase);
    // Taken from the separate phrase, because the row that classify returns has an empty phrase in
    // its fallback cases.
    e.type = phrase;
    e.detail = std::string(info.detail);
    e.symbolKind = info.symbol;
    e.hasSymbol = d.kind != DeclKind::Import;
    const auto& toks = tree_.tokens;
    // Missing bounds are repaired so that the range is never reversed: no first token means token
    // 0, and a last token that is missing or lies before the first is replaced by the first.
    TokIdx first = d.first == kNoTok ? 0 : d.first;
    TokIdx last = d.last == kNoTok || d.last < first ? first : d.last;
    e.begin = toks[first].begin;
    e.end = toks[last].end;

    // Names.
    std::string shortName = d.shortName != kNoTok ? unquoteName(tree_.spelling(d.shortName)) : "";
    TokIdx selection = kNoTok;
    if (d.kind == DeclKind::Import) {
      e.name = "";
    } else if (d.name != kNoTok) {
      e.plainName = unquoteName(tree_.spelling(d.name));
      selection = d.name;
    } else if (const Ref* r = effectiveRef(d)) {
      // The name is borrowed from the reference, but the selection prefers the element's own short
      // name token where there is one. Otherwise it marks the last segment of the reference, the
      // part the name came from.
      e.plainName = simpleName(*r);
      selection = d.shortName != kNoTok ? d.shortName : r->segments.back();
    } else if (!shortName.empty()) {
      e.plainName = shortName;
      selection = d.shortName;
    }
    if (d.name != kNoTok && d.shortName == kNoTok) selection = d.name;
    // Something must always be selected: an import or an unnamed element falls back to its kind
    // token, and failing that to its first token.
    if (selection == kNoTok) selection = d.kindTok != kNoTok ? d.kindTok : first;
    e.selectionBegin = toks[selection].begin;
    e.selectionEnd = toks[selection].end;
    e.name = e.plainName;
    if (d.name != kNoTok && !shortName.empty()) {
      std::string_view line = lines_.lineText(lines_.line(toks[first].begin));
      bool sameLine = lines_.line(toks[d.shortName].begin) == lines_.line(toks[first].begin);
      // Only `name` gets the combined form, for example "P::Pump" for the short name P and the
      // name Pump; plainName stays "Pump". The short name must stand on the line where the
      // declaration starts, since only that line is given to shortNameSplits.
      if (sameLine && shortNameSplits(line, shortName, e.plainName)) e.name = shortName + "::" + e.plainName;
    }

    // Attributes.
    bool port = phrase == "port";
    // In KerML the symbol number separates classes from features here: "class" has 5 and counts as
    // a definition, "feature" has 8 and does not.
    bool definition = d.kind == DeclKind::Definition ||
                      (tree_.language == syntax::Language::KerML && info.symbol == 5);
    for (const auto& s : d.specs) {
      std::string w = writtenForm(tree_, s.ref, true);
      switch (s.op) {
        case SpecOp::Typing:
          // A typed definition is recorded as a specialization, in step with the warning below.
          // For a usage the key depends only on whether it is a port, so the type of an attribute
          // goes under partType too.
          if (definition) attr(e, "specializes", w);
          else attr(e, port ? "portType" : "partType", w);
          break;
        case SpecOp::Specializes:
          // The same operator means specialization on a definition and subsetting on a usage.
          attr(e, definition ? "specializes" : "subsets", w);
          break;
        case SpecOp::Subsets:
          attr(e, "subsets", w);
          break;
        case SpecOp::Redefines:
          attr(e, "redefines", w);
          break;
        case SpecOp::References:
          attr(e, "references", w);
          break;
        // These relations produce no attribute. They are listed without a default, so that a
        // compiler with switch warnings on points here when an operator is added.
        case SpecOp::Crosses:
        case SpecOp::Conjugates:
        case SpecOp::Disjoint:
        case SpecOp::Unions:
        case SpecOp::Intersects:
        case SpecOp::Differences:
        case SpecOp::Chains:
        case SpecOp::FeaturedBy:
        case SpecOp::Inverse:
          break;
      }
    }
    if (d.kind == DeclKind::Import) {
      std::string target = writtenForm(tree_, d.target, false);
      if (d.multOpen != kNoTok && d.multClose != kNoTok) {
        // The bracketed part of an import belongs to its target and is appended exactly as
        // written, both brackets included. If the opening one begins at offset 20 and the closing
        // one ends at 27, 7 characters are added.
        target += std::string_view(tree_.text).substr(toks[d.multOpen].begin, toks[d.multClose].end - toks[d.multOpen].begin);
      }
      attr(e, "importTarget", target);
    } else if (d.kind == DeclKind::Alias) {
      attr(e, "aliasFor", writtenForm(tree_, d.target, false));
    } else if (!d.target.empty() && d.keyword == "metadata") {
      // The target of a metadata usage is its type. That is also why effectiveRef does not take a
      // name from it.
      attr(e, "partType", writtenForm(tree_, d.target, false));
    } else if (!d.target.empty() && d.kind == DeclKind::Usage) {
      attr(e, "references", writtenForm(tree_, d.target, false));
    }
    // Only the tokens between the brackets are used: with the brackets at 10 and 14, these are 11
    // to 13. Empty brackets at 10 and 11 would give the reversed range 11 to 10, so they are left
    // out. Imports have already used their brackets above.
    if (d.multOpen != kNoTok && d.multClose != kNoTok && d.kind != DeclKind::Import && d.multClose > d.multOpen + 1)
      attr(e, "multiplicity", normalisedText(tree_, d.multOpen + 1, d.multClose - 1));
    if (d.value) attr(e, "value", normalisedText(tree_, d.value->first, d.value->last));
    std::vector<TokIdx> words = d.prefixWords;
    // Token indices rise through the text, so sorting them gives source order. A copy is sorted
    // because the declaration is const.
    std::sort(words.begin(), words.end());
    for (TokIdx w : words) {
      std::string_view s = tree_.spelling(w);
      // Direction words are not in kModifierWords, so they do not turn up again under `modifier`.
      if (s == "in" || s == "out" || s == "inout") attr(e, "direction", std::string(s));
    }
    std::string modifiers;
    for (TokIdx w : words) {
      std::string_view s = tree_.spelling(w);
      if (std::find(kModifierWords.begin(), kModifierWords.end(), s) == kModifierWords.end()) continue;
      if (!modifiers.empty()) modifiers += ", ";
      modifiers += s;
    }
    attr(e, "modifier", modifiers);
    std::string metadata;
    auto addMetadata = [&](const Ref& r) {
      std::string n = simpleName(r);
      if (n.empty()) return;
      if (!metadata.empty()) metadata += ",";
      metadata += n;
    };
    // Prefix metadata comes first, followed by the annotations among the members in their own
    // order. The names are joined here with a bare comma, unlike the comma and space that attr
    // puts between repeated values.
    for (const Ref& r : d.prefixMetadata) addMetadata(r);
    bool documented = false;
    // Goes over all members, not just those that become children, because isChild turns away the
    // very kinds wanted here.
    for (const Decl* m : d.members) {
      if (m->kind == DeclKind::Annotation) addMetadata(m->target);
      if (m->kind == DeclKind::Doc && !documented && m->commentTok != kNoTok) {
        // Only the first documentation with a comment token is used; without the flag, attr would
        // join later ones to it.
        documented = true;
        attr(e, "documentation", dedentComment(tree_.spelling(m->commentTok)));
      }
    }
    attr(e, "metadataAnnotations", metadata);
    attr(e, "shortName", shortName);
    // Must come after the last attr call, since attr appends new keys at the end.
    sortAttributes(e);

    if (d.typedDefinition && d.kind == DeclKind::Definition) {
      for (const auto& s : d.specs) {
        if (s.op != SpecOp::Typing) continue;
        std::string w = writtenForm(tree_, s.ref, true);
        // The finding runs from the typing operator to the end of the type. For a type written B
        // the message says that ': B' is read as ':> B'.
        warnings_->push_back({toks[s.opTok].begin, toks[s.ref.last].end, "semantic.typed-definition",
                              fmt::format("a definition is not typed; ': {}' is read as ':> {}'", w, w), {}});
        // One finding per definition is enough, however many types it lists.
        break;
      }
    }

    // Children: the members of an exhibited state are outline entries only,
    // left to the engine's state pass in the model.
    for (const Decl* m : d.members) {
      checkPlacement(*m, &d);
      if (!isChild(*m)) continue;
      e.children.push_back(build(*m, &d));
      // The mark is set on the child just added, and only when this element is the exhibited
      // state, so deeper levels are not marked here.
      if (phrase == "exhibit state") e.children.back().inModel = false;
    }
    return e;
  }

  const Tree& tree_;
  const syntax::LineMap& lines_;
  // Set by run and null before it; checkPlacement and build use it without a test, so they may be
  // called only from within run.
  std::vector<Finding>* warnings_ = nullptr;
};

}  // namespace

DocumentModel buildModel(const syntax::Tree& tree, const syntax::LineMap& lines) {
  // The builder lasts for this statement only, while the elements keep pointers to declarations.
  // The caller must therefore keep the tree alive as long as it uses the model.
  DocumentModel m = Builder(tree, lines).run();
  // The walk adds findings as it meets them, and this puts them in text order. Findings that begin
  // at the same offset keep the order in which they were found.
  std::stable_sort(m.warnings.begin(), m.warnings.end(),
                   [](const Finding& a, const Finding& b) { return a.begin < b.begin; });
  return m;
}

}  // namespace sysmlls::sema
