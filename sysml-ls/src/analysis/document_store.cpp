#include "analysis/document_store.h"

#include <algorithm>

namespace sysmlls::analysis {

Document& DocumentStore::touch(Document& doc) {
  doc.dirty = true;
  doc.mustPublish = true;
  doc.touched = ++clock_;
  return doc;
}

Document& DocumentStore::open(std::string_view uri, std::string text, int64_t version) {
  auto it = docs_.find(uri);
  if (it == docs_.end()) {
    it = docs_.emplace(std::string(uri), Document{}).first;
    it->second.uri = std::string(uri);
    it->second.language = languageForUri(uri);
  }
  Document& doc = it->second;
  if (doc.tier != Tier::Open) doc.lastPublished.reset();
  doc.tier = Tier::Open;
  if (!doc.parsed || doc.text != text) {
    if (doc.parsed) spare_.put(std::move(doc.parsed));
    doc.parsed.reset();
    doc.text = std::move(text);
    // A text this URI had before (forgotten, or replaced and restored)
    // needs no new parse.
    doc.parsed = spare_.take(doc.uri, doc.language, doc.text);
  }
  doc.version = version;
  return touch(doc);
}

Document& DocumentStore::change(std::string_view uri, const std::vector<TextChange>& changes,
                                int64_t version) {
  auto it = docs_.find(uri);
  std::string text = it == docs_.end() ? std::string() : it->second.text;
  for (const TextChange& c : changes) {
    if (c.start && c.end) {
      text::applyRangeChange(text, *c.start, *c.end, c.text);
    } else {
      text = c.text;
    }
  }
  return open(uri, std::move(text), version);
}

void DocumentStore::close(std::string_view uri) {
  auto it = docs_.find(uri);
  if (it == docs_.end() || it->second.tier != Tier::Open) return;
  Document& doc = it->second;
  doc.tier = Tier::Retained;
  doc.mustPublish = false;
  doc.lastPublished.reset();
}

bool DocumentStore::forgetIfRetained(std::string_view uri) {
  auto it = docs_.find(uri);
  if (it == docs_.end() || it->second.tier != Tier::Retained) return false;
  if (it->second.parsed) spare_.put(std::move(it->second.parsed));
  docs_.erase(it);
  return true;
}

Document* DocumentStore::find(std::string_view uri) {
  auto it = docs_.find(uri);
  return it == docs_.end() ? nullptr : &it->second;
}

std::vector<std::string> DocumentStore::uris(Tier tier) const {
  std::vector<std::string> out;
  for (const auto& [uri, doc] : docs_) {
    if (doc.tier == tier) out.push_back(uri);
  }
  return out;  // the map's order is byte order
}

std::vector<Document*> DocumentStore::pending() {
  std::vector<Document*> out;
  for (auto& [uri, doc] : docs_) {
    if (doc.tier == Tier::Open && (doc.dirty || doc.mustPublish)) out.push_back(&doc);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Document* a, const Document* b) { return a->touched < b->touched; });
  return out;
}

}  // namespace sysmlls::analysis
