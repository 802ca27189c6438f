#pragma once
// What a step of a program's start says: empty to go on, or the status the
// program is to exit with (0 after --help, 2 after a usage error, ...), with
// what went wrong already printed. A program's main reads
//     if (const ExitStatus end = options.parse(argc, argv)) return *end;
#include <optional>

namespace zanthic {
namespace app {

using ExitStatus = std::optional<int>;

}  // namespace app
}  // namespace zanthic
