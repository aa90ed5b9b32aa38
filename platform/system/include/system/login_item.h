// Launch at login through the desktop's autostart folder:
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (with $HOME/.config when XDG_CONFIG_HOME is unset).
// Enabling writes the entry, disabling removes it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sys {

struct AutostartOptions {
  std::string configHome;            // empty: $XDG_CONFIG_HOME, else $HOME/.config
  std::vector<std::string> command;  // program and arguments; empty: this program
  std::string name;                  // the entry's Name; empty: the identifier
  std::string comment;               // the entry's Comment; empty: none
};

// Turns launch at login on or off for `identifier` (letters, digits, '.', '-', '_'; for example
// "com.pellor.Norvohelper"). Returns false when the identifier or the command cannot be used or
// the file cannot be written or removed; removing an entry that is not there succeeds.
bool setLoginItemEnabled(std::string_view identifier, bool enabled, const AutostartOptions& options = {});

bool isLoginItemEnabled(std::string_view identifier, const AutostartOptions& options = {});

// The entry's path; empty when the identifier is not usable as a file name.
std::string autostartEntryPath(std::string_view identifier, const AutostartOptions& options = {});

// The Exec value for a program and its arguments, quoted and escaped by the Desktop Entry rules:
// an argument with a reserved character is put in double quotes with '"', '`', '$' and '\'
// escaped by a backslash, '%' is doubled, and the line is then escaped as a string value
// (a backslash becomes "\\", so a literal backslash inside quotes is written as four).
// Empty when an argument holds a control character the format cannot carry.
std::string desktopExecLine(const std::vector<std::string>& argv);

}  // namespace sys
