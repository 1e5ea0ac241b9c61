#include "HandOff.h"

#include <utility>

namespace qv {

HandOff::HandOff() : thread_([this] { Run(); }) {}

HandOff::~HandOff()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void HandOff::WaitIdle(std::unique_lock<std::mutex>& lock)
{
    changed_.wait(lock, [&] { return !job_ && !running_; });
}

void HandOff::Post(std::function<void()> job)
{
    std::unique_lock lock(mutex_);
    WaitIdle(lock);
    if (failure_)
        std::rethrow_exception(failure_);
    job_ = std::move(job);
    lock.unlock();
    changed_.notify_all();
}

void HandOff::Wait()
{
    if (const std::exception_ptr failure = Settle())
        std::rethrow_exception(failure);
}

std::exception_ptr HandOff::Settle() noexcept
{
    std::unique_lock lock(mutex_);
    WaitIdle(lock);
    return failure_;
}

void HandOff::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // A job handed over before the end was asked for still runs: the caller may be
        // about to wait for it.
        changed_.wait(lock, [&] { return job_ || stopping_; });
        if (!job_)
            return;
        std::function<void()> job = std::move(job_);
        job_ = nullptr;
        running_ = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        job = nullptr;  // whatever it holds goes before the caller hears it is done
        lock.lock();
        running_ = false;
        if (failure && !failure_)
            failure_ = failure;
        changed_.notify_all();
    }
}

}  // namespace qv
