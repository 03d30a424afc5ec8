#pragma once

// The shell's loop thread: the set-up step, window events and synchronous commands run here,
// one at a time, in the order they were posted.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvane::shell {

class Loop {
public:
    Loop() = default;
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    /// Starts the thread.
    void start();
    /// Queues a job; false once the loop was stopped.
    bool post(std::function<void()> job);
    /// Takes no more jobs; the thread ends after its current job and drops the rest.
    void stop();
    /// Stops and waits for the thread to end.
    void join();
    /// True on the loop thread itself.
    [[nodiscard]] bool on_loop_thread() const;

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopped = false;
    std::thread m_thread;
    std::thread::id m_thread_id;
};

} // namespace corvane::shell
