#pragma once

#include <filesystem>
#include <string>

namespace kit {

// $HOME, else the password database's entry for this process's user, else "/".
std::filesystem::path homeDirectory();

// "~" and "~/…" from the home directory, "~name/…" from the password database; any other text,
// and a user the database does not know, unchanged.
std::string expandedTilde(const std::string &path);

} // namespace kit
