// Media Foundation core objects: attributes, media types, buffers, samples, events, async
// callbacks and results, collections, activation objects and device managers.
#pragma once
#include "windows.h"
#include "propidl.h"
#include "mferror.h"
#include "mf/forward.h"
#include "mf/guids.h"
#include "mf/attributes.h"
#include "mf/mediatype.h"
#include "mf/collection.h"
#include "mf/activate.h"
#include "mf/dxgi.h"
#include "mf/eventgenerator.h"
#include "mf/buffer.h"
#include "mf/sample.h"
#include "mf/async.h"
#include "mf/events.h"
