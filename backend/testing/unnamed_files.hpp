#pragma once

// Tests that go the way of file systems without unnamed files: every new pending file then
// takes a fresh temporary name instead.

namespace corvane::testing {

/// Whether new pending files may be made unnamed where the file system allows it (the default,
/// and the program's only way).
void allow_unnamed_files(bool allowed);

} // namespace corvane::testing
