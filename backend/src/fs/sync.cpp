/*
 * Runs a folder synchronisation for the page: the arguments are checked without touching the disk,
 * both roots are probed, and the trees are then scanned into a plan. The preview returns that
 * plan, while the apply goes through the same steps again and hands its own fresh plan to the
 * executor. File system work happens on helper threads, so each job owns copies of the paths it
 * uses. Failures come in two kinds: a helper that could not finish gives an FsError, converted
 * directly, and a refusal by the planner or executor gives a SyncError, which is logged on its way
 * out.
 */
#include "fs/sync.hpp"

#include "core/log.hpp"
#include "core/unicode.hpp"
#include "fs/fscore.hpp"
#include "platform/command_bound.hpp"
#include "platform/files.hpp"
#include "state/state.hpp"
#include "state/state_cmd.hpp"

#include <cerrno>

namespace corvane::sync {

namespace {

using sync_dir::Extras;
using sync_dir::SyncDirection;

// Borrows its paths from the SyncArgs it was made from, so it must not outlive them.
struct Checked {
    std::string_view left;
    std::string_view right;
    SyncDirection direction;
    Extras extras;
};

// Both roots are looked at on a helper thread first, so a root on a mount that does not
// answer is "timeout" within the limit instead of holding the loop; every other failure is
// left to the planner to report.
Result<void, CmdError> roots_answer(const SyncArgs& args) {
    if (args.left.size() >= platform::path_limit || args.right.size() >= platform::path_limit) {
        return fail(to_cmd_error(FsError(FsError::Kind::NameTooLong)));
    }
    // The job captures copies because it may still be blocked on a mount after the wait has ended
    // and the arguments are gone.
    auto looked = platform::look(
        args.left, [left = args.left, right = args.right]() -> Result<void, FsError> {
            for (const std::string* root : {&left, &right}) {
                auto local = platform::local_path(*root);
                // EINVAL only marks the root as unusable here: it is skipped, and the planner
                // meets the same path later and reports it.
                auto real = local ? platform::real_path(*local)
                                  : Result<std::string, OsError>(fail(OsError{EINVAL}));
                // The status is thrown away; asking for it is what makes a dead mount show itself
                // here.
                if (real && platform::reach(*real)) {
                    (void)platform::file_info(*real, platform::Links::Follow);
                }
            }
            return {};
        });
    if (!looked) {
        return fail(to_cmd_error(looked.error()));
    }
    return {};
}

Result<Checked, CmdError> check(const SyncArgs& args) {
    auto direction = validate_args(args);
    if (!direction) {
        return fail(std::move(direction.error()));
    }
    if (auto roots = roots_answer(args); !roots) {
        return fail(std::move(roots.error()));
    }
    return Checked{args.left, args.right, *direction,
                   args.delete_extras ? Extras::Delete : Extras::Keep};
}

// The scans run on a helper thread while both roots' mounts keep answering: one that stops
// midway ends the plan with "timeout" naming it.
Result<sync_dir::SyncPlan, CmdError> plan(const Checked& c) {
    // Keeps the planner's own error apart from a failed wait: "sameDir" arrives inside, "timeout"
    // outside.
    struct Planned {
        Result<sync_dir::SyncPlan, sync_dir::SyncError> plan;
    };
    const std::vector<std::string> roots{std::string(c.left), std::string(c.right)};
    auto scanned = platform::look_while_answering(
        roots, [roots, direction = c.direction, extras = c.extras]() -> Result<Planned, FsError> {
            // Hitting the entry budget or the time limit is no error: the plan comes back marked
            // truncated, and only an apply refuses it.
            return Planned{sync_dir::plan_sync_with_limit(roots[0], roots[1], direction, extras,
                                                          sync_dir::entry_budget,
                                                          sync_dir::time_limit_secs)};
        });
    if (!scanned) {
        return fail(to_cmd_error(scanned.error()));
    }
    if (!scanned->plan) {
        return fail(sync_err(scanned->plan.error()));
    }
    return std::move(*scanned->plan);
}

} // namespace

Result<SyncDirection, CmdError> validate_args(const SyncArgs& args) {
    const auto parsed = json::word_of<SyncDirection>(unicode::trim(args.direction.text));
    if (!parsed) {
        return fail(CmdError{"badDirection", "direction must be " +
                                                 json::joined_words<SyncDirection>("|") +
                                                 ", got: " + args.direction.text});
    }
    // The left side goes first, so when both are remote the message names the left one.
    if (auto local = ensure_local(unicode::trim(args.left)); !local) {
        return fail(std::move(local.error()));
    }
    if (auto local = ensure_local(unicode::trim(args.right)); !local) {
        return fail(std::move(local.error()));
    }
    return *parsed;
}

Result<void, CmdError> ensure_local(std::string_view trimmed) {
    if (state::is_remote(trimmed)) {
        return fail(CmdError{"unsupported",
                             "remote path not supported in sync (v1): " + std::string(trimmed)});
    }
    return {};
}

CmdError sync_err(const sync_dir::SyncError& e) {
    log::warn("corvane::sync", "sync command error",
              {log::text("code", e.code), log::display("message", e.message)});
    return CmdError{e.code, e.message};
}

// The borrowed paths stay valid because the plan is finished before `args` can go away.
Result<sync_dir::SyncPlan, CmdError> sync_preview_cmd(const SyncArgs& args) {
    return check(args).and_then(plan);
}

Result<sync_dir::SyncReport, CmdError> sync_apply_cmd(shell::App& app, const SyncArgs& args) {
    auto planned = check(args).and_then(plan);
    if (!planned) {
        return fail(std::move(planned.error()));
    }
    // Taken before the plan is moved into the job below, as are the roots.
    const std::string detail_head = planned->left + " -> " + planned->right;
    // The copies and removals run on a helper thread for as long as they take, while both roots'
    // mounts keep answering: one that stops midway ends the apply with "timeout" naming it.
    struct Applied {
        Result<sync_dir::SyncReport, sync_dir::SyncError> report;
    };
    const std::vector<std::string> roots{planned->left, planned->right};
    auto applied = platform::look_while_answering(
        roots, [plan = std::move(*planned)]() -> Result<Applied, FsError> {
            return Applied{sync_dir::apply_sync(plan)};
        });
    // A timeout returns before the activity log is written, though operations already carried out
    // stay done.
    if (!applied) {
        return fail(to_cmd_error(applied.error()));
    }
    auto& report = applied->report;
    if (!report) {
        return fail(sync_err(report.error()));
    }
    (void)platform::change_state([&] {
        // Single operations that fail do not fail the apply: with three operations and one failure
        // the entry ends in ": done=2 failed=1", and the report is still returned as a success.
        state::store_for(app).append_public_log("sync", "apply",
                                                detail_head +
                                                    ": done=" + std::to_string(report->done) +
                                                    " failed=" + std::to_string(report->failed));
    });
    return std::move(*report);
}

} // namespace corvane::sync
