#pragma once
// What the modeller drew, written as SysML v2 text. Every capability of the
// palette has one text form, which the front end's tools and the source
// readers rely on, or one refusal sentence; capability ids outside the
// tables are refused, never guessed. Nothing here writes a file: command
// resolution decides where each text lands.
//
// Errors carry the finished sentence for the user as their message.
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/error.h"
#include "platform/json.h"
#include "server/handlers/modeler_commands_draft.h"

namespace kavor::handlers {

// Draft element ids already written during one serialisation, so that an
// element met twice (an ownership loop, a repeated id) is refused instead of
// written again.
using ModelerWrittenSet = std::unordered_set<std::string>;

// The SysML keyword phrase of an element capability ("part-definition" ->
// "part def"), or "" for a capability without one.
std::string_view modelerCapabilityKeyword(std::string_view capabilityId);
// The refusal sentence of a capability SysML text cannot keep, or "".
std::string_view modelerRefusedCapability(std::string_view capabilityId);

// How deep drawn elements may nest inside each other in one draft. Each
// level indents the whole text below it again, so the written text grows
// with the square of the depth; deeper drafts are refused.
inline constexpr std::size_t kModelerMaxNesting = 256;

// The new top-level text of a draft: elements without a drawn or existing
// owner, relations written as declarations of their own, sequence entries
// by "order" and table entries, joined with "\n" (no final line end). ""
// when nothing of the draft goes there.
platform::Result<std::string> serializeModelerDraft(const ModelerDraftIndex& draft);
platform::Result<std::string> serializeModelerDraft(const ModelerDraftDocument& document);

// One element with everything drawn inside it, its lines indented two
// spaces per level; "" for elements that write nothing themselves.
platform::Result<std::string> serializeModelerElementIn(std::string_view ns, ModelerWrittenSet& written,
                                                        const ModelerDraftElement& element,
                                                        const ModelerDraftIndex& draft);
// One relation as a declaration of its own; "" for the kinds written into
// their source.
platform::Result<std::string> serializeModelerRelation(std::string_view ns, const ModelerDraftRelation& relation,
                                                       const ModelerDraftIndex& draft);
platform::Result<std::string> serializeModelerSequence(std::string_view ns, const ModelerDraftSequenceEntry& entry,
                                                       const ModelerDraftIndex& draft);
platform::Result<std::string> serializeModelerTable(std::string_view id, std::string_view capabilityId,
                                                    std::string_view semanticKind, std::string_view rowId,
                                                    std::string_view columnId, const platform::Json& properties);

}  // namespace kavor::handlers
