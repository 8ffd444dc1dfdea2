#pragma once
// How writeGraphJSON (graph.h) shares out a large answer: a graph of at
// least twice kAnswerNodesPerThread nodes (or kAnswerEdgesPerThread edges)
// has that list written in shares on several threads
// (platform::usefulThreads), the shares joined in order into the bytes one
// writer gives; a smaller one is written on the calling thread.
#include <cstddef>

namespace kavor::graph {

inline constexpr std::size_t kAnswerNodesPerThread = 256;
inline constexpr std::size_t kAnswerEdgesPerThread = 1024;

}  // namespace kavor::graph
