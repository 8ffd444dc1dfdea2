#pragma once
// The readers behind the annotation and metadata passes: comments,
// documentation and representations with their owners and targets, and
// metadata bodies with their properties, read from the source text.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "graph/mapper.h"

namespace kavor::graph {

// The element a reference written in source names: through
// lookupCommentTarget (an attribute node stands for its parent's node),
// else the one attribute, part or port row whose identifier is the text or
// ends in "::" + the text (dots read as "::"). Several rows make it
// ambiguous: then, as when nothing answers, only the reference is set.
AnnotationTarget resolveAnnotationTarget(const Mapper& m, std::string_view text);

// A token of a metadata reading: its text, and whether it was written in
// quotes (quoted text is never structure).
struct MetadataToken {
  std::string text;
  bool quoted = false;
  friend bool operator==(const MetadataToken&, const MetadataToken&) = default;
};
// The tokens of a text: comments dropped; blanks, "(", ")", ",", "[" and "]"
// separate; ":", ";", "=", "@", "{" and "}" stand alone ("::" stays in its
// word); a double-quoted text keeps its escapes, a single-quoted one drops
// the backslashes.
std::vector<MetadataToken> metadataTokens(std::string_view text);

// One metadata application "about" named elements.
struct DeclaredMetadataApplication {
  std::string key;  // NUL, "about#", the application's index in the file
  std::string annotation;
  std::vector<std::string> references;
};

struct RecoveredMetadata {
  // By the qualified name of the enclosing part or definition, "" outside
  // any, or an application's "about" key; merged by case-insensitive name.
  std::map<std::string, std::vector<MetadataAnnotation>> byKey;
  std::vector<DeclaredMetadataApplication> applications;
};
// Reads the metadata of the lines joined with line feeds.
RecoveredMetadata partMetadataFromSource(const std::vector<std::string>& lines);
// partMetadataFromSource of the reading's lines, read once for both
// metadata passes.
const RecoveredMetadata& partMetadataOf(const SourceText& text);

// Merges the annotations into the nodes and part rows whose identifier is
// a key.
void applyRecoveredMetadata(Mapper& m, const std::map<std::string, std::vector<MetadataAnnotation>>& byKey);

}  // namespace kavor::graph
