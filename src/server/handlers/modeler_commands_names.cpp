/*
 * Turns draft data into the SysML text written for it, and takes ids and references apart on the
 * way. Paths and names are computed raw and unquoted by modelerElementPath, modelerEndpointPath
 * and modelerConnectorEndPath, then quoted late by modelerIdentifier or modelerQuotePath; quoting
 * sooner would break the comparisons with the namespace. A relation end is looked up in the draft
 * index first and, when nothing drawn has its id, is taken as the qualified name of an existing
 * declaration. The body-member writers build on these references. The functions share no state:
 * what they know comes from the draft index, properties and namespace passed in.
 */
#include "server/handlers/modeler_commands_names.h"

#include <algorithm>
#include <utility>

#include <boost/url/pct_string_view.hpp>

#include "graph/name_path.h"
#include "graph/source_text.h"
#include "platform/format.h"
#include "platform/number.h"
#include "platform/unicode.h"
#include "server/handlers/source_edits.h"

namespace kavor::handlers {

using platform::Json;

namespace {

std::string trimmed(std::string_view text) { return std::string(platform::trimSpace(text)); }

// Percent-decoding where "+" is a plus sign; nullopt for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text) {
  // The view is checked as it is made, so a broken escape such as "%2" is caught here and decode()
  // below meets well-formed text.
  auto pct = boost::urls::make_pct_string_view(text);
  if (!pct) return std::nullopt;
  return pct->decode();
}

// The prefix ends in "::" itself, so the separator between owner and port has to be searched for
// behind it.
std::string_view kPortPrefix = "modeler-port::";

}  // namespace

