// Turns bound how many whole-model analyses run at once: one past the bound
// waits until a turn is given back, or gives up when its context ends.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lsp/service.h"

namespace kavor::lsp {
namespace {

TEST(Turns, OnePastTheBoundWaitsForATurnOrItsContextsEnd) {
  Turns turns(2);
  ASSERT_TRUE(turns.take(platform::background()));
  ASSERT_TRUE(turns.take(platform::background()));
  EXPECT_EQ(turns.running(), 2u);

  // A context that has ended gets no turn, and takes none.
  auto [gone, cancel] = platform::withCancel(platform::background());
  cancel();
  platform::Status refused = turns.take(gone);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(platform::is(refused.error(), platform::errCanceled()));
  EXPECT_EQ(turns.running(), 2u);

  // A waiter whose context ends while it waits gives up.
  auto [leaving, leave] = platform::withCancel(platform::background());
  std::promise<platform::Status> gaveUp;
  std::thread waiter([&, ctx = leaving] { gaveUp.set_value(turns.take(ctx)); });
  leave();
  EXPECT_FALSE(gaveUp.get_future().get());
  waiter.join();

  // A waiter gets the turn given back.
  std::promise<platform::Status> got;
  std::thread next([&] { got.set_value(turns.take(platform::background())); });
  turns.leave();
  EXPECT_TRUE(got.get_future().get());
  next.join();
  EXPECT_EQ(turns.running(), 2u);
  turns.leave();
  turns.leave();
  EXPECT_EQ(turns.running(), 0u);
}

}  // namespace
}  // namespace kavor::lsp
