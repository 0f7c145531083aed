// Internals shared by the platform transforms' sources. Not a public header.
#pragma once
#include "unknwn.h"

namespace plat::mft {

// Makes a new object of one of the platform's classes and asks it for riid.
using Creator = HRESULT (*)(REFIID riid, void** ppv);

// The creators of the platform's own classes (one per transform source file).
HRESULT CreateVideoProcessor(REFIID riid, void** ppv);
HRESULT CreateMjpegDecoder(REFIID riid, void** ppv);
HRESULT CreateMjpegDecoderHw(REFIID riid, void** ppv);
HRESULT CreateH264Decoder(REFIID riid, void** ppv);

// The creator of a platform class, or null.
Creator FindPlatformClass(REFCLSID clsid);

}  // namespace plat::mft
