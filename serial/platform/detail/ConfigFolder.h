#pragma once
// Where the user's own files of this system live.

#include <string>

namespace serial::platform {

// $XDG_CONFIG_HOME/vantiro, or ~/.config/vantiro when XDG_CONFIG_HOME is unset, empty or not
// absolute; empty when HOME is not absolute either. The folder may not exist yet.
std::string UserConfigFolder();

// Makes the folder UserConfigFolder() names, and its missing parents, readable only by the user.
// False with the last error set when there is no such folder or it cannot be made.
bool MakeUserConfigFolder();

}  // namespace serial::platform
