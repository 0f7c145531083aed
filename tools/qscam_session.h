// qscam's commands. Each runs on the calling thread (not a work-queue thread), prints to `out`,
// reports a failure on `err` with a clear message, and returns the exit status.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "qscam_options.h"

namespace qscam {

int RunList(const Options& options, FILE* out, FILE* err);
int RunStream(const Options& options, FILE* out, FILE* err);
int RunControls(const Options& options, FILE* out, FILE* err);
int RunSelfCheck(const Options& options, FILE* out, FILE* err);
int RunVersion(const Options& options, FILE* out, FILE* err);

// Where qscam finds the module and its data. Installed (cmake --install), beside its own binary:
// <prefix>/bin/qscam, <prefix>/<libdir>/qsdmft/libQsDMFTNB.so and <prefix>/share/qsdmft/profiles and
// machines; run from the build tree, the build's module and the source tree's folders.
struct DataPaths {
    std::string module;
    std::string profiles;
    std::string machines;
};
const DataPaths& Paths();
// The camera profile names of Paths().profiles, sorted.
std::vector<std::string> CameraNames();

// The machine fixture of a command without --machine, and the module it loads without --module.
std::string DefaultMachine();
// The machine fixture folder of --machine: a folder, or a name of tests/data/machines.
std::string MachineFolder(const Options& options);
// The names of tests/data/machines, as "a, b, c".
std::string MachineNames();
std::string ModulePath(const Options& options);

// The stream and output type of a stream session on the camera: the stream of --stream (or the
// first), the format and size asked for or the defaults that follow the camera (Options), checked
// against the types the camera offers. Fills in o's format and size and *format with its rate;
// false with *error listing what the camera offers.
bool ResolveStreamType(const sim::CameraProfile& profile, Options* o, const sim::StreamProfile** stream,
                       sim::VideoFormat* format, std::string* error);

// The whole command: parses argv (reading a --script file), runs the command.
int Main(int argc, const char* const* argv, FILE* out, FILE* err);

}  // namespace qscam
