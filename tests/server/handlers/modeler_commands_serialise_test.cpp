// Drawn things written as SysML text, byte for byte, and every refusal
// sentence the front end shows instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/handlers/modeler_commands_serialise.h"
#include "server/handlers/modeler_draft_support.h"

namespace kavor::handlers {
namespace {

using modeler_test::decodeDocument;

// The draft's top-level text, or "refused: " + the sentence.
std::string draftText(const std::string& documentJSON) {
  // A refusal comes back as ordinary text with a prefix, so one string comparison covers both
  // outcomes, and a draft that is refused unexpectedly shows its sentence in the failure output
  // instead of crashing on an empty result.
  platform::Result<std::string> text = serializeModelerDraft(decodeDocument(documentJSON));
  return text ? *text : "refused: " + text.error().message();
}

// A draft of one element of `capability` with `properties`.
std::string element(const std::string& capability, const std::string& properties,
                    const std::string& semanticKind = "") {
  // The pieces are spliced in as raw JSON. `capability` and `semanticKind` land between quotes
  // without escaping, while `properties` must already be a complete JSON object such as
  // {"name":"X"}. The semantic kind key is present even when it is the default empty string, so a
  // case that relies on it has to pass one.
  return R"({"scope":{"subjectFqn":"Pkg"},"elements":[{"id":"e","capabilityId":")" + capability +
         R"(","semanticKind":")" + semanticKind + R"(","properties":)" + properties + "}]}";
}

// A draft of two drawn part definitions A and B and one relation between
// them (or to the existing ids given).
std::string relation(const std::string& capability, const std::string& properties, const std::string& source = "a",
                     const std::string& target = "b") {
  // Both boxes have the capability part-usage, which is why the texts wanted from this helper
  // start with "part A;" and "part B;". They stay in the draft even when `source` and `target`
  // name existing declarations such as Pkg::X::a, so those cases still begin with the same two
  // lines. The ids "a" and "b" are what tie the default ends to the boxes.
  return R"({"scope":{"subjectFqn":"Pkg"},"elements":[
      {"id":"a","capabilityId":"part-usage","properties":{"name":"A"}},
      {"id":"b","capabilityId":"part-usage","properties":{"name":"B"}}],
      "relations":[{"capabilityId":")" +
         capability + R"(","source":{"elementId":")" + source + R"("},"target":{"elementId":")" + target +
         R"("},"properties":)" + properties + "}]}";
}

// One row of a table test. `want` is compared with the whole result of draftText, so a case that
// expects a refusal must include the "refused: " prefix, and one that expects several lines must
// not end in a newline.
struct Case {
  std::string name;
  std::string draft;
  std::string want;
};

// Rows are checked with EXPECT, so one wrong row does not hide the ones after it. The failures all
// come from the same line of this loop, and the trace is what tells which row produced one.
void expectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(draftText(c.draft), c.want);
  }
}

// One draft takes four rules together. Pkg::Base is shortened to Base because the subject is Pkg.
// The unnamed composition becomes a part named after its target with the first letter lowered,
// Engine giving engine. That part comes before the owned attribute mass inside the body. Engine
// itself is still written as a top-level definition after Vehicle, because the composition only
// refers to it.
TEST(ModelerSerialise, TheVehicleExample) {
  expectAll({{"definition with supertype, composition and nested attribute",
              R"({"scope":{"subjectFqn":"Pkg"},
                  "elements":[{"id":"v","capabilityId":"part-definition","properties":{"name":"Vehicle"}},
                              {"id":"e","capabilityId":"part-definition","properties":{"name":"Engine"}},
                              {"id":"m","capabilityId":"attribute-usage","ownerId":"v","properties":{"name":"mass"}}],
                  "relations":[{"capabilityId":"subclassification","source":{"elementId":"v"},"target":{"elementId":"Pkg::Base"}},
                               {"capabilityId":"composition","source":{"elementId":"v"},"target":{"elementId":"e"}}]})",
              "part def Vehicle :> Base {\n  part engine : Engine;\n  attribute mass;\n}\npart def Engine;"}});
}

