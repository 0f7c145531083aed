// VIDEOINFOHEADER2 and its interlace flags.
#pragma once
#include "mf/dshow_types.h"
