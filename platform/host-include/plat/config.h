// Settings of the platform layer on Linux: where its state lives. Each setting is an environment
// variable with a default, read on every call so tests can change it.
#pragma once
#include <string>

namespace plat {

// QSDMFT_STATE_DIR, else $XDG_STATE_HOME/qsdmft, else $HOME/.local/state/qsdmft,
// else /tmp/qsdmft-<uid>. Created (owner-only) on first use.
std::string StateDir();

// The environment variable's value, or fallback when it is unset or empty.
std::string Setting(const char* name, const std::string& fallback);

// Creates the folder and its parents with the given mode; true when it exists afterwards.
bool MakeDirs(const std::string& path, unsigned mode = 0700);

}  // namespace plat
