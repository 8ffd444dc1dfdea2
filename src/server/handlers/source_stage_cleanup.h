#pragma once
// Staging folders of candidate checks ("kavor-source-edit-*" in the
// system's temporary folder): removed when their check ends, and at start
// once an earlier run left them behind for an hour.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

namespace kavor::handlers {

// The prefix of every staging folder's name.
inline constexpr const char* kSourceStagePrefix = "kavor-source-edit-";

// Removes the folder, trying 20 times 100 ms apart; logs when it stays.
void removeCandidateStage(const std::string& folder);

// The prefix of the folder a new model is staged in, inside the ".kavor"
// folder of the folder it is created in.
inline constexpr const char* kModelStagePrefix = "model-stage-";

// Removes the staging folders (names beginning with `prefix`) in `folder`
// that are an hour old at `now`; (removed, failed).
std::pair<int, int> reclaimAbandonedStages(const std::string& folder, std::chrono::system_clock::time_point now,
                                           std::string_view prefix = kSourceStagePrefix);

// The start-up reclaim of new-model stages an earlier run left in the
// ".kavor" folder of the project root and of its model folder (a linked
// ".kavor" is not followed), with its log line; (removed, failed).
std::pair<int, int> ReclaimAbandonedModelStages(const std::string& root, std::chrono::system_clock::time_point now);

// The start-up reclaim in the system's temporary folder, with its log line.
void ReclaimAbandonedSourceStages();

}  // namespace kavor::handlers
