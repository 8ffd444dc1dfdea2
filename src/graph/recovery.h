#pragma once
// Source-text recovery: after the model walk, the model file is read again
// line by line by a fixed sequence of passes that add what the analysed
// model leaves out and warn about every construct they see but cannot
// carry.
//
// Every pass keeps one contract: it reads only the mapper's lines (the
// import pass alone reads other model files), writes only through the
// mapper's node and edge operations and the graph's lists, reports 1-based
// lines, appends warnings through appendGraphWarning with File set to the
// mapper's sourceFile, and never fails.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "graph/mapper.h"
#include "platform/context.h"

namespace kavor::graph {

// Runs recoveryPasses(), each once, in exactly their order. The order
// carries dependencies (a later pass skips what an earlier one recorded),
// so passes are never reordered.
void recoverFromSource(Mapper& m);
// The same, stopping before the next pass once `ctx` has ended.
platform::Status recoverFromSource(Mapper& m, const platform::Context& ctx);
// The same, the passes reading `ready` (when given: a reading made ahead,
// over lines equal to the mapper's) instead of a reading of their own.
platform::Status recoverFromSource(Mapper& m, const platform::Context& ctx, std::unique_ptr<SourceText> ready);

// Makes every reading of the text that the passes take from it, so that
// passes run over it later only look them up. The readings depend on the
// lines alone and come out as the passes would make them on first use.
// Stops between readings once `ctx` has ended; the rest are then made by
// the passes that ask.
void primeSourceText(const SourceText& text, const platform::Context& ctx);
// The readings of the warning passes, as primeSourceText makes them.
void primeWarningReadings(const SourceText& text);
// The same for the annotation pass.
void primeAnnotationReadings(const SourceText& text);
// The same for the connect-flow pass.
void primeConnectFlowReading(const SourceText& text);
// The same for the definition-feature and usage-value passes.
void primeDefinitionFeatureReadings(const SourceText& text);
// The same for the common-model pass.
void primeCommonModelReading(const SourceText& text);
// The same for the semantic-relationship pass.
void primeSemanticRelationshipReading(const SourceText& text);
// The same for the relationship-block and dependency passes.
void primeRelationshipBlockReadings(const SourceText& text);
// Reads, and keeps in `text` for the import pass of a mapping of the file
// at `sourceFile`, the file's import statements with their targets
// resolved through the packages declared around it on the host file
// system. It needs no model, so a file graph reads it with the file's
// lines while the language server analyses the file, and a mapping not
// handed one reads it beside its model walk.
void readImportsAhead(const SourceText& text, const std::string& sourceFile);
// The lines of the file at `path` (as the mapper reads them) and their
// primed reading, its imports read too; nothing when the file cannot be
// read.
std::unique_ptr<ReadAheadSource> readSourceAhead(const std::string& path, const platform::Context& ctx);

// The passes, in their order.
void normalizePartMetadataFromSource(Mapper& m);           // 1 metadata inside parts
void normalizeImportsFromSource(Mapper& m);                // 2 import statements
void normalizeDefinitionFeaturesFromSource(Mapper& m);     // 3 port and interface definition bodies
void normalizeUsageValuesFromSource(Mapper& m);            // 4 enumeration usage values
void normalizeCommonModelElementsFromSource(Mapper& m);    // 5 requirements, cases, calcs, flows, actors
void normalizeFeatureRelationshipsFromSource(Mapper& m);   // 6 typing, subsetting, redefinition
void normalizeSemanticRelationshipsFromSource(Mapper& m);  // 7 verify, messages, usage satisfactions
void normalizeRelationshipBlocksFromSource(Mapper& m);     // 8 connection and dependency bodies
void normalizeDependenciesFromSource(Mapper& m);           // 9 one-line dependencies
void normalizeStateMachinesFromSource(Mapper& m);          // 10 states and transitions
void normalizeActivitiesFromSource(Mapper& m);             // 11 actions, control nodes, successions
void normalizeParametricsFromSource(Mapper& m);            // 12 constraints, bindings, allocations
void normalizeTypedItemFlowsFromSource(Mapper& m);         // 13 usage-level item flows
void normalizeConnectFlowFromSource(Mapper& m);            // 14 connect and flow lines
void carryAnnotations(Mapper& m);                          // 15 comments, documentation, representations
void bindDeclaredMetadataFromSource(Mapper& m);            // 16 metadata "about" named elements
void warnDroppedConcerns(Mapper& m);                       // 17
void warnDroppedOccurrenceUsagePrefixes(Mapper& m);        // 18
void warnDroppedCalculationUsages(Mapper& m);              // 19
void warnUnsupportedUsageRelationships(Mapper& m);         // 20
void warnUnreadDeclarations(Mapper& m);                    // 21

struct RecoveryPass {
  std::string_view name;
  void (*run)(Mapper&);
};
// The passes in the order recoverFromSource runs them: it walks this table.
const std::vector<RecoveryPass>& recoveryPasses();

// The node a comment's reference names: by identifier, by name, else the
// one identifier whose last "::" segment is the (trimmed) text; none when
// nothing or several match.
Node* lookupCommentTarget(const Mapper& m, std::string_view reference);

// The identifier a relationship target resolves to inside `scope` (names
// of the enclosing elements, outermost first), never creating a node: the
// text as identifier, then qualified by each scope prefix from the
// innermost outward, then the first node of that name; otherwise the
// trimmed text itself.
std::string resolveExistingRelationshipTarget(const Mapper& m, std::string_view target,
                                              const std::vector<std::string>& scope);
// The same for a scope given by its prefixes, as a walk that carries them
// has them: `prefixes[k]` joins the first k names (`prefixes[0]` is
// empty). `candidate` is room for the qualified names tried, kept by the
// caller so that a walk allocates it once. `node`, when given, gets the
// node whose identifier is the text returned, or nullptr.
std::string resolveExistingRelationshipTargetInPrefixes(const Mapper& m, std::string_view target,
                                                        const std::vector<std::string>& prefixes,
                                                        std::string& candidate, Node** node = nullptr);

// The packages enclosing the lines a reader walks. A line that is a package
// header (with "{" on the line) pushes its name; braces outside quotes and
// comments move the running depth, and packages whose brace has closed are
// popped after the line. The same tracker serves raw lines and
// comment-stripped lines: what it sees is what it is given.
class PackageScope {
 public:
  struct Entry {
    std::string name;
    std::int64_t depth = 0;
  };

