#pragma once

#include <string>

namespace tlvr {

// The portal's restore token: what lets the desktop grant the same screen
// cast again without asking, kept between runs in one file of the user's.

// Where the token is kept: $XDG_CONFIG_HOME/telvrin/ when XDG_CONFIG_HOME
// is an absolute path, else ~/.config/telvrin/. Empty when there is no home
// folder.
std::string RestoreTokenPath();

// The token kept at `path`; empty when there is none.
std::string ReadRestoreToken(const std::string& path);

// Writes `token` to `path`, readable by its owner only, replacing the old
// one whole. A token that cannot be kept only means the dialog appears
// again next time, so failures are not reported.
void KeepRestoreToken(const std::string& path, const std::string& token);

}  // namespace tlvr