// These cases fix what goes inside a body and what stays out of the text. Owned elements are
// nested under a definition or a state, but the child q of the usage p is dropped. An owner equal
// to the subject Pkg counts as top level, so q is written there, while p owned by Pkg::Vehicle is
// left out of the top-level text without a refusal.
TEST(ModelerSerialise, BodiesSupertypesAndNesting) {
  // Supertypes keep the order in which they first appear: Base, Other, Base gives ":> Base,
  // Other". In the nesting case Second precedes First because the elements are listed that way,
  // and the composition line comes before both, using its own name x instead of the default e. A
  // line break inside documentation is followed by the indent of its level, four spaces for a
  // child of First. Base is named without Outer because Inner sits in the same drawn owner.
  expectAll({
      {"two subclassifications to one supertype list it once",
       R"({"scope":{"subjectFqn":"Pkg"},"elements":[{"id":"v","capabilityId":"part-definition","properties":{"name":"V"}}],
           "relations":[{"capabilityId":"subclassification","source":{"elementId":"v"},"target":{"elementId":"Pkg::Base"}},
                        {"capabilityId":"subclassification","source":{"elementId":"v"},"target":{"elementId":"Pkg::Other"}},
                        {"capabilityId":"subclassification","source":{"elementId":"v"},"target":{"elementId":"Pkg::Base"}}]})",
       "part def V :> Base, Other;"},
      {"members before children, children in element order, two spaces per level",
       R"({"scope":{"subjectFqn":"Pkg"},"elements":[
           {"id":"s","capabilityId":"state","properties":{"name":"Outer"}},
           {"id":"c2","capabilityId":"state","ownerId":"s","properties":{"name":"Second"}},
           {"id":"c1","capabilityId":"state","ownerId":"s","properties":{"name":"First"}},
           {"id":"g","capabilityId":"attribute-usage","ownerId":"c1","properties":{"name":"level","type":"Real"}},
           {"id":"d","capabilityId":"documentation","ownerId":"c1","properties":{"documentation":"two\nlines"}},
           {"id":"e","capabilityId":"part-definition","properties":{"name":"E"}}],
           "relations":[{"capabilityId":"composition","source":{"elementId":"s"},"target":{"elementId":"e"},"properties":{"name":"x"}}]})",
       "state Outer {\n  part x : E;\n  state Second;\n  state First {\n    attribute level : Real;\n    doc /* two\n    "
       "lines */\n  }\n}\npart def E;"},
      {"a supertype named from inside its drawn owner",
       R"({"scope":{"subjectFqn":"Pkg"},"elements":[
           {"id":"o","capabilityId":"part-definition","properties":{"name":"Outer"}},
           {"id":"i","capabilityId":"part-definition","ownerId":"o","properties":{"name":"Inner"}},
           {"id":"b","capabilityId":"part-definition","ownerId":"o","properties":{"name":"Base"}}],
           "relations":[{"capabilityId":"subclassification","source":{"elementId":"i"},"target":{"elementId":"b"}}]})",
       "part def Outer {\n  part def Inner :> Base;\n  part def Base;\n}"},
      {"elements inside a usage are not written",
       R"({"elements":[{"id":"p","capabilityId":"part-usage","properties":{"name":"p"}},
           {"id":"q","capabilityId":"part-usage","ownerId":"p","properties":{"name":"q"}}]})",
       "part p;"},
      {"an element placed into an existing declaration is not top-level text",
       R"({"scope":{"subjectFqn":"Pkg"},"elements":[{"id":"p","capabilityId":"part-usage","ownerId":"Pkg::Vehicle","properties":{"name":"p"}},
           {"id":"q","capabilityId":"part-usage","ownerId":"Pkg","properties":{"name":"q"}}]})",
       "part q;"},
      {"an empty draft", "{}", ""},
  });
}

// The table covers the bare keyword of each capability, and the cases after it cover the parts
// around the name. Type, direction, multiplicity and value may be JSON numbers or strings: 1 and
// 1500 give "[1] = 1500", while a definition given multiplicity "4" writes only its type. Without
// a name, the semantic kind part-definition becomes part_definition, since a hyphen would not fit
// an unquoted name. A space in a name forces single quotes.
TEST(ModelerSerialise, EveryCapabilityKeyword) {
  struct Row {
    const char* capability;
    const char* text;
  };
  // Several capabilities share one keyword, so the text alone does not tell them apart: actor is
  // written like part-definition, send-action and accept-action like action, and composite-state
  // and submachine-state like state. Only parallel-state opens a body when it has no members,
  // which is why its row wants braces instead of a semicolon.
  const std::vector<Row> rows = {
      {"package", "package X;"},
      {"part-definition", "part def X;"},
      {"item-definition", "item def X;"},
      {"occurrence-definition", "occurrence def X;"},
      {"attribute-definition", "attribute def X;"},
      {"enumeration", "enum def X;"},
      {"port-definition", "port def X;"},
      {"interface-definition", "interface def X;"},
      {"metadata-definition", "metadata def X;"},
      {"flow-definition", "flow def X;"},
      {"requirement", "requirement def X;"},
      {"constraint", "constraint def X;"},
      {"calculation", "calc def X;"},
      {"case", "case def X;"},
      {"analysis-case", "analysis def X;"},
      {"verification-case", "verification def X;"},
      {"use-case", "use case def X;"},
      {"actor", "part def X;"},
      {"view", "view X;"},
      {"viewpoint", "viewpoint def X;"},
      {"part-usage", "part X;"},
      {"reference-usage", "ref part X;"},
      {"item-usage", "item X;"},
      {"occurrence-usage", "occurrence X;"},
      {"interface-usage", "interface X;"},
      {"attribute-usage", "attribute X;"},
      {"port-usage", "port X;"},
      {"input-pin", "in item X;"},
      {"output-pin", "out item X;"},
      {"action", "action X;"},
      {"send-action", "action X;"},
      {"accept-action", "action X;"},
      {"fork-node", "fork X;"},
      {"join-node", "join X;"},
      {"state", "state X;"},
      {"composite-state", "state X;"},
      {"parallel-state", "state X parallel {\n}"},
      {"submachine-state", "state X;"},
  };
  // The length is pinned so that a row dropped by accident fails here, before the loop would
  // quietly check fewer capabilities. Adding or removing a row means changing this number with it.
  ASSERT_EQ(rows.size(), 38u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.capability);
    // The semantic kind is left empty here, so the keyword has to follow from the capability id
    // alone, and X is a name that needs no quoting.
    EXPECT_EQ(draftText(element(r.capability, R"({"name":"X"})")), r.text);
  }
  // A declaration is typed but not given a multiplicity; a usage takes
  // direction, type, multiplicity and value.
  expectAll({
      {"usage form", element("attribute-usage", R"({"name":"mass","direction":"in","type":"Real","multiplicity":1,"value":1500})"),
       "in attribute mass : Real [1] = 1500;"},
      {"declaration form", element("part-definition", R"({"name":"V","type":"Base","multiplicity":"4"})"),
       "part def V : Base;"},
      {"unnamed: from the semantic kind", element("part-definition", "{}", "part-definition"),
       "part def part_definition;"},
      {"a name that must be quoted", element("part-usage", R"({"name":"fuel tank"})"), "part 'fuel tank';"},
  });
}