std::string modelerProperty(const Json& properties, std::string_view key) {
  // A list or a bare value has no keys, and reads as if the key were missing.
  if (!properties.is_object()) return "";
  auto it = properties.find(std::string(key));
  if (it == properties.end()) return "";
  const Json& v = *it;
  switch (v.type()) {
    case Json::value_t::null:
      return "";
    case Json::value_t::string:
      return trimmed(v.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    // Integers are formatted by way of double as well, so 4 and 4.0 come out as the same text.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return platform::formatFloat(v.get<double>(), platform::FloatForm::G);
    default:
      return trimmed(canonicalModelerJSON(v));
  }
}

std::string modelerNameOfToken(std::string_view token) { return graph::unquoteIdentifier(token); }

// Expects the raw name: a token that is already quoted would be quoted a second time. For example
// it's becomes 'it\'s'. Working byte by byte is enough for UTF-8, since neither a backslash nor a
// quote occurs inside a multi-byte character.
std::string modelerIdentifier(std::string_view name) {
  if (sysMLIdentifier(name)) return std::string(name);
  std::string out = "'";
  for (char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string modelerSimpleName(std::string_view qualifiedName) {
  std::size_t at = qualifiedName.rfind("::");
  if (at == std::string_view::npos) return trimmed(qualifiedName);
  return trimmed(qualifiedName.substr(at + 2));
}

std::string modelerBareName(std::string_view reference) {
  std::string simple = modelerSimpleName(reference);
  std::size_t first = simple.find_first_not_of('\'');
  // Nothing but quotes, or nothing at all: there is no name, and the arithmetic below would have
  // no last character to count to.
  if (first == std::string::npos) return "";
  return simple.substr(first, simple.find_last_not_of('\'') - first + 1);
}

bool modelerNameWritable(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, a UTF-8 byte from 0x80 up is negative and would pass for a control
    // character without this cast.
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

std::optional<std::string> modelerUnwritableName(const ModelerDraftDocument& document) {
  std::optional<std::string> found;
  // Reads the property directly rather than through modelerProperty, whose trimming could hide a
  // control character at either edge of the name. A name that is not a string is passed over, and
  // once one name is found the remaining calls return at once, which keeps the first in document
  // order.
  auto check = [&found](const Json& properties) {
    if (found || !properties.is_object()) return;
    auto it = properties.find("name");
    if (it != properties.end() && it->is_string() && !modelerNameWritable(it->get_ref<const std::string&>())) {
      found = it->get<std::string>();
    }
  };
  for (const ModelerDraftElement& e : document.elements) check(e.properties);
  for (const ModelerDraftRelation& r : document.relations) check(r.properties);
  for (const ModelerDraftSequenceEntry& e : document.sequenceEntries) check(e.properties);
  for (const ModelerDraftTableEntry& e : document.tableEntries) check(e.properties);
  for (const ModelerDraftOperation& op : document.operations) check(op.properties);
  return found;
}

std::string modelerNameOr(const Json& properties, std::string_view fallback) {
  std::string name = modelerProperty(properties, "name");
  return name.empty() ? std::string(fallback) : name;
}

// Lowers the first character of the type's bare name and keeps the rest. That character is decoded
// as UTF-8 first, because it may take several bytes and its lower-case form may take a different
// number of them.
std::string modelerMemberNameFromType(std::string_view typeReference) {
  std::string name = modelerBareName(typeReference);
  if (name.empty()) return "member";
  const platform::CodePoint head = platform::decodeUTF8(name, 0);
  std::string lowered = platform::lowerUnicode(std::string_view(name).substr(0, head.width));
  // Lowering changed nothing, so the member would carry the same name as its type; the added 1
  // keeps the two apart. This also covers a first character that has no case, such as a digit or
  // an underscore.
  if (lowered == std::string_view(name).substr(0, head.width)) return name + "1";
  return lowered + name.substr(head.width);
}

std::string modelerTypeAndMultiplicity(const Json& properties) {
  std::string out;
  std::string type = modelerProperty(properties, "type");
  std::string multiplicity = modelerProperty(properties, "multiplicity");
  if (!type.empty()) out += " : " + type;
  if (!multiplicity.empty()) out += " [" + multiplicity + "]";
  return out;
}

std::string modelerIndentBlock(std::string_view text, std::string_view indent) {
  std::string out;
  // Room for the text and four indents. This is an estimate, and a text with more lines just makes
  // the string grow.
  out.reserve(text.size() + indent.size() * 4);
  appendModelerIndentBlock(out, text, indent);
  return out;
}

// Copies the text line by line and passes each line break through, so the number of lines and a
// final newline are kept. With an indent of two spaces, "a\n\nb\n" becomes "  a\n\n  b\n": neither
// the empty line nor the empty rest after the last newline gets trailing spaces.
void appendModelerIndentBlock(std::string& out, std::string_view text, std::string_view indent) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!platform::trimSpace(line).empty()) out += indent;
    out += line;
    if (end == std::string_view::npos) return;
    out += '\n';
    start = end + 1;
  }
}

std::string modelerQuotePath(std::string_view path) {
  std::vector<std::string> segments = graph::splitNames(path);
  for (std::string& s : segments) {
    std::string_view t = platform::trimSpace(s);
    // A blank segment is left as it is, since modelerIdentifier would turn it into a pair of
    // quotes that looks like a name.
    if (!t.empty()) s = modelerIdentifier(t);
  }
  return graph::joinNames(segments);
}

// Tries the whole namespace as a prefix and then cuts it back one "::" segment at a time. For
// A::X::C in A::B the texts share 3 characters; the prefix A::B is 4 long and fails, the cut
// leaves A with length 1, and what follows its "::" is X::C.
std::string modelerRelativePath(std::string_view path, std::string_view ns) {
  std::string_view p = platform::trimSpace(path);
  std::string_view n = platform::trimSpace(ns);
  // A prefix of the namespace no longer than the common prefix of the two
  // texts is a prefix of the path too, so each cut-back costs nothing.
  std::size_t common = 0;
  while (common < p.size() && common < n.size() && p[common] == n[common]) ++common;
  std::size_t prefix = n.size();
  while (prefix > 0) {
    // Demanding "::" right after the prefix keeps AB::C whole in the namespace A, although the two
    // begin alike. The size test demands that something remains: A::B in A::B fails with the full
    // prefix and is shortened by A alone, to B.
    if (prefix <= common && p.size() > prefix + 2 && p.substr(prefix, 2) == "::") {
      return std::string(p.substr(prefix + 2));
    }
    std::size_t cut = n.substr(0, prefix).rfind("::");
    if (cut == std::string_view::npos) break;
    prefix = cut;
  }
  return std::string(p);
}

std::string modelerQualifiedReference(std::string_view path, std::string_view ns) {
  return modelerQuotePath(modelerRelativePath(path, ns));
}

std::string modelerDeclaredNamespace(const ModelerDraftSourceTarget& target, const ModelerDraftDocument& document) {
  std::string fqn = trimmed(target.fqn);
  std::size_t at = fqn.rfind("::");
  // With the "::" at the very start there is no owner in front of it, so such a name falls through
  // to the subject like one without any "::".
  if (at != std::string::npos && at > 0) return fqn.substr(0, at);
  return trimmed(document.scope.subjectFqn);
}

std::string modelerElementPath(ModelerVisitedSet& visited, const ModelerDraftElement& element,
                               const ModelerDraftIndex& draft) {
  // Walked up the owner chain without recursion: a draft may nest
  // thousands of elements, and a chain may loop.
  std::vector<std::string> names;
  std::string owner;
  const ModelerDraftElement* at = &element;
  // Collects names from the element outwards and stops at an owner that is not drawn or was met
  // before. If a and b own each other, the walk from a takes a, then b, then finds a in the
  // visited set, and the path is b::a. Ids already in the caller's set end the walk in the same
  // way.
  while (true) {
    names.push_back(modelerNameOr(at->properties, at->id));
    visited.insert(at->id);
    if (const ModelerDraftElement* up = draft.element(at->ownerId)) {
      // An owner met before closes a loop: the path starts here, with the
      // bare name, so an element that owns itself is just its name.
      if (visited.contains(up->id)) break;
      at = up;
      continue;
    }
    owner = trimmed(at->ownerFqn);
    // The subject stands in just when neither owner field is given. An owner id that names nothing
    // drawn leaves the path without an owner here; modelerConnectorEndPath adds that one through
    // modelerPersistedOwner.
    if (owner.empty() && at->ownerId.empty()) owner = trimmed(draft.document().scope.subjectFqn);
    break;
  }
  std::string path = std::move(owner);
  // The names were gathered innermost first, so they are joined backwards to put the outermost
  // owner in front.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += "::";
    path += *it;
  }
  return path;
}

