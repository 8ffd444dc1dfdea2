/*
 * Runs the warning passes on short sources and compares the warnings they leave. One group covers
 * declarations that Kavor detects but cannot read, the other constructs that never reach a
 * diagram. Each case goes through runRecoveryCases, which takes a source, an optional model, the
 * passes to run in order and the expected results. Expected warnings may name just some fields,
 * but the list as a whole counts, so `[]` means that nothing may be reported.
 */
#include <gtest/gtest.h>

#include "graph/recovery.h"
#include "model_builder.h"
#include "recovery_harness.h"

namespace kavor::graph::testing {
namespace {

// Running this pass alone keeps warnings of other passes out of the expected lists.
const std::vector<std::string> kUnread = {"warnUnreadDeclarations"};

// One line per detector row that the row detects and its reader refuses;
// the label of each warning names the row.
TEST(UnreadDeclarations, EachRowReportsWhatItsReaderRefuses) {
  struct Row {
    std::string line;
    std::string label;
    std::string name;
  };
  // In nearly all rows a name that starts with a digit, which is no plain identifier, makes the
  // reader refuse the line; the import is refused for its missing `;`. The reported name is the
  // first word after the declaration's keywords, not necessarily the one at fault: the item flow
  // gives `f` although `9a` is the bad part, and the succession gives `first`.
  const std::vector<Row> rows = {
      {"part def 9Bad;", "part definition", "9Bad"},
      {"port def 9P {", "port or interface definition", "9P"},
      {"state def 9S {", "state machine", "9S"},
      {"action def 9A;", "action definition", "9A"},
      {"constraint def 9C;", "constraint definition", "9C"},
      {"viewpoint 9V;", "viewpoint", "9V"},
      {"view 9W;", "view", "9W"},
      {"package 9Q {", "package", "9Q"},
      {"allocate 9a to b;", "allocation", "9a"},
      {"bind 9a = b;", "binding", "9a"},
      {"flow f from 9a to b;", "item flow", "f"},
      {"message m from 9a to b;", "message", "m"},
      {"import P::*", "import", "P::*"},
      {"enum 9e = 1;", "enum value", "9e"},
      {"connection 9c;", "relationship", "9c"},
      {"succession first 9a then b;", "succession", "first"},
  };
  // The details carry the declaration exactly as written, with its closing `;` or `{` where it has
  // one, so the row's own line serves as the expected value.
  for (const Row& r : rows) {
    const platform::Json warning = {{"code", "grammar.declaration_unread"}, {"construct", r.label}, {"name", r.name},
                                    {"line", 1}, {"details", {{"declaration", r.line}}}};
    runRecoveryCases({{.name = r.line, .source = r.line + "\n", .passes = kUnread,
                       .warnings = platform::Json::array({warning})}});
  }
}

// The message reads as English whatever the label: "an enum value", "a
// part definition".
TEST(UnreadDeclarations, TheArticleFitsTheLabel) {
  // Shared by both messages below, which differ in the article and label before it and in the
  // advice after it.
  const std::string tail =
      " that Kavor could not read, so nothing it carries reaches the diagram. Nothing is wrong with your model — the "
      "language server accepts this line; it is Kavor's own reading of it that falls short. To draw it, ";
  struct Row {
    std::string line, message;
  };
  for (const Row& r : std::vector<Row>{
           {"enum 9e = 1;", "This line declares an enum value" + tail +
                                "name the enum as a plain identifier or a quoted name."},
           {"connection 9c;", "This line declares a relationship" + tail +
                                  "name the relationship as a plain identifier or a quoted name."},
       }) {
    // Only the message is given, as the rows above already cover code, label and name.
    runRecoveryCases({{.name = r.line,
                       .source = r.line + "\n",
                       .passes = kUnread,
                       .warnings = platform::Json::array({{{"message", r.message}}})}});
  }
}

TEST(UnreadDeclarations, Lines) {
  const std::string flow = "flow f from a.out to b.in\n\n\n\n";
  // A reported flow shows only its first line in the details, without the lines that were searched
  // for the `;`. The `port def 9P;` case stays silent because that row detects only lines with an
  // opening brace, which is why the table above writes `port def 9P {`. When two rows detect the
  // same line, the order of the rows decides which label is used, so reordering them changes the
  // warnings.
  runRecoveryCases({
      {.name = "a flow whose \";\" stands four lines below is read joined",
       .source = flow + "        ;\n",
       .passes = kUnread,
       .warnings = json("[]")},
      {.name = "five lines below it is reported",
       .source = flow + "\n        ;\n",
       .passes = kUnread,
       .warnings = json(R"([{"code": "grammar.declaration_unread", "construct": "item flow", "name": "f",
                             "line": 1, "details": {"declaration": "flow f from a.out to b.in"},
                             "message": "This line declares an item flow that Kavor could not read, so nothing it carries reaches the diagram. Nothing is wrong with your model — the language server accepts this line; it is Kavor's own reading of it that falls short. To draw it, write it as `flow <name> from <source> to <target>;`."}])")},
      {.name = "readable declarations and comments are not reported",
       .source = "package P {\n    part def A;\n    // part def 9Bad;\n    /* part def 9Bad; */\n}\n",
       .passes = kUnread,
       .warnings = json("[]")},
      {.name = "a port definition closed on its line is not examined by the row that needs \"{\"",
       .source = "port def 9P;\n",
       .passes = kUnread,
       .warnings = json("[]")},
      {.name = "keywords and operators only: the name is (unnamed)",
       .source = "bind :> = ~ ;\n",
       .passes = kUnread,
       .warnings = json(R"j([{"code": "grammar.declaration_unread", "name": "(unnamed)", "line": 1}])j")},
      {.name = "a line two rows detect and neither reads is reported once, by the earlier row",
       .source = "part def 9P {\n",
       .passes = kUnread,
       .warnings = json(R"([{"construct": "part definition", "name": "9P"}])")},
  });
}

TEST(DroppedConstructs, Lines) {
  // The passes run in this order, so concerns are listed before occurrences and calculations,
  // whatever their lines.
  const std::vector<std::string> passes = {"warnDroppedConcerns", "warnDroppedOccurrenceUsagePrefixes",
                                           "warnDroppedCalculationUsages"};
  runRecoveryCases({
      {.name = "concerns: definition and usage, a short name, a quoted name",
       .source = "concern def <c1> 'Noise level' {\n}\nprivate concern c : Noise;\n",
       .passes = passes,
       .warnings = json(R"([{"code": "concern.not_carried", "construct": "concern", "name": "Noise level", "line": 1,
                             "details": {"form": "concern def"},
                             "message": "The concern def `Noise level` is not carried: the bundled parser reports no element for a `concern` at all — and, unlike every other definition it drops nothing about, it does not even report the declaration as undocumented. Kavor never receives it, so it cannot be drawn. Record the concern as a `requirement def` or as `doc` on the element it is about to see it in the tool."},
                            {"code": "concern.not_carried", "name": "c", "line": 3, "details": {"form": "concern"}}])")},
      {.name = "inside a block comment nothing is reported; after the \"*/\" that closes it, it is",
       .source = "/* concern def A;\n   event occurrence b;\n   calc c;\n*/ concern def D;\n"
                 "/* x */ event occurrence e;\n/* y\n*/ timeslice t;\n",
       .passes = passes,
       .warnings = json(R"([{"code": "concern.not_carried", "name": "D", "line": 4},
                            {"code": "occurrence_usage.not_carried", "construct": "timeslice", "name": "t",
                             "line": 7, "details": {"form": "timeslice", "keyword": "timeslice"}}])")},
      {.name = "prefixed occurrences: the form as written",
       .source = "event occurrence liftoff;\nindividual snapshot s : S;\n",
       .passes = passes,
       .warnings = json(R"([{"code": "occurrence_usage.not_carried", "construct": "event occurrence",
                             "name": "liftoff", "line": 1, "details": {"form": "event occurrence", "keyword": "event"},
                             "message": "The event occurrence `liftoff` is not carried: the bundled parser reports no element for an occurrence usage written with the `event` keyword, though it does report one written as `occurrence`. Kavor never receives it, so it cannot be drawn. Declare it as `occurrence liftoff…` to see it on its owner."},
                            {"construct": "snapshot", "name": "s", "line": 2}])")},
      {.name = "a nested calc usage is reported with its spelling; a case usage never",
       .source = "part def F {\n    calc weight : Mass {\n    }\n    case c : C;\n}\n",
       .passes = passes,
       .warnings = json(R"([{"code": "calculation_usage.not_carried", "construct": "calc", "name": "weight",
                             "line": 2, "details": {"spelling": "calc weight : Mass "},
                             "message": "The calculation usage `weight` is not carried: the bundled parser reports no element for a `calc` usage, and Kavor recovers only one declared directly in a package. This one is owned by another declaration, so it is never received and cannot be drawn. Declare it at package level to see it, and reference it from its owner."}])")},
      {.name = "a calc usage some node carries by name is not reported",
       .source = "package P {\n    calc total : Compute;\n    part def F {\n        calc weight;\n    }\n}\n",
       .model = model({el("package", "P", {}, {at(el("part def", "F"), 2), at(el("part", "weight"), 1)})}),
       .passes = {"normalizeCommonModelElementsFromSource", "warnDroppedConcerns",
                  "warnDroppedOccurrenceUsagePrefixes", "warnDroppedCalculationUsages"},
       .expected = json(R"({"nodes": [{"id": "P::total", "kind": "calculation"}]})"),
       .warnings = json("[]")},
  });
}

