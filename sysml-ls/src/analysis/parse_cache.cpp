#include "analysis/parse_cache.h"

#include <functional>

#include "analysis/parsed.h"

namespace sysmlls::analysis {

std::string ParseCache::keyOf(std::string_view uri, Language language, std::string_view text) {
  // Within one process the standard hash of the text is enough to find
  // candidates; a hit is confirmed by comparing the texts themselves.
  std::string key(uri);
  key += language == Language::KerML ? "\nK" : "\nS";
  key += std::to_string(std::hash<std::string_view>{}(text));
  return key;
}

void ParseCache::put(std::shared_ptr<const ParsedDocument> doc) {
  if (!doc || !doc->tree) return;
  const std::size_t size = doc->tree->text.size();
  if (size > maxBytes_) return;
  std::string key = keyOf(doc->uri, doc->language, doc->tree->text);
  entries_.push_back({key, std::move(doc)});
  byKey_.emplace(std::move(key), std::prev(entries_.end()));
  bytes_ += size;
  evict();
}

std::shared_ptr<const ParsedDocument> ParseCache::take(std::string_view uri, Language language,
                                                       std::string_view text) {
  if (entries_.empty()) return nullptr;
  auto [from, to] = byKey_.equal_range(keyOf(uri, language, text));
  for (auto it = from; it != to; ++it) {
    auto entry = it->second;
    if (entry->doc->tree->text != text) continue;
    std::shared_ptr<const ParsedDocument> doc = std::move(entry->doc);
    bytes_ -= doc->tree->text.size();
    byKey_.erase(it);
    entries_.erase(entry);
    return doc;
  }
  return nullptr;
}

void ParseCache::evict() {
  while (bytes_ > maxBytes_ && !entries_.empty()) {
    auto oldest = entries_.begin();
    auto [from, to] = byKey_.equal_range(oldest->key);
    for (auto it = from; it != to; ++it) {
      if (it->second == oldest) {
        byKey_.erase(it);
        break;
      }
    }
    bytes_ -= oldest->doc->tree->text.size();
    entries_.erase(oldest);
  }
}

}  // namespace sysmlls::analysis
