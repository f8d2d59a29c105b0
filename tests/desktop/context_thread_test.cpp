/*
 * Exercises building the app context on a dedicated thread with a chosen name and stack size.
 * Control runs from spawn_context_thread, which reports a thread that could not start, to
 * join_context_thread, which hands back either the context or the builder's failure.
 * create_app_context_or_exit covers both steps and ends the process when the builder throws.
 */
#include "desktop/app_config/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace pos::app_config {
namespace {

TEST(ContextThread, RunsTheBuilderOnAnEightMebibyteStackUnderItsName) {
  size_t stack_size = 0;
  // The builder writes these locals by reference from its own thread; reading them is sound only
  // after the join below.
  std::string thread_name;
  Result<ContextThread> thread =
      spawn_context_thread(kContextThreadName, kContextThreadStackSize, [&] {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
          pthread_attr_getstacksize(&attributes, &stack_size);
          pthread_attr_destroy(&attributes);
        }
        // Linux keeps at most 16 bytes of thread name, terminator included, so the expected
        // "generated websh" is exactly the 15 characters that fit.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        return build_app_context();
      });
  ASSERT_TRUE(thread) << thread.error().message;
  Result<Context> context = join_context_thread(std::move(*thread));
  ASSERT_TRUE(context);
  EXPECT_EQ(context->product_name, "Quorvel POS");
  // At least, not equal: the system may round a stack up. If the attributes can't be read, the
  // size stays 0 and this fails.
  EXPECT_GE(stack_size, size_t{8 * 1024 * 1024});
  EXPECT_EQ(thread_name, "generated websh");
}

TEST(ContextThread, ABuilderThatThrowsCountsAsPanicked) {
  // The explicit return type is needed because a lambda that only throws would deduce void. The
  // spawn itself still succeeds; the exception surfaces at the join.
  Result<ContextThread> thread =
      spawn_context_thread("ctx", kContextThreadStackSize, []() -> Context { throw std::runtime_error("boom"); });
  ASSERT_TRUE(thread);
  Result<Context> context = join_context_thread(std::move(*thread));
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().message, kContextPanicMessage);

  // Anything thrown counts, not only standard exceptions; an unjoined handle still joins.
  Result<ContextThread> odd = spawn_context_thread("ctx", kContextThreadStackSize, []() -> Context { throw 7; });
  ASSERT_TRUE(odd);
}

TEST(ContextThread, AnImpossibleStackIsASpawnFailure) {
  // One byte is below the smallest stack pthreads accept, so no thread starts. The message is
  // fixed text and names 8MiB whatever size was asked for.
  Result<ContextThread> thread = spawn_context_thread("ctx", 1, build_app_context);
  ASSERT_FALSE(thread);
  EXPECT_EQ(thread.error().message, "unable to create thread with 8MiB stack");
}

TEST(ContextThreadDeathTest, APanickingBuilderEndsTheProcessWith101) {
  // The threadsafe style runs the test binary afresh for the child instead of continuing from a
  // bare fork, which matters for a statement that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(create_app_context_or_exit([]() -> Context { throw std::runtime_error("boom"); }),
              ::testing::ExitedWithCode(101),
              ::testing::Eq(std::string("the generated Webshell `Context` panicked during creation\n")));
}

TEST(ContextThread, TheDefaultPathReturnsTheContext) {
  Context context = create_app_context_or_exit();
  EXPECT_EQ(context.windows.at(0).label, "main");
}

}  // namespace
}  // namespace pos::app_config
