#pragma once
// Parses that no document holds any more (its text was replaced, or it was
// forgotten), kept for a while by URI, language and text. The engine opens,
// closes, forgets and re-opens the same texts again and again (warm-up, then
// whole-model checks; candidates that replace a text and then restore it):
// such a text is then taken from here instead of being lexed, parsed and
// built again. Bounded by the bytes of text held; the oldest go first.
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analysis/analysis.h"

namespace sysmlls::analysis {

class ParseCache {
 public:
  explicit ParseCache(std::size_t maxTextBytes = std::size_t{8} << 20) : maxBytes_(maxTextBytes) {}

  // Keeps a parse that its document let go of.
  void put(std::shared_ptr<const ParsedDocument> doc);
  // The kept parse of exactly this text for this URI and language, taken
  // out of the cache; null when there is none.
  std::shared_ptr<const ParsedDocument> take(std::string_view uri, Language language, std::string_view text);

  std::size_t size() const { return entries_.size(); }
  std::size_t textBytes() const { return bytes_; }

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const ParsedDocument> doc;
  };
  static std::string keyOf(std::string_view uri, Language language, std::string_view text);
  void evict();

  std::size_t maxBytes_;
  std::size_t bytes_ = 0;
  std::list<Entry> entries_;  // oldest first
  std::unordered_multimap<std::string, std::list<Entry>::iterator> byKey_;
};

}  // namespace sysmlls::analysis
