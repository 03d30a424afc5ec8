/*
 * Streams a package into one memory buffer and hands it out only after the transfer, the status
 * and the signature have passed, in that order. The first failure ends the call with its text, and
 * the buffered bytes are dropped.
 */
#include "update/download.hpp"

#include "update/http.hpp"
#include "update/minisign.hpp"

namespace corvane::updater {

Result<std::vector<std::uint8_t>, std::string>
download(const Update& update, const ChunkCallback& on_chunk, const FinishCallback& on_finish) {
    // Feed::check puts its own settings into each Update; they must not be null here.
    const Settings& s = *update.settings;
    std::vector<std::uint8_t> bytes;
    bool sized = false;
    const http::BodySink keep = [&](std::string_view chunk, const http::Head& head) {
        if (!sized && head.content_length && s.download_limits.max_bytes != 0) {
            // The client has already refused an announced length above the cap.
            bytes.reserve(*head.content_length);
        }
        // Set even when no length was announced, so the reservation is considered at the first
        // chunk only.
        sized = true;
        if (on_chunk) {
            on_chunk(chunk.size(), head.content_length);
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    };
    http::Request request{update.url,
                          {{"Accept", "application/octet-stream"}},
                          user_agent(s),
                          s.download_limits,
                          s.ca_file};
    auto head = http::get(request, keep);
    if (!head) {
        return fail(std::move(head.error()));
    }
    if (!head->success()) {
        return fail("`Download request failed with status: " + http::status_text(head->status) +
                    "`");
    }
    if (on_finish) {
        on_finish();
    }
    // The offered version is checked along with the bytes.
    if (auto ok = minisign::verify_package(s.pubkey, update.signature, bytes, update.version);
        !ok) {
        return fail(std::move(ok.error()));
    }
    return bytes;
}

} // namespace corvane::updater
