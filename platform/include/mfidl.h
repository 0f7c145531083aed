// Media Foundation pipeline interfaces: event generators, shutdown, real-time clients, services,
// photo confirmation, video-processor control and sample allocators.
#pragma once
#include "mfobjects.h"
#include "mf/eventgenerator.h"
#include "mf/services.h"
#include "mf/allocator.h"

// Kinds of frame source a device stream reports in MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES.
typedef enum _MFFrameSourceTypes {
    MFFrameSourceTypes_Color = 0x0001,
    MFFrameSourceTypes_Infrared = 0x0002,
    MFFrameSourceTypes_Depth = 0x0004,
    MFFrameSourceTypes_Image = 0x0008,
    MFFrameSourceTypes_Custom = 0x0080,
} MFFrameSourceTypes;
