#pragma once
// Drafts for the modeller text tests, written as the JSON the front end
// sends, so that each case reads like the request it stands for.
#include <gtest/gtest.h>

#include <string>

#include "server/handlers/modeler_commands_draft.h"

namespace kavor::handlers::modeler_test {

// The document of a whole request body; an empty one, with a test failure,
// when the body does not decode.
inline ModelerDraftDocument decodeRequestDocument(const std::string& body) {
  platform::Result<ModelerCommandRequest> r = decodeModelerCommandRequest(body);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? r->document : ModelerDraftDocument{};
}

// The same for the document alone.
inline ModelerDraftDocument decodeDocument(const std::string& documentJSON) {
  return decodeRequestDocument(R"({"document":)" + documentJSON + "}");
}

}  // namespace kavor::handlers::modeler_test
