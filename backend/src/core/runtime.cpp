#include "core/runtime.hpp"

#include "core/log.hpp"

#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>

namespace corvane::runtime {

std::string exception_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void report_fault(std::string_view where, const std::exception_ptr& error) noexcept {
    try {
        log::panic(std::string(where) + ": " + exception_text(error));
    } catch (...) {
        // Out of memory while reporting; nothing more can be done.
    }
}

namespace {

// Runs a queue's handlers on the calling thread until the queue stops. Handlers catch their own
// exceptions; this only keeps a stray one from ending the process.
void serve(asio::io_context& queue, const char* where) {
    for (;;) {
        try {
            queue.run();
            return;
        } catch (...) {
            report_fault(where, std::current_exception());
        }
    }
}

// Starts a thread serving `queue`; false when the system has no thread to give.
bool start_thread(std::vector<std::thread>& threads, asio::io_context& queue, const char* where) {
    try {
        threads.emplace_back([&queue, where] { serve(queue, where); });
        return true;
    } catch (...) {
        report_fault("starting a runtime thread", std::current_exception());
        return false;
    }
}

[[noreturn]] void no_thread() {
    // Nothing queued could ever run.
    log::panic("the runtime could not start a single thread");
    std::abort();
}

unsigned processors(const Options& options) {
    return options.processors != 0 ? options.processors
                                   : std::max(1U, std::thread::hardware_concurrency());
}

} // namespace

namespace detail {

BlockingPool::BlockingPool(unsigned limit)
    : m_alive(asio::make_work_guard(m_queue)), m_limit(std::max(1U, limit)) {}

void BlockingPool::arrived() {
    const std::lock_guard lock(m_mutex);
    count_in(false);
}

void BlockingPool::ended() {
    const std::lock_guard lock(m_mutex);
    --m_jobs;
}

void BlockingPool::count_in(bool keyed) {
    ++m_jobs;
    if (keyed) {
        ++m_keyed;
    }
    // Keyed jobs each bring their thread: the limit stays for the rest of the work.
    if (m_stopped || m_jobs <= m_threads.size() || m_threads.size() >= m_limit + m_keyed) {
        return;
    }
    if (!start_thread(m_threads, m_queue, "runtime blocking job") && m_threads.empty()) {
        no_thread();
    }
}

void BlockingPool::post_keyed(const std::string& key, unsigned limit, std::function<void()> job) {
    const std::lock_guard lock(m_mutex);
    if (m_stopped) {
        return;
    }
    auto& gate = m_gates[key];
    if (gate.running >= std::max(1U, limit)) {
        gate.waiting.push_back(std::move(job));
        return;
    }
    ++gate.running;
    post_passed(key, std::move(job));
}

void BlockingPool::post_passed(const std::string& key, std::function<void()> job) {
    count_in(true);
    asio::post(m_queue, [this, key, job = std::move(job)] {
        try {
            job();
        } catch (...) {
            report_fault("runtime blocking job", std::current_exception());
        }
        keyed_ended(key);
    });
}

void BlockingPool::keyed_ended(const std::string& key) {
    const std::lock_guard lock(m_mutex);
    --m_jobs;
    --m_keyed;
    auto gate = m_gates.find(key);
    if (gate == m_gates.end()) {
        return;
    }
    if (gate->second.waiting.empty() || m_stopped) {
        if (--gate->second.running == 0) {
            m_gates.erase(gate);
        }
        return;
    }
    auto next = std::move(gate->second.waiting.front());
    gate->second.waiting.pop_front();
    post_passed(key, std::move(next));
}

std::vector<std::thread> BlockingPool::stop() {
    const std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_alive.reset();
    m_queue.stop();
    return std::move(m_threads);
}

} // namespace detail

Runtime::Runtime(Options options)
    : m_keep_alive(asio::make_work_guard(m_workers)),
      m_blocking(options.blocking != 0 ? options.blocking : std::max(8U, 2 * processors(options))) {
    const unsigned workers =
        options.workers != 0 ? options.workers : std::max(2U, processors(options));
    m_threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        if (!start_thread(m_threads, m_workers, "runtime worker")) {
            break;
        }
    }
    if (m_threads.empty()) {
        no_thread();
    }
}

