// libFuzzer target for xml_parse: any bytes, in a block of exactly their
// length (no NUL after them), then every tree invariant and a full free.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/xml.h"
#include "tree_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) return 0;
    char* buf = static_cast<char*>(malloc(size ? size : 1));
    if (size) memcpy(buf, data, size);
    {
        RequestTree doc(buf, size);
        std::string bad = xmltest::check_tree(doc.root(), buf, size);
        if (!bad.empty()) {
            fprintf(stderr, "tree invariant broken: %s\n", bad.c_str());
            abort();
        }
    }
    free(buf);
    return 0;
}
