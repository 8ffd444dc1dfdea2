#include <gtest/gtest.h>

#include "graph/recovery_annotations.h"
#include "model_builder.h"
#include "recovery_harness.h"

namespace kavor::graph::testing {
namespace {

const std::vector<std::string> kMetadata = {"normalizePartMetadataFromSource", "bindDeclaredMetadataFromSource"};

TEST(MetadataTokens, Forms) {
  struct Row {
    std::string text;
    std::vector<MetadataToken> tokens;
  };
  const std::vector<Row> rows = {
      {"@A::B { x = 1 + 2; }",
       {{"@"}, {"A::B"}, {"{"}, {"x"}, {"="}, {"1"}, {"+"}, {"2"}, {";"}, {"}"}}},
      {R"(note = "a // b;}" // gone)", {{"note"}, {"="}, {"a // b;}", true}}},
      {R"('quoted \'name\'' : x)", {{"quoted 'name'", true}, {":"}, {"x"}}},
      {R"(s = "\"q\"" /* gone */ t)", {{"s"}, {"="}, {R"(\"q\")", true}, {"t"}}},
      {"f(a, [b]) \"\"", {{"f"}, {"a"}, {"b"}, {"", true}}},
      {"x\xFFy", {{"x\xEF\xBF\xBDy"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(metadataTokens(r.text), r.tokens);
  }
}

// Package P: part def Drone with the part row rotor; part def Rotor; the
// part e.
lsp::ModelResult droneModel() {
  return model({el("package", "P", {},
                   {at(el("part def", "Drone", {}, {el("part", "rotor", json(R"({"partType": "Rotor"})"))}), 1),
                    at(el("part def", "Rotor"), 1), el("part", "e")})});
}

TEST(MetadataPasses, Bodies) {
  runRecoveryCases({
      {.name = "quoted braces and semicolons are values, so the scopes stay in step",
       .source = "package P {\n    part def Drone {\n        @Safety { a = \"{\"; b = \"}\"; c = \";\"; }\n"
                 "        part rotor : Rotor {\n            @Safety { isMandatory = true }\n        }\n"
                 "        @Icon;\n    }\n}\n",
       .model = droneModel(),
       .passes = kMetadata,
       .expected = json(R"({"nodes": [{"id": "P::Drone",
           "metadata": [{"name": "Safety", "properties": {"a": "{", "b": "}", "c": ";"}}, {"name": "Icon"}],
           "parts": [{"name": "rotor", "metadata": [{"name": "Safety", "properties": {"isMandatory": "true"}}]}]}]})"),
       .warnings = json("[]")},
      {.name = "a second application of another case adds nothing; a definition is no application",
       .source = "package P {\n    metadata def Safety { attribute isMandatory : Boolean; }\n"
                 "    part def Drone {\n        @Safety;\n        @safety { level = 1; }\n"
                 "        metadata m : Other;\n    }\n}\n",
       .model = droneModel(),
       .passes = kMetadata,
       .expected = json(R"({"nodes": [{"id": "P::Drone", "metadata": [{"name": "Safety", "properties": {"level": "1"}},
                                                                      {"name": "Other"}]}]})"),
       .forbidden = json(R"({"nodes": [{"id": "P::Drone", "metadata": [{"name": "safety"}]},
                                      {"metadata": [{"name": "isMandatory"}]}]})"),
       .warnings = json("[]")},
      {.name = "\"about\": to each element it names; a name nothing answers to is warned about once",
       .source = "package P {\n    @Safety about Rotor { level = 2; }\n"
                 "    metadata Tag about e, Missing, 'Also missing';\n}\n",
       .model = droneModel(),
       .passes = kMetadata,
       .expected = json(R"({"nodes": [{"id": "P::Rotor", "metadata": [{"name": "Safety", "properties": {"level": "2"}}]},
                                      {"id": "P::e", "metadata": [{"name": "Tag"}]}]})"),
       .warnings = json(R"([{"code": "metadata.target_unresolved", "construct": "metadata", "name": "Tag",
                             "details": {"annotation": "Tag", "about": "Missing"},
                             "message": "The metadata `Tag` is applied to `Missing`, and nothing in this model answers to that name. The tag is written in the file but is drawn on nothing."}])")},
      {.name = "applications about one element merge in the order they are written",
       .source = "package P {\n    @Safety about Rotor { level = 1; note = \"first\"; }\n"
                 "    @safety about Rotor, Drone.rotor { level = 2; }\n    @Tag about Drone.rotor;\n}\n",
       .model = droneModel(),
       .passes = kMetadata,
       .expected = json(R"({"nodes": [
           {"id": "P::Rotor", "metadata": [{"name": "Safety", "properties": {"level": "2", "note": "first"}}]},
           {"id": "P::Drone", "parts": [{"name": "rotor", "metadata": [{"name": "safety", "properties": {"level": "2"}},
                                                                      {"name": "Tag"}]}]}]})"),
       .forbidden = json(R"({"nodes": [{"id": "P::Rotor", "metadata": [{"name": "safety"}]},
                                      {"id": "P::Rotor", "metadata": [{"properties": {"level": "1"}}]}]})"),
       .warnings = json("[]")},
      {.name = "a dotted reference reaches a part row",
       .source = "package P {\n    metadata Tag about Drone.rotor;\n}\n",
       .model = droneModel(),
       .passes = kMetadata,
       .expected = json(R"({"nodes": [{"id": "P::Drone", "parts": [{"name": "rotor", "metadata": [{"name": "Tag"}]}]}]})"),
       .warnings = json("[]")},
      {.name = "comments hold no metadata; at package level without about it reaches nothing",
       .source = "package P {\n    @Loose;\n    part def Drone {\n        // @Safety;\n        /* @Safety; */\n    }\n}\n",
       .model = droneModel(),
       .passes = kMetadata,
       .forbidden = json(R"({"nodes": [{"metadata": [{}]}]})"),
       .warnings = json("[]")},
      {.name = "pictures: decode warnings in byte order of the key, once per key",
       .source = "package P {\n    part def Rotor {\n        @Icon { type = \"text/plain\"; encoding = \"hex\"; content = \"00\"; }\n"
                 "    }\n    part def Drone {\n        @Icon {\n"
                 "            fullImage { type = \"image/png\"; encoding = \"base64\"; content = \"iVBORw0KGgo=\"; }\n"
                 "            smallImage { type = \"image/png\"; encoding = \"nope\"; content = \"00\"; }\n"
                 "        }\n    }\n}\n",
       .model = droneModel(),
       .passes = kMetadata,
       .expected = json(R"({"nodes": [{"id": "P::Drone", "metadata": [{"name": "Icon",
           "properties": {"fullImage.type": "image/png", "smallImage.encoding": "nope"},
           "images": [{"role": "fullImage", "mimeType": "image/png",
                       "dataUri": "data:image/png;base64,iVBORw0KGgo="}]}]}]})"),
       .warnings = json(R"([{"code": "metadata.image_decode_failed", "construct": "image metadata", "name": "P::Drone",
                             "details": {"annotation": "Icon", "role": "smallImage", "encoding": "nope",
                                                    "error": "unsupported image encoding \"nope\""},
                             "message": "Image metadata was retained but could not be decoded, so no empty or broken image was rendered."},
                            {"code": "metadata.image_decode_failed", "name": "P::Rotor",
                             "details": {"role": "image"}}])")},
  });
}

}  // namespace
}  // namespace kavor::graph::testing
