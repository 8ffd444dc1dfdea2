// Modeller requests: lenient decoding, refusal of wrongly kinded members,
// and one canonical byte string per decoded document.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/handlers/modeler_commands_draft.h"
#include "server/handlers/modeler_draft_support.h"
#include "support/files.h"

namespace kavor::handlers {
namespace {

using platform::Json;

// These tests send whole request bodies.
ModelerDraftDocument decodeDocument(const std::string& body) { return modeler_test::decodeRequestDocument(body); }

TEST(ModelerDraftDecode, EveryKeyOptionalAndUnknownKeysIgnored) {
  platform::Result<ModelerCommandRequest> r = decodeModelerCommandRequest(
      R"({"OPERATIONID":"op","extra":[1,2],"document":{"scope":{"subjectFqn":"Pkg"},
          "elements":[{"id":"a","unknown":{"deep":true},"properties":{"Name":"A","nested":{"z":1}}}]}})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->operationId, "op");  // keys bind without regard to case
  EXPECT_EQ(r->document.scope.subjectFqn, "Pkg");
  ASSERT_EQ(r->document.elements.size(), 1u);
  // Inside "properties" every key is kept as sent, case included.
  EXPECT_EQ(r->document.elements[0].properties, Json::parse(R"({"Name":"A","nested":{"z":1}})"));
  EXPECT_TRUE(r->document.relations.empty());
  EXPECT_TRUE(r->document.operations.empty());

  platform::Result<ModelerCommandRequest> empty = decodeModelerCommandRequest("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->document.elements.empty());
}

TEST(ModelerDraftDecode, WrongKindsFail) {
  struct Case {
    const char* name;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{"},
      {"an array body", "[]"},
      {"a text body", R"("document")"},
      {"document as a number", R"({"document":3})"},
      {"elements as an object", R"({"document":{"elements":{"id":"a"}}})"},
      {"scope as a text", R"({"document":{"scope":"Pkg"}})"},
      {"an element as a text", R"({"document":{"elements":["a"]}})"},
      {"properties as a list", R"({"document":{"elements":[{"properties":[1]}]}})"},
      {"ends as an object", R"({"document":{"relations":[{"ends":{"elementId":"a"}}]}})"},
      {"order as a text", R"({"document":{"sequenceEntries":[{"order":"1"}]}})"},
      {"order with a fraction", R"({"document":{"sequenceEntries":[{"order":1.5}]}})"},
      {"id as a number", R"({"document":{"elements":[{"id":7}]}})"},
      {"sourceTarget as a list", R"({"document":{"operations":[{"sourceTarget":[]}]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decodeModelerCommandRequest(c.body));
  }
}

TEST(ModelerDraftDecode, OrderIsAWholeNumberHoweverSpelled) {
  for (const char* spelling : {"2", "2.0", "2e0", "20e-1"}) {
    SCOPED_TRACE(spelling);
    ModelerDraftDocument d =
        decodeDocument(std::string(R"({"document":{"sequenceEntries":[{"order":)") + spelling + "}]}}");
    ASSERT_EQ(d.sequenceEntries.size(), 1u);
    EXPECT_EQ(d.sequenceEntries[0].order, 2);
  }
}

// Every field set, so that a change to any one of them shows.
const char* kFull = R"({"document":{
  "scope":{"modelKey":"m.sysml","subjectFqn":"Pkg","standardView":"General"},
  "elements":[{"id":"e","capabilityId":"part-definition","semanticKind":"part-definition","ownerId":"o",
               "ownerFqn":"Pkg::O","properties":{"name":"E","n":1.5,"list":[1,{"b":2,"a":1}]}}],
  "relations":[{"id":"r","capabilityId":"connection","semanticKind":"connection","source":{"elementId":"e","featureId":"f"},
                "target":{"elementId":"Pkg::T","featureId":"g"},"ends":[{"elementId":"x","featureId":"y"}],
                "properties":{"name":"c"}}],
  "sequenceEntries":[{"id":"s","capabilityId":"sequence-message","semanticKind":"message","source":{"elementId":"p1"},
                      "target":{"elementId":"p2"},"properties":{"payload":"P"},"order":3}],
  "tableEntries":[{"id":"t","capabilityId":"satisfy-cell","semanticKind":"satisfy","rowId":"R","columnId":"C",
                   "properties":{"k":true}}],
  "operations":[{"type":"reparent","id":"op","capabilityId":"part-definition","properties":{"v":null},
                 "source":{"elementId":"a","featureId":"b"},"target":{"elementId":"c"},
                 "sourceTarget":{"file":"f.sysml","fqn":"Pkg::A","name":"A","specialization":"B"},"ownerId":"Pkg::N"}]
}})";

