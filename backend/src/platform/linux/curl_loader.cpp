// libcurl, loaded on its first call instead of at start. libcurl brings about twenty libraries
// of its own (TLS, Kerberos, LDAP, IDN, RTMP...) whose loading was a third of the program's
// start, and nothing needs HTTP before the first WebDAV request or update check. These are the
// libcurl functions the program calls, each passing its arguments on with the type the option
// carries, as libcurl reads them.
#define CURL_DISABLE_TYPECHECK
#include "core/log.hpp"
#include "platform/linux/library_loader.hpp"

#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <string>
#include <type_traits>

namespace {

using AnyFunction = void (*)();

struct Curl {
    bool loaded = false;
    std::string error;
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_share_init) share_init = nullptr;
    decltype(&curl_share_setopt) share_setopt = nullptr;
    decltype(&curl_share_cleanup) share_cleanup = nullptr;
    decltype(&curl_share_strerror) share_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

const Curl& curl() {
    static Curl c;
    static std::once_flag once;
    std::call_once(once, [] {
        // Never closed: handles live as long as their users.
        void* lib = corvane::platform::loader::open("libcurl.so.4", &c.error);
        if (lib == nullptr) {
            return;
        }
        bool all = true;
        const auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            all = all && fn != nullptr;
        };
        bind(c.global_init, "curl_global_init");
        bind(c.easy_init, "curl_easy_init");
        bind(c.easy_setopt, "curl_easy_setopt");
        bind(c.easy_perform, "curl_easy_perform");
        bind(c.easy_getinfo, "curl_easy_getinfo");
        bind(c.easy_cleanup, "curl_easy_cleanup");
        bind(c.easy_strerror, "curl_easy_strerror");
        bind(c.share_init, "curl_share_init");
        bind(c.share_setopt, "curl_share_setopt");
        bind(c.share_cleanup, "curl_share_cleanup");
        bind(c.share_strerror, "curl_share_strerror");
        bind(c.slist_append, "curl_slist_append");
        bind(c.slist_free_all, "curl_slist_free_all");
        if (!all) {
            c.error = "libcurl.so.4 lacks a function the program calls";
            corvane::log::error("corvane::platform::http", c.error);
            return;
        }
        c.loaded = true;
    });
    return c;
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    return curl().loaded ? curl().easy_init() : nullptr;
}

// libcurl's own prototypes end their named parameters with an enum, which clang flags for
// va_start; every ABI this is built for passes it as the int it promotes to.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    if (!curl().loaded) {
        return CURLE_FAILED_INIT;
    }
    va_list args;
    va_start(args, option);
    CURLcode rc = CURLE_BAD_FUNCTION_ARGUMENT;
    const auto set = curl().easy_setopt;
    // NOLINTNEXTLINE(bugprone-branch-clone): each branch reads its own type
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        rc = set(handle, option, va_arg(args, long));
    } else if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) {
        rc = set(handle, option, va_arg(args, AnyFunction));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        rc = set(handle, option, va_arg(args, curl_off_t));
    } else {
        // Object pointers and blobs.
        rc = set(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return rc;
}

CURLcode curl_easy_perform(CURL* handle) {
    return curl().loaded ? curl().easy_perform(handle) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    if (!curl().loaded) {
        return CURLE_FAILED_INIT;
    }
    // Every kind of information is written through a pointer.
    va_list args;
    va_start(args, info);
    const CURLcode rc = curl().easy_getinfo(handle, info, va_arg(args, void*));
    va_end(args);
    return rc;
}

void curl_easy_cleanup(CURL* handle) {
    if (handle != nullptr && curl().loaded) {
        curl().easy_cleanup(handle);
    }
}

const char* curl_easy_strerror(CURLcode code) {
    return curl().loaded ? curl().easy_strerror(code) : curl().error.c_str();
}

CURLSH* curl_share_init() {
    return curl().loaded ? curl().share_init() : nullptr;
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    if (!curl().loaded) {
        return CURLSHE_NOT_BUILT_IN;
    }
    va_list args;
    va_start(args, option);
    CURLSHcode rc = CURLSHE_BAD_OPTION;
    const auto set = curl().share_setopt;
    // NOLINTNEXTLINE(bugprone-branch-clone): each branch reads its own type
    if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE) {
        rc = set(share, option, va_arg(args, int));
    } else if (option == CURLSHOPT_LOCKFUNC || option == CURLSHOPT_UNLOCKFUNC) {
        rc = set(share, option, va_arg(args, AnyFunction));
    } else if (option == CURLSHOPT_USERDATA) {
        rc = set(share, option, va_arg(args, void*));
    }
    va_end(args);
    return rc;
}

#ifdef __clang__
#pragma clang diagnostic pop
#endif

CURLSHcode curl_share_cleanup(CURLSH* share) {
    return share != nullptr && curl().loaded ? curl().share_cleanup(share) : CURLSHE_INVALID;
}

const char* curl_share_strerror(CURLSHcode code) {
    return curl().loaded ? curl().share_strerror(code) : curl().error.c_str();
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (list != nullptr && curl().loaded) {
        curl().slist_free_all(list);
    }
}

} // extern "C"
