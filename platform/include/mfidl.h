// Media Foundation pipeline interfaces: event generators, shutdown, real-time clients, services,
// photo confirmation, video-processor control and sample allocators.
#pragma once
#include "mfobjects.h"
#include "mf/eventgenerator.h"
#include "mf/services.h"
#include "mf/allocator.h"
