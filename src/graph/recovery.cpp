#include "graph/recovery.h"

#include <functional>

#include "graph/name_path.h"
#include "graph/recovery_annotations.h"
#include "graph/recovery_behaviour.h"
#include "graph/source_text.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace kavor::graph {

using platform::trimSpace;

const std::vector<RecoveryPass>& recoveryPasses() {
  static const std::vector<RecoveryPass> passes = {
      {"normalizePartMetadataFromSource", normalizePartMetadataFromSource},
      {"normalizeImportsFromSource", normalizeImportsFromSource},
      {"normalizeDefinitionFeaturesFromSource", normalizeDefinitionFeaturesFromSource},
      {"normalizeUsageValuesFromSource", normalizeUsageValuesFromSource},
      {"normalizeCommonModelElementsFromSource", normalizeCommonModelElementsFromSource},
      {"normalizeFeatureRelationshipsFromSource", normalizeFeatureRelationshipsFromSource},
      {"normalizeSemanticRelationshipsFromSource", normalizeSemanticRelationshipsFromSource},
      {"normalizeRelationshipBlocksFromSource", normalizeRelationshipBlocksFromSource},
      {"normalizeDependenciesFromSource", normalizeDependenciesFromSource},
      {"normalizeStateMachinesFromSource", normalizeStateMachinesFromSource},
      {"normalizeActivitiesFromSource", normalizeActivitiesFromSource},
      {"normalizeParametricsFromSource", normalizeParametricsFromSource},
      {"normalizeTypedItemFlowsFromSource", normalizeTypedItemFlowsFromSource},
      {"normalizeConnectFlowFromSource", normalizeConnectFlowFromSource},
      {"carryAnnotations", carryAnnotations},
      {"bindDeclaredMetadataFromSource", bindDeclaredMetadataFromSource},
      {"warnDroppedConcerns", warnDroppedConcerns},
      {"warnDroppedOccurrenceUsagePrefixes", warnDroppedOccurrenceUsagePrefixes},
      {"warnDroppedCalculationUsages", warnDroppedCalculationUsages},
      {"warnUnsupportedUsageRelationships", warnUnsupportedUsageRelationships},
      {"warnUnreadDeclarations", warnUnreadDeclarations},
  };
  return passes;
}

void recoverFromSource(Mapper& m) { (void)recoverFromSource(m, platform::Context()); }

platform::Status recoverFromSource(Mapper& m, const platform::Context& ctx) {
  return recoverFromSource(m, ctx, nullptr);
}

platform::Status recoverFromSource(Mapper& m, const platform::Context& ctx, std::unique_ptr<SourceText> ready) {
  // The passes read the text line by line and block by block; a file nested
  // deeper than they follow is left to what the language server read.
  if (auto line = textTooDeepAt(m.lines)) {
    warnTextTooDeep(m, "file", platform::posix::base(m.sourceFile), *line);
    return {};
  }
  // The passes share one reading of this file's text, and the next file
  // read through this mapper gets its own.
  m.forgetSource();
  if (ready) m.adoptSource(std::move(ready));
  struct Forget {
    Mapper& m;
    ~Forget() { m.forgetSource(); }
  } forget{m};
  for (const RecoveryPass& pass : recoveryPasses()) {
    if (auto err = ctx.err()) return platform::fail(*err);
    pass.run(m);
  }
  return {};
}

void primeSourceText(const SourceText& text, const platform::Context& ctx) {
  // Each reading a pass takes from the text, in the order the passes first
  // ask for them.
  const std::function<void()> readings[] = {
      [&] {
        if (!text.stripped().empty()) {
          (void)text.braces(0);
          (void)text.trimmed(0);
        }
      },
      [&] { (void)partMetadataOf(text); },
      [&] { primeDefinitionFeatureReadings(text); },
      [&] { primeCommonModelReading(text); },
      [&] { primeSemanticRelationshipReading(text); },
      [&] { primeRelationshipBlockReadings(text); },
      [&] { (void)stateMachineBlocks(text); },
      [&] { (void)activityBlocks(text); },
      [&] { (void)usageRelationshipStatements(text); },
      [&] { primeConnectFlowReading(text); },
      [&] { primeAnnotationReadings(text); },
      [&] { primeWarningReadings(text); },
  };
  for (const std::function<void()>& read : readings) {
    if (ctx.err()) return;
    read();
  }
}

