/*
 * Runs tasks at a deadline and, separately, tasks one after another. spawn_at creates the queue on
 * first use; add files the task in m_pending, and the queue's thread in loop() takes due tasks out
 * and passes them through m_run to the runtime's spawn. stop_timers ends this for good. Ordered
 * tasks use their own list and mutex, emptied by at most one run_in_order job at a time.
 */
#include "platform/timers.hpp"

#include <vector>

namespace qarn_wallet_lib::platform {

namespace {
// How often the clocks are read while a timer is pending.
constexpr auto POLL = std::chrono::milliseconds(5);
}  // namespace

TimerQueue::TimerQueue(std::function<void(std::function<void()>)> run) : m_run(std::move(run)) {
    m_thread = std::thread([this] { loop(); });
}

// m_stop is set under the mutex so that loop() cannot miss it between testing its condition and
// going to sleep. The join waits for a hand-over in progress, so this must not run on the timer
// thread itself.
TimerQueue::~TimerQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_pending.clear();
    }
    m_cv.notify_all();
    m_thread.join();
}

Runtime::TimerId TimerQueue::add(const Clock& clock, std::chrono::steady_clock::time_point deadline,
                                 std::function<void()> task) {
    Runtime::TimerId id;
    {
        std::lock_guard lock(m_mutex);
        // Ids start at 1, which leaves 0 free for spawn_at to answer when no timer was set.
        id = m_next++;
        m_pending.emplace(id, Pending{&clock, deadline, std::move(task)});
    }
    m_cv.notify_all();
    return id;
}

bool TimerQueue::cancel(Runtime::TimerId id) {
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lock(m_mutex);
    auto it = m_pending.find(id);
    // Also the answer once loop() has taken the task out, even if no worker has started it yet.
    if (it == m_pending.end()) return false;
    dropped = std::move(it->second.task);
    m_pending.erase(it);
    return true;
}

void TimerQueue::loop() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (m_pending.empty()) {
            m_cv.wait(lock, [&] { return m_stop || !m_pending.empty(); });
            continue;
        }
        // Tasks due in the same pass go out in id order, not by deadline: if timer 1 was due at 30
        // ms and timer 2 at 10 ms, and both are found due together, 1 goes first.
        std::vector<std::function<void()>> due;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->second.clock->mono_now() >= it->second.deadline) {
                due.push_back(std::move(it->second.task));
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        if (!due.empty()) {
            // Unlocked so that m_run, or a task it leads to, can call add or cancel without
            // blocking on this thread.
            lock.unlock();
            for (auto& task : due) m_run(std::move(task));
            lock.lock();
            continue;
        }
        m_cv.wait_for(lock, POLL);
    }
}

}  // namespace qarn_wallet_lib::platform

namespace qarn_wallet_lib::platform {

Runtime::Runtime() = default;
// The queue's callback captures this object, so its thread has to be joined before the members go
// away.
Runtime::~Runtime() { stop_timers(); }

Runtime::TimerId Runtime::spawn_at(const Clock& clock, std::chrono::steady_clock::time_point deadline,
                                   std::function<void()> task) {
    std::lock_guard lock(m_timers_mutex);
    if (m_timers_stopped) return 0;
    if (!m_timers)
        m_timers = std::make_unique<TimerQueue>([this](std::function<void()> due) { spawn(std::move(due)); });
    return m_timers->add(clock, deadline, std::move(task));
}

bool Runtime::cancel_timer(TimerId id) {
    std::lock_guard lock(m_timers_mutex);
    return m_timers && m_timers->cancel(id);
}

void Runtime::spawn_in_order(std::function<void()> task) {
    {
        std::lock_guard lock(m_ordered_mutex);
        m_ordered.push_back(std::move(task));
        // The flag changes under the lock that guards the list, so two callers cannot both start a
        // job. With A, B and C added quickly, A starts one and B and C may just join its list.
        if (m_ordered_running) return;
        m_ordered_running = true;
    }
    spawn_blocking([this] { run_in_order(); });
}

void Runtime::run_in_order() {
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(m_ordered_mutex);
            if (m_ordered.empty()) {
                // Cleared under the same lock that found the list empty: a task added earlier is
                // taken by this loop, a later one starts a new job.
                m_ordered_running = false;
                return;
            }
            next = std::move(m_ordered.front());
            m_ordered.pop_front();
        }
        try {
            next();
        } catch (...) {
            // A task must not take the ones behind it down with it.
        }
    }
}

void Runtime::stop_timers() {
    std::unique_ptr<TimerQueue> timers;
    {
        std::lock_guard lock(m_timers_mutex);
        m_timers_stopped = true;
        // Moved out so that the join happens after m_timers_mutex is released, when the local is
        // destroyed. A second call moves a null pointer and does nothing.
        timers = std::move(m_timers);
    }
}

}  // namespace qarn_wallet_lib::platform
