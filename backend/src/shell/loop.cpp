/*
 * Runs posted jobs one at a time, in posting order, on a single thread. Jobs posted before start
 * wait in the queue; stop drops those not yet begun, and post then returns false. One mutex guards
 * the queue, the stop flag and the thread id.
 */
#include "shell/loop.hpp"

namespace corvane::shell {

Loop::~Loop() {
    join();
}

void Loop::start() {
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable() && !m_stopped) {
        m_thread = std::thread([this] { run(); });
        // Set under the lock that run needs first, so on_loop_thread is already right in the first
        // job.
        m_thread_id = m_thread.get_id();
    }
}

bool Loop::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped) {
            return false;
        }
        m_jobs.push_back(std::move(job));
    }
    m_cv.notify_one();
    return true;
}

void Loop::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_cv.notify_all();
}

void Loop::join() {
    stop();
    // A thread cannot join itself, so a call from a job only stops the loop.
    if (m_thread.joinable() && std::this_thread::get_id() != m_thread.get_id()) {
        m_thread.join();
    }
}

bool Loop::on_loop_thread() const {
    std::lock_guard lock(m_mutex);
    return std::this_thread::get_id() == m_thread_id;
}

void Loop::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [&] { return m_stopped || !m_jobs.empty(); });
            if (m_stopped) {
                // Dropped jobs may answer their calls from their destructors: not under the lock.
                auto dropped = std::move(m_jobs);
                lock.unlock();
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Called unlocked, so a job may itself post or stop.
        job();
    }
}

} // namespace corvane::shell