Runtime::~Runtime() {
    (void)shutdown(Duration::zero());
    m_blocking_joined.wait();
}

bool Runtime::shutdown(Duration grace) {
    std::call_once(m_stopping, [this] {
        m_keep_alive.reset();
        m_workers.stop();
        for (auto& t : m_threads) {
            t.join();
        }
        m_threads.clear();
        m_blocking_threads = m_blocking.stop();
        // A job blocked in a network call can outlast any wait: it is joined on a thread of its
        // own, so the caller can give up after `grace`.
        m_blocking_joined = std::async(std::launch::async, [this] {
                                for (auto& t : m_blocking_threads) {
                                    t.join();
                                }
                            }).share();
    });
    return m_blocking_joined.wait_for(grace) == std::future_status::ready;
}

// A job's life: queued until a pool thread begins it or its owner takes it back, whichever
// comes first.
struct HelperJobs::Shared {
    enum class State : std::uint8_t { queued, running, taken };
    struct Job {
        std::function<void()> run;
        State state = State::queued;
    };
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::shared_ptr<Job>> jobs;
    std::size_t active = 0; ///< queued or running

    // Drops a finished or taken job from the group, with `mutex` held.
    void forget(const std::shared_ptr<Job>& job) {
        std::erase(jobs, job);
        --active;
    }

    // Marks every job no pool thread has begun as taken back, and hands them over in order.
    std::vector<std::shared_ptr<Job>> take_queued() {
        std::vector<std::shared_ptr<Job>> taken;
        const std::lock_guard lock(mutex);
        for (const auto& job : jobs) {
            if (job->state == State::queued) {
                job->state = State::taken;
                taken.push_back(job);
            }
        }
        for (const auto& job : taken) {
            forget(job);
        }
        return taken;
    }
};

namespace {
// Runs a job once and releases what it captured.
void run_job(HelperJobs::Shared::Job& job) {
    try {
        job.run();
    } catch (...) {
        report_fault("runtime helper job", std::current_exception());
    }
    job.run = nullptr;
}
} // namespace

HelperJobs::HelperJobs(Runtime& runtime, std::size_t limit)
    : m_runtime(runtime), m_limit(limit), m_shared(std::make_shared<Shared>()) {}

HelperJobs::~HelperJobs() {
    finish();
}

bool HelperJobs::add(std::function<void()> job) {
    using State = Shared::State;
    auto entry = std::make_shared<Shared::Job>();
    {
        const std::lock_guard lock(m_shared->mutex);
        if (m_shared->active >= m_limit) {
            return false;
        }
        entry->run = std::move(job);
        m_shared->jobs.push_back(entry);
        ++m_shared->active;
    }
    // The handler holds the shared state, not the group: a pool thread that reaches a job its
    // owner took back (or a group already gone) finds it taken and leaves it.
    asio::post(m_runtime.blocking_executor(), [shared = m_shared, entry] {
        {
            const std::lock_guard lock(shared->mutex);
            if (entry->state != State::queued) {
                return;
            }
            entry->state = State::running;
        }
        run_job(*entry);
        const std::lock_guard lock(shared->mutex);
        shared->forget(entry);
        shared->ended.notify_all();
    });
    return true;
}

std::size_t HelperJobs::take_back() {
    auto taken = m_shared->take_queued();
    // Their captures are released here, outside the lock.
    for (auto& job : taken) {
        job->run = nullptr;
    }
    return taken.size();
}

void HelperJobs::finish() {
    for (auto& job : m_shared->take_queued()) {
        run_job(*job);
    }
    std::unique_lock lock(m_shared->mutex);
    m_shared->ended.wait(lock, [&] { return m_shared->active == 0; });
}

