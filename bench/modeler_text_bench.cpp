// Modeller draft text. Target on the release preset:
//   BM_SerialiseDraft2000Elements   under 50 ms: a draft of 2,000 elements
//                                   and 2,000 relations (a third nested in a
//                                   drawn owner, a third of the relations to
//                                   existing declarations, named relative to
//                                   the subject), serialised and encoded
//                                   canonically. References are resolved
//                                   through an index of the draft's ids; a
//                                   scan of the document per reference
//                                   misses the target.
#include <benchmark/benchmark.h>

#include <string>

#include "server/handlers/modeler_commands_draft.h"
#include "server/handlers/modeler_commands_serialise.h"

namespace {

using namespace kavor;
using handlers::ModelerDraftDocument;

ModelerDraftDocument largeDraft() {
  ModelerDraftDocument d;
  d.scope.subjectFqn = "Plant::Vehicles";
  d.scope.modelKey = "plant.sysml";
  for (int i = 0; i < 2000; ++i) {
    handlers::ModelerDraftElement e;
    e.id = "modeler-draft-" + std::to_string(i);
    const bool nested = i % 3 == 2;
    e.capabilityId = nested ? "part-definition" : (i % 3 == 0 ? "part-definition" : "state");
    e.semanticKind = e.capabilityId;
    if (nested) e.ownerId = "modeler-draft-" + std::to_string(i - 2);
    e.properties = platform::Json::object({{"name", "Element " + std::to_string(i)}, {"weight", i * 1.5}});
    d.elements.push_back(std::move(e));
  }
  for (int i = 0; i < 2000; ++i) {
    handlers::ModelerDraftRelation r;
    r.id = "rel-" + std::to_string(i);
    const int kind = i % 3;
    r.capabilityId = kind == 0 ? "subclassification" : (kind == 1 ? "composition" : "dependency");
    r.semanticKind = r.capabilityId;
    r.source.elementId = "modeler-draft-" + std::to_string((i * 7) % 2000);
    r.target.elementId = kind == 2 ? "Plant::Vehicles::Parts::Existing" + std::to_string(i)
                                   : "modeler-draft-" + std::to_string((i * 13 + 1) % 2000);
    d.relations.push_back(std::move(r));
  }
  return d;
}

void BM_SerialiseDraft2000Elements(benchmark::State& state) {
  const ModelerDraftDocument d = largeDraft();
  for (auto _ : state) {
    platform::Result<std::string> text = handlers::serializeModelerDraft(d);
    std::string digest = handlers::modelerDocumentDigest(d);
    if (!text) state.SkipWithError(text.error().message().c_str());
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_SerialiseDraft2000Elements)->Unit(benchmark::kMillisecond);

}  // namespace
