#pragma once
// The broker's connection options live in a file: scripts/broker writes one
// map and a newline, a user may write it by hand with an editor. Every
// program and test reads it here, one way: the whole file, with the
// whitespace around the map (spaces, tabs, CR, LF) trimmed. The text holds a
// password, so nothing here prints it and a problem names the file only.
#include <string>

namespace zanthic {
namespace common {

enum class OptionsFileAccess {
    anyMode,    // read it whatever its mode
    ownerOnly,  // refuse it when others than its owner may read or change it
};

struct OptionsFileText {
    bool ok = false;
    std::string text;     // the trimmed content, never empty when ok
    std::string problem;  // one line saying why not, when not ok
};

// Missing, unreadable, empty (after the trim) and, with ownerOnly, too open
// files are problems. kind names the file in them (another secret, such as
// display_web's access token, is read the same way).
OptionsFileText readOptionsFile(const std::string& path, OptionsFileAccess access,
                                const std::string& kind = "connection-options file");

// The same trim, for options text that comes from elsewhere (the environment).
std::string trimmedOptions(const std::string& text);

}  // namespace common
}  // namespace zanthic