std::unique_ptr<ReadAheadSource> readSourceAhead(const std::string& path, const platform::Context& ctx) {
  platform::Result<std::vector<std::string>> lines = readSourceLines(path);
  if (!lines) return nullptr;
  auto ahead = std::make_unique<ReadAheadSource>();
  ahead->lines = std::move(*lines);
  ahead->text = std::make_unique<SourceText>(ahead->lines);
  primeSourceText(*ahead->text, ctx);
  // The imports need the files around this one, not the model: read now,
  // they leave the mapping's second thread only what needs the model.
  if (!ctx.err()) readImportsAhead(*ahead->text, path);
  return ahead;
}

Node* lookupCommentTarget(const Mapper& m, std::string_view reference) {
  std::string text(trimSpace(reference));
  if (auto it = m.nodesByID.find(text); it != m.nodesByID.end()) return it->second;
  if (auto it = m.nodesByName.find(text); it != m.nodesByName.end()) return it->second;
  // The last segment must be the text itself, so a text holding "::"
  // names no identifier this way.
  if (text.find("::") != std::string::npos) return nullptr;
  return m.uniqueNodeEndingIn(text);
}

std::string resolveExistingRelationshipTarget(const Mapper& m, std::string_view target,
                                              const std::vector<std::string>& scope) {
  std::vector<std::string> prefixes{""};
  prefixes.reserve(scope.size() + 1);
  for (const std::string& name : scope) {
    prefixes.push_back(prefixes.size() == 1 ? name : prefixes.back() + "::" + name);
  }
  std::string candidate;
  return resolveExistingRelationshipTargetInPrefixes(m, target, prefixes, candidate);
}

std::string resolveExistingRelationshipTargetInPrefixes(const Mapper& m, std::string_view target,
                                                        const std::vector<std::string>& prefixes,
                                                        std::string& candidate, Node** node) {
  // The node of each identifier returned comes from the look-up that found
  // it, so a caller that needs the node does not hash the text again.
  auto give = [node](Node* found, std::string id) {
    if (node) *node = found;
    return id;
  };
  auto byID = [&m](std::string_view id) -> Node* {
    auto it = m.nodesByID.find(id);
    return it == m.nodesByID.end() ? nullptr : it->second;
  };
  std::string text(trimSpace(target));
  if (text.empty()) return give(node ? byID(text) : nullptr, std::move(text));
  if (Node* n = byID(text)) return give(n, std::move(text));
  // An empty prefix qualifies nothing: the text alone was looked up above.
  for (std::size_t k = prefixes.size(); k-- > 0;) {
    if (prefixes[k].empty()) continue;
    candidate.assign(prefixes[k]).append("::").append(text);
    if (Node* n = byID(candidate)) return give(n, candidate);
  }
  if (auto it = m.nodesByName.find(text); it != m.nodesByName.end()) {
    return give(node ? byID(it->second->ID) : nullptr, it->second->ID);
  }
  return give(nullptr, std::move(text));
}

std::int64_t PackageScope::take(std::string_view line, const BraceCount& braces) {
  // A header holds its "{"; most lines hold none and need no trimming.
  PackageHeader header =
      line.find('{') == std::string_view::npos ? PackageHeader{} : packageNameFromHeader(trimSpace(line));
  pushed_ = header.isHeader;
  if (header.isHeader) stack_.push_back({std::move(header.name), depth_ + braces.opening});
  return braces.opening - braces.closing;
}

std::vector<std::string> PackageScope::advance(std::string_view line) {
  return advance(line, countBracesAware(line));
}

std::vector<std::string> PackageScope::advance(std::string_view line, const BraceCount& braces) {
  std::int64_t delta = take(line, braces);
  std::vector<std::string> scope = names();
  depth_ += delta;
  popClosed();
  return scope;
}

void PackageScope::step(std::string_view line, const BraceCount& braces) {
  depth_ += take(line, braces);
  popClosed();
}

