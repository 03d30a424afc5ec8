#pragma once

// Downloading an offered package into memory and verifying its signature.

#include "core/result.hpp"
#include "update/feed.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::updater {

/// Called once per received chunk, before it is kept: the chunk's length and the announced
/// total (Content-Length), when there is one.
using ChunkCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;
/// Called once when the whole body has arrived, before the signature check.
using FinishCallback = std::function<void()>;

/// GETs the update's package and checks it against the configured public key and the offered
/// version. Yields the verified bytes, or the display text of the failure.
[[nodiscard]] Result<std::vector<std::uint8_t>, std::string>
download(const Update& update, const ChunkCallback& on_chunk, const FinishCallback& on_finish);

} // namespace corvane::updater
