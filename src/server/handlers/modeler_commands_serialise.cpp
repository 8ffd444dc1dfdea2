/*
 * Turns a modeller's draft into the SysML text for its subject. serializeModelerDraft first
 * refuses drafts whose start or end nodes lack their line, then gathers the texts of elements,
 * relations, sequence entries and table entries in that order and joins them with newlines. An
 * element goes through startElement, which gives either a finished text or an open declaration
 * whose body serializeModelerElementIn fills by walking the drawn children. One written set is
 * shared by these walks, so an id is written once. An empty text is a success that adds no line,
 * while a failure ends the whole run and no partial text comes out.
 */
#include "server/handlers/modeler_commands_serialise.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "graph/name_path.h"
#include "platform/format.h"
#include "platform/unicode.h"
#include "server/handlers/modeler_commands_names.h"

namespace kavor::handlers {

using platform::Json;

namespace {

// A capability id and its text. Both views point at string literals, so what lookUp returns stays
// valid for the whole program.
struct Row {
  std::string_view key;
  std::string_view value;
};

// Several ids share a keyword, so the id cannot be told back from the text: "actor" and
// "part-definition" both give "part def". The state ids all give "state", and only
// "parallel-state" is treated differently later, in startElement. The array size is part of the
// type and has to grow with each new row.
constexpr std::array<Row, 38> kCapabilityKeywords = {{
    {"package", "package"},
    {"part-definition", "part def"},
    {"item-definition", "item def"},
    {"occurrence-definition", "occurrence def"},
    {"attribute-definition", "attribute def"},
    {"enumeration", "enum def"},
    {"port-definition", "port def"},
    {"interface-definition", "interface def"},
    {"metadata-definition", "metadata def"},
    {"flow-definition", "flow def"},
    {"requirement", "requirement def"},
    {"constraint", "constraint def"},
    {"calculation", "calc def"},
    {"case", "case def"},
    {"analysis-case", "analysis def"},
    {"verification-case", "verification def"},
    {"use-case", "use case def"},
    {"actor", "part def"},
    {"view", "view"},
    {"viewpoint", "viewpoint def"},
    {"part-usage", "part"},
    {"reference-usage", "ref part"},
    {"item-usage", "item"},
    {"occurrence-usage", "occurrence"},
    {"interface-usage", "interface"},
    {"attribute-usage", "attribute"},
    {"port-usage", "port"},
    {"input-pin", "in item"},
    {"output-pin", "out item"},
    {"action", "action"},
    {"send-action", "action"},
    {"accept-action", "action"},
    {"fork-node", "fork"},
    {"join-node", "join"},
    {"state", "state"},
    {"composite-state", "state"},
    {"parallel-state", "state"},
    {"submachine-state", "state"},
}};

// The values are whole messages for the user and go out unchanged. None of these ids has a row in
// kCapabilityKeywords, and without an entry here they would end in the general "no SysML source
// adapter" failure, which offers no other way to draw the thing.
constexpr std::array<Row, 7> kRefusedCapabilities = {{
    {"loop-action",
     "Kavor cannot keep a Loop action yet: SysML declares a loop as `action <name> loop { … }`, so the file would say "
     "`action` and the box would come back a plain action. Draw the repeated steps as actions and record the loop in "
     "the flow's documentation until Kavor can write it."},
    {"assignment-action",
     "Kavor cannot keep an Assignment action yet: SysML writes it as `assign <target> := <value>;` and the Modeler "
     "collects neither a target nor a value, so the file would say `action` and the assignment would be lost. Use an "
     "Action and record the effect in its documentation."},
    {"terminate-action",
     "Kavor cannot keep a Terminate action yet: SysML declares it as `action <name> terminate;`, so the file would say "
     "`action` and the box would come back a plain action. Use the Final node, which is written as the flow's own "
     "`then terminate;` and does come back."},
    {"connection-definition",
     "Kavor cannot keep a Connection definition yet: a relationship definition is drawn as the line between its ends, "
     "never as a box, so one declared with no ends reaches no board and the card you placed cannot be tied back to "
     "anything. Draw the connection between two boxes on the Interconnection view, or give the definition its ends in "
     "the source."},
    {"swim-lane",
     "Kavor cannot keep a Swim lane: SysML v2 has no lane declaration — a lane is read back from `allocate <action> to "
     "<part>`, so the band you drew would have nothing to come back from. Allocate each action to the part that "
     "performs it, with the Allocation tile on this same board, and the lanes are drawn from that."},
    {"interaction",
     "Kavor cannot keep an Interaction: the bundled parser rejects every spelling of an interaction declaration — "
     "`interaction X;`, `interaction X { }` and `interaction def X;` alike — so the line would be written and refused "
     "by Kavor's own reader a moment later. Draw the exchange as a Sequence view on the parts that take part in it."},
    {"decision-merge",
     "Kavor cannot keep a Decision / merge yet: the bundled parser reads no node back from `decide <name>;`, and the "
     "unnamed `decide;` cannot carry the name this entry requires, so the file would say `action` and the diamond "
     "would come back a box. Draw the branches as guarded control flows."},
}};

// The first matching row wins. A missing key gives an empty view, which startElement reads as "not
// in this table", so a row with an empty value would count as absent.
template <std::size_t N>
std::string_view lookUp(const std::array<Row, N>& table, std::string_view key) {
  for (const Row& r : table) {
    if (r.key == key) return r.value;
  }
  return {};
}

// Capabilities written as a single line ending in ";", without a body. An id listed here also
// needs a row in kCapabilityKeywords, because startElement refuses an empty keyword before it asks
// this.
bool usageCapability(std::string_view c) {
  return c == "part-usage" || c == "reference-usage" || c == "item-usage" || c == "occurrence-usage" ||
         c == "interface-usage" || c == "attribute-usage" || c == "port-usage" || c == "input-pin" ||
         c == "output-pin";
}

// Documentation text that cannot end its comment early.
std::string commentBody(const Json& properties) {
  std::string d = modelerProperty(properties, "documentation");
  std::string out;
  out.reserve(d.size());
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (d[i] == '*' && i + 1 < d.size() && d[i + 1] == '/') {
      out += "* /";
      ++i;
    } else {
      out += d[i];
    }
  }
  return out;
}

// A text between double quotes: \ doubled, then " escaped.
std::string doubleQuotedBody(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

// Empty for an id that is not a drawn element, so the rules on initial and final nodes apply only
// to ends drawn in this draft. The view points into the draft's element and must not outlive it.
std::string_view semanticKindOf(std::string_view elementId, const ModelerDraftIndex& draft) {
  const ModelerDraftElement* e = draft.element(elementId);
  return e == nullptr ? std::string_view() : std::string_view(e->semanticKind);
}

// Appends `text` with every line that is not blank indented by two spaces
// per level: the same as indenting it once per level, without copying the
// text below a declaration again at every level above it.
void appendIndented(std::string& out, std::string_view text, std::size_t depth) {
  appendModelerIndentBlock(out, text, std::string(2 * depth, ' '));
}

// What the first steps make of one element: a finished text (possibly
// empty), or the parts of a declaration whose body is still to come.
struct ElementStart {
  std::string text;  // the whole text, when `declaration` is false
  bool declaration = false;
  // Keyword, name, type and supertypes without the closing " {" or ";", since which of the two
  // follows depends on whether a body line arrives.
  std::string head;
  // Kept beside the head because a parallel state without body lines still has to end with braces.
  bool parallel = false;
  // Body lines that come from the element's relations; they are written ahead of the drawn
  // children.
  std::vector<std::string> members;
};

// Decides what one element becomes, without looking at its children. The order of the checks
// matters: finished texts and silent nodes first, then refusals, then one-line usages, and
// whatever is left is a declaration with a possible body. `ns` is the namespace from which
// supertypes are named.
platform::Result<ElementStart> startElement(std::string_view ns, ModelerWrittenSet& written,
                                            const ModelerDraftElement& element, const ModelerDraftIndex& draft) {
  const Json& props = element.properties;
  // The id is marked before anything else. Arriving at it a second time means that the ownership
  // chain has led back to it, and the walk stops with this refusal.
  if (!written.insert(element.id).second) {
    return platform::fail(
        platform::format("%s owns itself, so it has no writable declaration", modelerNameOr(props, element.id)));
  }
  const std::string& capability = element.capabilityId;
  const std::string_view keyword = modelerCapabilityKeyword(capability);
  std::string name = modelerProperty(props, "name");
  // An unnamed element takes its semantic kind as its name. Hyphens become underscores because a
  // plain SysML name cannot hold them: a-b-c turns into a_b_c.
  if (name.empty()) {
    name = element.semanticKind;
    std::replace(name.begin(), name.end(), '-', '_');
  }
  const std::string token = modelerIdentifier(name);

  ElementStart out;
  if (capability == "comment") {
    out.text = "comment /* " + commentBody(props) + " */";
    return out;
  }
  if (capability == "documentation") {
    out.text = "doc /* " + commentBody(props) + " */";
    return out;
  }
  if (capability == "representation") {
    // The "value" property holds the language of the representation, and the text itself comes
    // from "documentation". Without a value the language is "text".
    std::string language = modelerProperty(props, "value");
    if (language.empty()) language = "text";
    out.text = "rep language \"" + doubleQuotedBody(language) + "\" /* " + commentBody(props) + " */";
    return out;
  }
  if (capability == "browser-import") {
    out.text = "import " + token + ";";
    return out;
  }
  // SysML writes these nodes inside the transition or succession that
  // reaches them.
  if (capability == "final-state" || capability == "final-action" || capability == "initial-state" ||
      capability == "initial-action") {
    // An empty text, which `place` ignores, so an owner holding nothing else still ends with ";".
    // serializeModelerDraft has checked by semantic kind that a line exists to carry such a node.
    return out;
  }
  if (capability == "pseudo-state") {
    return platform::fail(platform::format(
        "%s needs an owning behavioral declaration before it can be persisted", element.semanticKind));
  }
  if (capability == "browser-member") {
    return platform::fail(
        "a generic Browser member has no concrete SysML declaration; choose a typed element instead");
  }
  // Asked before the test for an empty keyword, so that the specific explanation wins over the
  // general one.
  if (std::string_view refusal = modelerRefusedCapability(capability); !refusal.empty()) {
    return platform::fail(std::string(refusal));
  }
  if (keyword.empty()) return platform::fail(platform::format("no SysML source adapter exists for %s", capability));

  // The parts follow a fixed order: direction, keyword, name, type and multiplicity, value. An
  // attribute usage named mass with the value 5 and nothing else set starts as "attribute mass"
  // and ends with " = 5;".
  if (usageCapability(capability)) {
    std::string direction = modelerProperty(props, "direction");
    std::string value = modelerProperty(props, "value");
    if (!direction.empty()) out.text = direction + " ";
    out.text += std::string(keyword) + " " + token + modelerTypeAndMultiplicity(props);
    if (!value.empty()) out.text += " = " + value;
    out.text += ";";
    return out;
  }

  // The head grows in the order the grammar wants: keyword and name, type, supertypes, then
  // "parallel". A parallel state Run of type T with supertypes A and B gives "state Run : T :> A,
  // B parallel".
  out.declaration = true;
  out.parallel = capability == "parallel-state";
  out.head = std::string(keyword) + " " + token;
  if (std::string type = modelerProperty(props, "type"); !type.empty()) out.head += " : " + type;
  std::vector<std::string> supertypes;
  // Supertypes are drawn as relations leaving this element but belong in its head, which is why
  // serializeModelerRelation answers an empty text for them. Two relations whose targets are
  // spelled alike add one supertype, at the place of the first.
  for (std::size_t i : draft.relationsFrom(element.id)) {
    const ModelerDraftRelation& r = draft.document().relations[i];
    if (r.capabilityId != "subclassification") continue;
    std::string ref = modelerSourceName(r.target.elementId, r.target.featureId, ns, draft);
    if (std::find(supertypes.begin(), supertypes.end(), ref) == supertypes.end()) supertypes.push_back(std::move(ref));
  }
  for (std::size_t i = 0; i < supertypes.size(); ++i) out.head += (i == 0 ? " :> " : ", ") + supertypes[i];
  if (out.parallel) out.head += " parallel";
  platform::Result<std::vector<std::string>> members = modelerOwnedMembersFor(element.id, draft);
  if (!members) return platform::fail(members.error());
  out.members = std::move(*members);
  return out;
}

}  // namespace

// Empty when the id has no keyword, which includes the refused ids and those that startElement
// writes by hand, such as "comment".
std::string_view modelerCapabilityKeyword(std::string_view capabilityId) {
  return lookUp(kCapabilityKeywords, capabilityId);
}

// Empty when the id is not refused; otherwise the full message to show.
std::string_view modelerRefusedCapability(std::string_view capabilityId) {
  return lookUp(kRefusedCapabilities, capabilityId);
}

// Writes one element and the drawn elements below it, depth first. `ns` is the namespace around
// the element, and `written` is the caller's, so ids used by earlier calls count too. The result
// has no newline at its end and is empty for a node written inside its transition or succession.
platform::Result<std::string> serializeModelerElementIn(std::string_view ns, ModelerWrittenSet& written,
                                                        const ModelerDraftElement& element,
                                                        const ModelerDraftIndex& draft) {
  // Declarations nest as deep as the draft's owner chains: walked with an
  // explicit stack, writing each line once with its final indentation. A
  // declaration's head is written when its first body line arrives; one
  // that gets none ends with ";".
  struct Frame {
    // Borrowed from the draft's document, like `children` below, so the draft must stay unchanged
    // during the walk.
    const ModelerDraftElement* element;
    std::size_t depth;
    ElementStart start;
    // True once the head and " {" are in the output. It decides the end: "}" when set, otherwise
    // the head is written only then, with ";".
    bool opened = false;
    const std::vector<std::size_t>* children;
    // Index of the next child to visit, kept here so that the walk can resume after a child's
    // whole subtree.
    std::size_t next = 0;
    std::optional<std::string> path;  // the element's own path, once asked for
  };
  std::string out;
  std::vector<Frame> stack;

  // Opens every declaration on the stack that has not been opened yet: they
  // are the top of the stack, since a frame opens only after its owner.
  auto openAll = [&]() {
    // Searches down from the top for the nearest opened frame, then opens upwards so that owners
    // come before what they own. With three frames of which only the lowest is open, it writes the
    // heads at index 1 and 2.
    std::size_t first = stack.size();
    while (first > 0 && !stack[first - 1].opened) --first;
    for (std::size_t i = first; i < stack.size(); ++i) {
      // Each line brings the newline before it, and the outermost head has none, so the text
      // neither starts nor ends with a newline.
      if (i > 0) out += '\n';
      appendIndented(out, stack[i].start.head + " {", stack[i].depth);
      stack[i].opened = true;
    }
  };
  // One line (or block of lines) of the body of the top frame's owner.
  auto bodyText = [&](std::string_view text, std::size_t depth) {
    // The frame owning the new line must be on top of the stack at this point, because every frame
    // on it gets its brace.
    openAll();
    out += '\n';
    appendIndented(out, text, depth);
  };
  // A finished element's text at `depth`: the result itself at the top,
  // else a body line of the declaration below it.
  auto place = [&](std::string_view text, std::size_t depth) {
    // Returning before bodyText keeps the owner unopened, so an empty child does not force braces
    // on it.
    if (text.empty()) return;
    if (depth == 0) {
      // Depth 0 is only the element passed in, and it gets here only if none of its body was
      // written, so the assignment overwrites nothing.
      out = text;
    } else {
      bodyText(text, depth);
    }
  };
  // Starts one element: a finished text is placed at once and leaves no frame, while a declaration
  // is pushed and waits for its children.
  auto push = [&](const ModelerDraftElement& e, std::string_view elementNs,
                  std::size_t depth) -> platform::Status {
    platform::Result<ElementStart> start = startElement(elementNs, written, e, draft);
    if (!start) return platform::fail(start.error());
    if (!start->declaration) {
      place(start->text, depth);
      return {};
    }
    const std::vector<std::size_t>* children = nullptr;
    // An element without an id gets this shared empty list instead of a look-up under the empty
    // id. It is static because the frame keeps a pointer to it after this call returns.
    static const std::vector<std::size_t> none;
    children = e.id.empty() ? &none : &draft.children(e.id);
    stack.push_back(Frame{&e, depth, std::move(*start), false, children, 0, std::nullopt});
    // Runs after the push because bodyText opens the frames on the stack, and this one has to be
    // among them. A declaration with members is therefore open before its first child is visited.
    for (const std::string& member : stack.back().start.members) bodyText(member, depth + 1);
    return {};
  };

  if (auto ok = push(element, ns, 0); !ok) return platform::fail(ok.error());
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.children->size()) {
      // The index moves on before the child is pushed, so the next turn of the loop that sees this
      // frame takes the following child.
      const ModelerDraftElement& child = draft.document().elements[(*top.children)[top.next++]];
      // The element passed in has depth 0, so a child at depth kModelerMaxNesting is still written
      // and one level further is refused. The test comes before the child is started, so it also
      // holds for children that would give no text.
      if (top.depth + 1 > kModelerMaxNesting) {
        return platform::fail(platform::format(
            "%s is drawn more than %d levels deep inside other new elements, deeper than Kavor writes in one change; "
            "save its owners first",
            modelerNameOr(child.properties, child.id), kModelerMaxNesting));
      }
      // Worked out at the first child and kept in the frame, so an owner with many children
      // follows its owner chain once.
      if (!top.path) {
        ModelerVisitedSet visited;
        top.path = modelerElementPath(visited, *top.element, draft);
      }
      // A copy, because push may grow the stack and move its frames. After that call `top` must
      // not be used, and the loop fetches the frame again.
      const std::string childNs = *top.path;
      if (auto ok = push(child, childNs, top.depth + 1); !ok) return platform::fail(ok.error());
      continue;
    }
    // Taken off the stack before it is closed: place opens every frame still on it, and the
    // finished declaration would otherwise get a brace as well as its own ending.
    Frame done = std::move(stack.back());
    stack.pop_back();
    if (done.opened) {
      out += '\n';
      appendIndented(out, "}", done.depth);
    } else {
      // Without a body line the whole declaration is written here in one piece. SysML allows
      // "parallel" only before a braced body, so that case gives "state Run parallel {" and "}" on
      // the next line instead of ";".
      place(done.start.head + (done.start.parallel ? " {\n}" : ";"), done.depth);
    }
  }
  return out;
}

