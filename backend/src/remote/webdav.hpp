#pragma once

#include "remote/unavailable.hpp"

namespace corvane::webdav {

/// Shared object of the webdav back end: the WebDAV back end and its HTTP client. Registered once
/// at start-up and injected into the remote commands.
class WebdavBackend final : public remote::UnavailableBackend {
public:
    WebdavBackend() : UnavailableBackend("webdav") {}
    WebdavBackend(const WebdavBackend&) = delete;
    WebdavBackend& operator=(const WebdavBackend&) = delete;
};

} // namespace corvane::webdav
