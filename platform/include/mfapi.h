// Media Foundation platform functions: startup, work queues and work items, creation of
// attributes, media types, buffers, samples and events, and the attribute helpers.
#pragma once
#include "mfobjects.h"
#include "mf/workqueue.h"
#include "mf/mftenum.h"
