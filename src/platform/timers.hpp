// Deadlines on an injectable clock without a waiting worker: one thread of the
// runtime's own watches every pending deadline and hands each due task to a
// worker. The clock is read again every few milliseconds of real time, so a test
// clock that is moved on by hand is honoured.
#pragma once

#include "platform/app.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace qarn_wallet_lib::platform {

class TimerQueue {
public:
    /// `run` hands a due task on (the runtime posts it to a worker).
    explicit TimerQueue(std::function<void(std::function<void()>)> run);
    /// Drops every pending task without running it and stops the thread.
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    /// Runs `task` once `clock.mono_now()` reaches `deadline`. The clock must outlive the timer.
    [[nodiscard]] Runtime::TimerId add(const Clock& clock, std::chrono::steady_clock::time_point deadline,
                                       std::function<void()> task);
    /// True when the timer was still pending and will now never run.
    bool cancel(Runtime::TimerId id);

private:
    struct Pending {
        const Clock* clock;
        std::chrono::steady_clock::time_point deadline;
        std::function<void()> task;
    };
    void loop();

    std::function<void(std::function<void()>)> m_run;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<Runtime::TimerId, Pending> m_pending;
    Runtime::TimerId m_next = 1;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace qarn_wallet_lib::platform
