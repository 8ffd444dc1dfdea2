#pragma once
// The text rules every writer of modeller source shares, so that a name is
// quoted, unquoted and shortened alike everywhere: draft properties as text,
// SysML name tokens both ways, qualified paths of drawn elements, references
// to relation ends written relative to the namespace they stand in, block
// indentation, and the members a drawn composition, aggregation, verify,
// include or view-expose writes into the body of its source.
//
// Failing operations return the finished sentence for the user as the
// error's message.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"
#include "server/handlers/modeler_commands_draft.h"

namespace kavor::handlers {

// Draft element ids met while one path is computed; ends ownership cycles.
using ModelerVisitedSet = std::unordered_set<std::string>;

// A property as trimmed text: strings as they are; numbers in their
// shortest form, in exponent form below 1e-4 and from 1e6 up ("1e+06",
// "1.5e-05"); true and false; a list or object as its canonical compact
// JSON; "" for a missing key or null.
std::string modelerProperty(const platform::Json& properties, std::string_view key);

// The name a token spells: 'fuel tank' -> fuel tank; inside the quotes a
// backslash-quote is read first, then a doubled backslash. Anything else
// comes back trimmed.
std::string modelerNameOfToken(std::string_view token);
// The name as a token: a basic name unchanged, anything else (the empty
// name included) in single quotes with \ doubled and ' escaped.
std::string modelerIdentifier(std::string_view name);
// The last "::" segment, trimmed; quotes stay.
std::string modelerSimpleName(std::string_view qualifiedName);
// modelerSimpleName without the "'" characters around it: 'Fuel Tank' ->
// Fuel Tank.
std::string modelerBareName(std::string_view reference);
// Whether a name a modeller gives may be written into a model: it holds no
// control character (below U+0020, or DEL). A quoted name could carry one
// into the file, and a NUL there leaves a file no reader takes back.
bool modelerNameWritable(std::string_view name);
// The first "name" property of the document's elements, relations,
// sequence and table entries and operations that is not writable, in that
// order; nullopt when every name is.
std::optional<std::string> modelerUnwritableName(const ModelerDraftDocument& document);
// The "name" property, or `fallback` when that is empty.
std::string modelerNameOr(const platform::Json& properties, std::string_view fallback);
// A member name from a type reference: Vehicle::Engine -> engine,
// engine -> engine1, '' -> member. Raw: callers quote it.
std::string modelerMemberNameFromType(std::string_view typeReference);
// " : type" and " [multiplicity]", each when its property is set.
std::string modelerTypeAndMultiplicity(const platform::Json& properties);
// Every line that is not blank gets `indent` in front.
std::string modelerIndentBlock(std::string_view text, std::string_view indent);
// The same, appended to `out`.
void appendModelerIndentBlock(std::string& out, std::string_view text, std::string_view indent);
// Each non-blank "::" segment written as a token.
std::string modelerQuotePath(std::string_view path);
// The path less the longest prefix of the namespace that encloses it:
// with A::B, A::B::C -> C, A::X::C -> X::C, A::B -> B, Z::C -> Z::C.
std::string modelerRelativePath(std::string_view path, std::string_view ns);
// modelerQuotePath of modelerRelativePath.
std::string modelerQualifiedReference(std::string_view path, std::string_view ns);
// The namespace an existing declaration stands in: its qualified name less
// the last segment, or the draft's subject when it has no owner.
std::string modelerDeclaredNamespace(const ModelerDraftSourceTarget& target, const ModelerDraftDocument& document);

// The qualified path of a drawn element, unquoted: its drawn owners' paths
// (an "ownerId" naming a drawn element wins over "ownerFqn"), else its
// "ownerFqn", else the subject when it has no owner fields at all. A loop of
// owners ends at the element whose owner was met already: its path is its
// bare name, so an element that owns itself is just its name.
std::string modelerElementPath(ModelerVisitedSet& visited, const ModelerDraftElement& element,
                               const ModelerDraftIndex& draft);
// The qualified path of a relation end: a drawn element's path, else the
// trimmed id (the qualified name of an existing declaration).
std::string modelerEndpointPath(std::string_view elementId, std::string_view featureId,
                                const ModelerDraftIndex& draft);
// The existing declaration a drawn element is created inside, or "".
std::string modelerPersistedOwner(const ModelerDraftElement& element, const ModelerDraftIndex& draft);
// The reference text for a relation end, relative to `ns`.
std::string modelerSourceName(std::string_view elementId, std::string_view featureId, std::string_view ns,
                              const ModelerDraftIndex& draft);
// owner reference + "." + feature name.
std::string modelerFeatureReference(std::string_view elementId, std::string_view featureId, std::string_view ns,
                                    const ModelerDraftIndex& draft);

// The end of a connector (connection, binding, flow) drawn in the context
// `ns`: an end inside the context is the feature chain from it
// (`controller.command`, `climate.sensor.output`), a feature of the context
// itself its bare name, and any other end the reference modelerSourceName
// writes. A drawn element inside an existing declaration stands under that
// declaration's qualified name.
std::string modelerConnectorEnd(std::string_view elementId, std::string_view featureId, std::string_view ns,
                                const ModelerDraftIndex& draft);

// Where a connector end stands: the qualified name of its element (a drawn
// element placed inside an existing declaration under that declaration's
// name) and its names from the outermost down, the feature last.
struct ModelerConnectorEndPath {
  std::string owner;
  std::vector<std::string> names;
};
// Nothing for an end that is no path (a sequence participant, a feature id
// of another form).
std::optional<ModelerConnectorEndPath> modelerConnectorEndPath(std::string_view elementId, std::string_view featureId,
                                                               const ModelerDraftIndex& draft);
// The refusal of a connector drawn between `relation`'s ends, saying `why`
// (a finished sentence or more); modelerConnectorWithoutOwner's when no
// declaration holds both ends.
std::string modelerConnectorRefusal(const ModelerDraftRelation& relation, const ModelerDraftIndex& draft,
                                    std::string_view why);
std::string modelerConnectorWithoutOwner(const ModelerDraftRelation& relation, const ModelerDraftIndex& draft);
// The capabilities written as connectors between features: connection,
// binding and the flows.
bool modelerConnectorCapability(std::string_view capabilityId);
// The names of the nearest owner both ends of a connector lie under, each
// end keeping at least one step of its own (empty when they share none);
// nothing when an end is no path.
std::optional<std::vector<std::string>> modelerConnectorOwner(const ModelerDraftRelation& relation,
                                                              const ModelerDraftIndex& draft);

// "modeler-port::" + owner + "::" + port, both percent-encoded (a "+" is a
// plus sign). `isPort` is false, and both texts empty, for any other id.
struct ModelerPortFeature {
  std::string owner;
  std::string port;
  bool isPort = false;
};
ModelerPortFeature modelerPortFeatureID(std::string_view featureId);

// The member name a composition or aggregation declares.
std::string modelerOwnedMemberName(const ModelerDraftRelation& relation, const ModelerDraftIndex& draft);
// The namespace of the relation's source, which its target is named from.
std::string modelerOwnedMemberNamespace(const ModelerDraftRelation& relation, const ModelerDraftIndex& draft);
// Refuses a relation that has a port or pin (a feature) at either end.
platform::Status modelerRequireDeclarationEndpoints(const ModelerDraftRelation& relation);
// The member text of a composition, aggregation, verify or include.
platform::Result<std::string> modelerSourceBodyDeclaration(const ModelerDraftRelation& relation,
                                                           const ModelerDraftIndex& draft);
// The composition and aggregation form of it.
platform::Result<std::string> modelerOwnedMemberDeclaration(const ModelerDraftRelation& relation,
                                                            const ModelerDraftIndex& draft);
// The member texts of every source-body relation drawn from `elementId`,
// in relation order; the first error stops.
platform::Result<std::vector<std::string>> modelerOwnedMembersFor(std::string_view elementId,
                                                                  const ModelerDraftIndex& draft);
// "expose <id>;" for a view-expose to an existing declaration.
platform::Result<std::string> modelerViewExposeDeclaration(const ModelerDraftRelation& relation,
                                                           const ModelerDraftIndex& draft);

// Relation capabilities written as a member inside their source.
bool modelerSourceBodyRelation(std::string_view capabilityId);
// "part" for "composition", "ref" for "aggregation", else "".
std::string_view modelerOwnedMemberKeyword(std::string_view capabilityId);

}  // namespace kavor::handlers