// Gives the statement for one relation, with its ends named from `ns`. An empty result means that
// the relation has no statement of its own, and an unknown capability is a failure, so it cannot
// vanish without notice.
platform::Result<std::string> serializeModelerRelation(std::string_view ns, const ModelerDraftRelation& relation,
                                                       const ModelerDraftIndex& draft) {
  const std::string& capability = relation.capabilityId;
  const Json& props = relation.properties;
  const std::string s = modelerSourceName(relation.source.elementId, relation.source.featureId, ns, draft);
  std::string t = modelerSourceName(relation.target.elementId, relation.target.featureId, ns, draft);
  const std::string name = modelerProperty(props, "name");
  // Stays empty for an unnamed relation, so the forms below can leave out the name together with
  // its space.
  const std::string n = name.empty() ? "" : modelerIdentifier(name);
  const std::string type = modelerProperty(props, "type");

  if (modelerConnectorCapability(capability)) {
    // Written in the owner `ns` of both ends, on every view: each end is
    // the feature chain from it.
    const std::string from = modelerConnectorEnd(relation.source.elementId, relation.source.featureId, ns, draft);
    const std::string to = modelerConnectorEnd(relation.target.elementId, relation.target.featureId, ns, draft);
    if (capability == "binding") return "bind " + from + " = " + to + ";";
    if (capability == "connection") {
      return (n.empty() ? "" : "connection " + n + " ") + "connect " + from + " to " + to + ";";
    }
    // Every other connector capability ends up as a flow. With the name f and the type T the line
    // is "flow f of T from a to b;", and without them "flow from a to b;".
    std::string out = "flow";
    if (!n.empty()) out += " " + n;
    if (!type.empty()) out += " of " + type;
    return out + " from " + from + " to " + to + ";";
  }
  // The ends swap places here: a relation drawn from S to R reads "satisfy R by S;", while the
  // allocation below keeps the drawn order.
  if (capability == "satisfy") return "satisfy " + t + " by " + s + ";";
  if (capability == "allocation") return "allocate " + s + " to " + t + ";";
  if (capability == "dependency") return "dependency" + (n.empty() ? "" : " " + n) + " from " + s + " to " + t + ";";
  if (capability == "succession-flow") {
    std::string out = "succession flow";
    if (!n.empty()) out += " " + n;
    if (!type.empty()) out += " of " + type;
    return out + " from " + s + " to " + t + ";";
  }
  if (capability == "transition") {
    const std::string_view from = semanticKindOf(relation.source.elementId, draft);
    const std::string_view to = semanticKindOf(relation.target.elementId, draft);
    if (from == "final-state") {
      return platform::fail("SysML state semantics: a final state cannot have an outgoing transition");
    }
    if (to == "initial-state") {
      return platform::fail("SysML state semantics: an initial state cannot have an incoming transition");
    }
    // An initial state has no declaration that could be named, so the transition becomes the
    // owner's entry, and its own name is not written.
    if (from == "initial-state") return "entry; then " + t + ";";
    // A final state is not declared either; "done" is the name SysML gives to the end of the
    // behaviour.
    if (to == "final-state") t = "done";
    return "transition" + (n.empty() ? "" : " " + n) + " first " + s + " then " + t + ";";
  }
  if (capability == "action-succession") {
    const std::string_view from = semanticKindOf(relation.source.elementId, draft);
    const std::string_view to = semanticKindOf(relation.target.elementId, draft);
    if (from == "final-action") {
      return platform::fail("SysML action semantics: a final node cannot have an outgoing control flow");
    }
    if (to == "initial-action") {
      return platform::fail("SysML action semantics: an initial node cannot have an incoming control flow");
    }
    // The initial node is not declared, so only the target is named: a line from it to A gives
    // "first A;".
    if (from == "initial-action") return "first " + t + ";";
    if (to == "final-action") return std::string("then terminate;");
    return "succession first " + s + " then " + t + ";";
  }
  if (capability == "association") {
    if (auto ok = modelerRequireDeclarationEndpoints(relation); !ok) return platform::fail(ok.error());
    // An unnamed association takes the bare names of its two ends joined by an underscore, so ends
    // with the bare names Engine and Wheel give Engine_Wheel.
    const std::string defName = n.empty() ? modelerIdentifier(modelerBareName(s) + "_" + modelerBareName(t)) : n;
    std::string sourceEnd = modelerProperty(props, "sourceEnd");
    if (sourceEnd.empty()) sourceEnd = modelerMemberNameFromType(s);
    std::string targetEnd = modelerProperty(props, "targetEnd");
    if (targetEnd.empty()) targetEnd = modelerMemberNameFromType(t);
    // The two ends are members of one definition and need different names. Whether given or
    // derived, two ends called "part" become "part1" and "part2".
    if (sourceEnd == targetEnd) {
      sourceEnd += "1";
      targetEnd += "2";
    }
    return "connection def " + defName + " {\n  end " + modelerIdentifier(sourceEnd) + " : " + s + ";\n  end " +
           modelerIdentifier(targetEnd) + " : " + t + ";\n}";
  }
  if (capability == "verify" || capability == "include" || capability == "composition" ||
      capability == "aggregation" || capability == "view-expose" || capability == "subclassification") {
    // A success without text, so `collect` adds no line. The subclassification of a drawn element,
    // for one, already stands in the head that startElement builds.
    return std::string();
  }
  if (capability == "subsetting" || capability == "redefinition" || capability == "feature-typing" ||
      capability == "reference-subsetting") {
    return platform::fail(platform::format(
        "%s relates two features inside a declaration; draw it between the parts rather than the definitions",
        capability));
  }
  if (capability == "nary-connection") {
    return platform::fail("persist an n-ary connector as a connection definition with named ends");
  }
  if (capability == "directed-association") {
    return platform::fail("the bundled language server does not round-trip a directed association; use an association");
  }
  return platform::fail(platform::format("no SysML source adapter exists for %s", capability));
}