// Against a model the language server carries, a warning says only what is
// so: a declaration it drew is not reported, and an element its answer
// holds that no diagram draws is reported as not drawn, with the same code
// and no advice to rewrite correct SysML.
TEST(DroppedConstructs, AgainstAModelThatCarriesThem) {
  // The unread pass joins the others here to show that short names such as `<PD>` are readable to
  // it and that no declaration is reported twice.
  const std::vector<std::string> all = {"warnDroppedConcerns", "warnDroppedOccurrenceUsagePrefixes",
                                        "warnDroppedCalculationUsages", "warnUnreadDeclarations"};
  // Builds the message for an element that the model holds but no diagram draws. It takes the
  // place of the `is not carried` text expected above, where no model element stands for the
  // construct; the code stays the same.
  auto notDrawn = [](std::string form, std::string name) {
    return "The " + form + " `" + name +
           "` is in the language server's answer, but Kavor's diagrams do not draw a `" + form +
           "`, so it is not shown. Nothing is wrong with your model.";
  };
  runRecoveryCases({
      {.name = "a part definition with a short name is drawn, not reported",
       .source = "package P {\n    part def <PD> Power;\n    part def <'Q 1'> 'Power 2' {\n    }\n}\n",
       .model = model({el("package", "P", {}, {at(el("part def", "Power"), 1), at(el("part def", "Power 2"), 2)})}),
       .passes = all,
       .expected = json(R"({"nodes": [{"id": "P::Power"}, {"id": "P::Power 2"}]})"),
       .warnings = json("[]")},
      {.name = "a concern definition the walk draws is not reported",
       .source = "package P {\n    concern def Safety;\n}\n",
       .model = model({el("package", "P", {}, {at(el("concern def", "Safety"), 1)})}),
       .passes = all,
       .expected = json(R"({"nodes": [{"id": "P::Safety"}]})"),
       .warnings = json("[]")},
      {.name = "a concern usage in the answer is reported as not drawn",
       .source = "package P {\n    concern c : Safety;\n}\n",
       .model = model({el("package", "P", {}, {at(el("concern", "c"), 1)})}),
       .passes = all,
       .warnings = json(platform::Json::array({{{"code", "concern.not_carried"}, {"name", "c"}, {"line", 2},
                                                {"details", {{"form", "concern"}}},
                                                {"message", notDrawn("concern", "c")}}}).dump())},
      {.name = "an event occurrence in the answer is reported as not drawn",
       .source = "part def Driver {\n    event occurrence driverReady;\n}\n",
       .model = model({at(el("part def", "Driver", {}, {at(el("event occurrence", "driverReady"), 1)}), 0)}),
       .passes = all,
       .warnings = json(platform::Json::array({{{"code", "occurrence_usage.not_carried"},
                                                {"construct", "event occurrence"}, {"name", "driverReady"},
                                                {"line", 2},
                                                {"message", notDrawn("event occurrence", "driverReady")}}})
                            .dump())},
      {.name = "a nested calc usage in the answer is reported as not drawn",
       .source = "part def F {\n    calc weight : Mass {\n    }\n}\n",
       .model = model({at(el("part def", "F", {}, {at(el("calc", "weight"), 1)}), 0)}),
       .passes = all,
       .warnings = json(platform::Json::array({{{"code", "calculation_usage.not_carried"}, {"name", "weight"},
                                                {"line", 2}, {"message", notDrawn("calc", "weight")}}})
                            .dump())},
      {.name = "an alias whose target the answer names",
       .source = "package P {\n    part def Car;\n    alias Auto for Car;\n}\n",
       .model = model({el("package", "P", {},
                          {at(el("part def", "Car"), 1), at(el("alias", "Auto", json(R"({"aliasFor": "Car"})")), 2)})}),
       .passes = all,
       .warnings = json(platform::Json::array(
                            {{{"code", "alias.not_carried"}, {"construct", "alias"}, {"name", "Auto"}, {"line", 3},
                              {"message", "The alias `Auto` for `Car` is in the language server's answer, but "
                                          "Kavor's diagrams do not draw aliases, so it is not shown; `Car` is drawn "
                                          "under its own name. Nothing is wrong with your model."}}})
                            .dump())},
  });
}

}  // namespace
}  // namespace kavor::graph::testing
