#include "update/updater.hpp"

namespace corvane::updater {

UpdateState UpdateState::idle(std::string current_version) {
    UpdateState s;
    s.current_version = std::move(current_version);
    return s;
}

UpdateState UpdaterState::get() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

void UpdaterState::replace(UpdateState next) {
    std::lock_guard lock(m_mutex);
    m_state = std::move(next);
}

void UpdaterState::set_percent(double percent) {
    std::lock_guard lock(m_mutex);
    m_state.percent = percent;
}

std::string current_version() {
    return CORVANE_VERSION;
}

void set_state(shell::App& app, UpdateState next) {
    std::string payload = json::write_text(next);
    if (auto shared = app.state<UpdaterState>()) {
        shared->replace(std::move(next));
    }
    app.emit("update-state", std::move(payload));
}

UpdateState update_state(shell::App& app) {
    auto shared = app.state<UpdaterState>();
    return shared ? shared->get() : UpdateState::idle(current_version());
}

std::string update_version(shell::App&) {
    return current_version();
}

} // namespace corvane::updater