// Gives the line for one participant or message. Any capability other than "sequence-participant"
// is written as a message.
platform::Result<std::string> serializeModelerSequence(std::string_view ns, const ModelerDraftSequenceEntry& entry,
                                                       const ModelerDraftIndex& draft) {
  const Json& props = entry.properties;
  if (entry.capabilityId == "sequence-participant") {
    return "ref " + modelerIdentifier(modelerNameOr(props, "participant")) + modelerTypeAndMultiplicity(props) + ";";
  }
  // Checked after the participant case, since a participant has no ends. Either end missing is a
  // refusal, because the line has to name both.
  if (!entry.source || !entry.target) return platform::fail("a sequence message needs sender and receiver");
  std::string out = "message";
  if (std::string name = modelerProperty(props, "name"); !name.empty()) out += " " + modelerIdentifier(name);
  if (std::string payload = modelerProperty(props, "payload"); !payload.empty()) out += " of " + payload;
  out += " from " + modelerSourceName(entry.source->elementId, entry.source->featureId, ns, draft);
  out += " to " + modelerSourceName(entry.target->elementId, entry.target->featureId, ns, draft);
  return out + ";";
}

// Gives the statement for one table row or matrix cell. The two unnamed parameters have no
// influence on the text.
platform::Result<std::string> serializeModelerTable(std::string_view, std::string_view capabilityId,
                                                    std::string_view, std::string_view rowId,
                                                    std::string_view columnId, const Json& properties) {
  const std::string n = modelerIdentifier(modelerNameOr(properties, "NewElement"));
  if (capabilityId == "element-row") return "part def " + n + ";";
  if (capabilityId == "requirement-row") return "requirement def " + n + ";";
  // The two row kinds above declare something new and need only a name. From here on both ids are
  // required, and they go into the text as given.
  if (rowId.empty() || columnId.empty()) return platform::fail("a matrix relation needs a row and column endpoint");
  const std::string row(rowId);
  const std::string column(columnId);
  if (capabilityId == "verify-cell") return "verify requirement " + column + ";";
  // The column is the requirement and the row is what satisfies it: row A with column R gives
  // "satisfy R by A;". The allocation and dependency below run from row to column.
  if (capabilityId == "satisfy-cell") return "satisfy " + column + " by " + row + ";";
  if (capabilityId == "allocation-cell") return "allocate " + row + " to " + column + ";";
  if (capabilityId == "traceability-cell") return "dependency from " + row + " to " + column + ";";
  return platform::fail(platform::format("no SysML source adapter exists for %s", capabilityId));
}

