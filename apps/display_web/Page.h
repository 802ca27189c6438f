#pragma once
// The page served at /: the live picture and its figures. Its text is
// page.html, compiled in, so the program needs no files beside it.
#include <string>

namespace zanthic {
namespace web {

const std::string& pageHtml();

}  // namespace web
}  // namespace zanthic
