// A stand-in program for testing the shell end to end before and apart from the real command
// table: the real context and page, and a few commands of its own.
//   ping       answers "pong"
//   emit_test  emits "probe-event" {"n":1} to every page and answers null
//   slow       answers null after 200 ms
//   update_version  answers the context's version, as the program's command does
#include "context/app_context.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

using namespace corvane;

int main() {
    auto context = context::build_context();
    if (!context) {
        std::fprintf(stderr, "corvane: building the context failed: %s\n", context.error().c_str());
        return 101;
    }
    shell::Hooks hooks;
    const std::string version = "\"" + context->identity.version + "\"";
    hooks.dispatcher = [version](shell::App& app, const shell::PageCall& call) {
        if (call.command == "update_version") {
            call.reply(true, version);
        } else if (call.command == "ping") {
            call.reply(true, "\"pong\"");
        } else if (call.command == "emit_test") {
            app.emit("probe-event", "{\"n\":1}");
            call.reply(true, "null");
        } else if (call.command == "slow") {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            call.reply(true, "null");
        } else {
            return false;
        }
        return true;
    };
    return shell::run(context::shell_config(*context), std::move(hooks));
}
