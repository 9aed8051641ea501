/*
 * Checks the staged change file of each agent package in turn and reverts that package through the
 * device when the file holds anything, counting the reverts.
 */
#include "core/recovery.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "platform/device.h"

int revert_abandoned_changes(const Device& dev) {
    int reverted = 0;
    for (const char* package : kAgentPackages) {
        std::string changes = dev.save_dir + "/" + package;
        struct stat st;
        // A missing file, a directory or an empty file means nothing is staged for that package.
        if (stat(changes.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
        dev.run(std::string("uci revert ") + package);
        std::printf("supervisor: reverted uncommitted changes of %s\n", package);
        ++reverted;
    }
    return reverted;
}
