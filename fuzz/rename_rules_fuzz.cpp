// libFuzzer entry: the arguments of a batch-rename preview as the page sends them, read, compiled
// and planned against a fixed folder.
#include "core/json/codec.hpp"
#include "fs/rename_batch.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto args = json::read_text<rename_batch::RenameBatchPreviewArgs>(text);
    if (!args) {
        return 0;
    }
    static const std::vector<std::string> names = {"a.txt",   "B.TXT",        "notes",
                                                   ".hidden", "photo 01.jpg", "ünïcode.tar.gz"};
    (void)rename_batch::plan_items(args->items, args->rules, names);
    return 0;
}
