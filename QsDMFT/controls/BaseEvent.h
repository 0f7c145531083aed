// KS event objects of the RGB controller. Minimal declaration until the event objects are built:
// the controller owns its event objects and deletes them through the virtual destructor.
#pragma once
#include <windows.h>

class BaseEvent {
public:
    virtual ~BaseEvent() = default;
};
