#pragma once
// Element records: what the model and symbol answers report for each
// declaration, built from the syntax tree.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "syntax/ast.h"
#include "syntax/line_map.h"

namespace sysmlls::sema {

// A relationship record: all four members are always written.
struct Relationship {
  std::string type;
  std::string source;
  std::string target;
  std::string name;
};

struct SequenceMessage {
  std::string name;
  std::string from;
  std::string to;
  std::string payload;
  std::int64_t occurrence = 0;
};

struct SequenceParticipant {
  std::string name;
  std::string type;
};

struct SequenceDiagram {
  std::string name;
  std::vector<SequenceParticipant> participants;
  std::vector<SequenceMessage> messages;
};

struct Element {
  std::string type;       // the kind phrase: "part def", "attribute", "package" …
  std::string name;       // model name: declared, effective or short; "<short>::<name>" when that splits back
  std::string plainName;  // the same without the short-name combination (symbols)
  std::string detail;     // metaclass name for symbols
  int symbolKind = 0;
  std::uint32_t begin = 0;  // byte range of the whole member
  std::uint32_t end = 0;
  std::uint32_t selectionBegin = 0;
  std::uint32_t selectionEnd = 0;
  std::vector<std::pair<std::string, std::string>> attributes;  // key order fixed, no empty values
  std::vector<Element> children;
  bool hasSymbol = true;  // imports get no symbol
  // false for an outline entry only: the members of an exhibited state are
  // symbols (so that each can be found and edited) but no model elements,
  // since the engine reads them from the text.
  bool inModel = true;
  const syntax::Decl* decl = nullptr;  // the declaration it was built from
  std::vector<Relationship> relationships;  // its own, unfiltered (with the workspace)
};

struct Finding {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::string code;
  std::string message;
  // The diagnostic's `data` object (string members, in order); absent when empty.
  std::vector<std::pair<std::string, std::string>> data;
};

struct DocumentModel {
  std::vector<Element> elements;
  std::vector<Finding> warnings;  // findings of severity 2, in source order
  std::vector<Relationship> relationships;  // model-wide, the ones the engine can draw (with the workspace)
  std::vector<SequenceDiagram> sequences;    // with the workspace
};

// `lines` is the line table of the tree's text (the parsed document's own).
DocumentModel buildModel(const syntax::Tree& tree, const syntax::LineMap& lines);

// Names as the engine compares them.
std::string unquoteName(std::string_view spelling);  // quotes removed, \' and \\ undone
// The written form of a reference: segments unquoted unless that would be
// ambiguous, joined by "::" or ".".
std::string writtenForm(const syntax::Tree& tree, const syntax::Ref& r, bool withConjugation);
// Token text from first to last with comments dropped and white space runs as one blank.
std::string normalisedText(const syntax::Tree& tree, syntax::TokIdx first, syntax::TokIdx last);
// The body of a doc comment, dedented the way the engine reads annotation bodies.
std::string dedentComment(std::string_view comment);
// True when the engine will split "<shortName>::<name>" back using the
// declaration line: the leftmost short-name bracket on the line names it.
bool shortNameSplits(std::string_view line, std::string_view shortName, std::string_view name);

}  // namespace sysmlls::sema