// These elements do not follow the keyword-and-name pattern. Their text comes from the
// documentation or value property, and free text placed between delimiters must not be able to end
// them early.
TEST(ModelerSerialise, FixedForms) {
  expectAll({
      {"comment", element("comment", R"({"documentation":"note"})"), "comment /* note */"},
      {"doc with a comment end inside", element("documentation", R"({"documentation":"a */ b"})"), "doc /* a * / b */"},
      {"rep without a language", element("representation", R"({"documentation":"x"})"), R"(rep language "text" /* x */)"},
      {"rep language escaped", element("representation", R"({"value":"a\\b\"c","documentation":""})"),
       R"(rep language "a\\b\"c" /*  */)"},
      {"browser import", element("browser-import", R"({"name":"Pkg::Parts"})"), "import 'Pkg::Parts';"},
      {"initial and final nodes write nothing themselves",
       R"({"elements":[{"id":"i","capabilityId":"initial-action","semanticKind":"initial-action"},
           {"id":"a","capabilityId":"action","properties":{"name":"Run"}}],
           "relations":[{"capabilityId":"action-succession","source":{"elementId":"i"},"target":{"elementId":"a"}}]})",
       "action Run;\nfirst Run;"},
  });
}

// The rows fix the order of the ends as well as the keywords. Most forms put the source first, but
// satisfy turns them round: source A and target B give "satisfy B by A". A named connection needs
// its name in front of the connect clause, as in "connection link connect A to B", whereas a
// dependency or a flow takes the name directly after its keyword.
TEST(ModelerSerialise, Relations) {
  // Existing ends become chains from the subject: under Pkg, Pkg::X::a is X.a and Pkg::b is b.
  // Lib::b shares no owner with Pkg::X::a, so that pair is refused. A port id has an encoded
  // owner, then "::", then an encoded port name. The owner may be empty, as in
  // "modeler-port::::fuel%20out", which decodes to the port "fuel out" and is quoted within the
  // chain. A view-expose line adds nothing to this text and is not refused.
  expectAll({
      {"binding", relation("binding", "{}"), "part A;\npart B;\nbind A = B;"},
      {"satisfy", relation("satisfy", "{}"), "part A;\npart B;\nsatisfy B by A;"},
      {"allocation", relation("allocation", "{}"), "part A;\npart B;\nallocate A to B;"},
      {"dependency", relation("dependency", "{}"), "part A;\npart B;\ndependency from A to B;"},
      {"named dependency", relation("dependency", R"({"name":"uses"})"), "part A;\npart B;\ndependency uses from A to B;"},
      {"connection", relation("connection", "{}"), "part A;\npart B;\nconnect A to B;"},
      {"named connection", relation("connection", R"({"name":"link"})"), "part A;\npart B;\nconnection link connect A to B;"},
      {"flow", relation("item-flow", "{}"), "part A;\npart B;\nflow from A to B;"},
      {"object flow with name and payload", relation("object-flow", R"({"name":"f","type":"Fuel"})"),
       "part A;\npart B;\nflow f of Fuel from A to B;"},
      {"succession flow", relation("succession-flow", "{}"), "part A;\npart B;\nsuccession flow from A to B;"},
      {"succession flow with payload", relation("succession-flow", R"({"type":"Fuel"})"),
       "part A;\npart B;\nsuccession flow of Fuel from A to B;"},
      {"existing ends no declaration holds both of", relation("binding", "{}", "Pkg::X::a", "Lib::b"),
       "refused: Unsupported, not a tool failure: Kavor cannot write the binding you drew from Pkg::X::a to Lib::b: "
       "SysML writes it inside a declaration that holds both ends, as a feature chain from it to each end, and no "
       "declaration of this model holds both. Draw it on the diagram of a part that holds both ends. Nothing was "
       "written."},
      {"existing ends in the subject", relation("binding", "{}", "Pkg::X::a", "Pkg::b"), "part A;\npart B;\nbind X.a = b;"},
      {"port ends", R"({"scope":{"subjectFqn":"Pkg"},"relations":[{"capabilityId":"connection",
          "source":{"elementId":"Pkg::car","featureId":"modeler-port::::fuel%20out"},
          "target":{"elementId":"Pkg::tank","featureId":"modeler-port::Pkg%3A%3Atank::out"}}]})",
       "connect car.'fuel out' to tank.out;"},
      {"written elsewhere", relation("view-expose", "{}"), "part A;\npart B;"},
  });
}