// Gives the path of the element alone; callers that need the feature add it themselves. Each call
// starts with an empty visited set, so one lookup cannot cut another short.
std::string modelerEndpointPath(std::string_view elementId, std::string_view, const ModelerDraftIndex& draft) {
  if (const ModelerDraftElement* e = draft.element(elementId)) {
    ModelerVisitedSet visited;
    return modelerElementPath(visited, *e, draft);
  }
  return trimmed(elementId);
}

// Looks at the owner id alone and gives "" for a missing id, for an owner that is itself drawn and
// for the diagram's subject. The ownerFqn field is not consulted, so a caller to whom it matters
// has to check it, as modelerConnectorEndPath does.
std::string modelerPersistedOwner(const ModelerDraftElement& element, const ModelerDraftIndex& draft) {
  std::string owner = trimmed(element.ownerId);
  if (owner.empty() || draft.element(owner) != nullptr) return "";
  if (owner == platform::trimSpace(draft.document().scope.subjectFqn)) return "";
  return owner;
}

// The order of the cases decides: a feature id wins, then a drawn element, then a sequence entry,
// and what is left is read as a qualified name. This function and modelerFeatureReference call
// each other, and the recursion ends because the call back passes an empty feature id.
std::string modelerSourceName(std::string_view elementId, std::string_view featureId, std::string_view ns,
                              const ModelerDraftIndex& draft) {
  if (!featureId.empty()) return modelerFeatureReference(elementId, featureId, ns, draft);
  if (draft.element(elementId) != nullptr) {
    return modelerQualifiedReference(modelerEndpointPath(elementId, "", draft), ns);
  }
  if (const ModelerDraftSequenceEntry* entry = draft.sequenceEntry(elementId)) {
    // Participants are declared in the same body, so they are named bare.
    return modelerIdentifier(modelerNameOr(entry->properties, elementId));
  }
  return modelerQualifiedReference(elementId, ns);
}

// A feature drawn as an element goes by its own name, and a port id by the port it encodes. A
// feature id of another form is returned as it stands, without the owner in front.
std::string modelerFeatureReference(std::string_view elementId, std::string_view featureId, std::string_view ns,
                                    const ModelerDraftIndex& draft) {
  if (const ModelerDraftElement* feature = draft.element(featureId)) {
    return modelerSourceName(elementId, "", ns, draft) + "." + modelerIdentifier(modelerNameOr(feature->properties, feature->id));
  }
  ModelerPortFeature port = modelerPortFeatureID(featureId);
  if (port.isPort) {
    // A port id can carry an owner of its own, which then replaces the element the end was drawn
    // to; with an empty owner the port belongs to that element.
    std::string_view owner = port.owner.empty() ? elementId : std::string_view(port.owner);
    return modelerSourceName(owner, "", ns, draft) + "." + modelerIdentifier(port.port);
  }
  return std::string(featureId);
}

