#include "zanthic/vision/windowToolkit.h"

#include <dlfcn.h>

namespace zanthic {

void releaseWindowToolkitCaches() {
    // Looked up in the process rather than linked: HighGUI loads the toolkit,
    // and a HighGUI built on another one has no such cache (QPixmapCache::clear()).
    using Clear = void (*)();
    if (void* clear = dlsym(RTLD_DEFAULT, "_ZN12QPixmapCache5clearEv"))
        reinterpret_cast<Clear>(clear)();
}

}  // namespace zanthic
