// Transform enumeration and in-process registration: MFTEnumEx, MFTEnum2 and the local
// registration calls, and the class ids of the platform's own transforms. Built with the platform
// transforms (link qsmft).
//
// A record holds a class id, a friendly name, a category, its MFT_ENUM_FLAG_* kind (synchronous,
// asynchronous, or hardware, which is asynchronous as well), input and output types, a merit and,
// for hardware transforms, the LUID of the adapter it runs on. Enumeration picks the records of a
// category whose kind is asked for (MFT_ENUM_FLAG_LOCALMFT adds the records registered in this
// process), whose type lists match (a null type, or a GUID_NULL subtype, matches all) and, for
// MFTEnum2 with MFT_ENUM_ADAPTER_LUID, whose adapter is that one (records without an adapter
// stay). MFT_ENUM_FLAG_SORTANDFILTER puts local records first, then by merit, highest first;
// otherwise records come in registration order. Flags other than the documented ones are ignored;
// no kind at all means MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER.
// The result is a CoTaskMemAlloc'd array of activation objects (null with a count of 0 when none
// matches) that the caller releases and frees.
#pragma once
#include "../guiddef.h"
#include "activate.h"
#include "transform.h"

HRESULT MFTEnumEx(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO* pInputType,
                  const MFT_REGISTER_TYPE_INFO* pOutputType, IMFActivate*** pppMFTActivate, UINT32* pnumMFTActivate);
// As MFTEnumEx; pAttributes may carry MFT_ENUM_ADAPTER_LUID as an 8-byte blob (E_INVALIDARG for
// another size).
HRESULT MFTEnum2(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO* pInputType,
                 const MFT_REGISTER_TYPE_INFO* pOutputType, IMFAttributes* pAttributes, IMFActivate*** pppMFTActivate,
                 UINT32* pnumMFTActivate);

// Records that live as long as this process (or until unregistered); enumerated with
// MFT_ENUM_FLAG_LOCALMFT. The class factory is referenced while registered.
HRESULT MFTRegisterLocal(IClassFactory* pClassFactory, REFGUID guidCategory, LPCWSTR pszName, UINT32 Flags,
                         UINT32 cInputTypes, const MFT_REGISTER_TYPE_INFO* pInputTypes, UINT32 cOutputTypes,
                         const MFT_REGISTER_TYPE_INFO* pOutputTypes);
// Null removes every record registered with a class factory. MF_E_NOT_FOUND when none matched.
HRESULT MFTUnregisterLocal(IClassFactory* pClassFactory);
// A record whose transform is created through the class table (CoCreateInstance).
HRESULT MFTRegisterLocalByCLSID(REFCLSID clisdMFT, REFGUID guidCategory, LPCWSTR pszName, UINT32 Flags,
                                UINT32 cInputTypes, const MFT_REGISTER_TYPE_INFO* pInputTypes, UINT32 cOutputTypes,
                                const MFT_REGISTER_TYPE_INFO* pOutputTypes);
HRESULT MFTUnregisterLocalByCLSID(CLSID clsidMFT);

// The platform's own transforms.
// The video processor: conversion between YUY2, NV12, I420/IYUV, RGB32, ARGB32 and RGB24,
// scaling, cropping and rotation (synchronous, caller-allocated output).
DEFINE_GUID(CLSID_VideoProcessorMFT, 0x88753B26, 0x5B24, 0x49BD, 0xB2, 0xE7, 0x0C, 0x44, 0x5C, 0x78, 0xC9, 0x82);
// The software MJPEG decoder (synchronous): YUY2, NV12 and I420 out.
DEFINE_GUID(CLSID_MjpegDecoderMFT, 0x1EB68A5C, 0x7DCD, 0x4C8A, 0x9B, 0x76, 0x07, 0x9C, 0xFA, 0x09, 0x10, 0xA8);
// The MJPEG decoder of the simulated graphics adapter (hardware, asynchronous).
DEFINE_GUID(CLSID_MjpegDecoderHwMFT, 0x419B7C1D, 0xDFC8, 0x4F90, 0x90, 0xBA, 0x15, 0xE6, 0x47, 0xE3, 0x37, 0x0D);
// The software H.264 decoder (synchronous): NV12, I420, YV12 and YUY2 out.
DEFINE_GUID(CLSID_H264DecoderMFT, 0x0F78862C, 0xCC10, 0x4C72, 0x82, 0xBD, 0x83, 0x17, 0x3A, 0xBB, 0x88, 0x52);
