// Media and format-block GUIDs under their DirectShow names (FORMAT_VideoInfo, MEDIATYPE_Video, ...).
#pragma once
#include "mf/guids.h"
