#pragma once
// SingleFlight: concurrent calls for one key share one run of the work.
//
//   platform::SingleFlight builds;
//   std::optional<Built> built = builds.run<Built>(ctx, key, [&] { return build(ctx); });
//   if (!built) return fail(*ctx.err());  // the caller's context ended while it waited
//
// The first caller of a key runs the work on its own thread, under its own
// context. Callers that ask for the key while it runs wait, each within its
// own context, and take a copy of its result. A run whose caller's context
// ended before the work returned is shared with no one, since its result may
// be no more than that context's end: the callers waiting for it start over,
// and one of them runs the work again under its own context. The key names
// what the work computes, including the revision of its inputs, and one key
// names one type of result. Any number of threads may call it at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/context.h"
#include "platform/scope_exit.h"

namespace kavor::platform {

class SingleFlight {
 public:
  // The work's result, from this caller's run or from the one it waited
  // for; nullopt only when `ctx` ended while the caller waited.
  template <class T>
  std::optional<T> run(const Context& ctx, const std::string& key, const std::function<T()>& work);

  // Callers waiting now for a run that another caller leads.
  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  // Runs of work started so far.
  std::uint64_t runs() const {
    std::lock_guard lock(mu_);
    return runs_;
  }

 private:
  struct Flight {
    Flag done;
    std::shared_ptr<const void> result;  // set before `done`; null when not shared
  };

  void finish(const std::string& key, const std::shared_ptr<Flight>& flight, std::shared_ptr<const void> result) {
    {
      std::lock_guard lock(mu_);
      if (auto it = flights_.find(key); it != flights_.end() && it->second == flight) flights_.erase(it);
      flight->result = std::move(result);
    }
    flight->done.set();
  }

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
  std::size_t waiting_ = 0;
  std::uint64_t runs_ = 0;
};

template <class T>
std::optional<T> SingleFlight::run(const Context& ctx, const std::string& key, const std::function<T()>& work) {
  for (;;) {
    std::shared_ptr<Flight> flight;
    bool lead = false;
    {
      std::lock_guard lock(mu_);
      auto [it, added] = flights_.try_emplace(key);
      if (added) {
        it->second = std::make_shared<Flight>();
        lead = true;
        ++runs_;
      } else {
        ++waiting_;
      }
      flight = it->second;
    }
    if (lead) {
      std::shared_ptr<const void> shared;
      // Also when the work throws: the waiters start over.
      ScopeExit release([&] { finish(key, flight, std::move(shared)); });
      T result = work();
      if (!ctx.done()) shared = std::make_shared<const T>(result);
      return result;
    }
    const int woke = waitAny(ctx, flight->done);
    std::shared_ptr<const void> result;
    {
      std::lock_guard lock(mu_);
      --waiting_;
      result = flight->result;
    }
    if (woke == 0) return std::nullopt;
    if (result) return *std::static_pointer_cast<const T>(result);
  }
}

}  // namespace kavor::platform
