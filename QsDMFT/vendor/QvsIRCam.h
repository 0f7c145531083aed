// The IR camera's command object. Minimal declaration: the transform owns it and deletes it through
// the virtual destructor (which ends the IR LED workaround when it is active).
#pragma once
#include <windows.h>

class CQvsIRCam {
public:
    virtual ~CQvsIRCam() = default;
};