namespace {

// A rule for a node that exists in the text only through a line: `kind` needs at least one
// `relation`, ending at the node when `atTarget` is set and starting there otherwise. `node` and
// `line` are the words for the refusal.
struct EndpointNode {
  std::string_view kind;
  std::string_view relation;
  bool atTarget;
  std::string_view node;
  std::string_view line;
};
constexpr std::array<EndpointNode, 4> kEndpointNodes = {{
    {"final-state", "transition", true, "final state", "transition"},
    {"initial-state", "transition", false, "initial state", "transition"},
    {"final-action", "action-succession", true, "final node", "control flow"},
    {"initial-action", "action-succession", false, "initial node", "control flow"},
}};

}  // namespace

platform::Result<std::string> serializeModelerDraft(const ModelerDraftIndex& draft) {
  const ModelerDraftDocument& doc = draft.document();
  for (const ModelerDraftElement& e : doc.elements) {
    // Looks at every element, nested ones included. startElement gives no text for these nodes, so
    // without this check an unconnected one would disappear from the result unnoticed.
    for (const EndpointNode& rule : kEndpointNodes) {
      if (e.semanticKind != rule.kind) continue;
      bool reached = rule.atTarget ? draft.hasRelationTo(rule.relation, e.id) : draft.hasRelationFrom(rule.relation, e.id);
      if (!reached) {
        // The first argument has the same words as kModelerRefusalPrefix but is written out here,
        // so changing the constant does not change this message.
        return platform::fail(platform::format(
            "%sSysML writes a %s inside the %s that reaches it, so there is nothing to record until you draw one. "
            "Connect the %s on your diagram and this change will be written. Nothing was written.",
            "Unsupported, not a tool failure: ", rule.node, rule.line, rule.node));
      }
    }
  }
  // The trimmed name of the subject is the namespace from which all texts below spell their
  // references, and connector owners are compared with it.
  const std::string ns(platform::trimSpace(doc.scope.subjectFqn));
  ModelerWrittenSet written;
  std::vector<std::string> texts;
  auto collect = [&](platform::Result<std::string> text) -> platform::Status {
    if (!text) return platform::fail(text.error());
    // Empty texts are dropped here, otherwise the final join would leave blank lines for them.
    if (!text->empty()) texts.push_back(std::move(*text));
    return {};
  };
  for (const ModelerDraftElement& e : doc.elements) {
    // Only elements that belong directly in the subject start a walk. One with a drawn owner is
    // reached through that owner, and a second visit would be refused by `written`; one with a
    // persisted owner does not belong in this text.
    if (draft.element(e.ownerId) != nullptr || !modelerPersistedOwner(e, draft).empty()) continue;
    if (auto ok = collect(serializeModelerElementIn(ns, written, e, draft)); !ok) return platform::fail(ok.error());
  }
  for (const ModelerDraftRelation& r : doc.relations) {
    if (modelerSourceBodyRelation(r.capabilityId)) continue;
    if (modelerConnectorCapability(r.capabilityId)) {
      // Three answers are possible: no value, and the connector is written here like any other
      // relation; an empty path, which is refused; or a path, and the connector is written here
      // only if that path is the subject.
      if (std::optional<std::vector<std::string>> owner = modelerConnectorOwner(r, draft)) {
        if (owner->empty()) return platform::fail(modelerConnectorWithoutOwner(r, draft));
        // A connector whose ends lie under another owner is written there
        // by the command's resolution.
        if (graph::joinNames(*owner) != ns) continue;
      }
    }
    if (auto ok = collect(serializeModelerRelation(ns, r, draft)); !ok) return platform::fail(ok.error());
  }
  // Pointers are sorted, so the document keeps its own order. The sort is stable, and entries with
  // equal `order` stay as the document lists them.
  std::vector<const ModelerDraftSequenceEntry*> sequence;
  sequence.reserve(doc.sequenceEntries.size());
  for (const ModelerDraftSequenceEntry& s : doc.sequenceEntries) sequence.push_back(&s);
  std::stable_sort(sequence.begin(), sequence.end(), [](const auto* a, const auto* b) { return a->order < b->order; });
  for (const ModelerDraftSequenceEntry* s : sequence) {
    if (auto ok = collect(serializeModelerSequence(ns, *s, draft)); !ok) return platform::fail(ok.error());
  }
  for (const ModelerDraftTableEntry& t : doc.tableEntries) {
    auto text = serializeModelerTable(t.id, t.capabilityId, t.semanticKind, t.rowId, t.columnId, t.properties);
    if (auto ok = collect(std::move(text)); !ok) return platform::fail(ok.error());
  }
  // Newlines go between the texts only, and a draft that gives no text returns an empty string.
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += '\n';
    out += texts[i];
  }
  return out;
}

// Builds an index just for this call. The returned string owns its bytes, so nothing in it depends
// on the index afterwards.
platform::Result<std::string> serializeModelerDraft(const ModelerDraftDocument& document) {
  ModelerDraftIndex draft(document);
  return serializeModelerDraft(draft);
}

}  // namespace kavor::handlers
