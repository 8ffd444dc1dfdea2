#pragma once
// The documents the server knows, in their tiers:
// - open: text supplied by the client, diagnosed and published;
// - retained: the last text of a closed document, kept for name lookup and
//   for model and symbol answers until the client reports the file deleted;
// - forgotten: gone from every table.
// URIs are opaque keys: stored and echoed byte for byte, never re-encoded.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/parse_cache.h"
#include "text/line_index.h"

namespace sysmlls::analysis {

enum class Tier { Open, Retained };

// One change of a didChange: the whole text, or a range to replace.
struct TextChange {
  std::optional<text::Position> start;  // both set, or neither
  std::optional<text::Position> end;
  std::string text;
};

struct Document {
  std::string uri;
  std::string text;
  int64_t version = 0;
  Tier tier = Tier::Open;
  Language language = Language::SysML;
  // The parse of `text`, built on demand; when the text changes it goes to
  // the store's cache of spare parses, which a later open or change to the
  // same text takes it back from.
  std::shared_ptr<const ParsedDocument> parsed;
  // Needs analysis at the next flush.
  bool dirty = false;
  // Opened or changed since the last flush: the next flush publishes it even
  // when its diagnostics equal the last ones sent.
  bool mustPublish = false;
  // When it was last opened or changed (a counter), for publication order.
  uint64_t touched = 0;
  // The diagnostics last published for it while open; none after a close.
  std::optional<Json> lastPublished;
};

class DocumentStore {
 public:
  // didOpen: the document becomes open with this text and version,
  // replacing any open or retained copy.
  Document& open(std::string_view uri, std::string text, int64_t version);
  // didChange: applies the changes in order and stores the version. An
  // unknown or retained URI becomes open (an unknown one starts empty).
  Document& change(std::string_view uri, const std::vector<TextChange>& changes, int64_t version);
  // didClose: open becomes retained; unknown URIs are ignored.
  void close(std::string_view uri);
  // A deleted-file notice: a retained document is forgotten; an open one
  // stays. Returns whether it was forgotten.
  bool forgetIfRetained(std::string_view uri);

  Document* find(std::string_view uri);
  // The open documents, or the retained ones, in URI byte order.
  std::vector<std::string> uris(Tier tier) const;
  // Open documents that need analysis or publication, in the order they
  // were last touched (URI order for equal counters).
  std::vector<Document*> pending();
  size_t size() const { return docs_.size(); }

 private:
  Document& touch(Document& doc);
  std::map<std::string, Document, std::less<>> docs_;
  // Parses let go of by replaced texts and forgotten documents.
  ParseCache spare_;
  uint64_t clock_ = 0;
};

}  // namespace sysmlls::analysis