// On a view of connected features the ends are feature chains from the
// context, which is where the language server resolves them.
TEST(ModelerSerialise, ConnectorEndsAreFeatureChainsFromTheContext) {
  // Unlike relation(), this helper takes each end as a complete JSON object, because some ends
  // carry a featureId beside the elementId. The port backup is owned by the existing controller,
  // so it is not top-level text, and the wanted results start with "part heater;" alone even
  // though two elements are drawn.
  auto drawn = [](const std::string& source, const std::string& target, const std::string& capability = "connection") {
    return R"({"scope":{"subjectFqn":"D::Greenhouse","standardView":"Interconnection"},"elements":[
        {"id":"p","capabilityId":"port-usage","ownerId":"D::Greenhouse::controller","properties":{"name":"backup"}},
        {"id":"h","capabilityId":"part-usage","properties":{"name":"heater"}}],
        "relations":[{"capabilityId":")" +
           capability + R"(","source":)" + source + R"(,"target":)" + target + "}]}";
  };
  // The drawn part is the target in all the cases, so only the source end changes from row to row.
  // It is in the context itself, which makes its chain the single name heater.
  const std::string heater = R"({"elementId":"h"})";
  // A chain is the path of the end with the context removed. D::Greenhouse::climate::sensor with
  // port output loses D::Greenhouse and becomes climate.sensor.output. A port of the context has
  // nothing left before it, so command stands alone. D::Other::x lies outside the context but
  // shares the owner D with it, so the line is left out here without a refusal, unlike the pair in
  // Relations that shares no owner.
  expectAll({
      {"an end on a top-level usage", drawn(R"({"elementId":"D::Greenhouse::climate"})", heater),
       "part heater;\nconnect climate to heater;"},
      {"an end on a port of a usage",
       drawn(R"({"elementId":"D::Greenhouse::controller","featureId":"modeler-port::D%3A%3AGreenhouse%3A%3Acontroller::out"})",
             heater),
       "part heater;\nconnect controller.out to heater;"},
      {"an end on a port drawn inside an existing usage", drawn(R"({"elementId":"p"})", heater),
       "part heater;\nconnect controller.backup to heater;"},
      {"an end on a port two levels deep",
       drawn(R"({"elementId":"D::Greenhouse::climate::sensor","featureId":"modeler-port::D%3A%3AGreenhouse%3A%3Aclimate%3A%3Asensor::output"})",
             heater, "binding"),
       "part heater;\nbind climate.sensor.output = heater;"},
      {"an end on a port of the context itself",
       drawn(R"({"elementId":"D::Greenhouse","featureId":"modeler-port::D%3A%3AGreenhouse::command"})", heater,
             "item-flow"),
       "part heater;\nflow from command to heater;"},
      {"an end outside the context is written in the owner of both, not here",
       drawn(R"({"elementId":"D::Other::x"})", heater), "part heater;"},
  });
}

