/*
 * Keeps the process's log lines in memory in a shortened form that tests can compare. The log
 * pushes lines into one sink, from whatever thread is logging, and logged() copies them out under
 * the same mutex. The sink is created and installed on first use, so lines logged before that are
 * not in it.
 */
#include "testing/log_capture.hpp"

#include "core/log.hpp"

#include <mutex>

namespace corvane::testing {

namespace {

class CaptureSink final : public log::Sink {
public:
    [[nodiscard]] log::TimePoint now() const override { return std::chrono::system_clock::now(); }

    // For example "10:15:02  WARN a: b\n" loses the text through the first space, then the
    // remaining padding, then the newline, leaving "WARN a: b". Text of nothing but spaces ends up
    // empty, hence the check before back().
    void push(log::Line line) override {
        std::string text = std::move(line.text);
        // "<time> <level> ...": drop the time, the level's padding and the newline.
        const auto space = text.find(' ');
        text.erase(0, space == std::string::npos ? 0 : space + 1);
        text.erase(0, text.find_first_not_of(' '));
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(text));
    }

    // Takes no lock here, since push() locks the same non-recursive mutex.
    void flush(std::optional<log::Line> last) override {
        if (last) {
            push(std::move(*last));
        }
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    void clear() {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

CaptureSink& sink() {
    static CaptureSink* capture = [] {
        auto* s = new CaptureSink(); // lives as long as the process, as the log requires
        (void)log::install(*s);
        return s;
    }();
    return *capture;
}

} // namespace

std::vector<std::string> logged() {
    return sink().lines();
}

void clear_logged() {
    sink().clear();
}

} // namespace corvane::testing
