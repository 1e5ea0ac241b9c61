// Helper threads and the cores they may take: a helper works through what it is handed
// in order while the caller goes on, its first failure comes back to the caller, and a
// helper core is had only when nobody holds it.

#include "Cores.h"
#include "HandOff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace qv;

namespace {

std::string MessageOf(const std::exception_ptr& failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(HandOff, RunsEveryJobInOrderWhileTheCallerGoesOn)
{
    std::vector<int> done;
    HandOff helper;
    for (int i = 0; i < 50; ++i)
        helper.Post([&done, i] { done.push_back(i); });
    helper.Wait();
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i)
        expected.push_back(i);
    EXPECT_EQ(done, expected);

    // The caller is not held up by the job it handed over: the job waits for the caller.
    std::promise<void> callerWentOn;
    std::future<void> wentOn = callerWentOn.get_future();
    bool jobSawIt = false;
    helper.Post([&] {
        wentOn.wait();
        jobSawIt = true;
    });
    callerWentOn.set_value();
    helper.Wait();
    EXPECT_TRUE(jobSawIt);
}

TEST(HandOff, TheFirstFailureComesBackAndStopsLaterJobs)
{
    struct Case {
        const char* name;
        // How the caller learns of the failure after job 2 of 0..4 failed.
        enum { AtNextPost, AtWait, AtSettle } when;
    };
    for (const Case c :
         {Case{"next hand-over", Case::AtNextPost}, Case{"wait", Case::AtWait}, Case{"settle", Case::AtSettle}}) {
        SCOPED_TRACE(c.name);
        std::vector<int> done;
        HandOff helper;
        const auto job = [&done](int i) {
            return [&done, i] {
                if (i >= 2)
                    throw std::runtime_error("job " + std::to_string(i) + " failed");
                done.push_back(i);
            };
        };
        for (int i = 0; i < 3; ++i)
            helper.Post(job(i));
        std::string reported;
        switch (c.when) {
        case Case::AtNextPost:
            try {
                helper.Post(job(3));
            } catch (const std::runtime_error& e) {
                reported = e.what();
            }
            break;
        case Case::AtWait:
            try {
                helper.Wait();
            } catch (const std::runtime_error& e) {
                reported = e.what();
            }
            break;
        case Case::AtSettle:
            reported = MessageOf(helper.Settle());
            break;
        }
        EXPECT_EQ(reported, "job 2 failed");
        // Once failed, always failed: nothing more runs, and the same failure is told again.
        EXPECT_THROW(helper.Post(job(4)), std::runtime_error);
        EXPECT_EQ(MessageOf(helper.Settle()), "job 2 failed");
        EXPECT_EQ(done, (std::vector<int>{0, 1}));
    }
}

TEST(HandOff, EndingWaitsForTheJobHandedOver)
{
    bool finished = false;
    {
        HandOff helper;
        helper.Post([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            finished = true;
        });
    }
    EXPECT_TRUE(finished);
    // A failure nobody asked for does not escape the end.
    {
        HandOff helper;
        helper.Post([] { throw std::runtime_error("unheard"); });
    }
}

TEST(CoreBudget, AHelperGetsOnlyACoreNobodyHolds)
{
    CoreBudget budget(2);
    {
        const CoreHold worker(budget, CoreHold::Kind::Always);
        CoreHold first(budget, CoreHold::Kind::IfFree);
        const CoreHold second(budget, CoreHold::Kind::IfFree);
        EXPECT_TRUE(worker.Held());
        EXPECT_TRUE(first.Held());
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(budget.Used(), 2);
        // A thread that works anyway is counted beyond the budget.
        const CoreHold extra(budget, CoreHold::Kind::Always);
        EXPECT_EQ(budget.Used(), 3);
        // A hold handed on is given back once.
        CoreHold moved = std::move(first);
        EXPECT_FALSE(first.Held());
        EXPECT_TRUE(moved.Held());
        moved = CoreHold();
        EXPECT_EQ(budget.Used(), 2);
    }
    EXPECT_EQ(budget.Used(), 0);

    CoreBudget none(0);
    EXPECT_EQ(none.Cores(), 1);
    const CoreHold only(none, CoreHold::Kind::IfFree);
    EXPECT_TRUE(only.Held());
    EXPECT_FALSE(CoreHold(none, CoreHold::Kind::IfFree).Held());
}
