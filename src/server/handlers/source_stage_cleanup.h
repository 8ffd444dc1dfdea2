#pragma once
// Staging folders of candidate checks ("kavor-source-edit-*" in the
// system's temporary folder): removed when their check ends, and at start
// once an earlier run left them behind for an hour.
#include <chrono>
#include <string>
#include <utility>

namespace kavor::handlers {

// The prefix of every staging folder's name.
inline constexpr const char* kSourceStagePrefix = "kavor-source-edit-";

// Removes the folder, trying 20 times 100 ms apart; logs when it stays.
void removeCandidateStage(const std::string& folder);

// Removes the staging folders in `folder` that are an hour old at `now`;
// (removed, failed).
std::pair<int, int> reclaimAbandonedStages(const std::string& folder, std::chrono::system_clock::time_point now);

// The start-up reclaim in the system's temporary folder, with its log line.
void ReclaimAbandonedSourceStages();

}  // namespace kavor::handlers
