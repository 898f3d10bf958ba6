// Registers the file-transfer and port-forward pages as their windows' pages.
#pragma once

namespace mirvan {

void registerFileWindowPages();

}  // namespace mirvan