std::string PackageScope::advanceHeader(std::string_view line) {
  std::int64_t delta = take(line, countBracesAware(line));
  // A package nested deeper than the readers follow names nothing: its name
  // would cost as much as its depth, for every such package of the file.
  std::string fqn = pushed_ && stack_.back().depth <= kMaxTextNesting ? prefix() : std::string();
  depth_ += delta;
  popClosed();
  return fqn;
}

void PackageScope::skipBlock(const std::vector<std::string>& block) { skipBlock(braceDelta(block)); }

void PackageScope::skipBlock(std::int64_t braceDelta) {
  depth_ += braceDelta;
  popClosed();
}

void PackageScope::popClosed() {
  while (!stack_.empty() && depth_ < stack_.back().depth) stack_.pop_back();
}

std::vector<std::string> PackageScope::names() const {
  std::vector<std::string> out;
  out.reserve(stack_.size());
  for (const Entry& e : stack_) out.push_back(e.name);
  return out;
}

std::string PackageScope::prefix() const { return joinNames(names()); }

std::vector<std::vector<std::string>> packageScopes(const std::vector<std::string>& lines) {
  PackageScope scope;
  std::vector<std::vector<std::string>> out;
  out.reserve(lines.size());
  for (const std::string& line : lines) out.push_back(scope.advance(line));
  return out;
}

void recordRecoveryWarning(Mapper& m, std::string code, std::string construct, std::string name, std::size_t line,
                           std::string message, std::map<std::string, std::string> details) {
  GraphWarning w;
  w.Code = std::move(code);
  w.Construct = std::move(construct);
  w.Name = std::move(name);
  w.File = m.sourceFile;
  w.Line = static_cast<std::int64_t>(line) + 1;
  w.Message = std::move(message);
  w.Details = std::move(details);
  appendGraphWarning(m.graph, std::move(w));
}

std::string joinStatement(const std::vector<std::string>& lines, std::size_t index, std::size_t count) {
  if (index >= lines.size()) return "";
  std::string text(platform::trimSpace(lines[index]));
  for (std::size_t k = 1; k <= count; ++k) {
    if (index + k >= lines.size() || text.find_first_of(";{}") != std::string::npos) break;
    text = std::string(platform::trimSpace(text + " " + std::string(platform::trimSpace(lines[index + k]))));
  }
  return text;
}

void warnTextTooDeep(Mapper& m, std::string construct, std::string name, std::size_t line) {
  std::string message = platform::format(
      "The %s %q nests more than %d levels deep at line %d, deeper than Kavor reads, so what it declares below "
      "that depth is not shown. Flatten the nesting to see it.",
      construct, name, static_cast<std::int64_t>(kMaxTextNesting), static_cast<std::int64_t>(line) + 1);
  recordRecoveryWarning(m, "source.nesting_too_deep", std::move(construct), std::move(name), line, std::move(message),
                        {});
}

const std::vector<RecoveryWarningCode>& recoveryWarningCodes() {
  static const std::vector<RecoveryWarningCode> codes = {
      {"annotation.target_unresolved", "comment", true},
      {"connection.connect_undrawn", "connect"},
      {"connection.flow_undrawn", "flow"},
      {"connection.interface_connect_undrawn", "interface"},
      {"connection.typed_item_flow_undrawn", "flow"},
      {"relationship.usage_satisfy_undrawn", "satisfy"},
      {"concern.not_carried", "concern"},
      {"occurrence_usage.not_carried", "event"},
      {"calculation_usage.not_carried", "calc"},
      {"grammar.declaration_unread", "part definition", true},
      {"grammar.declaration_not_drawn", "part definition"},
      {"relationship.too_few_endpoints", "connection"},
      {"relationship.brace_next_line", "connection", true},
      {"relationship.endpoint_unresolved", "allocate", true},
      {"allocation.ends_not_read", "allocation"},
      {"metadata.target_unresolved", "metadata", true},
      {"metadata.image_decode_failed", "image metadata"},
      {"source.nesting_too_deep", "block"},
  };
  return codes;
}

}  // namespace kavor::graph
