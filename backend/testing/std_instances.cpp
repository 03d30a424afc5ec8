// The standard string types, instantiated whole at the program's optimisation, and linked ahead
// of every test program's own objects: of the copies of an inline function in a link, the first
// one read is kept. The test code may be built at -O0 (CORVANE_TEST_COMPILE_OPTIONS), and its
// copies would otherwise be what the code under test calls, a hot loop of the program's own, a
// listing's names built byte by byte, running several times slower under the sanitizers.
#include <string>
#include <string_view>

// libstdc++ makes the same two instantiations in its own library; these serve test programs only.
// NOLINTBEGIN(bugprone-std-namespace-modification)
template class std::basic_string<char>;
template class std::basic_string_view<char>;
// NOLINTEND(bugprone-std-namespace-modification)