// Initial and final nodes exist in the text only through the lines that touch them, so their kind
// decides the form of the line. States and actions have separate forms: an initial state gives
// "entry; then T;" and an initial action "first T;", while a final state is "done" and a final
// action "terminate".
TEST(ModelerSerialise, TransitionsAndSuccessions) {
  // Each kind is used as both the capability and the semantic kind, so the node is recognised by
  // either one. The ids s and t are fixed and always joined from s to t.
  auto nodes = [](const std::string& capability, const std::string& fromKind, const std::string& toKind,
                  const std::string& props = "{}") {
    // Both nodes get a name even when one is an initial or final node. That shows the name is not
    // used for them: a transition from S into the final state named T is written "first S then
    // done".
    return R"({"elements":[
        {"id":"s","capabilityId":")" + fromKind + R"(","semanticKind":")" + fromKind + R"(","properties":{"name":"S"}},
        {"id":"t","capabilityId":")" + toKind + R"(","semanticKind":")" + toKind + R"(","properties":{"name":"T"}}],
        "relations":[{"capabilityId":")" + capability + R"(","source":{"elementId":"s"},"target":{"elementId":"t"},"properties":)" +
           props + "}]}";
  };
  // A transition keeps its own name, as in "transition go first S then T", but a control flow
  // named x is written without it. In the refused drafts the node also has a line in the permitted
  // direction. A final state is entered before it is left, for example, so the refusal can only
  // come from the forbidden line and not from the node being unconnected.
  expectAll({
      {"from an initial state", nodes("transition", "initial-state", "state"), "state T;\nentry; then T;"},
      {"into a final state", nodes("transition", "state", "final-state"), "state S;\ntransition first S then done;"},
      {"named transition", nodes("transition", "state", "state", R"({"name":"go"})"),
       "state S;\nstate T;\ntransition go first S then T;"},
      {"out of a final state",
       R"({"elements":[{"id":"f","capabilityId":"final-state","semanticKind":"final-state"},
           {"id":"s","capabilityId":"state","properties":{"name":"S"}}],
           "relations":[{"capabilityId":"transition","source":{"elementId":"s"},"target":{"elementId":"f"}},
                        {"capabilityId":"transition","source":{"elementId":"f"},"target":{"elementId":"s"}}]})",
       "refused: SysML state semantics: a final state cannot have an outgoing transition"},
      {"into an initial state",
       R"({"elements":[{"id":"i","capabilityId":"initial-state","semanticKind":"initial-state"},
           {"id":"s","capabilityId":"state","properties":{"name":"S"}}],
           "relations":[{"capabilityId":"transition","source":{"elementId":"i"},"target":{"elementId":"s"}},
                        {"capabilityId":"transition","source":{"elementId":"s"},"target":{"elementId":"i"}}]})",
       "refused: SysML state semantics: an initial state cannot have an incoming transition"},
      {"from an initial node", nodes("action-succession", "initial-action", "action"), "action T;\nfirst T;"},
      {"into a final node", nodes("action-succession", "action", "final-action"), "action S;\nthen terminate;"},
      {"plain succession, name dropped", nodes("action-succession", "action", "action", R"({"name":"x"})"),
       "action S;\naction T;\nsuccession first S then T;"},
      {"out of a final node",
       R"({"elements":[{"id":"f","capabilityId":"final-action","semanticKind":"final-action"},
           {"id":"a","capabilityId":"action","properties":{"name":"A"}}],
           "relations":[{"capabilityId":"action-succession","source":{"elementId":"a"},"target":{"elementId":"f"}},
                        {"capabilityId":"action-succession","source":{"elementId":"f"},"target":{"elementId":"a"}}]})",
       "refused: SysML action semantics: a final node cannot have an outgoing control flow"},
      {"into an initial node",
       R"({"elements":[{"id":"i","capabilityId":"initial-action","semanticKind":"initial-action"},
           {"id":"a","capabilityId":"action","properties":{"name":"A"}}],
           "relations":[{"capabilityId":"action-succession","source":{"elementId":"i"},"target":{"elementId":"a"}},
                        {"capabilityId":"action-succession","source":{"elementId":"a"},"target":{"elementId":"i"}}]})",
       "refused: SysML action semantics: an initial node cannot have an incoming control flow"},
  });
}

// An initial or final node has no declaration of its own, so without a fitting line there would be
// no text for it at all. The draft is then refused instead of losing the node silently, even
// though the state S beside it could be written.
TEST(ModelerSerialise, EndpointNodesMustBeReached) {
  // The sentence names the node twice and the line once. States are paired with "transition" and
  // action nodes with "control flow", and the rest of the wording is shared by the four kinds.
  auto sentence = [](const std::string& node, const std::string& line) {
    return "refused: Unsupported, not a tool failure: SysML writes a " + node + " inside the " + line +
           " that reaches it, so there is nothing to record until you draw one. Connect the " + node +
           " on your diagram and this change will be written. Nothing was written.";
  };
  // The node n has no name, and the state s is there to serve as the other end when a case
  // supplies a relation. With the default empty argument the relations list is simply empty.
  auto lone = [](const std::string& kind, const std::string& relationJSON = "") {
    return R"({"elements":[{"id":"n","capabilityId":")" + kind + R"(","semanticKind":")" + kind +
           R"("},{"id":"s","capabilityId":"state","properties":{"name":"S"}}],"relations":[)" + relationJSON + "]}";
  };
  // Both the direction and the kind of the line count. A transition that starts at the final state
  // does not reach it, and the draft gets the unreached sentence, not the one about outgoing
  // transitions. A transition leaving an initial action node does not count either, because that
  // node needs a control flow.
  expectAll({
      {"final state", lone("final-state"), sentence("final state", "transition")},
      {"final state reached only from it",
       lone("final-state", R"({"capabilityId":"transition","source":{"elementId":"n"},"target":{"elementId":"s"}})"),
       sentence("final state", "transition")},
      {"initial state", lone("initial-state"), sentence("initial state", "transition")},
      {"final node", lone("final-action"), sentence("final node", "control flow")},
      {"initial node reached by a transition, not a control flow",
       lone("initial-action", R"({"capabilityId":"transition","source":{"elementId":"n"},"target":{"elementId":"s"}})"),
       sentence("initial node", "control flow")},
  });
}