std::optional<ModelerConnectorEndPath> modelerConnectorEndPath(std::string_view elementId, std::string_view featureId,
                                                               const ModelerDraftIndex& draft) {
  std::string owner = trimmed(elementId);
  std::string feature;
  if (!featureId.empty()) {
    if (const ModelerDraftElement* f = draft.element(featureId)) {
      feature = modelerNameOr(f->properties, f->id);
    } else if (ModelerPortFeature port = modelerPortFeatureID(featureId); port.isPort) {
      if (!port.owner.empty()) owner = trimmed(port.owner);
      feature = port.port;
    } else {
      return std::nullopt;
    }
  }
  // Tested after the port id was read, because a port may have replaced the owner that is looked
  // up here.
  if (draft.sequenceEntry(owner) != nullptr) return std::nullopt;
  std::string path = modelerEndpointPath(owner, "", draft);
  // A drawn element placed inside an existing declaration stands under
  // that declaration's qualified name.
  if (const ModelerDraftElement* e = draft.element(owner)) {
    // The ownerFqn field takes precedence: when it is set, modelerElementPath has already put it
    // in front of the name, and the path is left alone.
    if (std::string persisted = modelerPersistedOwner(*e, draft); !persisted.empty() && trimmed(e->ownerFqn).empty()) {
      path = persisted + "::" + modelerNameOr(e->properties, e->id);
    }
  }
  ModelerConnectorEndPath out;
  out.owner = std::move(path);
  for (const std::string& segment : graph::splitNames(out.owner)) {
    std::string_view t = platform::trimSpace(segment);
    if (!t.empty()) out.names.emplace_back(t);
  }
  // The feature goes into names and not into owner. Names being longer than the split owner is how
  // modelerConnectorEnd and modelerConnectorRefusal can tell that the end has a feature. It is
  // added unsplit, so it counts as one step whatever characters it holds.
  if (!feature.empty()) out.names.push_back(feature);
  return out;
}

// Within Car, the feature output of Car::climate has the names Car, climate, output and is written
// climate.output. The feature speed of Car itself has the names Car, speed and is written speed.
std::string modelerConnectorEnd(std::string_view elementId, std::string_view featureId, std::string_view ns,
                                const ModelerDraftIndex& draft) {
  std::optional<ModelerConnectorEndPath> end = modelerConnectorEndPath(elementId, featureId, draft);
  if (!end) return modelerSourceName(elementId, featureId, ns, draft);
  const std::vector<std::string> context = graph::splitNames(trimmed(ns));
  // The context must be strictly shorter than the end: an end that is the context itself would
  // leave an empty chain, so it is named by its path instead. The size test also has to come
  // before std::equal, which reads as many names of the end as the context has.
  const bool inside = !trimmed(ns).empty() && context.size() < end->names.size() &&
                      std::equal(context.begin(), context.end(), end->names.begin());
  if (!inside) {
    // An end outside the context is named by its path, and its feature.
    std::string out = modelerQualifiedReference(end->owner, ns);
    if (end->names.size() > graph::splitNames(end->owner).size()) out += "." + modelerIdentifier(end->names.back());
    return out;
  }
  // Inside the context every step is a feature of the one before; a
  // feature of the context itself is named bare.
  std::string chain;
  for (std::size_t i = context.size(); i < end->names.size(); ++i) {
    chain += (chain.empty() ? "" : ".") + modelerIdentifier(end->names[i]);
  }
  return chain;
}

