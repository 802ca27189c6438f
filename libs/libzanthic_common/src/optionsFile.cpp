#include "zanthic/common/optionsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zanthic {
namespace common {
namespace {

const char* const kSpace = " \t\r\n";

// Why a file that holds a password must not be used as it is, as ssh does for
// its keys: others than its owner may read or change it. Empty when it is fine.
std::string tooOpen(const std::string& path, const std::string& kind) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return "";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "the " + kind + " " + path + " holds a password but its mode " + mode +
           " lets other users read or change it; make it the owner's alone: chmod 600 " + path;
}

// The whole content, or false when the file cannot be opened or read (a
// directory opens but does not read). Reads a pipe to its end as well.
bool readWhole(const std::string& path, std::string& content) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return n == 0;
}

}  // namespace

std::string trimmedOptions(const std::string& text) {
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

OptionsFileText readOptionsFile(const std::string& path, OptionsFileAccess access,
                                const std::string& kind) {
    OptionsFileText result;
    if (access == OptionsFileAccess::ownerOnly) result.problem = tooOpen(path, kind);
    if (!result.problem.empty()) return result;
    std::string content;
    if (!readWhole(path, content)) {
        result.problem = "cannot read the " + kind + " " + path;
        return result;
    }
    result.text = trimmedOptions(content);
    result.ok = !result.text.empty();
    if (!result.ok) result.problem = "the " + kind + " " + path + " is empty";
    return result;
}

}  // namespace common
}  // namespace zanthic
