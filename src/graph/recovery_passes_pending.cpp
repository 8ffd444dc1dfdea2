// Stand-ins for the recovery passes whose readers are not built: each does
// nothing. A pass moves to its own file when its reader is written, and its
// place in recoverFromSource stays as it is.
#include "graph/recovery.h"

namespace kavor::graph {

void normalizePartMetadataFromSource(Mapper&) {}

void normalizeImportsFromSource(Mapper&) {}

void normalizeDefinitionFeaturesFromSource(Mapper&) {}

void normalizeUsageValuesFromSource(Mapper&) {}

void normalizeCommonModelElementsFromSource(Mapper&) {}

void normalizeFeatureRelationshipsFromSource(Mapper&) {}

void normalizeSemanticRelationshipsFromSource(Mapper&) {}

void normalizeRelationshipBlocksFromSource(Mapper&) {}

void normalizeDependenciesFromSource(Mapper&) {}

void normalizeStateMachinesFromSource(Mapper&) {}

void normalizeActivitiesFromSource(Mapper&) {}

void normalizeParametricsFromSource(Mapper&) {}

void normalizeTypedItemFlowsFromSource(Mapper&) {}

void normalizeConnectFlowFromSource(Mapper&) {}

void carryAnnotations(Mapper&) {}

void bindDeclaredMetadataFromSource(Mapper&) {}

void warnDroppedConcerns(Mapper&) {}

void warnDroppedOccurrenceUsagePrefixes(Mapper&) {}

void warnDroppedCalculationUsages(Mapper&) {}

void warnUnsupportedUsageRelationships(Mapper&) {}

void warnUnreadDeclarations(Mapper&) {}

}  // namespace kavor::graph
