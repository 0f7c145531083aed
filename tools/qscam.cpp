// qscam: the camera engineer's command for the simulated camera and the transform module: list the
// simulated cameras, list, get and set their controls through the module, and stream frames of a
// camera through the module with a line per frame, a summary and frame files. `qscam help` shows
// the usage; with no arguments it streams the default session.
#include <clocale>
#include <cstdio>

#include "qscam_session.h"

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // A line at a time, so a pipe or a file shows every frame line as it comes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int status = qscam::Main(argc, argv, stdout, stderr);
    std::fflush(stdout);
    return status;
}
