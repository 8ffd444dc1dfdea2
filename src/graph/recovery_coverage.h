#pragma once
// How much of a file's model source recovery accounts for, judged against
// the analysed model: every construct of a known class is drawn, warned,
// drawn elsewhere by design, or counted under a named gap; anything else
// is unaccounted. The same run checks the invariants every recovery pass
// keeps. `kavor-devtool coverage` prints this per file.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/protocol.h"
#include "platform/json.h"

namespace kavor::graph {

struct CoverageCount {
  std::int64_t drawn = 0;
  std::int64_t warned = 0;
  std::int64_t elsewhere = 0;  // drawn in another form by design
};

struct UnaccountedConstruct {
  std::string constructClass;
  std::int64_t line = 0;  // 1-based
  std::string type;       // the model's type phrase
  std::string name;
};

struct CoverageReport {
  std::string file;
  std::map<std::string, CoverageCount> classes;  // every class of the table, counted or not
  std::map<std::string, std::int64_t> gaps;      // only gaps met
  // The declarations no reader accepts ("grammar.declaration_unread"
  // warnings), counted per detector row label; only rows met.
  std::map<std::string, std::int64_t> unreadDeclarations;
  std::vector<UnaccountedConstruct> unaccounted;
  std::vector<std::string> violations;
  bool clean() const { return unaccounted.empty() && violations.empty(); }
};

// A construct recovery leaves out on purpose, with why.
struct CoverageGap {
  std::string_view name;
  std::string_view reason;
};
const std::vector<CoverageGap>& coverageGaps();

// The classes of constructs the report counts, in table order.
std::vector<std::string_view> coverageClassNames();

// Maps the file at `path` with `model` as the pipeline does, compares what
// recovery added with the model, and checks the invariants. With
// `symbols`, the graph SymbolsToGraph builds from them (what the file gets
// when the server gives no model) must keep the same invariants; those
// violations begin "symbol path: ". A file that cannot be read gives a
// report whose only violation says so.
CoverageReport recoveryCoverage(const std::string& path, const lsp::ModelResult& model,
                                const platform::List<lsp::DocumentSymbol>* symbols = nullptr);

platform::Json toJSON(const CoverageReport& report);
// One text line per class, gap and unread-declaration row, then the
// unaccounted constructs and the violations, for people reading a run.
std::string coverageTable(const CoverageReport& report);

}  // namespace kavor::graph
