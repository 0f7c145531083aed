// The crash tests raise real faults and catch them with the platform's own signal handlers; the
// address sanitizer's handlers for the same signals would take the faults first and end the
// process with a report. Its other checks stay on. (Options in ASAN_OPTIONS still come after these.)
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
}