// An association becomes a connection definition with two named ends. Here both ends are the same
// definition, the case in which the default end names would collide.
TEST(ModelerSerialise, Associations) {
  // The text stops right after the properties key. Each case appends the properties object and
  // then "}]}", which closes the relation, the list and the document, so leaving out that tail
  // would give broken JSON.
  const std::string twoEngines = R"({"scope":{"subjectFqn":"Pkg"},"elements":[
      {"id":"e","capabilityId":"part-definition","properties":{"name":"Engine"}}],
      "relations":[{"capabilityId":"association","source":{"elementId":"e"},"target":{"elementId":"e"},"properties":)";
  // Without a name the definition joins the names of its ends, Engine_Engine. Both ends would
  // default to engine, so they are numbered engine1 and engine2, while given end names are used as
  // they are. For an existing Pkg::Fuel Tank the first letter is lowered before quoting, giving
  // 'fuel Tank' for the end and 'Fuel Tank' for its type. Lib::Pump is outside the subject and
  // keeps its qualified name as a type.
  expectAll({
      {"no names", twoEngines + "{}}]}",
       "part def Engine;\nconnection def Engine_Engine {\n  end engine1 : Engine;\n  end engine2 : Engine;\n}"},
      {"end names", twoEngines + R"({"sourceEnd":"a","targetEnd":"b"}}]})",
       "part def Engine;\nconnection def Engine_Engine {\n  end a : Engine;\n  end b : Engine;\n}"},
      {"named, existing quoted ends",
       R"({"scope":{"subjectFqn":"Pkg"},"relations":[{"capabilityId":"association","source":{"elementId":"Pkg::Fuel Tank"},
           "target":{"elementId":"Lib::Pump"},"properties":{"name":"feeds"}}]})",
       "connection def feeds {\n  end 'fuel Tank' : 'Fuel Tank';\n  end pump : Lib::Pump;\n}"},
  });
}

// Sequence and table entries come in lists of their own, apart from elements and relations. They
// may be the only thing in a draft, and they can refer to existing declarations that the draft
// does not contain.
TEST(ModelerSerialise, SequencesAndTables) {
  // The message m2 is listed first but has order 2, so it follows the participants. Those share
  // order 1 and keep their listed order. A cell reads differently by kind: satisfy puts the column
  // before the row, allocation and traceability put the row first, and verify writes only the
  // column. With no scope the names stay fully qualified. The unknown cell has both endpoints, so
  // its refusal is about the capability and not about a missing end.
  expectAll({
      {"participants and messages by order, stable",
       R"({"sequenceEntries":[
           {"id":"m2","capabilityId":"sequence-message","source":{"elementId":"p1"},"target":{"elementId":"p2"},"order":2,
            "properties":{"name":"late"}},
           {"id":"p1","capabilityId":"sequence-participant","order":1,"properties":{"name":"driver","type":"Driver"}},
           {"id":"p2","capabilityId":"sequence-participant","order":1,"properties":{"type":"Car","multiplicity":"1"}}]})",
       "ref driver : Driver;\nref participant : Car [1];\nmessage late from driver to p2;"},
      {"message with payload, to an existing part",
       R"({"scope":{"subjectFqn":"Pkg"},"sequenceEntries":[{"id":"m","capabilityId":"sequence-message","source":{"elementId":"Pkg::a"},
           "target":{"elementId":"Pkg::b"},"properties":{"payload":"Fuel"}}]})",
       "message of Fuel from a to b;"},
      {"message without a receiver",
       R"({"sequenceEntries":[{"id":"m","capabilityId":"sequence-message","source":{"elementId":"a"}}]})",
       "refused: a sequence message needs sender and receiver"},
      {"rows and cells",
       R"({"tableEntries":[{"capabilityId":"element-row","properties":{"name":"Pump"}},{"capabilityId":"requirement-row"},
           {"capabilityId":"verify-cell","rowId":"Pkg::T","columnId":"Pkg::R"},
           {"capabilityId":"satisfy-cell","rowId":"Pkg::P","columnId":"Pkg::R"},
           {"capabilityId":"allocation-cell","rowId":"Pkg::a","columnId":"Pkg::p"},
           {"capabilityId":"traceability-cell","rowId":"Pkg::a","columnId":"Pkg::b"}]})",
       "part def Pump;\nrequirement def NewElement;\nverify requirement Pkg::R;\nsatisfy Pkg::R by Pkg::P;\n"
       "allocate Pkg::a to Pkg::p;\ndependency from Pkg::a to Pkg::b;"},
      {"cell without a row", R"({"tableEntries":[{"capabilityId":"satisfy-cell","columnId":"Pkg::R"}]})",
       "refused: a matrix relation needs a row and column endpoint"},
      {"unknown cell", R"({"tableEntries":[{"capabilityId":"mystery-cell","rowId":"a","columnId":"b"}]})",
       "refused: no SysML source adapter exists for mystery-cell"},
  });
}

