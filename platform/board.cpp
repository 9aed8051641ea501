// Reads system.@system[0].hardver, submode and sys_mode.
#include "platform/board.h"

#include <cstdlib>
#include <cstring>

#include "platform/config_store.h"

// A plain substring test: the word matches anywhere in the hardware version, including inside a
// longer token.
bool Board::has(const char* word) const { return std::strstr(hardver, word) != nullptr; }

bool Board::single5g() const { return std::strstr(submode, "SINGLE5G") != nullptr; }

Board read_board(const Device& dev) {
    Board b;
    config_get(dev, "system.@system[0].hardver", b.hardver, sizeof b.hardver);
    config_get(dev, "system.@system[0].submode", b.submode, sizeof b.submode);
    return b;
}

int operating_mode(const Device& dev) {
    char mode[8] = {};
    config_get(dev, "system.@system[0].sys_mode", mode, sizeof mode);
    // atoi gives 0 for an empty or non-numeric value; the eight-byte buffer keeps at most seven
    // characters.
    return std::atoi(mode);
}
