#include "app/model/ModelThreads.h"
#include "tests/support/app/ModelHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

namespace Keyloom {
namespace {

using Keyloom::Test::processEvents;
using Keyloom::Test::settleUntil;

struct Target : QObject
{
    int runs = 0;
};

TEST(HandBack, RunsOnTheModelThreadOnALaterTurnAndNeverAfterTheModelHasGone)
{
    auto target = std::make_unique<Target>();
    const HandBack back(target.get());
    std::thread::id ranOn;
    std::thread([&] {
        back([&](Target& model) {
            ++model.runs;
            ranOn = std::this_thread::get_id();
        });
    }).join();
    EXPECT_EQ(target->runs, 0) << "not within the call";
    processEvents();
    EXPECT_EQ(target->runs, 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    int late = 0;
    std::thread([&] { back([&](Target&) { ++late; }); }).join();
    auto guarded = back.guard([&](Target&, int by) { late += by; });
    target.reset();
    processEvents();
    guarded(5);
    std::thread([&] { back([&](Target&) { ++late; }); }).join();
    processEvents();
    EXPECT_EQ(late, 0) << "the model went first: nothing runs, also for calls made after it went";
}

TEST(HandBack, PoolWorkHandsBackWhatItThrew)
{
    Target target;
    const HandBack back(&target);
    std::string seen;
    QFuture<void> work = back.runInPool([] { throw std::runtime_error("disk full"); },
                                        [&](Target& model, std::exception_ptr error) {
                                            ++model.runs;
                                            try {
                                                std::rethrow_exception(error);
                                            } catch (const std::exception& failure) {
                                                seen = failure.what();
                                            }
                                        });
    work.waitForFinished();
    ASSERT_TRUE(settleUntil([&] { return target.runs == 1; }));
    EXPECT_EQ(seen, "disk full");

    back.runInPool([] {}, [&](Target& model, std::exception_ptr error) { model.runs += error ? 100 : 1; });
    ASSERT_TRUE(settleUntil([&] { return target.runs == 2; }));
}

} // namespace
} // namespace Keyloom
