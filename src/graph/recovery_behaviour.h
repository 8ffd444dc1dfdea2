#pragma once
// What the state-machine and activity readers share: the scan that finds
// each behaviour block in the comment-stripped lines, inside its packages,
// and reads it once.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/mapper.h"
#include "graph/source_text.h"
#include "platform/patterns.h"

namespace kavor::graph {

// Whether a trimmed header line declares a body: it holds no ";" (the brace
// may follow on a later line), or a "{" stands before its first ";".
bool declaresStateBody(std::string_view trimmed);

// The name a header reader gives a trimmed line (unquoted), or nothing when
// the line is not such a header.
using BlockHeaderReader = std::function<std::optional<std::string>(std::string_view trimmed)>;

// A block the scan found: the names of the enclosing packages, the
// header's name and the block, header through closing line. `fileLines`
// holds the 0-based file line each of the block's lines begins on;
// `block.last` is the file line of its last.
struct BehaviourBlock {
  std::vector<std::string> packages;
  std::string name;
  BlockLines block;
  std::vector<std::size_t> fileLines;
};

// Walks the comment-stripped lines of `text` keeping the package scope. A
// line the header reader names and that declares a body has its block
// taken, and the walk goes on after the block, so nothing inside it is
// taken again: the readers follow the blocks nested in theirs. A header
// may share its line with what stands before it (a package, a definition,
// other statements): a line that holds `word` (every header holds it) and
// more than one statement is read, to the end of what it opens, a
// statement a line. A block that never closes runs to the end. The blocks
// come in the order of their lines.
std::vector<BehaviourBlock> scanBehaviourBlocks(const SourceText& text, const BlockHeaderReader& header,
                                                std::string_view word);

// The activity blocks of the text (scanBehaviourBlocks with
// activityHeaderName), found once per reading: the activity pass reads
// them and the usage passes leave what lies in them to it.
const std::vector<BehaviourBlock>& activityBlocks(const SourceText& text);

// The state-machine blocks of the text (scanBehaviourBlocks with
// stateMachineHeaderName), found once per reading.
const std::vector<BehaviourBlock>& stateMachineBlocks(const SourceText& text);

// The identifier path a behaviour block's nodes hang under: for a usage the
// model walk met on the block's header line, the usage's own path (its
// owner's path, then its name), so that same-named usages of two owners
// stay apart; otherwise the enclosing packages, then the name.
std::vector<std::string> behaviourBlockPath(const Mapper& m, const BehaviourBlock& block);

// The name a definition header gives the trimmed line, else the name a
// usage header gives it unless that name is "def" (the line is then a
// definition the definition pattern does not read).
std::optional<std::string> blockHeaderName(const platform::Pattern& definition, const platform::Pattern& usage,
                                           std::string_view trimmed);

// The name of the state machine a trimmed line opens: a state definition,
// an exhibited state or a state usage; nothing for any other line.
std::optional<std::string> stateMachineHeaderName(std::string_view trimmed);
// The name of the activity a trimmed line opens: an action definition or an
// action usage; nothing for any other line.
std::optional<std::string> activityHeaderName(std::string_view trimmed);

// The statements between the first "{" and the last "}" of the lines,
// split at ";" and line breaks, empty pieces dropped. Nothing when either
// brace is missing or they are out of order.
std::vector<std::string> activityBlockStatements(const std::vector<std::string>& lines);

// Whether the activity reader draws a statement: its 1-based line lies in
// a block the activity scan reads (an action definition or usage with a
// body) and its trimmed text is an activity flow. The lines are the raw
// source lines; the predicate keeps its marks for as long as it is kept.
std::function<bool(std::string_view text, std::int64_t line)> alreadyDrawnByTheActivityParser(
    const std::vector<std::string>& lines);
// The same over a reading of the lines, sharing its activity blocks.
std::function<bool(std::string_view text, std::int64_t line)> alreadyDrawnByTheActivityParser(const SourceText& source);

}  // namespace kavor::graph