Executor Runtime::new_strand() {
    return asio::make_strand(m_workers);
}

namespace {
std::atomic<Runtime*> started{nullptr};

std::mutex global_options_mutex;
Options global_options;
} // namespace

bool configure_global(Options options) {
    const std::lock_guard lock(global_options_mutex);
    if (started.load() != nullptr) {
        return false;
    }
    global_options = options;
    return true;
}

Runtime& global() {
    // Deliberately never destroyed: joining the pools at exit would wait for abandoned tasks.
    static Runtime* const runtime = [] {
        const std::lock_guard lock(global_options_mutex);
        auto* made = new Runtime(global_options);
        started.store(made);
        return made;
    }();
    return *runtime;
}

bool shutdown_global(Duration grace) {
    Runtime* const runtime = started.load();
    return runtime == nullptr || runtime->shutdown(grace);
}

Task<bool> sleep_for(Duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

namespace {
Task<std::monostate> as_monostate(Task<void> op) {
    co_await std::move(op);
    co_return std::monostate{};
}
} // namespace

Task<bool> with_timeout(Task<void> op, Duration limit) {
    auto done = co_await with_timeout(as_monostate(std::move(op)), limit);
    co_return done.has_value();
}

// ---- AsyncMutex ------------------------------------------------------------------------------

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(m_state);
    if (m_held) {
        return std::nullopt;
    }
    m_held = true;
    return Guard(this);
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    if (auto guard = try_lock()) {
        co_return std::move(*guard);
    }
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
        [this](auto handler) {
            using Handler = decltype(handler);
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto shared = std::make_shared<std::optional<Handler>>(std::move(handler));
            std::uint64_t id = 0;
            {
                std::lock_guard lock(m_state);
                id = ++m_next_id;
                if (!m_held) {
                    // Released between the fast path and here.
                    m_held = true;
                    detail::complete_on_own_executor(std::move(**shared), slot,
                                                     boost::system::error_code());
                    return;
                }
                m_waiters.push_back(Waiter{id, [shared, slot](bool granted) {
                                               auto ec = granted ? boost::system::error_code()
                                                                 : asio::error::operation_aborted;
                                               // A cancelled wait must not clear the slot: its
                                               // handler is running.
                                               detail::complete_on_own_executor(
                                                   std::move(**shared),
                                                   granted ? slot : asio::cancellation_slot(),
                                                   boost::system::error_code(ec));
                                           }});
            }
            if (slot.is_connected()) {
                slot.assign([this, id](asio::cancellation_type) { cancel_wait(id); });
            }
        },
        asio::use_awaitable);
    co_return Guard(this);
}

AsyncMutex::Guard AsyncMutex::lock_blocking() {
    std::promise<void> granted;
    auto ready = granted.get_future();
    {
        std::lock_guard lock(m_state);
        if (!m_held) {
            m_held = true;
            return Guard(this);
        }
        auto shared = std::make_shared<std::promise<void>>(std::move(granted));
        m_waiters.push_back(Waiter{++m_next_id, [shared](bool) { shared->set_value(); }});
    }
    ready.wait();
    return Guard(this);
}

void AsyncMutex::release() {
    std::function<void(bool)> wake;
    {
        std::lock_guard lock(m_state);
        if (m_waiters.empty()) {
            m_held = false;
            return;
        }
        // Hand the mutex straight to the next waiter: it stays held.
        wake = std::move(m_waiters.front().wake);
        m_waiters.pop_front();
    }
    wake(true);
}

void AsyncMutex::cancel_wait(std::uint64_t id) {
    std::function<void(bool)> wake;
    {
        std::lock_guard lock(m_state);
        auto it = std::find_if(m_waiters.begin(), m_waiters.end(),
                               [id](const Waiter& w) { return w.id == id; });
        if (it == m_waiters.end()) {
            return; // already granted
        }
        wake = std::move(it->wake);
        m_waiters.erase(it);
    }
    wake(false);
}

} // namespace corvane::runtime
