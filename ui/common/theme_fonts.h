// The kit's faces in two steps, for a window that should be out quickly.
#pragma once

namespace mirvan::kit {

// Only the faces the kit's text styles draw with; MyTheme::loadFonts adds the
// others later. Returns what loadFonts returns.
bool mvLoadFirstPaintFonts();

}  // namespace mirvan::kit
