// VIDEOINFOHEADER, BITMAPINFOHEADER and AM_MEDIA_TYPE.
#pragma once
#include "mf/dshow_types.h"