// The sentences are compared in full because they are what the user reads, so a change of wording
// in the serialiser has to be repeated here. Some of them suggest another tile or view, and they
// go out of date if that alternative changes.
TEST(ModelerSerialise, RefusalSentences) {
  // The pseudo-state refusal names the semantic kind choice-pseudo-state, while an unknown element
  // or line is named by its capability. For an association, the presence of a feature id is enough
  // to refuse; "p" does not even have the port form. In the two ownership cases a second element
  // repeats the id a and also gives a as its owner. The sentence uses its name, Again, when it has
  // one and otherwise the id.
  std::vector<Case> cases = {
      {"loop", element("loop-action", "{}"),
       "refused: Kavor cannot keep a Loop action yet: SysML declares a loop as `action <name> loop { … }`, so the file "
       "would say `action` and the box would come back a plain action. Draw the repeated steps as actions and record "
       "the loop in the flow's documentation until Kavor can write it."},
      {"assignment", element("assignment-action", "{}"),
       "refused: Kavor cannot keep an Assignment action yet: SysML writes it as `assign <target> := <value>;` and the "
       "Modeler collects neither a target nor a value, so the file would say `action` and the assignment would be "
       "lost. Use an Action and record the effect in its documentation."},
      {"terminate", element("terminate-action", "{}"),
       "refused: Kavor cannot keep a Terminate action yet: SysML declares it as `action <name> terminate;`, so the "
       "file would say `action` and the box would come back a plain action. Use the Final node, which is written as "
       "the flow's own `then terminate;` and does come back."},
      {"connection definition", element("connection-definition", "{}"),
       "refused: Kavor cannot keep a Connection definition yet: a relationship definition is drawn as the line "
       "between its ends, never as a box, so one declared with no ends reaches no board and the card you placed "
       "cannot be tied back to anything. Draw the connection between two boxes on the Interconnection view, or give "
       "the definition its ends in the source."},
      {"swim lane", element("swim-lane", "{}"),
       "refused: Kavor cannot keep a Swim lane: SysML v2 has no lane declaration — a lane is read back from "
       "`allocate <action> to <part>`, so the band you drew would have nothing to come back from. Allocate each "
       "action to the part that performs it, with the Allocation tile on this same board, and the lanes are drawn "
       "from that."},
      {"interaction", element("interaction", "{}"),
       "refused: Kavor cannot keep an Interaction: the bundled parser rejects every spelling of an interaction "
       "declaration — `interaction X;`, `interaction X { }` and `interaction def X;` alike — so the line would be "
       "written and refused by Kavor's own reader a moment later. Draw the exchange as a Sequence view on the parts "
       "that take part in it."},
      {"decision", element("decision-merge", "{}"),
       "refused: Kavor cannot keep a Decision / merge yet: the bundled parser reads no node back from `decide "
       "<name>;`, and the unnamed `decide;` cannot carry the name this entry requires, so the file would say "
       "`action` and the diamond would come back a box. Draw the branches as guarded control flows."},
      {"pseudo-state", element("pseudo-state", "{}", "choice-pseudo-state"),
       "refused: choice-pseudo-state needs an owning behavioral declaration before it can be persisted"},
      {"browser member", element("browser-member", "{}"),
       "refused: a generic Browser member has no concrete SysML declaration; choose a typed element instead"},
      {"unknown element", element("mystery", "{}"), "refused: no SysML source adapter exists for mystery"},
      {"unknown relation", relation("mystery-line", "{}"), "refused: no SysML source adapter exists for mystery-line"},
      {"directed association", relation("directed-association", "{}"),
       "refused: the bundled language server does not round-trip a directed association; use an association"},
      {"n-ary connection", relation("nary-connection", "{}"),
       "refused: persist an n-ary connector as a connection definition with named ends"},
      {"association from a port",
       R"({"relations":[{"capabilityId":"association","source":{"elementId":"Pkg::a","featureId":"p"},"target":{"elementId":"Pkg::b"}}]})",
       "refused: association connects two declarations; a port or pin endpoint has no declaration to name"},
      {"composition from a port",
       R"({"elements":[{"id":"v","capabilityId":"part-definition","properties":{"name":"V"}}],
           "relations":[{"capabilityId":"composition","source":{"elementId":"v","featureId":"modeler-port::::p"},"target":{"elementId":"Pkg::E"}}]})",
       "refused: composition connects two declarations; a port or pin endpoint has no declaration to name"},
      {"owns itself: a repeated id under itself",
       R"({"elements":[{"id":"a","capabilityId":"part-definition","properties":{"name":"A"}},
           {"id":"a","capabilityId":"part-definition","ownerId":"a","properties":{"name":"Again"}}]})",
       "refused: Again owns itself, so it has no writable declaration"},
      {"owns itself: unnamed, by id",
       R"({"elements":[{"id":"a","capabilityId":"part-definition","semanticKind":"part-definition"},
           {"id":"a","capabilityId":"part-definition","ownerId":"a"}]})",
       "refused: a owns itself, so it has no writable declaration"},
  };
  // These four share one sentence that starts with the capability id, so they are generated
  // instead of written out. They have to be added before expectAll runs over the list.
  for (const char* capability : {"subsetting", "redefinition", "feature-typing", "reference-subsetting"}) {
    cases.push_back({capability, relation(capability, "{}"),
                     std::string("refused: ") + capability +
                         " relates two features inside a declaration; draw it between the parts rather than the "
                         "definitions"});
  }
  expectAll(cases);
}

