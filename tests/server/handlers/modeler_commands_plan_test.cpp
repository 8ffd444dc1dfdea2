// Checked modeller plans: the store that keeps them and finds them only
// while the file, the draft and the model are those they were planned for.
#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "server/handlers/model_revision.h"
#include "server/handlers/modeler_command_fixture.h"
#include "server/handlers/modeler_commands_plan.h"

namespace kavor::handlers {
namespace {

using modeler_test::kDemoDigest;

struct PlanStore : modeler_test::ModelerCommandFixture {
  plannedModelerCommand plan(const std::string& documentJSON, const std::string& candidate = "x") {
    plannedModelerCommand p;
    p.path = vehicle;
    p.expectedSHA256 = kDemoDigest;
    p.modelRevision = *currentModelRevision(vehicle);
    p.documentDigest = modelerDocumentDigest(request(documentJSON).document);
    p.candidate = candidate;
    return p;
  }
};

TEST_F(PlanStore, APlanIsFoundOnlyWhileItsIdDigestDocumentAndModelHold) {
  ModelerCommandPlanStore store(4);
  store.put("op-1", plan(wheel()));
  const ModelerDraftDocument d1 = request(wheel()).document;
  std::string upper = kDemoDigest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_TRUE(store.get("op-1", kDemoDigest, d1));
  EXPECT_TRUE(store.get("op-1", upper, d1)) << "digests compare without regard to case";
  EXPECT_FALSE(store.get(" op-1", kDemoDigest, d1)) << "the id is looked up exactly as sent";
  EXPECT_FALSE(store.get("op-2", kDemoDigest, d1));
  EXPECT_FALSE(store.get("op-1", std::string(64, '0'), d1));
  ModelerDraftDocument other = d1;
  other.elements[0].properties["name"] = "Tyre";
  EXPECT_FALSE(store.get("op-1", kDemoDigest, other)) << "any field of the draft counts";

  // Any model file changing retires the plan, without removing it.
  tmp.write("demo/extra.sysml", "package Extra;\n");
  EXPECT_FALSE(store.get("op-1", kDemoDigest, d1));
  std::filesystem::remove(root + "/extra.sysml");
  EXPECT_TRUE(store.get("op-1", kDemoDigest, d1));
  EXPECT_EQ(store.size(), 1u);
}

TEST_F(PlanStore, TheOldestFirstStoredIdIsEvictedAndAReplacedIdKeepsItsPlace) {
  ModelerCommandPlanStore store(3);
  const ModelerDraftDocument d1 = request(wheel()).document;
  store.put("a", plan(wheel(), "a1"));
  store.put("b", plan(wheel()));
  store.put("c", plan(wheel()));
  store.put("a", plan(wheel(), "a2"));  // replaced, still the oldest
  auto a = store.get("a", kDemoDigest, d1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->candidate, "a2");
  store.put("d", plan(wheel()));
  EXPECT_FALSE(store.get("a", kDemoDigest, d1));
  EXPECT_TRUE(store.get("b", kDemoDigest, d1));
  EXPECT_TRUE(store.get("d", kDemoDigest, d1));
  EXPECT_EQ(store.size(), 3u);

  ModelerCommandPlanStore full;
  for (int i = 0; i < 129; ++i) full.put("op-" + std::to_string(i), plan(wheel()));
  EXPECT_EQ(full.size(), kModelerPlanStoreSize);
  EXPECT_FALSE(full.get("op-0", kDemoDigest, d1));
  EXPECT_TRUE(full.get("op-1", kDemoDigest, d1));
  EXPECT_TRUE(full.get("op-128", kDemoDigest, d1));
}

}  // namespace
}  // namespace kavor::handlers
