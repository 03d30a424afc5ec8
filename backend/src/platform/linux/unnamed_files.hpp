#pragma once

// Whether pending files may be made unnamed: the seam through which the test build goes the way
// of file systems without unnamed files. The program's own answer is always yes.

namespace corvane::platform::detail {

/// True when a new pending file may be made unnamed where the file system allows it. Defined
/// weak beside the pending files; the test library's definition (testing/unnamed_files.cpp)
/// takes its place in the test programs that set it.
[[nodiscard]] bool unnamed_files_allowed() noexcept;

} // namespace corvane::platform::detail