  // Takes one line. Returns the names in scope on that line (a header line
  // is inside its own package); the packages it closes are gone afterwards.
  std::vector<std::string> advance(std::string_view line);
  // advance() of a line whose braces were counted already
  // (SourceText::braces), and the same without gathering the names.
  std::vector<std::string> advance(std::string_view line, const BraceCount& braces);
  void step(std::string_view line, const BraceCount& braces);
  // Takes one line as advance() does, but gives only the qualified name of
  // the package the line opens ("" for any other line, and for a package
  // whose brace opens deeper than kMaxTextNesting): for callers that need no
  // names in scope, which advance() gathers for every line.
  std::string advanceHeader(std::string_view line);
  // The running brace depth after the lines taken so far: a line is
  // directly in the innermost package when this equals its entry's depth.
  std::int64_t depth() const { return depth_; }
  // Whether the last line advanced over was a package header.
  bool pushedOnLastLine() const { return pushed_; }
  // Accounts a block a reader skipped whole (its lines are not headers to
  // it): the block's net braces, then the pops.
  void skipBlock(const std::vector<std::string>& block);
  // skipBlock() of a block whose net braces were counted already.
  void skipBlock(std::int64_t braceDelta);

  // The names in scope now, outermost first.
  std::vector<std::string> names() const;
  // Those names joined with "::".
  std::string prefix() const;
  const std::vector<Entry>& entries() const { return stack_; }

