#pragma once
// Every place where a model names another element, as one table: the role
// a finding calls it by, how its name is looked up, and the grammar
// productions that write it. Findings, renames (and with them the engine's
// search for what a delete or a move would strand) walk a declaration's
// references through `forEachReference` and an expression's through
// `forEachExpressionReference`, so a position is checked, renamed and found
// alike or not at all.
#include <cstdint>
#include <string_view>
#include <vector>

#include "sema/enrich.h"
#include "syntax/ast.h"

namespace sysmlls::sema {

// How the name at a position is looked up, and when it is reported.
enum class Lookup : std::uint8_t {
  Type,        // a qualified name of a type or member: reported whenever it does not resolve
  Feature,     // a feature or feature chain: reported when certainly missing (see findings.cpp)
  OwnFeature,  // the same, looked for first among the owner's inherited features
  Import,      // an import target: reported as an unresolved import
  Unchecked,   // resolved for renames only: what it names is not modelled here
};

enum class Position : std::uint8_t {
  Import,
  Alias,
  Metadata,
  AnnotatedElement,
  DependencyClient,
  DependencySupplier,
  Typing,
  Specialization,
  Subsetting,
  Redefinition,
  ReferenceSubsetting,
  CrossSubsetting,
  Conjugation,
  Disjoining,
  Unioning,
  Intersecting,
  Differencing,
  FeatureChaining,
  FeatureInverting,
  TypeFeaturing,
  RelatedElement,
  ConnectionEnd,
  InterfaceEnd,
  AllocationEnd,
  BindingEnd,
  FlowEnd,
  MessageEnd,
  ConnectorEnd,
  SuccessionSource,
  SuccessionTarget,
  TransitionSource,
  TransitionTarget,
  TransitionTrigger,
  TransitionEffect,
  FlowPayload,
  MessagePayload,
  AcceptPayload,
  PerformedAction,
  ExhibitedState,
  IncludedUseCase,
  EntryAction,
  DoAction,
  ExitAction,
  SatisfiedRequirement,
  VerifiedRequirement,
  SatisfyingElement,
  AssertedConstraint,
  RequirementConstraint,
  FramedConcern,
  EventOccurrence,
  VariantReference,
  ExposedElement,
  Rendering,
  Expression,
  AssignmentTarget,
  SendExpression,
  InstantiatedType,
  ClassifyingType,
  FunctionName,
  ComputedStep,
  ExposeFilter,
  ArgumentName,
};

struct ReferencePosition {
  Position position;
  std::string_view role;  // `data.role` of a finding, and its message's parenthesis
  Lookup lookup;
  // Whether a finding's message names the role ("cannot resolve 'x' (end
  // of flow)") or the name alone ("cannot resolve 'X'").
  bool roleInMessage;
  // The grammar productions whose reference this position is.
  std::vector<std::string_view> productions;
};

// Every position, one row each, in the order of `Position`.
const std::vector<ReferencePosition>& referencePositions();
const ReferencePosition& positionOf(Position p);

// The position of each reference a declaration writes itself (its
// expressions and members aside).
Position specPosition(const syntax::Decl& d, syntax::SpecOp op);
Position targetPosition(const syntax::Decl& d);
Position endPosition(const syntax::Decl& d, std::size_t i);
Position payloadPosition(const syntax::Decl& d);
// The position of the names in a declaration's i-th expression (guards,
// triggers, `send` and `assign` operands).
Position expressionPosition(const syntax::Decl& d, std::size_t i);

// Calls `visit(const Ref&, Position)` for each reference `d` writes itself,
// in source order within each kind: prefix metadata, specialisations, the
// target, clients and suppliers, `about`, ends, payload.
template <class F>
void forEachReference(const syntax::Decl& d, F&& visit) {
  using syntax::DeclKind;
  for (const syntax::Ref& m : d.prefixMetadata) visit(m, Position::Metadata);
  for (const auto& s : d.specs) visit(s.ref, specPosition(d, s.op));
  if (!d.target.empty()) visit(d.target, targetPosition(d));
  const bool dependency = d.kind == DeclKind::Dependency;
  for (const syntax::Ref& r : d.clients) visit(r, Position::DependencyClient);
  for (const syntax::Ref& r : d.suppliers) visit(r, dependency ? Position::DependencySupplier : Position::SatisfyingElement);
  for (const syntax::Ref& r : d.about) visit(r, Position::AnnotatedElement);
  for (std::size_t i = 0; i < d.ends.size(); ++i) visit(d.ends[i], endPosition(d, i));
  if (!d.payload.empty()) visit(d.payload, payloadPosition(d));
}

inline constexpr int kMaxReferenceExpressionDepth = 256;

// Calls `visit(const Ref&, Position, bool lasting)` for each name an
// expression writes, `context` being the position of its plain names and
// `.` chains. A chain (`engine.power`) is one reference, so that each step
// resolves through the one before it; the Ref passed for it is built for
// the call and lives only during it (`lasting` false).
template <class F>
void forEachExpressionReference(const syntax::Expr* e, Position context, F&& visit, int depth = 0) {
  if (!e || depth > kMaxReferenceExpressionDepth) return;
  const std::string_view l = e->label;
  auto kids = [&](std::size_t from, Position p) {
    for (std::size_t i = from; i < e->kids.size(); ++i) forEachExpressionReference(e->kids[i], p, visit, depth + 1);
  };
  if (l == "name") {
    if (!e->ref.segments.empty())
      visit(e->ref, e->ref.suffix.empty() && !e->ref.conjugated ? context : Position::ClassifyingType, true);
    return;
  }
  if (l == ".") {
    if (syntax::Ref chain; expressionChain(e, chain)) {
      visit(chain, context, false);
      return;
    }
    // The steps after something other than a name chain are members of a
    // computed value's type, which is not modelled.
    if (!e->kids.empty()) forEachExpressionReference(e->kids[0], context, visit, depth + 1);
    kids(1, Position::ComputedStep);
    return;
  }
  if (l == "new") {
    if (!e->kids.empty()) forEachExpressionReference(e->kids[0], Position::InstantiatedType, visit, depth + 1);
    kids(1, context);
    return;
  }
  if (l == "@" || l == "@@" || l == "istype" || l == "hastype" || l == "meta" || l == "as") {
    kids(0, Position::ClassifyingType);
    return;
  }
  if (l == "call") {
    if (!e->kids.empty()) forEachExpressionReference(e->kids[0], Position::FunctionName, visit, depth + 1);
    kids(1, context);
    return;
  }
  if (l == "->") {
    if (!e->kids.empty()) forEachExpressionReference(e->kids[0], context, visit, depth + 1);
    if (e->kids.size() > 1) forEachExpressionReference(e->kids[1], Position::FunctionName, visit, depth + 1);
    kids(2, context);
    return;
  }
  if (!e->ref.segments.empty()) visit(e->ref, context, true);
  kids(0, context);
}

}  // namespace sysmlls::sema
