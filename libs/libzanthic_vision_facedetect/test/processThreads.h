#pragma once
// The threads this process runs now, for tests that check none is left behind.
#include <dirent.h>

#include <cstddef>

inline size_t threadsOfThisProcess() {
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}
