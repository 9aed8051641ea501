#include "tests/support/store_fixture.h"

#include <vector>

#include "platform/config_store.h"

std::string StoreFixture::get(const char* path, int size) const {
    std::vector<char> buf(static_cast<size_t>(size));
    return config_get(agent.dev, path, buf.data(), size);
}
