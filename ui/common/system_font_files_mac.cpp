#include "common/system_font_files.h"

namespace mirvan::kit {

// The kit's faces come with the bundle here, never from the system.
QSet<QString> mvSoleSystemFaceFiles() { return {}; }

SystemFontsWarmUp::SystemFontsWarmUp() = default;
SystemFontsWarmUp::~SystemFontsWarmUp() = default;
void SystemFontsWarmUp::wait() {}

}  // namespace mirvan::kit