TEST(ModelerDraftEncode, FieldOrderAndOmissions) {
  EXPECT_EQ(encodeModelerDraftDocument(ModelerDraftDocument{}),
            R"({"scope":{"modelKey":"","subjectFqn":"","standardView":""},"elements":[],"relations":[],)"
            R"("sequenceEntries":[],"tableEntries":[],"operations":[]})");
  ModelerDraftDocument d = decodeDocument(
      R"({"document":{"elements":[{"id":"a"}],"relations":[{"id":"r"}],"sequenceEntries":[{"id":"s"}],
          "tableEntries":[{"id":"t"}],"operations":[{"type":"delete"}]}})");
  EXPECT_EQ(encodeModelerDraftDocument(d),
            R"({"scope":{"modelKey":"","subjectFqn":"","standardView":""},)"
            R"("elements":[{"id":"a","capabilityId":"","semanticKind":"","properties":{}}],)"
            R"("relations":[{"id":"r","capabilityId":"","semanticKind":"","source":{"elementId":""},)"
            R"("target":{"elementId":""},"properties":{}}],)"
            R"("sequenceEntries":[{"id":"s","capabilityId":"","semanticKind":"","properties":{},"order":0}],)"
            R"("tableEntries":[{"id":"t","capabilityId":"","semanticKind":"","properties":{}}],)"
            R"("operations":[{"type":"delete","source":{"elementId":""},"target":{"elementId":""}}]})");
  // Properties: keys in byte order at every depth, integral numbers as
  // integers, strings escaped as the wire layer escapes them.
  ModelerDraftDocument p =
      decodeDocument(R"({"document":{"elements":[{"properties":{"b":[2.0,{"y":1e2,"x":0.50}],"B":"<&>","a":-0.0}}]}})");
  EXPECT_NE(encodeModelerDraftDocument(p).find(
                R"("properties":{"B":"\u003c\u0026\u003e","a":0,"b":[2,{"x":0.5,"y":100}]})"),
            std::string::npos)
      << encodeModelerDraftDocument(p);
}

TEST(ModelerDraftEncode, SpellingNeverChangesTheBytes) {
  const std::string base = encodeModelerDraftDocument(decodeDocument(kFull));
  struct Case {
    const char* name;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"white space and key order",
       R"({ "document" : { "operations":[{"ownerId":"Pkg::N","sourceTarget":{"specialization":"B","name":"A","fqn":"Pkg::A","file":"f.sysml"},
       "target":{"elementId":"c"},"source":{"featureId":"b","elementId":"a"},"properties":{"v":null},"capabilityId":"part-definition","id":"op","type":"reparent"}],
       "tableEntries":[{"properties":{"k":true},"columnId":"C","rowId":"R","semanticKind":"satisfy","capabilityId":"satisfy-cell","id":"t"}],
       "sequenceEntries":[{"order":3,"properties":{"payload":"P"},"target":{"elementId":"p2"},"source":{"elementId":"p1"},"semanticKind":"message","capabilityId":"sequence-message","id":"s"}],
       "relations":[{"properties":{"name":"c"},"ends":[{"featureId":"y","elementId":"x"}],"target":{"featureId":"g","elementId":"Pkg::T"},
       "source":{"featureId":"f","elementId":"e"},"semanticKind":"connection","capabilityId":"connection","id":"r"}],
       "elements":[{"properties":{"list":[1,{"a":1,"b":2}],"n":1.50,"name":"E"},"ownerFqn":"Pkg::O","ownerId":"o","semanticKind":"part-definition","capabilityId":"part-definition","id":"e"}],
       "scope":{"standardView":"General","subjectFqn":"Pkg","modelKey":"m.sysml"} } })"},
      {"unknown keys at every level and number spelling",
       R"({"x":1,"document":{"y":[],
       "scope":{"modelKey":"m.sysml","subjectFqn":"Pkg","standardView":"General","zoom":2},
       "elements":[{"id":"e","capabilityId":"part-definition","semanticKind":"part-definition","ownerId":"o","ownerFqn":"Pkg::O","pos":{"x":1},
                    "properties":{"name":"E","n":15e-1,"list":[1.0,{"b":2e0,"a":10e-1}]}}],
       "relations":[{"id":"r","capabilityId":"connection","semanticKind":"connection","source":{"elementId":"e","featureId":"f","port":1},
                     "target":{"elementId":"Pkg::T","featureId":"g"},"ends":[{"elementId":"x","featureId":"y"}],"properties":{"name":"c"}}],
       "sequenceEntries":[{"id":"s","capabilityId":"sequence-message","semanticKind":"message","source":{"elementId":"p1"},
                           "target":{"elementId":"p2"},"properties":{"payload":"P"},"order":3.0}],
       "tableEntries":[{"id":"t","capabilityId":"satisfy-cell","semanticKind":"satisfy","rowId":"R","columnId":"C","properties":{"k":true}}],
       "operations":[{"type":"reparent","id":"op","capabilityId":"part-definition","properties":{"v":null},
                      "source":{"elementId":"a","featureId":"b"},"target":{"elementId":"c"},
                      "sourceTarget":{"file":"f.sysml","fqn":"Pkg::A","name":"A","specialization":"B","line":4},"ownerId":"Pkg::N"}]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelerDraftDocument d = decodeDocument(c.body);
    EXPECT_EQ(encodeModelerDraftDocument(d), base);
    EXPECT_EQ(modelerDocumentDigest(d), modelerDocumentDigest(decodeDocument(kFull)));
  }
  // Absent, null and empty lists, and absent, null and empty properties,
  // are the same document.
  const std::string empty = encodeModelerDraftDocument(decodeDocument(R"({"document":{"elements":[{"id":"a"}]}})"));
  for (const char* body :
       {R"({"document":{"elements":[{"id":"a","properties":null}],"relations":null,"operations":[]}})",
        R"({"document":{"elements":[{"id":"a","properties":{}}],"relations":[],"sequenceEntries":[],"tableEntries":null}})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(encodeModelerDraftDocument(decodeDocument(body)), empty);
  }
}

