// Registers the remote-control page as the page of remote-desktop windows.
#pragma once

namespace mirvan {

void registerRemotePage();

}  // namespace mirvan
