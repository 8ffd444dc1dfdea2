#pragma once
// What was read from each file, kept under the stamp the file had before it
// was read, so that a walk over the same files reads again only the ones
// whose stamp has changed:
//
//   static StampedFiles<std::vector<std::string>> kept(16384, 64 << 20);
//   auto stamp = fileStamp(path);  // before the read
//   if (stamp) if (auto held = kept.get(path, *stamp)) return *held;
//   ... read and derive `value` ...
//   if (stamp) kept.put(path, *stamp, value, text.size());
//
// Each value is put with a weight (the bytes it stands for); past either
// bound the set starts afresh, so what it holds stays bounded whatever the
// walks cover. Any number of threads may call it at once: a value is
// shared, never copied, while the set is locked.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/file.h"

namespace kavor::platform {

template <class T>
class StampedFiles {
 public:
  StampedFiles(std::size_t maxFiles, std::uint64_t maxWeight) : maxFiles_(maxFiles), maxWeight_(maxWeight) {}

  // What was kept for `path` under `stamp`; null when nothing was.
  std::shared_ptr<const T> get(const std::string& path, const FileStamp& stamp) const {
    std::lock_guard lock(mu_);
    auto it = files_.find(path);
    if (it == files_.end() || it->second.stamp != stamp) return nullptr;
    return it->second.value;
  }

  void put(const std::string& path, const FileStamp& stamp, T value, std::uint64_t weight) {
    if (weight > maxWeight_) return;
    auto shared = std::make_shared<const T>(std::move(value));
    std::lock_guard lock(mu_);
    auto it = files_.find(path);
    if (it != files_.end()) {
      weight_ -= it->second.weight;
      files_.erase(it);
    }
    if (files_.size() >= maxFiles_ || weight_ + weight > maxWeight_) {
      files_.clear();
      weight_ = 0;
    }
    files_.emplace(path, Kept{stamp, std::move(shared), weight});
    weight_ += weight;
  }

 private:
  struct Kept {
    FileStamp stamp;
    std::shared_ptr<const T> value;
    std::uint64_t weight = 0;
  };
  const std::size_t maxFiles_;
  const std::uint64_t maxWeight_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Kept> files_;
  std::uint64_t weight_ = 0;
};

}  // namespace kavor::platform