std::string modelerConnectorRefusal(const ModelerDraftRelation& relation, const ModelerDraftIndex& draft,
                                    std::string_view why) {
  auto named = [&draft](const ModelerDraftEndpoint& end) {
    std::optional<ModelerConnectorEndPath> path = modelerConnectorEndPath(end.elementId, end.featureId, draft);
    // An end without a path, such as a sequence participant, is shown by its id, so the sentence
    // still names both ends.
    if (!path) return trimmed(end.elementId);
    std::string out = path->owner;
    if (path->names.size() > graph::splitNames(path->owner).size()) out += "." + path->names.back();
    return out;
  };
  // The capability id doubles as the wording: item-flow reads as "item flow" in the sentence.
  std::string kind = relation.capabilityId;
  std::replace(kind.begin(), kind.end(), '-', ' ');
  return platform::format("Unsupported, not a tool failure: Kavor cannot write the %s you drew from %s to %s: %s "
                          "Nothing was written.",
                          kind, named(relation.source), named(relation.target), why);
}

std::string modelerConnectorWithoutOwner(const ModelerDraftRelation& relation, const ModelerDraftIndex& draft) {
  return modelerConnectorRefusal(relation, draft,
                                 "SysML writes it inside a declaration that holds both ends, as a feature chain from "
                                 "it to each end, and no declaration of this model holds both. Draw it on the diagram "
                                 "of a part that holds both ends.");
}

bool modelerConnectorCapability(std::string_view capabilityId) {
  return capabilityId == "binding" || capabilityId == "connection" || capabilityId == "item-flow" ||
         capabilityId == "object-flow";
}

// Compares the ends as raw names, before any quoting, so equal names match however they will be
// written.
std::optional<std::vector<std::string>> modelerConnectorOwner(const ModelerDraftRelation& relation,
                                                              const ModelerDraftIndex& draft) {
  std::optional<ModelerConnectorEndPath> source =
      modelerConnectorEndPath(relation.source.elementId, relation.source.featureId, draft);
  std::optional<ModelerConnectorEndPath> target =
      modelerConnectorEndPath(relation.target.elementId, relation.target.featureId, draft);
  if (!source || !target) return std::nullopt;
  // The owner lies strictly above both ends: each end keeps at least one
  // step of its own.
  std::vector<std::string> owner;
  // Both bounds stop one step before the last name. Car::engine::out and Car::pump::in share Car;
  // Car::engine and Car::engine::out also give Car and not Car::engine, since the first end could
  // not be named from inside itself.
  for (std::size_t i = 0; i + 1 < source->names.size() && i + 1 < target->names.size(); ++i) {
    if (source->names[i] != target->names[i]) break;
    owner.push_back(source->names[i]);
  }
  return owner;
}

// The first "::" behind the prefix is the separator, so one within the owner has to arrive
// encoded: modeler-port::A%3A%3AB::p gives the owner A::B and the port p. Splitting before
// decoding is what keeps the two apart.
ModelerPortFeature modelerPortFeatureID(std::string_view featureId) {
  if (!featureId.starts_with(kPortPrefix)) return {};
  std::string_view rest = featureId.substr(kPortPrefix.size());
  std::size_t split = rest.find("::");
  if (split == std::string_view::npos) return {};
  std::optional<std::string> owner = percentDecode(rest.substr(0, split));
  std::optional<std::string> port = percentDecode(rest.substr(split + 2));
  // A blank port is refused but an empty owner is let through, because callers then fall back on
  // the element the end was drawn to.
  if (!owner || !port || platform::trimSpace(*port).empty()) return {};
  return ModelerPortFeature{std::move(*owner), std::move(*port), true};
}

// Without a name of its own the member is named after its type, so a target Vehicle::Engine gives
// engine. The result is raw, and sourceBodyDeclaration quotes it.
std::string modelerOwnedMemberName(const ModelerDraftRelation& relation, const ModelerDraftIndex& draft) {
  std::string name = modelerProperty(relation.properties, "name");
  if (!name.empty()) return name;
  return modelerMemberNameFromType(modelerEndpointPath(relation.target.elementId, relation.target.featureId, draft));
}

// This is the path of the source itself and not of its owner, because the member is written inside
// the source's body and names are resolved from there.
std::string modelerOwnedMemberNamespace(const ModelerDraftRelation& relation, const ModelerDraftIndex& draft) {
  if (draft.element(relation.source.elementId) != nullptr) {
    return modelerEndpointPath(relation.source.elementId, relation.source.featureId, draft);
  }
  return trimmed(relation.source.elementId);
}

platform::Status modelerRequireDeclarationEndpoints(const ModelerDraftRelation& relation) {
  if (!relation.source.featureId.empty() || !relation.target.featureId.empty()) {
    return platform::fail(platform::format(
        "%s connects two declarations; a port or pin endpoint has no declaration to name", relation.capabilityId));
  }
  return {};
}

