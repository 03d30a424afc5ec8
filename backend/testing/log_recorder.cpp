/*
 * Keeps each log line unchanged in a single process-wide sink. LogRecorder holds no data itself:
 * its methods lock the sink's mutex and work on the sink's list.
 */
#include "testing/log_recorder.hpp"

#include <cstdlib>
#include <mutex>

namespace corvane::testing {
namespace {

class RecordingSink final : public log::Sink {
public:
    [[nodiscard]] log::TimePoint now() const override { return std::chrono::system_clock::now(); }
    void push(log::Line line) override {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line.text));
    }
    void flush(std::optional<log::Line> last) override {
        if (last) {
            push(std::move(*last));
        }
    }

    // Public, because LogRecorder locks it from outside around its own use of `lines`.
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

RecordingSink& sink() {
    static RecordingSink s;
    return s;
}

} // namespace

LogRecorder& LogRecorder::get() {
    static LogRecorder recorder;
    // A static, so the install is tried once and later calls reuse its result.
    static const bool installed = log::install(sink());
    if (!installed) {
        std::abort(); // another sink owns the log; this test binary cannot record
    }
    return recorder;
}

std::vector<std::string> LogRecorder::lines() const {
    // The copy is made before the lock is released, so logging may go on meanwhile.
    std::lock_guard lock(sink().mutex);
    return sink().lines;
}

void LogRecorder::clear() {
    std::lock_guard lock(sink().mutex);
    sink().lines.clear();
}

} // namespace corvane::testing
