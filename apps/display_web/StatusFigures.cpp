/*
 * Turns the figures into one line of JSON by joining strings, with the rate rounded to two
 * decimals.
 */
#include "StatusFigures.h"

#include <cstdio>

namespace zanthic {
namespace web {

std::string statusJson(const StatusFigures& f) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f", f.framesPerSecond);
    // Any negative age becomes JSON null, while 0 stays a number.
    const std::string age = f.pictureAgeMs < 0 ? "null" : std::to_string(f.pictureAgeMs);
    // The detection text goes in unescaped, so it must hold no quotes or backslashes.
    return "{\"frames\":" + std::to_string(f.frames) +
           ",\"pictureNumber\":" + std::to_string(f.pictureNumber) +
           ",\"framesPerSecond\":" + rate + ",\"pictureAgeMs\":" + age +
           ",\"faces\":" + std::to_string(f.faces) + ",\"notShown\":" + std::to_string(f.notShown) +
           ",\"withoutCircles\":" + std::to_string(f.withoutCircles) + ",\"detection\":\"" +
           f.detection + "\"" + ",\"refused\":" + std::to_string(f.refused) +
           ",\"viewers\":" + std::to_string(f.viewers) +
           ",\"brokerConnected\":" + (f.brokerConnected ? "true" : "false") + "}\n";
}

}  // namespace web
}  // namespace zanthic
