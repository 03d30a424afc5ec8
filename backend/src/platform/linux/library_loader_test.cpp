/*
 * Tests the loader against the installed zlib and a library name that does not exist. Failed loads
 * must give a null table and a log line naming the cause; a successful one must give a function
 * that can be called.
 */
#include "platform/linux/library_loader.hpp"

#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

namespace corvane::platform {
namespace {

struct Zlib {
    decltype(&::zlibVersion) version = nullptr;
    // Stands for a function the library lacks, so its type is written out instead of taken from a
    // header.
    void (*absent)() = nullptr;
};

std::string logged_text() {
    std::string all;
    for (const auto& line : testing::logged()) {
        all += line + "\n";
    }
    return all;
}

// A broken installation is an error in the log and a null table the stand-ins answer with a
// failure, never a crash at the first call.
TEST(LibraryLoader, AMissingLibraryOrFunctionIsLoggedAndLoadsNothing) {
    testing::clear_logged();
    const auto* none =
        loader::load<Zlib>("libcorvane-no-such-library.so.1",
                           [](loader::Binder& bind, Zlib& t) { bind(t.version, "zlibVersion"); });
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(logged_text().find("libcorvane-no-such-library.so.1 could not be loaded"),
              std::string::npos)
        << logged_text();

    // Without this, text from the first load would still be in the log when the second is checked.
    testing::clear_logged();
    const auto* partial = loader::load<Zlib>("libz.so.1", [](loader::Binder& bind, Zlib& t) {
        bind(t.version, "zlibVersion");
        bind(t.absent, "corvane_no_such_function");
    });
    EXPECT_EQ(partial, nullptr);
    EXPECT_NE(logged_text().find("libz.so.1 lacks functions the program calls: "
                                 "corvane_no_such_function"),
              std::string::npos)
        << logged_text();
}

TEST(LibraryLoader, OpensTheSystemCopyByItsFullPath) {
    EXPECT_EQ(loader::system_path("libz.so.1").front(), '/');
    // Each lambda has its own type, so this is a separate instantiation of load with its own
    // static table, untouched by the partly bound one above.
    const auto* zlib = loader::load<Zlib>(
        "libz.so.1", [](loader::Binder& bind, Zlib& t) { bind(t.version, "zlibVersion"); });
    ASSERT_NE(zlib, nullptr);
    EXPECT_EQ(std::string(zlib->version()), ZLIB_VERSION);
}

} // namespace
} // namespace corvane::platform
