// The release facts the About tab shows, fixed when the build is configured.
#include "desktop/pages/mirvan_settings.h"

#ifndef MIRVAN_RELEASED_AT
#define MIRVAN_RELEASED_AT "unknown"
#endif

namespace mirvan::build_settings {

const char* const kReleaseVersion = MIRVAN_VERSION;
const char* const kReleasedAt = MIRVAN_RELEASED_AT;

}  // namespace mirvan::build_settings
