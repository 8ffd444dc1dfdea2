/*
 * Classifies each reference by the place it is written in, and says how that place is looked up
 * and named in messages. The functions at the end choose a Position from a declaration's keyword,
 * its kind or an index, and positionOf turns that into a table row. The checker in findings.cpp
 * then branches on the row's lookup and takes the role text from it. The only state is the table,
 * built once and never changed.
 */
#include "sema/reference_positions.h"

#include <cassert>

namespace sysmlls::sema {

using syntax::Decl;
using syntax::DeclKind;
using syntax::SpecOp;

// Rows must stand in the order of the Position enumerators, because positionOf uses the
// enumerator's value as an index; a new position needs its row at the same place. The lookup
// decides how strict the checker is: Type rows are reported when unresolved, Feature and
// OwnFeature rows only when the name is certainly missing, and Import and Unchecked rows are
// passed over in checkAt. The flag after it adds the role to the message for Type rows; feature
// messages carry the role regardless. The table is built on the first call, and callers may keep
// the reference.
const std::vector<ReferencePosition>& referencePositions() {
  using enum Position;
  using L = Lookup;
  // The chain productions (a feature chain and its steps) are listed with
  // the positions that take a chain: every other position reads them too.
  static const std::vector<ReferencePosition> table = {
      {Import, "import", L::Import, false, {"MembershipImport", "NamespaceImport"}},
      {Alias, "alias", L::Type, false, {"AliasMember"}},
      {Metadata, "metadata", L::Type, false, {"PrefixMetadataUsage", "MetadataUsage"}},
      // `about` may name a comment, which is not a namespace member here.
      {AnnotatedElement, "annotated element", L::Unchecked, true, {"Annotation"}},
      {DependencyClient, "client of dependency", L::Type, true, {"DependencyDeclaration", "Dependency"}},
      {DependencySupplier, "supplier of dependency", L::Type, true, {"DependencyDeclaration", "Dependency"}},
      {Typing, "typing", L::Type, false, {"OwnedFeatureTyping", "ConjugatedPortTyping", "FeatureTyping"}},
      {Specialization, "specialization", L::Type, false,
       {"OwnedSubclassification", "Subclassification", "GeneralType", "SpecificType"}},
      {Subsetting, "subsetting", L::OwnFeature, true, {"OwnedSubsetting", "OwnedFeatureChain", "OwnedFeatureChaining"}},
      {Redefinition, "redefinition", L::OwnFeature, true, {"OwnedRedefinition", "FlowFeatureRedefinition"}},
      {ReferenceSubsetting, "reference subsetting", L::OwnFeature, true, {"OwnedReferenceSubsetting"}},
      {CrossSubsetting, "cross subsetting", L::Unchecked, true, {"OwnedCrossSubsetting"}},
      {Conjugation, "conjugation", L::Unchecked, true, {"OwnedConjugation", "Conjugation"}},
      {Disjoining, "disjoining", L::Unchecked, true, {"OwnedDisjoining", "Disjoining"}},
      {Unioning, "unioning", L::Unchecked, true, {"Unioning"}},
      {Intersecting, "intersecting", L::Unchecked, true, {"Intersecting"}},
      {Differencing, "differencing", L::Unchecked, true, {"Differencing"}},
      {FeatureChaining, "feature chaining", L::Unchecked, true, {"ChainingPart", "FeatureChain"}},
      {FeatureInverting, "feature inverting", L::Unchecked, true, {"OwnedFeatureInverting", "FeatureInverting"}},
      {TypeFeaturing, "type featuring", L::Unchecked, true, {"OwnedTypeFeaturing", "TypeFeaturing"}},
      {RelatedElement, "related element", L::Unchecked, true, {"Subclassification", "FeatureTyping", "Conjugation"}},
      {ConnectionEnd, "end of connection", L::Feature, true, {"ConnectorEnd"}},
      {InterfaceEnd, "end of interface", L::Feature, true, {"InterfaceEnd"}},
      {AllocationEnd, "end of allocation", L::Feature, true, {"AllocationUsageDeclaration"}},
      {BindingEnd, "end of binding", L::Feature, true, {"BindingConnectorAsUsage"}},
      {FlowEnd, "end of flow", L::Feature, true, {"FlowEndSubsetting", "FeatureChainPrefix"}},
      {MessageEnd, "end of message", L::Feature, true, {"MessageEvent"}},
      {ConnectorEnd, "end of connector", L::Feature, true, {"ConnectorEndMember"}},
      {SuccessionSource, "source of succession", L::Feature, true, {"InitialNodeMember", "GuardedSuccession"}},
      {SuccessionTarget, "target of succession", L::Feature, true, {"TargetSuccession"}},
      {TransitionSource, "source of transition", L::Feature, true, {"TransitionUsage", "FeatureChainMember"}},
      {TransitionTarget, "target of transition", L::Feature, true, {"TransitionSuccession"}},
      {TransitionTrigger, "trigger of transition", L::Feature, true, {"TriggerAction"}},
      {TransitionEffect, "effect of transition", L::OwnFeature, true, {"EffectBehaviorUsage"}},
      {FlowPayload, "payload of flow", L::Feature, true, {"PayloadFeature"}},
      {MessagePayload, "payload of message", L::Feature, true, {"MessageDeclaration"}},
      {AcceptPayload, "payload of accept", L::Feature, true, {"AcceptParameterPart"}},
      {PerformedAction, "performed action", L::OwnFeature, true, {"PerformActionUsageDeclaration"}},
      {ExhibitedState, "exhibited state", L::OwnFeature, true, {"ExhibitStateUsage"}},
      {IncludedUseCase, "included use case", L::OwnFeature, true, {"IncludeUseCaseUsage"}},
      {EntryAction, "entry action", L::OwnFeature, true, {"EntryActionMember", "StateActionUsage"}},
      {DoAction, "do action", L::OwnFeature, true, {"DoActionMember", "StateActionUsage"}},
      {ExitAction, "exit action", L::OwnFeature, true, {"ExitActionMember", "StateActionUsage"}},
      {SatisfiedRequirement, "requirement", L::Type, false, {"SatisfactionReferenceExpression", "SatisfyRequirementUsage"}},
      {VerifiedRequirement, "requirement", L::Type, false, {"RequirementVerificationUsage"}},
      {SatisfyingElement, "satisfying element", L::Feature, true, {"SatisfactionSubjectMember"}},
      {AssertedConstraint, "asserted constraint", L::OwnFeature, true, {"AssertConstraintUsage"}},
      {RequirementConstraint, "constraint of requirement", L::OwnFeature, true, {"RequirementConstraintUsage"}},
      {FramedConcern, "framed concern", L::OwnFeature, true, {"FramedConcernUsage"}},
      {EventOccurrence, "event occurrence", L::OwnFeature, true, {"EventOccurrenceUsage"}},
      {VariantReference, "variant", L::OwnFeature, true, {"VariantReference"}},
      {ExposedElement, "exposed element", L::Unchecked, true, {"MembershipExpose", "NamespaceExpose"}},
      {Rendering, "rendering", L::Unchecked, true, {"ViewRenderingUsage"}},
      {Expression, "expression", L::Feature, true,
       {"FeatureReference", "FeatureChainExpression", "OwnedFeatureChainMember", "ElementReferenceMember"}},
      {AssignmentTarget, "target of assignment", L::Feature, true, {"AssignmentNodeDeclaration"}},
      {SendExpression, "expression of send", L::Feature, true, {"SendNodeDeclaration"}},
      {InstantiatedType, "instantiated type", L::Type, true, {"InstantiatedTypeMember", "InstantiatedTypeReference"}},
      {ClassifyingType, "classifying type", L::Unchecked, true, {"ReferenceTyping"}},
      {FunctionName, "function", L::Unchecked, true, {"FunctionReference"}},
      {ComputedStep, "feature of a computed value", L::Unchecked, true, {"FeatureChainExpression"}},
      {ExposeFilter, "filter of expose", L::Unchecked, true, {"FilterPackageMember"}},
      {ArgumentName, "named argument", L::Unchecked, true, {"ParameterRedefinition"}},
  };
  return table;
}

const ReferencePosition& positionOf(Position p) {
  // The index is not range-checked, so every enumerator needs a row.
  const ReferencePosition& row = referencePositions()[static_cast<std::size_t>(p)];
  // Catches a row out of order, which would otherwise give a reference the role and lookup of its
  // neighbour. It has no effect where NDEBUG is defined.
  assert(row.position == p);
  return row;
}

// Most operators map to one position whatever the declaration is; only typing and subsetting also
// depend on `d`.
Position specPosition(const Decl& d, SpecOp op) {
  switch (op) {
    case SpecOp::Typing:
      // Both rows use the Type lookup, but the checker adds `(type of '…')` only for Typing, so an
      // unresolved metadata type is reported without the name of its element.
      return d.keyword == "metadata" ? Position::Metadata : Position::Typing;
    case SpecOp::Specializes:
      return Position::Specialization;
    case SpecOp::Subsets:
      // A definition that subsets is read as specialising a type, so its reference gets the Type
      // lookup. For a usage the OwnFeature lookup searches the scope's inherited features first
      // and reports only names that are certainly missing.
      return d.kind == DeclKind::Definition ? Position::Specialization : Position::Subsetting;
    case SpecOp::Redefines:
      return Position::Redefinition;
    case SpecOp::References:
      return Position::ReferenceSubsetting;
    case SpecOp::Crosses:
      return Position::CrossSubsetting;
    case SpecOp::Conjugates:
      return Position::Conjugation;
    case SpecOp::Disjoint:
      return Position::Disjoining;
    case SpecOp::Unions:
      return Position::Unioning;
    case SpecOp::Intersects:
      return Position::Intersecting;
    case SpecOp::Differences:
      return Position::Differencing;
    case SpecOp::Chains:
      return Position::FeatureChaining;
    case SpecOp::FeaturedBy:
      return Position::TypeFeaturing;
    case SpecOp::Inverse:
      return Position::FeatureInverting;
  }
  return Position::RelatedElement;
}

// Imports and aliases are tested first because neither is a usage, and the test after them would
// make them metadata. Past that point only usages remain and the keyword decides, compared as a
// whole phrase: `entry action` matches, `entry` would not.
Position targetPosition(const Decl& d) {
  if (d.kind == DeclKind::Import) return Position::Import;
  if (d.kind == DeclKind::Alias) return Position::Alias;
  if (d.kind != DeclKind::Usage) return Position::Metadata;  // `@M;`, `metadata M;` annotations
  const std::string& k = d.keyword;
  if (k == "metadata") return Position::Metadata;
  if (k == "perform action") return Position::PerformedAction;
  if (k == "exhibit state") return Position::ExhibitedState;
  if (k == "include use case") return Position::IncludedUseCase;
  if (k == "entry action") return Position::EntryAction;
  if (k == "do action") return Position::DoAction;
  if (k == "exit action") return Position::ExitAction;
  if (k == "effect") return Position::TransitionEffect;
  // Satisfied and verified requirements have Type rows, so an unresolved one is reported without
  // the test for certainly missing names that the neighbouring positions go through.
  if (k == "satisfy requirement") return Position::SatisfiedRequirement;
  if (k == "verify requirement") return Position::VerifiedRequirement;
  if (k == "assert constraint") return Position::AssertedConstraint;
  if (k == "constraint" || k == "assumption") return Position::RequirementConstraint;
  if (k == "concern") return Position::FramedConcern;
  if (k == "event occurrence") return Position::EventOccurrence;
  if (k == "expose") return Position::ExposedElement;
  if (k == "render") return Position::Rendering;
  // Also the result for a usage whose keyword is not listed above, so a new keyword that takes a
  // target needs its own line or its messages will say `variant`.
  return Position::VariantReference;  // `variant x;`
}

// `i` counts the declaration's ends from zero. It matters only for successions and transitions;
// the other keywords give all their ends the same position.
Position endPosition(const Decl& d, std::size_t i) {
  const std::string& k = d.keyword;
  if (k == "connection") return Position::ConnectionEnd;
  if (k == "interface") return Position::InterfaceEnd;
  if (k == "allocation") return Position::AllocationEnd;
  if (k == "binding") return Position::BindingEnd;
  if (k == "flow" || k == "succession flow") return Position::FlowEnd;
  if (k == "message") return Position::MessageEnd;
  if (k == "connector") return Position::ConnectorEnd;
  // In `first a then b` with both names held as ends, `a` is end 0 and the source, and `b` is end
  // 1 and the target.
  if (k == "succession" || k == "first") return i == 0 ? Position::SuccessionSource : Position::SuccessionTarget;
  if (k == "then") return Position::SuccessionTarget;
  // A transition with a single end names only its target, so end 0 is the source only when there
  // are two: with one end, index 0 gives TransitionTarget; with two, index 0 gives
  // TransitionSource and index 1 TransitionTarget.
  if (k == "transition")
    return i == 0 && d.ends.size() == 2 ? Position::TransitionSource : Position::TransitionTarget;
  return Position::RelatedElement;  // KerML relationship declarations
}

// All four results have Feature rows, so the choice changes the role shown in a message, not the
// lookup. Keywords not tested here, `flow` and `succession flow` among them, count as flows.
Position payloadPosition(const Decl& d) {
  if (d.keyword == "transition") return Position::TransitionTrigger;
  if (d.keyword == "accept") return Position::AcceptPayload;
  if (d.keyword == "message") return Position::MessagePayload;
  return Position::FlowPayload;
}

// `i` is the index into the declaration's `exprs`. The checker does not come here for a value or a
// multiplicity; it passes Expression for those itself.
Position expressionPosition(const Decl& d, std::size_t i) {
  if (d.keyword == "expose") return Position::ExposeFilter;
  // Only the first expression of an `assign` is the target; at index 1 the same declaration falls
  // through to Expression. For `expose` and `send` the index makes no difference.
  if (d.keyword == "assign" && i == 0) return Position::AssignmentTarget;
  if (d.keyword == "send") return Position::SendExpression;
  return Position::Expression;
}

}  // namespace sysmlls::sema