TEST(ModelerDraftEncode, EveryDecodedValueChangesTheBytes) {
  const ModelerDraftDocument base = decodeDocument(kFull);
  const std::string baseBytes = encodeModelerDraftDocument(base);
  using Edit = std::function<void(ModelerDraftDocument&)>;
  struct Case {
    const char* field;
    Edit edit;
  };
  const std::vector<Case> cases = {
      {"scope.modelKey", [](auto& d) { d.scope.modelKey += "x"; }},
      {"scope.subjectFqn", [](auto& d) { d.scope.subjectFqn += "x"; }},
      {"scope.standardView", [](auto& d) { d.scope.standardView += "x"; }},
      {"element.id", [](auto& d) { d.elements[0].id += "x"; }},
      {"element.capabilityId", [](auto& d) { d.elements[0].capabilityId += "x"; }},
      {"element.semanticKind", [](auto& d) { d.elements[0].semanticKind += "x"; }},
      {"element.ownerId", [](auto& d) { d.elements[0].ownerId.clear(); }},
      {"element.ownerFqn", [](auto& d) { d.elements[0].ownerFqn += "x"; }},
      {"element.properties value", [](auto& d) { d.elements[0].properties["n"] = 1.25; }},
      {"element.properties key", [](auto& d) { d.elements[0].properties["extra"] = nullptr; }},
      {"element.properties nested", [](auto& d) { d.elements[0].properties["list"][1]["a"] = 2; }},
      {"element added", [](auto& d) { d.elements.push_back(d.elements[0]); }},
      {"relation.id", [](auto& d) { d.relations[0].id += "x"; }},
      {"relation.capabilityId", [](auto& d) { d.relations[0].capabilityId += "x"; }},
      {"relation.semanticKind", [](auto& d) { d.relations[0].semanticKind += "x"; }},
      {"relation.source.elementId", [](auto& d) { d.relations[0].source.elementId += "x"; }},
      {"relation.source.featureId", [](auto& d) { d.relations[0].source.featureId.clear(); }},
      {"relation.target.elementId", [](auto& d) { d.relations[0].target.elementId += "x"; }},
      {"relation.target.featureId", [](auto& d) { d.relations[0].target.featureId += "x"; }},
      {"relation.ends", [](auto& d) { d.relations[0].ends.clear(); }},
      {"relation.ends item", [](auto& d) { d.relations[0].ends[0].featureId += "x"; }},
      {"relation.properties", [](auto& d) { d.relations[0].properties["name"] = "d"; }},
      {"sequence.id", [](auto& d) { d.sequenceEntries[0].id += "x"; }},
      {"sequence.capabilityId", [](auto& d) { d.sequenceEntries[0].capabilityId += "x"; }},
      {"sequence.semanticKind", [](auto& d) { d.sequenceEntries[0].semanticKind += "x"; }},
      {"sequence.source absent", [](auto& d) { d.sequenceEntries[0].source.reset(); }},
      {"sequence.source empty", [](auto& d) { d.sequenceEntries[0].source->elementId.clear(); }},
      {"sequence.target", [](auto& d) { d.sequenceEntries[0].target->featureId = "f"; }},
      {"sequence.properties", [](auto& d) { d.sequenceEntries[0].properties["payload"] = "Q"; }},
      {"sequence.order", [](auto& d) { d.sequenceEntries[0].order = 4; }},
      {"table.id", [](auto& d) { d.tableEntries[0].id += "x"; }},
      {"table.capabilityId", [](auto& d) { d.tableEntries[0].capabilityId += "x"; }},
      {"table.semanticKind", [](auto& d) { d.tableEntries[0].semanticKind += "x"; }},
      {"table.rowId", [](auto& d) { d.tableEntries[0].rowId += "x"; }},
      {"table.columnId", [](auto& d) { d.tableEntries[0].columnId.clear(); }},
      {"table.properties", [](auto& d) { d.tableEntries[0].properties["k"] = false; }},
      {"operation.type", [](auto& d) { d.operations[0].type = "delete"; }},
      {"operation.id", [](auto& d) { d.operations[0].id.clear(); }},
      {"operation.capabilityId", [](auto& d) { d.operations[0].capabilityId += "x"; }},
      {"operation.properties", [](auto& d) { d.operations[0].properties = Json::object(); }},
      {"operation.source", [](auto& d) { d.operations[0].source.featureId.clear(); }},
      {"operation.target", [](auto& d) { d.operations[0].target.elementId.clear(); }},
      {"operation.sourceTarget absent", [](auto& d) { d.operations[0].sourceTarget.reset(); }},
      {"operation.sourceTarget.file", [](auto& d) { d.operations[0].sourceTarget->file += "x"; }},
      {"operation.sourceTarget.fqn", [](auto& d) { d.operations[0].sourceTarget->fqn.clear(); }},
      {"operation.sourceTarget.name", [](auto& d) { d.operations[0].sourceTarget->name += "x"; }},
      {"operation.sourceTarget.specialization", [](auto& d) { d.operations[0].sourceTarget->specialization += "x"; }},
      {"operation.ownerId", [](auto& d) { d.operations[0].ownerId += "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ModelerDraftDocument changed = base;
    c.edit(changed);
    EXPECT_NE(encodeModelerDraftDocument(changed), baseBytes);
    EXPECT_NE(modelerDocumentDigest(changed), modelerDocumentDigest(base));
  }
}

TEST(ModelerDraftEncode, FixtureRequestsAreOneDocument) {
  const std::string a = test::readFixture("modeler_text/equal-a.json");
  const std::string b = test::readFixture("modeler_text/equal-b.json");
  ModelerDraftDocument da = decodeDocument(a);
  ModelerDraftDocument db = decodeDocument(b);
  EXPECT_EQ(encodeModelerDraftDocument(da), encodeModelerDraftDocument(db));
  EXPECT_EQ(modelerDocumentDigest(da).size(), 64u);
}

TEST(ModelerDraftIndex, FirstElementOfARepeatedIdCounts) {
  ModelerDraftDocument d = decodeDocument(
      R"({"document":{"elements":[{"id":"a","semanticKind":"first"},{"id":"a","semanticKind":"second","ownerId":"a"},
          {"id":"","semanticKind":"no id"}],
          "relations":[{"capabilityId":"transition","source":{"elementId":"a"},"target":{"elementId":"b"}}]}})");
  ModelerDraftIndex index(d);
  ASSERT_NE(index.element("a"), nullptr);
  EXPECT_EQ(index.element("a")->semanticKind, "first");
  EXPECT_EQ(index.element(" a"), nullptr);  // ids are compared untrimmed
  EXPECT_EQ(index.element(""), nullptr);    // the empty id names nothing
  EXPECT_EQ(index.children("a"), (std::vector<std::size_t>{1}));
  EXPECT_TRUE(index.hasRelationFrom("transition", "a"));
  EXPECT_TRUE(index.hasRelationTo("transition", "b"));
  EXPECT_FALSE(index.hasRelationTo("transition", "a"));
  EXPECT_FALSE(index.hasRelationFrom("action-succession", "a"));
}

}  // namespace
}  // namespace kavor::handlers