// Three shapes of owner chain are tried: far too deep, exactly at the limit, and closed into a
// ring. They guard the serialiser against running out of stack and against walking a ring for
// ever.
TEST(ModelerSerialise, DeepAndLoopingOwnerChains) {
  // Ten thousand elements, each owned by the one before: refused at the
  // nesting limit, with no recursion as deep as the chain.
  std::string chain = R"({"elements":[)";
  // e0 has no owner and sits at level 0, so e256 is at level 256 and still allowed. E257 is the
  // first one too deep, and it is the one the sentence names, although thousands more follow it.
  for (int i = 0; i < 10000; ++i) {
    if (i > 0) chain += ',';
    // The id has a small e and the name a capital E, so the wanted sentence shows that the refusal
    // uses the name and not the id.
    chain += R"({"id":"e)" + std::to_string(i) + R"(","capabilityId":"part-definition","properties":{"name":"E)" +
             std::to_string(i) + "\"}";
    if (i > 0) chain += R"(,"ownerId":"e)" + std::to_string(i - 1) + "\"";
    chain += '}';
  }
  chain += "]}";
  EXPECT_EQ(draftText(chain),
            "refused: E257 is drawn more than 256 levels deep inside other new elements, deeper than Kavor writes in "
            "one change; save its owners first");

  // Right at the limit the whole chain is written, each level indented.
  std::string limit = R"({"elements":[)";
  // The bound is inclusive: the loop makes one element more than the limit, and the last of them
  // sits exactly at it. With a limit of 256 that is 257 elements, e0 to e256. Changing `<=` to `<`
  // would leave the edge untested.
  for (std::size_t i = 0; i <= kModelerMaxNesting; ++i) {
    if (i > 0) limit += ',';
    limit += R"({"id":"e)" + std::to_string(i) + R"(","capabilityId":"part-definition","properties":{"name":"E"})";
    if (i > 0) limit += R"(,"ownerId":"e)" + std::to_string(i - 1) + "\"";
    limit += '}';
  }
  limit += "]}";
  const std::string text = draftText(limit);
  // Only the first 80 characters are printed on failure, because the full text has hundreds of
  // nested lines with growing indents.
  EXPECT_TRUE(text.starts_with("part def E {\n  part def E {\n")) << text.substr(0, 80);
  // The innermost element has no children, so it ends in a semicolon and not a body. At two spaces
  // per level its indent is twice the limit, 512 spaces for a limit of 256.
  EXPECT_NE(text.find(std::string(2 * kModelerMaxNesting, ' ') + "part def E;\n"), std::string::npos);
  // The last two lines close e1 at two spaces and e0 at none, with no newline after the final
  // brace.
  EXPECT_TRUE(text.ends_with("\n  }\n}"));

  // Owners that loop are nobody's top-level element: nothing is written,
  // and no path computation runs forever.
  std::string loop = R"({"elements":[)";
  // Each element is owned by the next one, and the remainder makes l999 owned by l0, which closes
  // the ring. None of them has a name, so the paths below are built from the ids.
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) loop += ',';
    loop += R"({"id":"l)" + std::to_string(i) + R"(","capabilityId":"part-definition","ownerId":"l)" +
            std::to_string((i + 1) % 1000) + "\"}";
  }
  // The binding is what makes the serialiser compute a path for l0 and for l500. Without a
  // relation, no end of the ring would have to be named.
  loop += R"(],"relations":[{"capabilityId":"binding","source":{"elementId":"l0"},"target":{"elementId":"l500"}}]})";
  const std::string looped = draftText(loop);
  // Each end's path runs once round the loop and stops at itself; the two
  // share no owner, so the binding is refused, naming both.
  EXPECT_TRUE(looped.starts_with("refused: Unsupported, not a tool failure: Kavor cannot write the binding you drew "
                                 "from l999::l998::"))
      << looped.substr(0, 120);
  // Paths are printed from the outermost owner inwards. From l0 the walk goes up through l1, l2
  // and so on to l999, whose owner is l0 again, so it stops and reads l999::l998:: down to
  // ::l1::l0. From l500 the walk passes l999 and l0 and stops after l499, so that path starts with
  // l499::l498:: and ends in ::l501::l500.
  EXPECT_NE(looped.find("::l1::l0 to l499::l498::"), std::string::npos);
  EXPECT_NE(looped.find("::l501::l500: SysML writes it inside a declaration that holds both ends"), std::string::npos);
}

}  // namespace
}  // namespace kavor::handlers
