// Internals of the simulated graphics device shared by its sources. Not a public header.
#pragma once
#include <cstdint>
#include <vector>

#include "d3d11.h"

namespace plat::d3d {

// A texture's memory: rows `pitch` bytes apart, the chroma plane of NV12 after the luma rows.
struct TextureMemory {
    D3D11_TEXTURE2D_DESC desc{};
    uint32_t pitch = 0;
    uint32_t rows = 0;  // rows of all planes
    std::vector<uint8_t> bytes;
};

// The memory of a texture made by the platform's device, or null for another object.
TextureMemory* MemoryOf(IUnknown* texture);

}  // namespace plat::d3d