bool modelerSourceBodyRelation(std::string_view capabilityId) {
  return capabilityId == "composition" || capabilityId == "aggregation" || capabilityId == "verify" ||
         capabilityId == "include";
}

std::string_view modelerOwnedMemberKeyword(std::string_view capabilityId) {
  if (capabilityId == "composition") return "part";
  if (capabilityId == "aggregation") return "ref";
  // The empty keyword is also a test: sourceBodyDeclaration uses it to tell verify and include
  // from the owned members.
  return "";
}

namespace {

// Writes the member for both public wrappers; ownedMembersOnly narrows it to the capabilities that
// have a keyword. A composition from Car to Wheel with multiplicity 4 and no name becomes "part
// wheel : Wheel [4];".
platform::Result<std::string> sourceBodyDeclaration(const ModelerDraftRelation& relation,
                                                    const ModelerDraftIndex& draft, bool ownedMembersOnly) {
  const std::string& capability = relation.capabilityId;
  const std::string_view keyword = modelerOwnedMemberKeyword(capability);
  if (!modelerSourceBodyRelation(capability) || (ownedMembersOnly && keyword.empty())) {
    return platform::fail(platform::format("%s is not written into its source declaration", capability));
  }
  // Has to pass before the names are built: from here on both feature ids are empty, so the target
  // below is a plain qualified reference and not a feature chain.
  if (auto ok = modelerRequireDeclarationEndpoints(relation); !ok) return platform::fail(ok.error());
  const std::string ns = modelerOwnedMemberNamespace(relation, draft);
  const std::string target =
      trimmed(modelerSourceName(relation.target.elementId, relation.target.featureId, ns, draft));
  if (target.empty()) return platform::fail(platform::format("%s needs a target declaration", capability));
  if (!keyword.empty()) {
    std::string out(keyword);
    out += " " + modelerIdentifier(modelerOwnedMemberName(relation, draft)) + " : " + target;
    std::string multiplicity = modelerProperty(relation.properties, "multiplicity");
    if (!multiplicity.empty()) out += " [" + multiplicity + "]";
    return out + ";";
  }
  // SysML states what a verification case verifies within its objective, hence the block around
  // it. This is the one form that spans several lines, so whoever places it in a body has to
  // indent each of them.
  if (capability == "verify") return "objective {\n  verify " + target + ";\n}";
  return "include use case " + target + ";";
}

}  // namespace

platform::Result<std::string> modelerSourceBodyDeclaration(const ModelerDraftRelation& relation,
                                                           const ModelerDraftIndex& draft) {
  return sourceBodyDeclaration(relation, draft, false);
}

platform::Result<std::string> modelerOwnedMemberDeclaration(const ModelerDraftRelation& relation,
                                                            const ModelerDraftIndex& draft) {
  return sourceBodyDeclaration(relation, draft, true);
}

platform::Result<std::vector<std::string>> modelerOwnedMembersFor(std::string_view elementId,
                                                                  const ModelerDraftIndex& draft) {
  std::vector<std::string> out;
  // The index hands out positions in the document's relation list, so they hold for this draft
  // document alone.
  for (std::size_t i : draft.relationsFrom(elementId)) {
    const ModelerDraftRelation& r = draft.document().relations[i];
    // Other relations from the same element are skipped and not refused, since they are not
    // written into its body.
    if (!modelerSourceBodyRelation(r.capabilityId)) continue;
    platform::Result<std::string> member = modelerSourceBodyDeclaration(r, draft);
    // The members made so far are dropped along with the error, so no caller receives half a body.
    if (!member) return platform::fail(member.error());
    out.push_back(std::move(*member));
  }
  return out;
}

platform::Result<std::string> modelerViewExposeDeclaration(const ModelerDraftRelation& relation,
                                                           const ModelerDraftIndex& draft) {
  if (draft.element(relation.target.elementId) != nullptr) {
    return platform::fail("a view can only expose an element that already exists; save the new element first");
  }
  std::string target = trimmed(relation.target.elementId);
  // Tested after trimming, so an id made of spaces is refused too and does not end up as an expose
  // without a target.
  if (target.empty()) return platform::fail("Add to this view needs the element to expose");
  return "expose " + target + ";";
}

}  // namespace kavor::handlers
