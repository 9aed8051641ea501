// libFuzzer target for xml_parse: any bytes, in a block of exactly their
// length (no NUL after them), then every tree invariant and a full free.
// Each input is parsed a second time with an allocation failing part way, so
// the error paths are searched for leaks and double frees as well.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/xml.h"
#include "tree_check.h"

namespace {

void parse_and_check(const uint8_t* data, size_t size, long fail_after)
{
    char* buf = static_cast<char*>(malloc(size ? size : 1));
    if (size) memcpy(buf, data, size);
    RequestNode* root = xml_parse_with_budget(buf, size, fail_after);
    std::string bad = xmltest::check_tree(root, buf, size);
    if (!bad.empty()) {
        fprintf(stderr, "tree invariant broken: %s\n", bad.c_str());
        abort();
    }
    xml_free(root);
    free(buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) return 0;
    parse_and_check(data, size, -1);
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    parse_and_check(data, size, static_cast<long>(h % 24));
    return 0;
}
