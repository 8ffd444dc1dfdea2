#pragma once
// Frees large values off the thread that answers a request.
//
//   platform::freeLater(std::move(analysis), analysisBytes);  // returns at once
//
// A request that is done with a large value (an analysed model, readings of
// a text) would otherwise free it, element by element, before its answer
// goes out. A Disposer takes such values and frees them later on one
// long-lived thread of its own, in no particular order, with a small share
// of the cores (nice 10). It is bounded: while it holds
// `Limits::items` values, or a value would take the bytes it holds past
// `Limits::bytes`, the caller frees the value on its own thread as it would
// have without it, so memory cannot pile up behind a slow freer.
// Destroying a Disposer frees everything it holds, then joins its thread;
// the process's own (freeLater) does so at exit.
//
// A value handed over must own what it frees: nothing in it may point into
// something the caller frees or changes afterwards, and its destructor
// must be safe to run on another thread (no locks the caller holds, no
// thread-local state).
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kavor::platform {

class Disposer {
 public:
  struct Limits {
    std::size_t items = 64;
    std::size_t bytes = std::size_t{256} << 20;
  };

  Disposer();
  explicit Disposer(Limits limits);
  ~Disposer();
  Disposer(const Disposer&) = delete;
  Disposer& operator=(const Disposer&) = delete;

  // Takes `value`, which holds about `bytes` bytes, to be freed on the
  // disposer's thread. False when it was freed here instead: the disposer
  // was full, or it has no thread to free on.
  template <class T>
    requires(!std::is_lvalue_reference_v<T>)
  bool hand(T&& value, std::size_t bytes) {
    std::unique_ptr<Item> item;
    try {
      item = std::make_unique<Held<T>>(std::move(value));
    } catch (const std::bad_alloc&) {
      return false;  // left to the caller, which frees it as before
    }
    return take(std::move(item), bytes);
  }

  // Returns once everything handed over before the call is freed.
  void drain();

  // Frees here, on the caller's thread, every value handed over that the
  // disposer's thread has not started on, and returns how many: for work
  // that needs that memory now, since the thread may be starved of a core
  // for a long while on a busy machine. What the thread is freeing stays
  // with it.
  std::size_t freeHere();

  // From now on holds at most `bytes` at once (by the callers' estimates):
  // a value past it is freed by its caller, as the answer goes.
  void limitBytes(std::size_t bytes);

  // Values held now, not yet freed.
  std::size_t held() const;
  // Values freed on the disposer's thread, and on their callers' threads
  // because it was full, since it was made.
  std::size_t freedLater() const;
  std::size_t freedAtOnce() const;

 private:
  struct Item {
    virtual ~Item() = default;
  };
  template <class T>
  struct Held final : Item {
    explicit Held(T&& v) : value(std::move(v)) {}
    T value;
  };
  struct Entry {
    std::unique_ptr<Item> item;
    std::size_t bytes = 0;
  };

  bool take(std::unique_ptr<Item> item, std::size_t bytes);
  void run();
  // Counts `items` values of `bytes` as freed later; under mu_.
  void noteFreed(std::size_t items, std::size_t bytes);

  Limits limits_;  // bytes may be lowered by limitBytes, under mu_
  mutable std::mutex mu_;
  std::condition_variable wake_;     // the thread: work or the end
  std::condition_variable emptied_;  // drain: everything taken is freed
  std::vector<Entry> queue_;
  std::size_t heldItems_ = 0;  // queued or being freed
  std::size_t heldBytes_ = 0;
  std::size_t takenLater_ = 0;
  std::size_t freedLater_ = 0;
  std::size_t freedAtOnce_ = 0;
  bool stopping_ = false;
  bool noThread_ = false;
  std::thread thread_;  // started with the first value taken
};

// The process's disposer, made on first use and emptied at exit.
Disposer& processDisposer();

// Frees what the process's disposer holds and has not started on, here,
// then gives the allocator's free memory back to the system: memory that
// finished work let go is then no reason to refuse new work.
void freeHeldAndGiveBack();

// Hands `value` (about `bytes` bytes) to the process's disposer.
template <class T>
  requires(!std::is_lvalue_reference_v<T>)
void freeLater(T&& value, std::size_t bytes) {
  (void)processDisposer().hand(std::move(value), bytes);
}

}  // namespace kavor::platform
