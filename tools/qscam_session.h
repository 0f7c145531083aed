// qscam's commands. Each runs on the calling thread (not a work-queue thread), prints to `out`,
// reports a failure on `err` with a clear message, and returns the exit status.
#pragma once
#include <cstdio>
#include <string>

#include "qscam_options.h"

namespace qscam {

int RunList(const Options& options, FILE* out, FILE* err);
int RunStream(const Options& options, FILE* out, FILE* err);
int RunControls(const Options& options, FILE* out, FILE* err);
int RunSelfCheck(const Options& options, FILE* out, FILE* err);
int RunVersion(const Options& options, FILE* out, FILE* err);

// The machine fixture of a command without --machine, and the module it loads without --module.
std::string DefaultMachine();
std::string ModulePath(const Options& options);

// The whole command: parses argv (reading a --script file), runs the command.
int Main(int argc, const char* const* argv, FILE* out, FILE* err);

}  // namespace qscam
