// One fuzz input is one recording file. Whatever the reader makes of it, it
// stays within one block of memory (1 MiB here) and reads no byte it should not.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "zanthic/tools/RecordingError.h"
#include "zanthic/tools/RecordingReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader takes a path; a memory file keeps the disk out of it.
    static const int fd = ::memfd_create("recording", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        __builtin_trap();
    try {
        zanthic::tools::RecordingReader reader(path, 1024 * 1024);
        zanthic::tools::RecordedMessage message;
        while (reader.next(message)) {
        }
    } catch (const zanthic::tools::RecordingError&) {
    }
    return 0;
}