 private:
  void popClosed();
  // The first half of a line: its header pushed; the brace count to apply.
  std::int64_t take(std::string_view line, const BraceCount& braces);

  std::vector<Entry> stack_;
  std::int64_t depth_ = 0;
  bool pushed_ = false;
};

// The scope of every line, as PackageScope::advance gives it.
std::vector<std::vector<std::string>> packageScopes(const std::vector<std::string>& lines);

// Appends a recovery warning on the mapped file at 0-based `line` (recorded
// 1-based); a twin of code, file, line and name is not appended again.
void recordRecoveryWarning(Mapper& m, std::string code, std::string construct, std::string name, std::size_t line,
                           std::string message, std::map<std::string, std::string> details = {});

// The statement that begins at `index`, trimmed, joined with one blank to
// up to `count` following trimmed lines; joining stops once the text holds
// ";", "{" or "}" or the lines end.
std::string joinStatement(const std::vector<std::string>& lines, std::size_t index, std::size_t count);

// The equation of a constraint definition's block: its inner lines without
// parameters, documentation, comments and braces, each without its final
// ";", joined with one blank.
std::string constraintExpression(const std::vector<std::string>& block);

// The first segment of a dotted chain, trimmed ("A::B" stays whole).
std::string endpointRoot(std::string_view text);

// A statement gathered over the lines it spans: its text joined with one
// blank, and the 1-based line it begins on.
struct SourceStatement {
  std::string text;
  std::int64_t line = 0;
};
// The "flow ..." and "satisfy requirement ..." statements of the lines, in
// order: comments stripped line by line, each statement joined up to the
// line holding its ";". One still open when the lines end is dropped.
std::vector<SourceStatement> collectUsageRelationshipStatements(std::span<const std::string> lines);
// collectUsageRelationshipStatements of the reading's lines, read once for
// both usage passes.
const std::vector<SourceStatement>& usageRelationshipStatements(const SourceText& text);

// Whether the declaration at `index` opens a body: a "{" before any ";" on
// its line, or, with neither on the line, "{" starting the next non-blank
// line.
bool declarationStartsBlock(const std::vector<std::string>& lines, std::size_t index);

// Whether the node (may be null) has a part row, attribute row or port of
// the trimmed name.
bool nodeOwnsFeature(const Node* node, std::string_view name);

// The cleaned body of the first block comment in the lines (joined with
// line feeds): each line trimmed and without one leading "*", leading and
// trailing empty lines dropped, joined with one blank. Nothing without a
// closed comment or with an empty body.
std::optional<std::string> blockCommentBody(const std::vector<std::string>& lines);
// The documentation a block's own body carries: the comment of the first
// "doc" line directly in it, or empty.
std::string docFromSourceBlock(const std::vector<std::string>& lines);
// Whether two documentation texts are one sentence, ignoring stars and
// runs of white space; never for a first text that is blank.
bool sameDocumentationSentence(std::string_view a, std::string_view b);

struct RecoveryWarningCode {
  std::string_view code;
  // The Construct of the warning. Occurrence usages record the form as
  // written ("event", "snapshot" or "timeslice", with " occurrence" when
  // written); the table lists "event".
  std::string_view construct;
  // The warning tells the modeller something about the model itself: that
  // a name it writes resolves to nothing, or that a line should be written
  // another way. Such a warning is judged by the language server's
  // analysed model, so that a correct model never raises it.
  bool judgesTheModel = false;
};
// Records that a block of `construct` named `name` nests deeper than the
// text readers follow (kMaxTextNesting) at the 0-based `line`, so that what
// lies deeper is not shown. The table lists the construct "block".
void warnTextTooDeep(Mapper& m, std::string construct, std::string name, std::size_t line);

// Every warning code the recovery passes record.
const std::vector<RecoveryWarningCode>& recoveryWarningCodes();

}  // namespace kavor::graph
