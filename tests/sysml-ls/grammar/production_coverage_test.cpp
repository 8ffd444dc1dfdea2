// Coverage of the two grammars, production by production. Each row names the
// productions its sentence takes the parser through; the sentence must parse
// with no diagnostic into the tree given. A last check reads the production
// names from the grammar files themselves, so a production that no row
// names (a new one, or one forgotten) fails with its name.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/grammar.h"
#include "support/parse_cases.h"
#include "syntax/line_map.h"
#include "syntax/parser.h"
#include "syntax/sexpr.h"

namespace sysmlls::syntax {
namespace {

// Runs example sentences through the parser and ties them to the production names of the SysML and
// KerML grammars. The rows are used twice: expectRowsParse parses each sentence and compares its
// dumped tree, while namedIn gathers the production names into a set. The coverage test then
// compares that set with the names read from the grammar file, in both directions. A new
// production therefore needs a row, and a production that goes away needs its name taken out. The
// last test leaves the tables aside and feeds in slightly wrong texts to check error recovery.
struct Row {
  // Long lists are split over adjacent string literals, which the language joins without a gap.
  // Each piece but the last must therefore end in a space, or two names fuse into one that no
  // grammar has. The tests compare these names with the grammar file and not with the parser's
  // actual path, so keep them matched to the sentence by hand.
  const char* productions;  // space-separated production names
  // May hold several declarations, which is how one row covers the variants of a production, such
  // as the symbol and the word form in `part p ::> q; part r references q;`. Each declaration at
  // the root then gives its own group in the expected tree.
  const char* text;
  // Compared in full, spacing included. Modifiers come before the name and each type gets its own
  // group: `part p : P [0..*] ordered nonunique;` gives `(part ordered nonunique p (: P) [(.. 0
  // *)])`. A node with no kind keyword starts with `_`, as `in x : Real;` gives `(_ in x (:
  // Real))`. Connector ends stand ahead of the typing whatever the source order: `connection c : C
  // connect a.p to b.q;` gives `(connection c (ends a.p b.q) (: C))`.
  const char* want;  // S-expression of the tree
};

// clang-format off
const Row kSysML[] = {
    {"RootNamespace PackageBodyElement PackageMember MemberPrefix DefinitionElement PartDefinition "
     "OccurrenceDefinitionPrefix Definition DefinitionDeclaration Identification DefinitionBody RESERVED_KEYWORD",
     "part def <V1> Vehicle;",
     "(part-def <V1> Vehicle)"},
    {"Package PackageDeclaration PackageBody VisibilityIndicator",
     "package P { public part def A; private part def B; protected part def C; }",
     "(package P (part-def public A) (part-def private B) (part-def protected C))"},
    {"LibraryPackage", "standard library package L { } library package M;",
     "(package standard library L) (package library M)"},
    {"Dependency DependencyDeclaration RelationshipBody OwnedAnnotation",
     "dependency d from A, B to C, D; dependency A to B { comment /* why */ }",
     "(dependency d (from A B) (to C D)) (dependency (from A) (to B) (comment))"},
    {"AnnotatingMember AnnotatingElement Comment Annotation",
     "comment c about A, B locale \"en-GB\" /* text */ /* plain */",
     "(comment c (about A) (about B)) (comment)"},
    {"Documentation", "part def A { doc d locale \"en\" /* documented */ }",
     "(part-def A (doc d))"},
    {"TextualRepresentation", "rep r language \"ocl\" /* self.x > 0 */ language \"alf\" /* x */",
     "(rep r) (rep)"},
    {"AliasMember", "alias <a> A for P::Q; private alias B for R;",
     "(alias <a> A P::Q) (alias private B R)"},
    {"Import ImportDeclaration MembershipImport", "import P::Q; private import all P::Q::**;",
     "(import P::Q) (import private all P::Q::**)"},
    {"NamespaceImport", "import P::*; public import P::*::**;",
     "(import P::*) (import public P::*::**)"},
    {"FilterPackage FilterPackageMember", "import P::*[@Safety][true];",
     "(import P::* {(@ Safety)} {true})"},
    {"ElementFilterMember", "package P { filter @Safety; }",
     "(package P (filter (@ Safety)))"},
    {"UsageElement NonOccurrenceUsageElement AttributeUsage UsagePrefix UnextendedUsagePrefix BasicUsagePrefix "
     "Usage UsageDeclaration UsageCompletion UsageBody FeatureSpecializationPart FeatureSpecialization Typings "
     "TypedBy DEFINED_BY FeatureTyping OwnedFeatureTyping",
     "attribute a : Real, Quantity; attribute b defined by Real;",
     "(attribute a (: Real) (: Quantity)) (attribute b (: Real))"},
    {"AttributeDefinition DefinitionPrefix BasicDefinitionPrefix SubclassificationPart OwnedSubclassification "
     "SPECIALIZES",
     "abstract attribute def A :> B, C; variation attribute def D specializes B;",
     "(attribute-def abstract A (:> B) (:> C)) (attribute-def variation D (:> B))"},
    {"ValuePart FeatureValue",
     "attribute x = 1; attribute y := 2; attribute z default = 3; attribute w default := 4; attribute v default 5;",
     "(attribute x (= 1)) (attribute y (:= 2)) (attribute z (default 3)) (attribute w (default 4)) (attribute v (default 5))"},
    {"DefinitionBodyItem DefinitionMember NonOccurrenceUsageMember OccurrenceUsageMember OccurrenceUsageElement "
     "StructureUsageElement StructureUsageMember PartUsage OccurrenceUsagePrefix",
     "part def A { part def B; attribute x; part p : B; }",
     "(part-def A (part-def B) (attribute x) (part p (: B)))"},
    {"Subsettings Subsets OwnedSubsetting SUBSETS", "part p :> q, r; part s subsets q;",
     "(part p (subsets q) (subsets r)) (part s (subsets q))"},
    {"References OwnedReferenceSubsetting REFERENCES", "part p ::> q; part r references q;",
     "(part p (::> q)) (part r (::> q))"},
    {"Crosses OwnedCrossSubsetting CROSSES",
     "connection def C { end part p => q; end part r crosses s.q; }",
     "(connection-def C (part end p (=> q)) (part end r (=> s.q)))"},
    {"Redefinitions Redefines OwnedRedefinition REDEFINES", "part p :>> q, r; part s redefines q;",
     "(part p (:>> q) (:>> r)) (part s (:>> q))"},
    {"OwnedFeatureChain OwnedFeatureChaining", "part p :> a.b.c;",
     "(part p (subsets a.b.c))"},
    {"MultiplicityPart OwnedMultiplicity MultiplicityRange MultiplicityExpressionMember",
     "part p : P [0..*] ordered nonunique; part q [1]; part r : R [n] nonunique ordered;",
     "(part ordered nonunique p (: P) [(.. 0 *)]) (part q [1]) (part nonunique ordered r (: R) [n])"},
    {"DefaultReferenceUsage RefPrefix FeatureDirection",
     "action def A { in x : Real; out y; inout z; derived abstract constant w; }",
     "(action-def A (_ in x (: Real)) (_ out y) (_ inout z) (_ derived abstract constant w))"},
    {"ReferenceUsage", "ref r : T; in ref s : T; variation ref u;",
     "(_ ref r (: T)) (_ in ref s (: T)) (_ variation ref u)"},
    {"EndUsagePrefix OwnedCrossFeatureMember OwnedCrossFeature",
     "connection def C { end [1] part a : A; end cw [1] part p : P; }",
     "(connection-def C (part end a (: A)) (part end p (: P)))"},
    {"VariantUsageMember VariantUsageElement VariantReference",
     "variation part def V { variant part a : A; variant b; variant c.d; }",
     "(part-def variation V (part variant a (: A)) (_ variant b) (_ variant c.d))"},
    {"EnumerationDefinition EnumerationBody EnumerationUsageMember EnumeratedValue",
     "enum def Size { enum s1 = 1; s2; doc /* sizes */ }",
     "(enum-def Size (enum s1 (= 1)) (_ s2) (doc))"},
    {"EnumeratedValue", "enum def SizeChoice :> Size { = 60.0; = 70.0; enum = 80.0; }",
     "(enum-def SizeChoice (:> Size) (_ (= 60.0)) (_ (= 70.0)) (enum (= 80.0)))"},
    {"EnumerationUsage", "enum e : Size = Size::s1;",
     "(enum e (: Size) (= Size::s1))"},
    {"OccurrenceDefinition", "occurrence def O; abstract occurrence def P;",
     "(occurrence-def O) (occurrence-def abstract P)"},
    {"IndividualDefinition EmptyMultiplicityMember EmptyMultiplicity", "individual occurrence def I :> O;",
     "(occurrence-def individual I (:> O))"},
    {"OccurrenceUsage IndividualUsage", "occurrence o : O; individual occurrence i : I;",
     "(occurrence o (: O)) (occurrence individual i (: I))"},
    {"PortionUsage PortionKind", "occurrence def O { snapshot s : O; timeslice t; }",
     "(occurrence-def O (_ snapshot s (: O)) (_ timeslice t))"},
    {"EventOccurrenceUsage", "occurrence def O { event occurrence e : E; event o.start; }",
     "(occurrence-def O (event-occurrence e (: E)) (event-occurrence o.start))"},
    {"SourceSuccessionMember SourceSuccession SourceEndMember SourceEnd",
     "action def A { action a; then action b; }",
     "(action-def A (action a) (action then b))"},
    {"ItemDefinition ItemUsage", "item def I; item i : I;",
     "(item-def I) (item i (: I))"},
    {"PortDefinition ConjugatedPortDefinitionMember ConjugatedPortDefinition PortConjugation PortUsage "
     "ConjugatedPortTyping",
     "port def P; part def X { port p : ~P; port q : P; }",
     "(port-def P) (part-def X (port p (: ~P)) (port q (: P)))"},
    {"ConnectionDefinition ConnectionUsage ConnectorPart BinaryConnectorPart ConnectorEndMember ConnectorEnd",
     "connection def C; connection c : C connect a.p to b.q;",
     "(connection-def C) (connection c (ends a.p b.q) (: C))"},
    {"NaryConnectorPart OwnedCrossMultiplicityMember OwnedCrossMultiplicity",
     "connect ([1] x ::> a, [0..1] b, c);",
     "(connection (ends a b c))"},
    {"BindingConnectorAsUsage", "binding b bind a.x = b.y; bind c = d;",
     "(binding b (ends a.x b.y)) (binding (ends c d))"},
    {"SuccessionAsUsage", "succession s first a then b; first c then d;",
     "(succession s (ends a b)) (succession (ends c d))"},
    {"InterfaceDefinition InterfaceBody InterfaceBodyItem InterfaceNonOccurrenceUsageMember "
     "InterfaceNonOccurrenceUsageElement InterfaceOccurrenceUsageMember InterfaceOccurrenceUsageElement "
     "DefaultInterfaceEnd",
     "interface def I { end p : P; attribute a; port q; ref r; }",
     "(interface-def I (_ end p (: P)) (attribute a) (port q) (_ ref r))"},
    {"InterfaceUsage InterfaceUsageDeclaration InterfacePart BinaryInterfacePart InterfaceEndMember InterfaceEnd",
     "interface i : I connect a.p to b.q;",
     "(interface i (ends a.p b.q) (: I))"},
    {"NaryInterfacePart", "interface i : I connect (a.p, b.q, c.r);",
     "(interface i (ends a.p b.q c.r) (: I))"},
    {"AllocationDefinition AllocationUsage AllocationUsageDeclaration",
     "allocation def A; allocation x : A allocate a to b; allocate c to d;",
     "(allocation-def A) (allocation x (ends a b) (: A)) (allocation (ends c d))"},
    {"FlowDefinition FlowUsage FlowDeclaration FlowPayloadFeatureMember FlowPayloadFeature PayloadFeature "
     "FlowEndMember FlowEnd FlowEndSubsetting FlowFeatureMember FlowFeature FlowFeatureRedefinition",
     "flow def F; flow f of T from a.x to b.y;",
     "(flow-def F) (flow f (of T) (ends a.x b.y))"},
    {"FeatureChainPrefix", "flow a.b.x to c.d.y;",
     "(flow (ends a.b.x c.d.y))"},
    {"PayloadFeatureSpecializationPart", "flow of p : T [1] from a to b;",
     "(flow (of T) (ends a b))"},
    {"SuccessionFlowUsage", "succession flow s of T from a to b;",
     "(succession-flow s (of T) (ends a b))"},
    {"Message MessageDeclaration MessageEventMember MessageEvent",
     "message m of P from a to b; message a.e to b.f;",
     "(message m (of P) (ends a b)) (message (ends a.e b.f))"},
    {"ActionDefinition ActionBody ActionBodyItem NonBehaviorBodyItem ActionBehaviorMember BehaviorUsageMember "
     "BehaviorUsageElement ActionUsage ActionUsageDeclaration",
     "action def A { in x; action a : B; }",
     "(action-def A (_ in x) (action a (: B)))"},
    {"InitialNodeMember ActionTargetSuccessionMember ActionTargetSuccession TargetSuccession",
     "action def A { first start; then a; action a; then done; }",
     "(action-def A (first (ends start)) (then (ends a)) (action a) (then (ends done)))"},
    {"GuardedTargetSuccession DefaultTargetSuccession GuardExpressionMember TransitionSuccessionMember "
     "TransitionSuccession EmptyEndMember EmptyFeature",
     "action def A { decide d; if x > 0 then a; else b; action a; action b; }",
     "(action-def A (decide d) (transition (ends a) {(> x 0)}) (transition (ends b)) (action a) (action b))"},
    {"GuardedSuccessionMember GuardedSuccession", "action def A { succession g first a if x then b; }",
     "(action-def A (succession g (ends a b) {x}))"},
    {"PerformActionUsage PerformActionUsageDeclaration", "part p { perform action a : A; perform b.c; }",
     "(part p (perform-action a (: A)) (perform-action b.c))"},
    {"ActionNode ActionNodeMember ControlNode ControlNodePrefix MergeNode DecisionNode JoinNode ForkNode",
     "action def A { merge m; decide d; join j; fork f; }",
     "(action-def A (merge m) (decide d) (join j) (fork f))"},
    {"AcceptNode AcceptNodeDeclaration AcceptParameterPart PayloadParameterMember PayloadParameter "
     "NodeParameterMember NodeParameter FeatureBinding",
     "action def A { accept s : Signal via port1; }",
     "(action-def A (accept (of Signal) {port1}))"},
    {"TriggerValuePart TriggerFeatureValue TriggerExpression ArgumentMember Argument ArgumentValue",
     "action def A { accept after 5; accept tick at t; }",
     "(action-def A (accept {5}) (accept {t}))"},
    {"ArgumentExpressionMember ArgumentExpression ArgumentExpressionValue",
     "action def A { accept when x > 1; }",
     "(action-def A (accept {(> x 1)}))"},
    {"SendNode SendNodeDeclaration SenderReceiverPart", "action def A { send s via p to q; send t to q; }",
     "(action-def A (send {s} {p} {q}) (send {t} {q}))"},
    {"EmptyParameterMember EmptyUsage", "action def A { loop { } until done; }",
     "(action-def A (loop {done}))"},
    {"AssignmentNode AssignmentNodeDeclaration AssignmentTargetMember AssignmentTargetParameter "
     "AssignmentTargetBinding FeatureChainMember OwnedFeatureChainMember",
     "action def A { assign x := 5; assign a.b.c := d; }",
     "(action-def A (assign {x} {5}) (assign {(. (. a b) c)} {d}))"},
    {"TerminateNode", "action def A { terminate; terminate p; }",
     "(action-def A (terminate) (terminate {p}))"},
    {"IfNode ExpressionParameterMember ActionBodyParameterMember ActionBodyParameter IfNodeParameterMember",
     "action def A { if x > 0 { action a; } else if y { } else { } }",
     "(action-def A (if {(> x 0)} {y} (action a)))"},
    {"WhileLoopNode", "action def A { while x < 10 { assign x := x + 1; } until x > 5; }",
     "(action-def A (while {(< x 10)} {(> x 5)} (assign {x} {(+ x 1)})))"},
    {"ForLoopNode ForVariableDeclarationMember ForVariableDeclaration",
     "action def A { for i in (1, 2, 3) { } }",
     "(action-def A (for {(seq 1 2 3)}))"},
    {"ActionNodeUsageDeclaration ActionNodePrefix", "action def A { action s send x to y; action r accept sig; }",
     "(action-def A (send s {x} {y}) (accept r (of sig)))"},
    {"StateDefinition StateDefBody StateBodyItem EntryActionMember DoActionMember ExitActionMember "
     "StateActionUsage EmptyActionUsage StatePerformActionUsage",
     "state def S { entry; do action a; exit b; state off; }",
     "(state-def S (entry) (do-action a) (exit-action b) (state off))"},
    {"EntryTransitionMember", "state def S { entry; then off; state off; }",
     "(state-def S (entry) (then (ends off)) (state off))"},
    {"StateAcceptActionUsage StateSendActionUsage StateAssignmentActionUsage",
     "state def S { entry accept sig; do send x to y; exit assign a := 1; }",
     "(state-def S (accept (of sig)) (send {x} {y}) (assign {a} {1}))"},
    {"TransitionUsageMember TransitionUsage TriggerActionMember TriggerAction EffectBehaviorMember "
     "EffectBehaviorUsage TransitionPerformActionUsage",
     "state def S { state a; state b; transition t first a accept sig if x do act then b; }",
     "(state-def S (state a) (state b) (transition t (of sig) (ends a b) {x} (effect act)))"},
    {"TransitionAcceptActionUsage TransitionSendActionUsage TransitionAssignmentActionUsage",
     "state def S { transition first a do send x to y then b; transition first a do assign z := 1 then b; "
     "transition first a do accept s then b; }",
     "(state-def S (transition (ends a b) (send {x} {y})) (transition (ends a b) (assign {z} {1})) "
     "(transition (ends a b) (accept (of s))))"},
    {"TargetTransitionUsageMember TargetTransitionUsage",
     "state def S { state a; accept go then b; state b; transition if x then a; }",
     "(state-def S (state a) (transition (of go) (ends b)) (state b) (transition (ends a) {x}))"},
    {"StateUsage StateUsageBody", "state s : S parallel { state a; state b; }",
     "(state parallel s (: S) (state a) (state b))"},
    {"ExhibitStateUsage", "part p { exhibit state s : S; exhibit t; }",
     "(part p (exhibit-state s (: S)) (exhibit-state t))"},
    {"CalculationDefinition CalculationBody CalculationBodyPart CalculationBodyItem ReturnParameterMember "
     "ResultExpressionMember",
     "calc def C { in x : Real; return r : Real; x * 2 }",
     "(calc-def C (_ in x (: Real)) (_ return r (: Real)) (expr (* x 2)))"},
    {"CalculationUsage", "calc c : C { in y; y + 1 }",
     "(calc c (: C) (_ in y) (expr (+ y 1)))"},
    {"ConstraintDefinition ConstraintUsage ConstraintUsageDeclaration",
     "constraint def K { in m; m > 0 } constraint k : K;",
     "(constraint-def K (_ in m) (expr (> m 0))) (constraint k (: K))"},
    {"AssertConstraintUsage", "assert constraint c { x > 0 } assert not k;",
     "(assert-constraint c (expr (> x 0))) (assert-constraint not k)"},
    {"RequirementDefinition RequirementBody RequirementBodyItem SubjectMember SubjectUsage "
     "RequirementConstraintMember RequirementKind RequirementConstraintUsage",
     "requirement def R { subject v : Vehicle; assume constraint { v.m > 0 } require c; }",
     "(requirement-def R (subject v (: Vehicle)) (assumption assume (expr (> (. v m) 0))) (constraint require c))"},
    {"FramedConcernMember FramedConcernUsage", "requirement def R { frame concern c : C; frame d; }",
     "(requirement-def R (concern frame c (: C)) (concern frame d))"},
    {"ActorMember ActorUsage StakeholderMember StakeholderUsage",
     "requirement def R { actor a : A; stakeholder s : S; }",
     "(requirement-def R (actor a (: A)) (stakeholder s (: S)))"},
    {"RequirementUsage", "requirement r : R { doc /* r */ }",
     "(requirement r (: R) (doc))"},
    {"SatisfyRequirementUsage SatisfactionSubjectMember SatisfactionParameter SatisfactionFeatureValue "
     "SatisfactionReferenceExpression",
     "part p { satisfy r by v.x; assert not satisfy s by v; satisfy requirement q : R by v; }",
     "(part p (satisfy-requirement r (by v.x)) (satisfy-requirement not s (by v)) (satisfy-requirement q (by v) (: R)))"},
    {"ConcernDefinition ConcernUsage", "concern def C; concern c : C;",
     "(concern-def C) (concern c (: C))"},
    {"CaseDefinition CaseBody CaseBodyItem ObjectiveMember ObjectiveRequirementUsage CaseUsage",
     "case def K { subject s; objective o { doc /* aim */ } actor a; } case k : K;",
     "(case-def K (subject s) (objective o (doc)) (actor a)) (case k (: K))"},
    {"AnalysisCaseDefinition AnalysisCaseUsage", "analysis def A { subject s; return r; r } analysis a : A;",
     "(analysis-def A (subject s) (_ return r) (expr r)) (analysis a (: A))"},
    {"VerificationCaseDefinition VerificationCaseUsage RequirementVerificationMember RequirementVerificationUsage",
     "verification def V { objective { verify r; verify requirement q : R; } } verification v : V;",
     "(verification-def V (objective (verify-requirement r) (verify-requirement q (: R)))) (verification v (: V))"},
    {"UseCaseDefinition UseCaseUsage IncludeUseCaseUsage",
     "use case def U { include use case i : I; include j; } use case u : U;",
     "(use-case-def U (include-use-case i (: I)) (include-use-case j)) (use-case u (: U))"},
    {"ViewDefinition ViewDefinitionBody ViewDefinitionBodyItem ViewRenderingMember ViewRenderingUsage",
     "view def V { filter @S; render asTree; render rendering r : R; }",
     "(view-def V (filter (@ S)) (render asTree) (rendering r (: R)))"},
    {"ViewUsage ViewBody ViewBodyItem Expose MembershipExpose NamespaceExpose",
     "view v : V { expose P::Q; expose P::*; }",
     "(view v (: V) (expose P::Q) (expose P::*))"},
    {"ViewpointDefinition ViewpointUsage", "viewpoint def VP; viewpoint vp : VP;",
     "(viewpoint-def VP) (viewpoint vp (: VP))"},
    {"RenderingDefinition RenderingUsage", "rendering def R; rendering r : R;",
     "(rendering-def R) (rendering r (: R))"},
    {"MetadataDefinition MetadataUsage MetadataUsageDeclaration MetadataBody MetadataBodyUsageMember "
     "MetadataBodyUsage",
     "metadata def M { attribute a; } metadata m : M about A, B { ref :>> a = 1; redefines b = 2; c = 3; }",
     "(metadata-def M (attribute a)) (metadata m M (about A) (about B) (_ ref (:>> a) (= 1)) (_ (:>> b) (= 2)) (_ c (= 3)))"},
    {"PrefixMetadataMember PrefixMetadataUsage DefinitionExtensionKeyword UsageExtensionKeyword "
     "ExtendedDefinition ExtendedUsage",
     "#Safety part def A; #Safety part p; #Safety def X; #Safety x : X;",
     "(part-def #Safety A) (part #Safety p) (#Safety-def #Safety X) (_ #Safety x (: X))"},
    {"PrefixMetadataAnnotation", "#Safety dependency A to B;",
     "(dependency #Safety (from A) (to B))"},
    {"MetadataUsage", "part p { @Safety; @Safety { } }",
     "(part p (@ Safety) (@ Safety))"},
    {"OwnedFeatureTyping", "part p : $::Objects::Object; part q :> $::Parts::parts;",
     "(part p (: $::Objects::Object)) (part q (subsets $::Parts::parts))"},
};

const Row kKerML[] = {
    {"LINE_TERMINATOR LINE_TEXT WHITE_SPACE SINGLE_LINE_NOTE MULTILINE_NOTE REGULAR_COMMENT COMMENT_TEXT "
     "COMMENT_LINE_TEXT NAME BASIC_NAME SINGLE_QUOTE UNRESTRICTED_NAME BASIC_INITIAL_CHARACTER "
     "BASIC_NAME_CHARACTER ALPHABETIC_CHARACTER DECIMAL_DIGIT NAME_CHARACTER ESCAPE_SEQUENCE RESERVED_KEYWORD",
     "// note\n//* a\n note */\n/* a\n comment */\nclassifier _a1;\r\nclassifier 'a name\\'s';\tclassifier 'x\\ty';\f",
     "(comment) (classifier _a1) (classifier 'a name\\'s') (classifier 'x\\ty')"},
    {"DECIMAL_VALUE EXPONENTIAL_VALUE STRING_VALUE STRING_CHARACTER LiteralExpression LiteralInteger LiteralReal "
     "RealValue LiteralString LiteralBoolean BooleanValue LiteralInfinity NullExpression",
     "feature a = 1; feature b = 1.5; feature c = .5e3; feature d = 2E-3; feature e = \"s\\\"t\"; "
     "feature f = true; feature g = false; feature h = *; feature i = null; feature j = ();",
     "(feature a (= 1)) (feature b (= 1.5)) (feature c (= .5e3)) (feature d (= 2E-3)) (feature e (= \"s\\\"t\")) (feature f (= true)) (feature g (= false)) (feature h (= *)) (feature i (= null)) (feature j (= (seq)))"},
    {"RootNamespace Namespace NamespaceDeclaration NamespaceBody NamespaceBodyElement NamespaceMember "
     "NonFeatureMember MemberElement NonFeatureElement MemberPrefix VisibilityIndicator Identification",
     "namespace <n> N { public namespace M; private classifier C; protected classifier D; }",
     "(namespace <n> N (namespace public M) (classifier private C) (classifier protected D))"},
    {"Package PackageDeclaration PackageBody LibraryPackage ElementFilterMember",
     "package P { filter x; } standard library package L;",
     "(package P (filter x)) (package standard library L)"},
    {"Import ImportDeclaration MembershipImport NamespaceImport FilterPackage FilterPackageMember",
     "public import P::Q; private import all P::*::**; import P::*[x][y];",
     "(import public P::Q) (import private all P::*::**) (import P::* {x} {y})"},
    {"AliasMember QualifiedName", "alias <a> b for $::P::Q;",
     "(alias <a> b $::P::Q)"},
    {"Dependency", "dependency d from A to B, C;",
     "(dependency d (from A) (to B C))"},
    {"Comment Documentation TextualRepresentation AnnotatingElement Annotation OwnedAnnotation RelationshipBody",
     "comment c about A locale \"en\" /* c */ doc /* d */ rep r language \"x\" /* y */ "
     "dependency A to B { comment /* c */ }",
     "(comment c (about A)) (doc) (rep r) (dependency (from A) (to B) (comment))"},
    {"Type TypePrefix TypeDeclaration SpecializationPart OwnedSpecialization GeneralType TypeBody "
     "TypeBodyElement SPECIALIZES",
     "abstract type T specializes A, B { } type all U [1] :> A;",
     "(type abstract T (:> A) (:> B)) (type all U (:> A) [1])"},
    {"ConjugationPart OwnedConjugation CONJUGATES", "type T ~ A; type U conjugates B;",
     "(type T (~ A)) (type U (~ B))"},
    {"TypeRelationshipPart DisjoiningPart OwnedDisjoining UnioningPart Unioning IntersectingPart Intersecting "
     "DifferencingPart Differencing",
     "type T :> A disjoint from B unions C, D intersects E differences F;",
     "(type T (:> A) (disjoint B) (unions C) (unions D) (intersects E) (differences F))"},
    {"Specialization SpecificType", "specialization s subtype A specializes B; subtype C :> D;",
     "(subtype s (ends A B)) (subtype (ends C D))"},
    {"Conjugation", "conjugation c conjugate A conjugates B; conjugate C ~ D;",
     "(conjugate c (ends A B)) (conjugate (ends C D))"},
    {"Disjoining", "disjoining d disjoint A from B; disjoint C from D;",
     "(disjoint d (ends A B)) (disjoint (ends C D))"},
    {"FeatureMember TypeFeatureMember OwnedFeatureMember FeatureElement",
     "classifier C { member feature f; feature g; }",
     "(classifier C (feature member f) (feature g))"},
    {"Classifier ClassifierDeclaration SuperclassingPart OwnedSubclassification",
     "classifier C :> A, B; classifier all D [0..1];",
     "(classifier C (:> A) (:> B)) (classifier all D [(.. 0 1)])"},
    {"Subclassification RelationshipOwnedElement OwnedRelatedElement",
     "specialization s subclassifier A :> B; subclassifier C specializes D { comment /* c */ classifier E; }",
     "(subclassifier s (ends A B)) (subclassifier (ends C D) (comment) (classifier E))"},
    {"NamespaceFeatureMember Feature FeaturePrefix BasicFeaturePrefix FeatureDirection FeatureDeclaration FeatureIdentification "
     "FeatureSpecializationPart FeatureSpecialization Typings TypedBy OwnedFeatureTyping TYPED_BY",
     "in derived abstract composite var feature f : T, U; out portion const feature g typed by T; inout h : T;",
     "(feature in derived abstract composite var f (: T) (: U)) (feature out portion const g (: T)) (_ inout h (: T))"},
    {"EndFeaturePrefix OwnedCrossFeatureMember OwnedCrossFeature",
     "assoc A { end [1] feature a : X; const end b : Y; end x [1] feature y : Y; }",
     "(assoc A (feature end a (: X)) (_ const end b (: Y)) (feature end y (: Y)))"},
    {"Subsettings Subsets OwnedSubsetting SUBSETS References OwnedReferenceSubsetting REFERENCES Redefinitions "
     "Redefines OwnedRedefinition REDEFINES",
     "feature a subsets b, c; feature d :> e; feature f references g; feature h ::> i; "
     "feature n redefines o, p; feature q :>> r;",
     "(feature a (subsets b) (subsets c)) (feature d (subsets e)) (feature f (::> g)) (feature h (::> i)) (feature n (:>> o) (:>> p)) (feature q (:>> r))"},
    {"Crosses OwnedCrossSubsetting CROSSES", "assoc A { end feature a crosses b; end feature c => d; }",
     "(assoc A (feature end a (=> b)) (feature end c (=> d)))"},
    {"MultiplicityPart OwnedMultiplicity OwnedMultiplicityRange MultiplicityBounds MultiplicityExpressionMember",
     "feature a [0..*] ordered nonunique; feature b [n] nonunique ordered; feature c : T [1..2];",
     "(feature ordered nonunique a [(.. 0 *)]) (feature nonunique ordered b [n]) (feature c (: T) [(.. 1 2)])"},
    {"ChainingPart OwnedFeatureChaining FeatureChain OwnedFeatureChain FeatureRelationshipPart",
     "feature a chains b.c; feature d : T chains e.f;",
     "(feature a (chains b.c)) (feature d (: T) (chains e.f))"},
    {"InvertingPart OwnedFeatureInverting", "feature a inverse of b;",
     "(feature a (inverse b))"},
    {"TypeFeaturingPart OwnedTypeFeaturing", "feature a featured by T, U;",
     "(feature a (featured-by T) (featured-by U))"},
    {"FeatureTyping", "specialization t typing f : T; typing g typed by U;",
     "(typing t (ends f T)) (typing (ends g U))"},
    {"Subsetting", "subset a :> b; specialization s subset c subsets d;",
     "(subset (ends a b)) (subset s (ends c d))"},
    {"Redefinition", "redefinition a :>> b; specialization r redefinition c redefines d;",
     "(redefinition (ends a b)) (redefinition r (ends c d))"},
    {"FeatureInverting", "inverting i inverse a of b; inverse c.d of e;",
     "(inverse i (ends a b)) (inverse (ends c.d e))"},
    {"TypeFeaturing", "featuring f of a by T; featuring b by U;",
     "(featuring f (ends a T)) (featuring (ends b U))"},
    {"DataType Class Structure Association AssociationStructure Interaction Behavior Metaclass",
     "datatype D; class C; struct S; assoc A; assoc struct AS; interaction I; behavior B; metaclass M;",
     "(datatype D) (class C) (struct S) (assoc A) (assoc-struct AS) (interaction I) (behavior B) (metaclass M)"},
    {"Connector ConnectorDeclaration BinaryConnectorDeclaration ConnectorEndMember ConnectorEnd",
     "connector c : C from a to b; connector from [1] x references y to z; connector all from a to b;",
     "(connector c (ends a b) (: C)) (connector (ends y z)) (connector all (ends a b))"},
    {"NaryConnectorDeclaration OwnedCrossMultiplicityMember OwnedCrossMultiplicity",
     "connector n (a, [0..1] b, c);",
     "(connector n (ends a b c))"},
    {"BindingConnector BindingConnectorDeclaration", "binding b of x = y; binding of p = q;",
     "(binding b (ends x y)) (binding (ends p q))"},
    {"Succession SuccessionDeclaration", "succession s first a then b; succession first c then d;",
     "(succession s (ends a b)) (succession (ends c d))"},
    {"Step", "step s : B;",
     "(step s (: B))"},
    {"Function FunctionBody FunctionBodyPart ReturnFeatureMember ResultExpressionMember",
     "function F { in x : Real; return r : Real; x + 1 }",
     "(function F (_ in x (: Real)) (_ return r (: Real)) (expr (+ x 1)))"},
    {"Expression", "expr e : F { 1 }",
     "(expr e (: F) (expr 1))"},
    {"Predicate BooleanExpression Invariant",
     "predicate P { in x; x > 0 } bool b { true } inv i { x > 0 } inv false j { false } inv true k;",
     "(predicate P (_ in x) (expr (> x 0))) (bool b (expr true)) (inv i (expr (> x 0))) (inv j (expr false)) (inv k)"},
    {"Flow FlowDeclaration PayloadFeatureMember PayloadFeature PayloadFeatureSpecializationPart FlowEndMember "
     "FlowEnd FlowFeatureMember FlowFeature FlowFeatureRedefinition",
     "flow f of p : T from a.x to b.y;",
     "(flow f (of T) (ends a.x b.y))"},
    {"SuccessionFlow", "succession flow s of T from a.x to b.y;",
     "(succession-flow s (of T) (ends a.x b.y))"},
    {"ValuePart FeatureValue",
     "feature a = 1; feature b := 2; feature c default = 3; feature d default := 4; feature e default 5;",
     "(feature a (= 1)) (feature b (:= 2)) (feature c (default 3)) (feature d (default 4)) (feature e (default 5))"},
    {"Multiplicity MultiplicitySubset MultiplicityRange", "multiplicity m [1..*]; multiplicity n subsets m;",
     "(multiplicity m [(.. 1 *)]) (multiplicity n (subsets m))"},
    {"PrefixMetadataAnnotation PrefixMetadataMember PrefixMetadataFeature",
     "#M classifier C; #M dependency A to B;",
     "(classifier #M C) (dependency #M (from A) (to B))"},
    {"MetadataFeature MetadataFeatureDeclaration MetadataBody MetadataBodyElement MetadataBodyFeatureMember "
     "MetadataBodyFeature",
     "metadata m : M about A { feature :>> x = 1; redefines y = 2; z = 3; } @M;",
     "(metadata m M (about A) (feature (:>> x) (= 1)) (_ (:>> y) (= 2)) (_ z (= 3))) (@ M)"},
    {"OwnedExpression ConditionalExpression ArgumentMember Argument ArgumentValue ArgumentExpressionMember "
     "ArgumentExpression ArgumentExpressionValue OwnedExpressionReference OwnedExpressionMember "
     "OwnedExpressionReferenceMember EmptyResultMember EmptyFeature",
     "feature a = if x ? 1 else 2;",
     "(feature a (= (if x 1 2)))"},
    {"ConditionalBinaryOperatorExpression ConditionalBinaryOperator",
     "feature b = x ?? y or z and w implies v;",
     "(feature b (= (?? x (implies (or y (and z w)) v))))"},
    {"BinaryOperatorExpression BinaryOperator RESERVED_SYMBOL",
     "feature c = a | b & c xor d; feature d = 1..2; feature e = (a == b) != (c === d) !== e; "
     "feature f = a < b or a > b or a <= b or a >= b; feature g = a + b - c * d / e % f ^ g ** h;",
     "(feature c (= (| a (xor (& b c) d)))) (feature d (= (.. 1 2))) (feature e (= (!== (!= (paren (== a b)) (paren (=== c d))) e))) (feature f (= (or (or (or (< a b) (> a b)) (<= a b)) (>= a b)))) (feature g (= (- (+ a b) (% (/ (* c d) e) (^ f (** g h))))))"},
    {"UnaryOperatorExpression UnaryOperator", "feature f = -x + +y; feature g = ~z; feature h = not w;",
     "(feature f (= (+ (- x) (+ y)))) (feature g (= (~ z))) (feature h (= (not w)))"},
    {"ClassificationExpression ClassificationTestOperator CastOperator TypeReferenceMember TypeResultMember "
     "TypeReference ReferenceTyping",
     "feature i = x istype T; feature j = x hastype T; feature k = x @ T; feature l = x as T; "
     "feature m = istype T;",
     "(feature i (= (istype x T))) (feature j (= (hastype x T))) (feature k (= (@ x T))) (feature l (= (as x T))) (feature m (= (istype T)))"},
    {"MetaclassificationExpression MetadataArgumentMember MetadataArgument MetadataValue MetadataReference "
     "MetaclassificationTestOperator MetaCastOperator ElementReferenceMember",
     "feature n = x @@ M; feature o = x meta M;",
     "(feature n (= (@ x (@ M)))) (feature o (= (meta x M)))"},
    {"ExtentExpression", "feature p = all T;",
     "(feature p (= (all T)))"},
    {"PrimaryExpression FeatureChainExpression NonFeatureChainPrimaryArgumentMember FeatureChainMember "
     "FeatureReferenceMember OwnedFeatureChainMember NonFeatureChainPrimaryExpression "
     "NonFeatureChainPrimaryArgumentValue NonFeatureChainPrimaryArgument",
     "feature q = f(x).y.z;",
     "(feature q (= (. (. (call f x) y) z)))"},
    {"BracketExpression PrimaryArgumentMember PrimaryArgument PrimaryArgumentValue SequenceExpressionListMember",
     "feature r = 5 [m];",
     "(feature r (= ([] 5 m)))"},
    {"IndexExpression", "feature s = v #(1);",
     "(feature s (= (# v 1)))"},
    {"SequenceExpression SequenceExpressionList SequenceOperatorExpression",
     "feature t = (1, 2, 3); feature u = (1,);",
     "(feature t (= (seq 1 2 3))) (feature u (= (seq 1)))"},
    {"CollectExpression SelectExpression BodyArgumentMember BodyArgument BodyArgumentValue BodyExpression "
     "ExpressionBodyMember ExpressionBody",
     "feature u = xs.{in x; x + 1}; feature v = xs.?{in x; x > 0};",
     "(feature u (= (. xs {…}))) (feature v (= (.? xs {…})))"},
    {"FunctionOperationExpression FunctionReferenceArgumentMember FunctionReferenceArgument "
     "FunctionReferenceArgumentValue FunctionReferenceExpression FunctionReferenceMember FunctionReference",
     "feature w = xs->collect {in x; x}; feature w2 = xs->reduce '+'; feature w3 = xs->size();",
     "(feature w (= (-> xs collect {…}))) (feature w2 (= (-> xs reduce '+'))) (feature w3 (= (-> xs size)))"},
    {"BaseExpression FeatureReferenceExpression FeatureReference", "feature x = y; feature z = $::P::y;",
     "(feature x (= y)) (feature z (= $::P::y))"},
    {"MetadataAccessExpression", "feature y = P.metadata;",
     "(feature y (= (.metadata P)))"},
    {"InvocationExpression InstantiatedTypeMember InstantiatedTypeReference ArgumentList PositionalArgumentList "
     "NamedArgumentList NamedArgumentMember NamedArgument ParameterRedefinition",
     "feature z = F(1, 2); feature z2 = F(a = 1, b = 2); feature z3 = F();",
     "(feature z (= (call F 1 2))) (feature z2 (= (call F 1 2))) (feature z3 (= (call F)))"},
    {"ConstructorExpression ConstructorResultMember ConstructorResult", "feature n = new T(1);",
     "(feature n (= (new T 1)))"},
};
// clang-format on

template <size_t N>
std::set<std::string> namedIn(const Row (&rows)[N]) {
  // A set, because several rows may name the same production: EnumeratedValue, for one, stands in
  // two SysML rows and is kept once. Being sorted, it also makes the failures of the coverage test
  // come out in a steady order.
  std::set<std::string> out;
  for (const Row& r : rows) {
    // A fresh stream for each row, so the end-of-input state reached on one row does not carry
    // over to the next.
    std::istringstream in(r.productions);
    // Extraction splits at any run of whitespace and the loop stops when no word is left.
    // `Subsettings Subsets OwnedSubsetting SUBSETS` adds four names; an empty list would add none.
    for (std::string name; in >> name;) out.insert(name);
  }
  return out;
}

// Shared by both grammars, with the language passed in because the same word can be a keyword in
// one and a plain name in the other. The array is taken by reference so that its length N is
// deduced and a new row needs no count adjusted. The checks are EXPECTs, so one bad row does not
// hide the ones after it.
template <size_t N>
void expectRowsParse(const Row (&rows)[N], Language lang) {
  for (const Row& r : rows) {
    // Rows have no title of their own, so the production list labels the failure. The trace lasts
    // until the end of the iteration and covers both checks below.
    SCOPED_TRACE(r.productions);
    // The text is a string literal and outlives the tree, so the tree may be dumped at any point
    // in the loop body.
    auto t = parse(r.text, lang);
    // Comparing with the empty string, rather than testing a flag, makes the failure print the
    // diagnostics themselves. A sentence that the parser recovers from does not count as parsed,
    // even if its tree comes out as wanted.
    EXPECT_EQ(diagnosticsOf(*t), "") << r.text;
    // Both checks run even when the first fails, so a failing row shows its diagnostics and the
    // resulting tree together. That usually tells whether the sentence was refused or merely built
    // differently.
    EXPECT_EQ(dumpTree(*t), r.want) << r.text;
  }
}

// Needs no file on disk, unlike the coverage test below, so the sentences are checked even where
// the grammar files are absent.
TEST(ProductionCoverage, SysMLSentencesParse) { expectRowsParse(kSysML, Language::SysML); }

// A sentence that belongs to both languages has to appear in each table, since neither test parses
// the other's rows.
TEST(ProductionCoverage, KerMLSentencesParse) { expectRowsParse(kKerML, Language::KerML); }

// Takes each grammar in turn and compares two sets: the productions the grammar file defines and
// the names its table lists. They must be equal. The two loops at the end report the two kinds of
// difference separately, so a failure says whether to add a row or to correct a name. The rows are
// not parsed here; that is the task of the two tests above, and coverage means something only when
// those pass as well.
TEST(ProductionCoverage, EveryProductionOfBothGrammarsIsNamed) {
  const auto grammarDir = testing::grammarDir();
  // GTEST_SKIP returns from the test, so grammarDir is dereferenced below only when it holds a
  // path. The run then reports a skip and not a pass, which keeps it visible that coverage was not
  // checked.
  if (!grammarDir) GTEST_SKIP() << "shared folder not found (the grammar files lie beside the corpus)";
  struct G {
    // Both the name looked up in the grammar folder and the label printed with each failure, which
    // tells the two grammars apart when they share a production name.
    const char* file;
    // Built once from the matching table when the array is initialised. The pairing of file and
    // table is made by hand in that initialiser: a swapped pair would report a long list of
    // differences in both directions.
    std::set<std::string> named;
  } grammars[] = {{"SysML-textual-bnf.kebnf", namedIn(kSysML)}, {"KerML-textual-bnf.kebnf", namedIn(kKerML)}};
  // Runs across both grammars, so it is declared outside the loop.
  size_t total = 0;
  for (const G& g : grammars) {
    SCOPED_TRACE(g.file);
    const std::string text = testing::readWhole(*grammarDir / g.file);
    // An empty text is taken as a file that was not found. The skip leaves the whole test, not
    // just this round, so when the first file cannot be read the second is not looked at either.
    // Failures already recorded for an earlier grammar remain.
    if (text.empty()) GTEST_SKIP() << "grammar file " << g.file << " not found";
    std::set<std::string> productions;
    // Only the name of each pair is needed; the body goes unused here. The set folds a name that
    // is defined more than once into one entry and allows the lookup by count below.
    for (const auto& [name, body] : testing::grammarProductions(text)) productions.insert(name);
    // A guard against a grammar file that is read but not understood. With an empty set the first
    // loop below would have nothing to check, and a total failure to find productions would look
    // like full coverage on that side. The limit is a rough floor, so adding or removing a few
    // productions does not touch it. It must come before both loops.
    ASSERT_GT(productions.size(), 200u) << "the grammar file was not read as expected";
    // Counts distinct names per grammar. A name that both grammars define is counted twice in the
    // sum.
    total += productions.size();
    // Finds productions without a row. EXPECT lets the loop run on, so one run lists all the gaps
    // of this grammar. After a new production enters the grammar file, the failure prints its
    // name, and the remedy is a row whose sentence uses it.
    for (const std::string& p : productions) EXPECT_TRUE(g.named.count(p)) << "no sentence takes " << p;
    // Finds names in the table that the grammar does not define, such as a misspelling or a
    // production since renamed. A misspelt name usually fails twice: here as unknown, and above as
    // the real production left without a sentence. If another row names the production correctly,
    // this loop alone catches the slip.
    for (const std::string& n : g.named) EXPECT_TRUE(productions.count(n)) << n << " is not a production";
  }
  // Reached only when both grammars were read, so a skipped run records no figure. The value goes
  // into the test report and decides nothing about passing; the cast gives RecordProperty an int
  // to work with.
  RecordProperty("productions", static_cast<int>(total));
}

// Near misses, a few per family: each gives exactly one diagnostic, where
// the text goes wrong, and the member after it is still read.
struct NearMiss {
  // Used solely as the trace label, so it can be reworded freely.
  const char* name;
  // Set per row, so both languages share one table. It matters most in the rows with a keyword as
  // a name: `part` is refused as a SysML definition's name, and `type` as a KerML type's.
  Language lang;
  const char* text;
  const char* where;      // "<line>:<character> <code>" of the one diagnostic
  // Written as dumpTree prints it, with both parentheses. The closing one makes the match strict:
  // `(part-def B)` is not found if B has picked up extra children or types from the broken line
  // before it.
  const char* following;  // a member that must still be in the tree
};

// Guards error recovery from two sides. More than one diagnostic would mean that the parser
// stumbled again over the same slip, and a lost member would mean that it skipped too far. The
// broken member's own tree is not compared, so its shape may change without touching this test.
TEST(ProductionCoverage, NearMissesGiveOneDiagnosticAndKeepTheNextMember) {
  // The codes divide the slips into four groups. `syntax.missing` marks an absent `;`,
  // `syntax.reserved-name` a keyword where a name belongs, `syntax.unmatched` a closing bracket
  // that was never opened, such as `)` or `]`, and `syntax.unexpected` other tokens that do not
  // fit, such as `%`, `?` or a `;` where an expression should stand.
  const NearMiss cases[] = {
      {"package: missing ';'", Language::SysML, "package P {\n  part def A\n  part def B;\n}", "1:12 syntax.missing", "(part-def B)"},
      {"package: keyword as a name", Language::SysML, "package P {\n  part def part;\n  part def B;\n}", "1:11 syntax.reserved-name",
       "(part-def B)"},
      {"package: stray token", Language::SysML, "package P {\n  part def A; )\n  part def B;\n}", "1:14 syntax.unmatched",
       "(part-def B)"},
      {"usage: missing ';'", Language::SysML, "part def A {\n  attribute x : Real\n  attribute y;\n}", "1:20 syntax.missing",
       "(attribute y)"},
      {"usage: keyword as a name", Language::SysML, "part def A {\n  attribute part : Real;\n  attribute y;\n}", "1:12 syntax.reserved-name",
       "(attribute y)"},
      {"usage: stray token after the type", Language::SysML, "part def A {\n  attribute x : Real %;\n  attribute y;\n}",
       "1:21 syntax.unexpected", "(attribute y)"},
      {"enumeration: value without an expression", Language::SysML,
       "enum def E {\n  = ;\n  enum b;\n}", "1:4 syntax.unexpected", "(enum b)"},
      {"global name without a name", Language::SysML, "part def A {\n  part p : $::;\n  part q;\n}", "1:11 syntax.unexpected", "(part q)"},
      {"connection: missing ';'", Language::SysML, "part def A {\n  connect a to b\n  part c;\n}", "1:16 syntax.missing", "(part c)"},
      {"action: missing ';'", Language::SysML, "action def A {\n  action a\n  action b;\n}", "1:10 syntax.missing", "(action b)"},
      {"state: keyword as a name", Language::SysML, "state def S {\n  state then;\n  state b;\n}", "1:8 syntax.reserved-name", "(state b)"},
      {"requirement: stray token", Language::SysML,
       "requirement def R {\n  subject v : V ];\n  requirement q;\n}", "1:16 syntax.unmatched", "(requirement q)"},
      {"expression: missing operand", Language::SysML, "part def A {\n  attribute x = 1 + ;\n  attribute y;\n}", "1:20 syntax.unexpected",
       "(attribute y)"},
      {"KerML feature: missing ';'", Language::KerML, "classifier C {\n  feature a : T\n  feature b;\n}", "1:15 syntax.missing",
       "(feature b)"},
      {"KerML type: keyword as a name", Language::KerML, "package P {\n  type type;\n  type B;\n}", "1:7 syntax.reserved-name", "(type B)"},
      {"KerML import: stray token", Language::KerML, "package P {\n  import Q::* ?;\n  classifier B;\n}", "1:14 syntax.unexpected",
       "(classifier B)"},
  };
  for (const NearMiss& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser is expected to return a tree for wrong input as well; the checks below read both
    // the diagnostics and the nodes from it.
    auto t = parse(c.text, c.lang);
    // Kept in a variable because it is cut up below and also printed in full when one of the two
    // checks after it fails.
    const std::string diagnostics = diagnosticsOf(*t);
    // The count comes from the list itself, since the comparison below looks only at the beginning
    // of the text and would not notice a second diagnostic. Being an EXPECT, it lets the other two
    // checks report as well.
    EXPECT_EQ(t->diagnostics.size(), 1u) << diagnostics;
    // Cuts the text at its second space, which leaves position and code and drops the message. For
    // a text starting `1:12 syntax.missing `, the inner find gives 4, the outer search starts at 5
    // and finds 19, and the first 19 characters are `1:12 syntax.missing`. If there is no second
    // space, find returns npos and substr keeps the whole string. An empty text stays empty, so
    // the comparison fails without an exception. Messages can be reworded without touching the
    // table.
    EXPECT_EQ(diagnostics.substr(0, diagnostics.find(' ', diagnostics.find(' ') + 1)), c.where) << diagnostics;
    // Searches the whole dump, because the enclosing body and the broken member surround the
    // fragment. It shows that the next member is present and complete, not at which depth it ended
    // up; on failure the full dump shows that.
    EXPECT_NE(dumpTree(*t).find(c.following), std::string::npos) << dumpTree(*t);
  }
}

}  // namespace
}  // namespace sysmlls::syntax
