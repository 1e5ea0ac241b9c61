#pragma once
// A helper thread that works through jobs in the order they are handed over while the
// caller goes on with its own part: at most one job runs and none waits in line, so the
// caller can give the helper a buffer and fill another meanwhile (two buffers in turn
// are enough). After a job fails, no later job runs; the failure comes back to the
// caller at its next hand-over or wait.

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace qv {

class HandOff {
public:
    // Starts the thread: std::system_error when none can be had.
    HandOff();
    // Waits for a running job, then ends the thread. A failure nobody asked for is dropped.
    ~HandOff();
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;

    // Waits until the job handed over before is done, then hands over `job`. When an
    // earlier job failed, throws its exception instead and `job` never runs.
    void Post(std::function<void()> job);
    // Waits until every job handed over is done; throws the first failure, if any.
    void Wait();
    // Wait, with the first failure returned rather than thrown (null when none).
    std::exception_ptr Settle() noexcept;

private:
    void Run();
    // With the lock held: until no job runs or waits.
    void WaitIdle(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;  // empty when there is none
    bool running_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;  // last: started when everything it uses exists
};

}  // namespace qv
