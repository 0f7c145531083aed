// Media types: the IMFMediaType object, IsEqual, and the conversions to and from AM_MEDIA_TYPE
// with VIDEOINFOHEADER, VIDEOINFOHEADER2 and MFVIDEOFORMAT format blocks.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>

#include "mf_attributes_impl.h"
#include "mf_image.h"

namespace {

// The DirectShow GUIDs of the RGB subtypes (origin: their public DirectShow definitions).
struct SubtypeName {
    // Key in one direction and value in the other: DirectShowSubtype searches this column,
    // MFSubtype searches the other.
    const GUID* mf;
    const GUID* dshow;
};
// Both directions compare the whole GUID and take the first match, so a pair added here must be
// unique in both columns or a round trip would change the subtype.
constexpr SubtypeName kDirectShowSubtypes[] = {
    {&MFVideoFormat_RGB32, &MEDIASUBTYPE_RGB32},   {&MFVideoFormat_ARGB32, &MEDIASUBTYPE_ARGB32},
    {&MFVideoFormat_RGB24, &MEDIASUBTYPE_RGB24},   {&MFVideoFormat_RGB555, &MEDIASUBTYPE_RGB555},
    {&MFVideoFormat_RGB565, &MEDIASUBTYPE_RGB565}, {&MFVideoFormat_RGB8, &MEDIASUBTYPE_RGB8},
};

// A subtype outside the table comes back unchanged, so FOURCC subtypes such as NV12 keep the same
// GUID on both sides of the conversion.
GUID DirectShowSubtype(REFGUID mf) {
    for (const auto& n : kDirectShowSubtypes)
        if (*n.mf == mf) return *n.dshow;
    return mf;
}

// The inverse of DirectShowSubtype. It runs before the subtype is stored, because the later format
// lookups go by the FOURCC or D3DFORMAT value in Data1, which the DirectShow RGB GUIDs do not
// carry.
GUID MFSubtype(REFGUID dshow) {
    for (const auto& n : kDirectShowSubtypes)
        if (*n.dshow == dshow) return *n.mf;
    return dshow;
}

// The image format behind an uncompressed video subtype, or null.
const plat::mfrt::FormatInfo* ImageFormatOf(REFGUID subtype) {
    // Rebuilding the GUID from Data1 and comparing proves that the subtype is on the FOURCC base.
    // Without that test an unrelated GUID whose Data1 happened to be 22 would be taken for RGB32.
    return subtype == MFVideoFormatFromFourCC(subtype.Data1) ? plat::mfrt::FindFormat(subtype.Data1) : nullptr;
}

// Pixels of a first-plane row of `bytes` bytes (the width a stride stands for).
UINT32 PixelsOfRow(const plat::mfrt::FormatInfo& f, UINT32 bytes) {
    // The first plane of the 4:2:0 shapes is luma at one byte per pixel, so bytes and pixels are
    // the same number.
    if (f.shape != plat::mfrt::Shape::Packed) return bytes;
    // A YUY2 group is 4 bytes for 2 pixels, so 1280 bytes give 1280 * 2 / 4 = 640 pixels. The
    // product is taken in 64 bits before the division, and a partial group at the end is rounded
    // down.
    return UINT32(uint64_t(bytes) * f.groupPixels / f.groupBytes);
}

// ---- Video format facts used to fill BITMAPINFOHEADER (origin: the formats' public definitions) ----

struct BitmapFormat {
    DWORD code;       // FOURCC or D3DFORMAT value in Data1 of the subtype
    WORD bitCount;    // biBitCount
    // MakeBitmapHeader reads this only for rgb entries; for the others it writes Data1 of the
    // subtype.
    DWORD compression;  // biCompression: BI_RGB, BI_BITFIELDS or the FOURCC itself (0 = use code)
    // Decides whether the sign of biHeight and the sign of the stride are tied together. For the
    // other formats a positive biHeight does not mean bottom-up.
    bool rgb;         // a D3DFORMAT RGB layout: bottom-up when biHeight is positive
};

// This table is wider than the layout table behind FindFormat. RGB565, P010 or MJPG, for example,
// get a bit count here but have no layout, so SetImageLayout computes no stride or size for them.
constexpr BitmapFormat kBitmapFormats[] = {
    {22 /* RGB32 */, 32, BI_RGB, true},
    {21 /* ARGB32 */, 32, BI_RGB, true},
    {20 /* RGB24 */, 24, BI_RGB, true},
    {24 /* RGB555 */, 16, BI_RGB, true},
    {23 /* RGB565 */, 16, BI_BITFIELDS, true},
    {41 /* RGB8 */, 8, BI_RGB, true},
    {50 /* L8 */, 8, 0, false},
    {81 /* L16 */, 16, 0, false},
    {80 /* D16 */, 16, 0, false},
    {MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 0, false},
    {MAKEFOURCC('U', 'Y', 'V', 'Y'), 16, 0, false},
    {MAKEFOURCC('Y', 'V', 'Y', 'U'), 16, 0, false},
    {MAKEFOURCC('N', 'V', '1', '2'), 12, 0, false},
    {MAKEFOURCC('N', 'V', '1', '1'), 12, 0, false},
    {MAKEFOURCC('I', '4', '2', '0'), 12, 0, false},
    {MAKEFOURCC('I', 'Y', 'U', 'V'), 12, 0, false},
    {MAKEFOURCC('Y', 'V', '1', '2'), 12, 0, false},
    {MAKEFOURCC('A', 'Y', 'U', 'V'), 32, 0, false},
    {MAKEFOURCC('P', '0', '1', '0'), 24, 0, false},
    {MAKEFOURCC('P', '0', '1', '6'), 24, 0, false},
    {MAKEFOURCC('M', 'J', 'P', 'G'), 24, 0, false},
};

// Null means the header facts are unknown; callers then use a bit count of 0 and treat the format
// as not RGB.
const BitmapFormat* FindBitmapFormat(DWORD code) {
    for (const auto& f : kBitmapFormats)
        if (f.code == code) return &f;
    return nullptr;
}

// True when the GUID is exactly what its own Data1 produces on the FOURCC base, which makes Data1
// usable as a format code.
bool IsFourccSubtype(REFGUID g) {
    const GUID base = MFVideoFormatFromFourCC(g.Data1);
    return g == base;
}

// Interlace modes and the VIDEOINFOHEADER2 flags that carry them.
struct InterlaceMapping {
    MFVideoInterlaceMode mode;
    DWORD flags;
};
// Read in both directions. Each entry has its own flag combination, so a masked flag value leads
// back to at most one mode.
constexpr InterlaceMapping kInterlace[] = {
    {MFVideoInterlace_Progressive, 0},
    {MFVideoInterlace_FieldInterleavedUpperFirst, AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First},
    {MFVideoInterlace_FieldInterleavedLowerFirst, AMINTERLACE_IsInterlaced},
    {MFVideoInterlace_FieldSingleUpper,
     AMINTERLACE_IsInterlaced | AMINTERLACE_1FieldPerSample | AMINTERLACE_Field1First},
    {MFVideoInterlace_FieldSingleLower, AMINTERLACE_IsInterlaced | AMINTERLACE_1FieldPerSample},
};
// Only these three bits choose the mode. Other bits of dwInterlaceFlags are masked off before the
// comparison, or they would keep a valid combination from matching.
constexpr DWORD kInterlaceMask = AMINTERLACE_IsInterlaced | AMINTERLACE_1FieldPerSample | AMINTERLACE_Field1First;

DWORD InterlaceFlagsOf(UINT32 mode) {
    for (const auto& m : kInterlace)
        if (UINT32(m.mode) == mode) return m.flags;
    // The mixed mode has no entry of its own. It is written as plain interlaced, which
    // InterlaceModeOf reads back as lower field first. Any other unlisted mode, Unknown included,
    // gives 0, the flags of progressive.
    return mode == MFVideoInterlace_MixedInterlaceOrProgressive ? DWORD(AMINTERLACE_IsInterlaced) : 0;
}

// Flags that set a field bit without AMINTERLACE_IsInterlaced match no entry and give Unknown,
// while 0 gives progressive.
UINT32 InterlaceModeOf(DWORD flags) {
    for (const auto& m : kInterlace)
        if (m.flags == (flags & kInterlaceMask)) return m.mode;
    return MFVideoInterlace_Unknown;
}

// ---- IsEqual ----

// Keys that MF_MEDIATYPE_EQUAL_FORMAT_DATA leaves out.
bool IgnoredForFormatData(REFGUID key) {
    // User data has its own flag in IsEqual, so a difference there must not clear the format-data
    // flag as well.
    return key == MF_MT_USER_DATA || key == MF_MT_FRAME_RATE_RANGE_MIN || key == MF_MT_FRAME_RATE_RANGE_MAX;
}

// The same value under key in both lists, or the key absent from both.
bool SameItem(const plat::AttributeList& a, const plat::AttributeList& b, REFGUID key) {
    const plat::AttributeItem* x = a.Find(key);
    const plat::AttributeItem* y = b.Find(key);
    // Absent on both sides counts as equal, so two types that both lack a subtype still get the
    // format-types flag. Absent on one side only counts as different.
    if (!x || !y) return !x && !y;
    return plat::AttributeValuesEqual(x->value, y->value);
}

// Every item of `small` that is not ignored must be in `large` with an equal value; extra items in
// `large` do not matter. The major type and subtype are compared here too, so two different
// subtypes also fail this test. A list with nothing to compare is a subset of any other.
bool FormatDataSubset(const plat::AttributeList& small, const plat::AttributeList& large) {
    for (const auto& item : small.Items()) {
        if (IgnoredForFormatData(item.key)) continue;
        const plat::AttributeItem* other = large.Find(item.key);
        if (!other || !plat::AttributeValuesEqual(item.value, other->value)) return false;
    }
    return true;
}

// ---- The media-type object ----

class MediaType final : public plat::AttributesImpl<IMFMediaType> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // The object has one interface pointer for all three IIDs, since IMFMediaType derives from
        // IMFAttributes and that from IUnknown. Returning the same pointer keeps COM identity
        // comparisons working.
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFAttributes) || riid == __uuidof(IMFMediaType)) {
            *ppv = static_cast<IMFMediaType*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        // The acquire-release order makes writes done by other threads before their Release
        // visible to the thread that deletes. The count is kept in a local because the member is
        // gone after the delete.
        ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    HRESULT GetMajorType(GUID* pguidMajorType) override {
        if (!pguidMajorType) return E_POINTER;
        return m_attributes.GetGUID(MF_MT_MAJOR_TYPE, pguidMajorType);
    }

    HRESULT IsCompressedFormat(BOOL* pfCompressed) override {
        if (!pfCompressed) return E_POINTER;
        // Only a present, nonzero MF_MT_ALL_SAMPLES_INDEPENDENT makes the type uncompressed; a
        // missing attribute counts as compressed. The subtype is not looked at.
        UINT32 independent = 0;
        *pfCompressed = FAILED(m_attributes.GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &independent)) || !independent;
        return S_OK;
    }

    // Compares two local attribute lists and reports each kind of equality as a flag. The flags
    // are cleared before the other checks, so a failing call leaves 0 in them.
    HRESULT IsEqual(IMFMediaType* other, DWORD* pdwFlags) override {
        if (!pdwFlags) return E_POINTER;
        *pdwFlags = 0;
        if (!other) return E_INVALIDARG;
        plat::AttributeList theirs;
        HRESULT hr = plat::SnapshotAttributes(other, &theirs);
        if (FAILED(hr)) return hr;
        plat::AttributeList mine = m_attributes.Snapshot();
        // Types are compared only when both say what they are.
        if (!mine.Find(MF_MT_MAJOR_TYPE) || !theirs.Find(MF_MT_MAJOR_TYPE)) return E_INVALIDARG;
        DWORD flags = 0;
        if (SameItem(mine, theirs, MF_MT_MAJOR_TYPE)) flags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
        if (SameItem(mine, theirs, MF_MT_SUBTYPE)) flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
        // Either list may be the smaller one: a partial type matches a full type when the items
        // they share agree and one side has nothing that the other lacks.
        if (FormatDataSubset(mine, theirs) || FormatDataSubset(theirs, mine)) flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;
        if (SameItem(mine, theirs, MF_MT_USER_DATA)) flags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        *pdwFlags = flags;
        constexpr DWORD kAll = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                               MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        // S_FALSE is a success code, so a caller that wants full equality has to compare with
        // S_OK; SUCCEEDED is true for a partial match as well.
        return flags == kAll ? S_OK : S_FALSE;
    }

    HRESULT GetRepresentation(GUID guidRepresentation, LPVOID* ppvRepresentation) override {
        if (!ppvRepresentation) return E_POINTER;
        *ppvRepresentation = nullptr;
        // GUID_NULL leaves the choice of block to MFInitAMMediaTypeFromMFMediaType, which uses the
        // format type stored in the media type or falls back to VIDEOINFOHEADER. A caller that
        // names a block gets that block.
        GUID block = GUID_NULL;
        if (guidRepresentation == FORMAT_VideoInfo || guidRepresentation == FORMAT_VideoInfo2 ||
            guidRepresentation == FORMAT_MFVideoFormat)
            block = guidRepresentation;
        else if (guidRepresentation != AM_MEDIA_TYPE_REPRESENTATION)
            return MF_E_UNSUPPORTED_REPRESENTATION;
        // Structure and format block both come from the COM task allocator and belong to the
        // caller, who hands them back through FreeRepresentation.
        auto* am = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        if (!am) return E_OUTOFMEMORY;
        HRESULT hr = MFInitAMMediaTypeFromMFMediaType(this, block, am);
        if (FAILED(hr)) {
            // Freeing the structure alone is enough: the conversion attaches pbFormat only just
            // before it returns S_OK, so a failure leaves no block behind.
            CoTaskMemFree(am);
            return hr;
        }
        *ppvRepresentation = am;
        return S_OK;
    }

    HRESULT FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation) override {
        // The GUID is only checked for being one that GetRepresentation accepts. All of them stand
        // for an AM_MEDIA_TYPE, so the cleanup below is the same for each.
        if (guidRepresentation != AM_MEDIA_TYPE_REPRESENTATION && guidRepresentation != FORMAT_VideoInfo &&
            guidRepresentation != FORMAT_VideoInfo2 && guidRepresentation != FORMAT_MFVideoFormat)
            return MF_E_UNSUPPORTED_REPRESENTATION;
        auto* am = static_cast<AM_MEDIA_TYPE*>(pvRepresentation);
        // A null representation is accepted as nothing to free.
        if (!am) return S_OK;
        CoTaskMemFree(am->pbFormat);
        // The conversion here leaves pUnk null, so this matters only for a structure in which
        // someone else has set it.
        if (am->pUnk) am->pUnk->Release();
        CoTaskMemFree(am);
        return S_OK;
    }

private:
    // Private, so the object cannot live on the stack or be deleted from outside; Release is the
    // way it ends.
    ~MediaType() override = default;
    // Starts at 1: the creator already owns a reference and must not call AddRef for it.
    std::atomic<ULONG> m_refs{1};
};

// ---- Conversion helpers ----

// MFVideoArea from a source rectangle; false for an empty rectangle.
bool AreaFromRect(const RECT& r, MFVideoArea* area) {
    // The rectangle's right and bottom edges are exclusive. {8, 4, 648, 484} becomes offset (8, 4)
    // and area 640 x 480, and RectFromArea turns that back into the same rectangle.
    if (r.right <= r.left || r.bottom <= r.top) return false;
    *area = MFVideoArea{};
    area->OffsetX.value = short(r.left);
    area->OffsetY.value = short(r.top);
    area->Area.cx = r.right - r.left;
    area->Area.cy = r.bottom - r.top;
    return true;
}

// Uses only the whole part of each offset; the fraction is dropped.
RECT RectFromArea(const MFVideoArea& a) {
    return RECT{a.OffsetX.value, a.OffsetY.value, a.OffsetX.value + a.Area.cx, a.OffsetY.value + a.Area.cy};
}

bool GetArea(IMFMediaType* type, REFGUID key, MFVideoArea* area) {
    // The size is checked as well as the result, so a blob shorter than an MFVideoArea is not
    // taken for an area.
    UINT32 size = 0;
    return SUCCEEDED(type->GetBlob(key, reinterpret_cast<UINT8*>(area), sizeof(*area), &size)) &&
           size == sizeof(*area);
}

HRESULT SetArea(IMFMediaType* type, REFGUID key, const MFVideoArea& area) {
    return type->SetBlob(key, reinterpret_cast<const UINT8*>(&area), sizeof(area));
}

// The frame size, stride and sample size of an uncompressed subtype; compressed types keep the
// sample size the source gave.
HRESULT SetImageLayout(IMFMediaType* type, REFGUID subtype, UINT32 width, UINT32 height, bool bottomUp) {
    UINT32 imageSize = 0;
    LONG stride = 0;
    // A subtype with no known layout is not an error. The function stops without writing, and the
    // sample size and sample flags that the caller stored from the source stay in force.
    if (!IsFourccSubtype(subtype) || FAILED(MFCalculateImageSize(subtype, width, height, &imageSize)) ||
        FAILED(MFGetStrideForBitmapInfoHeader(subtype.Data1, width, &stride)))
        return S_OK;
    // The helper's sign is a DIB's (negative for RGB); the type's follows the layout it was given.
    const LONG magnitude = stride < 0 ? -stride : stride;
    // The attribute is a UINT32 holding the bits of a signed stride, so readers cast it back to
    // INT32. For RGB32 at 640 x 480, the helper gives -2560; a bottom-up type stores -2560, a
    // top-down one 2560, and the size is 1228800 in both cases.
    HRESULT hr = type->SetUINT32(MF_MT_DEFAULT_STRIDE, UINT32(bottomUp ? -magnitude : magnitude));
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_SAMPLE_SIZE, imageSize);
    // An uncompressed frame has a fixed size and depends on no other frame, so these two values
    // replace whatever the source structure claimed.
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    return hr;
}

HRESULT SetFrameRateFromDuration(IMFMediaType* type, REFERENCE_TIME avgTimePerFrame) {
    // Zero or a negative duration means no usable rate; the attribute stays unset and the call
    // succeeds.
    if (avgTimePerFrame <= 0) return S_OK;
    UINT32 num = 0, den = 0;
    HRESULT hr = MFAverageTimePerFrameToFrameRate(UINT64(avgTimePerFrame), &num, &den);
    return SUCCEEDED(hr) ? MFSetAttributeRatio(type, MF_MT_FRAME_RATE, num, den) : hr;
}

// Items common to VIDEOINFOHEADER and VIDEOINFOHEADER2.
HRESULT InitFromVideoInfo(IMFMediaType* type, REFGUID subtype, const RECT& source, DWORD bitRate,
                          DWORD bitErrorRate, REFERENCE_TIME avgTimePerFrame, const BITMAPINFOHEADER& bmi) {
    // INT32_MIN is refused because its negation does not fit a LONG, and the height below is
    // formed by negating.
    if (bmi.biWidth <= 0 || bmi.biHeight == 0 || bmi.biHeight == INT32_MIN) return MF_E_INVALIDMEDIATYPE;
    UINT32 width = UINT32(bmi.biWidth);
    const UINT32 height = UINT32(bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight);
    // An uncompressed frame narrower than biWidth, at the origin and of full height: biWidth is
    // its stride, as MFInitAMMediaTypeFromMFMediaType writes a padded type.
    UINT32 pitchPixels = 0;
    // For NV12 with biWidth 704, biHeight 480 and source {0, 0, 640, 480}, the frame becomes 640 x
    // 480 and 704 is kept as the pitch in pixels. A rectangle that starts elsewhere or is shorter
    // than the image is a crop and is handled as a display aperture below.
    if (ImageFormatOf(subtype) && source.left == 0 && source.top == 0 && source.right > 0 &&
        UINT32(source.right) < width && UINT32(source.bottom) == height) {
        pitchPixels = width;
        width = UINT32(source.right);
    }
    HRESULT hr = MFSetAttributeSize(type, MF_MT_FRAME_SIZE, width, height);
    if (SUCCEEDED(hr)) hr = SetFrameRateFromDuration(type, avgTimePerFrame);
    // A zero rate is left unset rather than stored; the conversion back reads a missing value as
    // 0, so nothing is lost.
    if (SUCCEEDED(hr) && bitRate) hr = type->SetUINT32(MF_MT_AVG_BITRATE, bitRate);
    if (SUCCEEDED(hr) && bitErrorRate) hr = type->SetUINT32(MF_MT_AVG_BIT_ERROR_RATE, bitErrorRate);
    MFVideoArea area;
    // An aperture is stored only when it adds something: not for an empty rectangle, not for one
    // that covers the whole frame, and not when the rectangle has already supplied the frame
    // width.
    if (SUCCEEDED(hr) && !pitchPixels && AreaFromRect(source, &area) &&
        !(area.OffsetX.value == 0 && area.OffsetY.value == 0 && UINT32(area.Area.cx) == width &&
          UINT32(area.Area.cy) == height))
        hr = SetArea(type, MF_MT_MINIMUM_DISPLAY_APERTURE, area);
    const BitmapFormat* f = FindBitmapFormat(subtype.Data1);
    // Only RGB takes its row order from the sign of biHeight. A YUV format with a positive height
    // stays top-down.
    const bool bottomUp = f && f->rgb && bmi.biHeight > 0;
    if (SUCCEEDED(hr)) hr = SetImageLayout(type, subtype, width, height, bottomUp);
    // Must run after SetImageLayout, which has just written the stride of the narrower frame; this
    // replaces it with the padded one, 704 instead of 640 in the NV12 case. The image format
    // cannot be null here, since pitchPixels is set only after the same lookup succeeded.
    if (SUCCEEDED(hr) && pitchPixels) {
        const auto* image = ImageFormatOf(subtype);
        const LONG pitch = LONG(plat::mfrt::MinPitch(*image, pitchPixels));
        hr = type->SetUINT32(MF_MT_DEFAULT_STRIDE, UINT32(bottomUp ? -pitch : pitch));
    }
    return hr;
}

HRESULT InitFromMFVideoFormat(IMFMediaType* type, REFGUID subtype, const MFVIDEOFORMAT& f) {
    const MFVideoInfo& vi = f.videoInfo;
    HRESULT hr = MFSetAttributeSize(type, MF_MT_FRAME_SIZE, vi.dwWidth, vi.dwHeight);
    // A ratio with a zero on either side is treated as not given.
    if (SUCCEEDED(hr) && vi.PixelAspectRatio.Numerator && vi.PixelAspectRatio.Denominator)
        hr = MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, vi.PixelAspectRatio.Numerator,
                                 vi.PixelAspectRatio.Denominator);
    if (SUCCEEDED(hr) && vi.FramesPerSecond.Numerator && vi.FramesPerSecond.Denominator)
        hr = MFSetAttributeRatio(type, MF_MT_FRAME_RATE, vi.FramesPerSecond.Numerator, vi.FramesPerSecond.Denominator);
    // Enumerated items: Unknown (0) is left unset.
    const struct {
        const GUID* key;
        UINT32 value;
    } kEnums[] = {
        {&MF_MT_VIDEO_CHROMA_SITING, UINT32(vi.SourceChromaSubsampling)},
        {&MF_MT_INTERLACE_MODE, UINT32(vi.InterlaceMode)},
        {&MF_MT_TRANSFER_FUNCTION, UINT32(vi.TransferFunction)},
        {&MF_MT_VIDEO_PRIMARIES, UINT32(vi.ColorPrimaries)},
        {&MF_MT_YUV_MATRIX, UINT32(vi.TransferMatrix)},
        {&MF_MT_VIDEO_LIGHTING, UINT32(vi.SourceLighting)},
        {&MF_MT_VIDEO_NOMINAL_RANGE, UINT32(vi.NominalRange)},
    };
    // Once a call fails, hr stops every later write, so the first error is the one returned.
    for (const auto& e : kEnums)
        if (SUCCEEDED(hr) && e.value) hr = type->SetUINT32(*e.key, e.value);
    const struct {
        const GUID* key;
        const MFVideoArea* area;
    } kAreas[] = {
        {&MF_MT_GEOMETRIC_APERTURE, &vi.GeometricAperture},
        {&MF_MT_MINIMUM_DISPLAY_APERTURE, &vi.MinimumDisplayAperture},
        {&MF_MT_PAN_SCAN_APERTURE, &vi.PanScanAperture},
    };
    // An area without a positive width and height counts as not given.
    for (const auto& a : kAreas)
        if (SUCCEEDED(hr) && a.area->Area.cx > 0 && a.area->Area.cy > 0) hr = SetArea(type, *a.key, *a.area);
    if (SUCCEEDED(hr) && f.compressedInfo.AvgBitrate > 0)
        hr = type->SetUINT32(MF_MT_AVG_BITRATE, UINT32(f.compressedInfo.AvgBitrate));
    if (SUCCEEDED(hr) && f.compressedInfo.AvgBitErrorRate > 0)
        hr = type->SetUINT32(MF_MT_AVG_BIT_ERROR_RATE, UINT32(f.compressedInfo.AvgBitErrorRate));
    if (SUCCEEDED(hr) && f.compressedInfo.MaxKeyFrameSpacing)
        hr = type->SetUINT32(MF_MT_MAX_KEYFRAME_SPACING, f.compressedInfo.MaxKeyFrameSpacing);
    // Runs last so that the computed stride and size are final. The layout is taken as top-down,
    // so RGB gets a positive stride on this path too.
    if (SUCCEEDED(hr)) hr = SetImageLayout(type, subtype, vi.dwWidth, vi.dwHeight, false);
    return hr;
}

// The BITMAPINFOHEADER of a video type.
BITMAPINFOHEADER MakeBitmapHeader(IMFMediaType* type, REFGUID subtype, UINT32 width, UINT32 height,
                                  UINT32 imageSize) {
    BITMAPINFOHEADER bmi{};
    bmi.biSize = sizeof(bmi);
    bmi.biWidth = LONG(width);
    bmi.biPlanes = 1;
    const BitmapFormat* f = FindBitmapFormat(subtype.Data1);
    bmi.biBitCount = f ? f->bitCount : 0;
    // An RGB code such as 22 is a D3DFORMAT value and not a valid biCompression, so RGB uses the
    // table's constant. Other formats, listed or not, write their own code.
    bmi.biCompression = (f && f->rgb) ? f->compression : subtype.Data1;
    bmi.biSizeImage = imageSize;
    // RGB is bottom-up (positive height) unless the type says its stride is positive (top-down).
    UINT32 stride = 0;
    // Mirrors InitFromVideoInfo: a biHeight of -480 was stored as a positive stride and comes back
    // here as -480. With no stride attribute RGB is written bottom-up, and for YUV the stride's
    // sign is ignored.
    const bool topDownRgb = f && f->rgb && SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) &&
                            INT32(stride) > 0;
    bmi.biHeight = topDownRgb ? -LONG(height) : LONG(height);
    return bmi;
}

}  // namespace

HRESULT MFCreateMediaType(IMFMediaType** ppMFType) {
    if (!ppMFType) return E_POINTER;
    *ppMFType = new (std::nothrow) MediaType();
    // On success the caller owns the single reference the object starts with; on failure the
    // output is null.
    return *ppMFType ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFInitMediaTypeFromAMMediaType(IMFMediaType* pMFType, const AM_MEDIA_TYPE* pAMType) {
    if (!pMFType || !pAMType) return E_POINTER;
    if (pAMType->cbFormat && !pAMType->pbFormat) return E_INVALIDARG;
    // Read the format block first, checked against its stated length, into aligned copies.
    const GUID& format = pAMType->formattype;
    VIDEOINFOHEADER vih{};
    VIDEOINFOHEADER2 vih2{};
    MFVIDEOFORMAT mfvf{};
    if (format == FORMAT_VideoInfo) {
        // A longer block is accepted, since the bytes beyond the header are user data. These size
        // checks come before the store is touched, so a malformed block leaves the media type as
        // it was.
        if (pAMType->cbFormat < sizeof(vih)) return MF_E_INVALIDMEDIATYPE;
        memcpy(&vih, pAMType->pbFormat, sizeof(vih));
    } else if (format == FORMAT_VideoInfo2) {
        if (pAMType->cbFormat < sizeof(vih2)) return MF_E_INVALIDMEDIATYPE;
        memcpy(&vih2, pAMType->pbFormat, sizeof(vih2));
    } else if (format == FORMAT_MFVideoFormat) {
        // The block may end where surfaceInfo begins. Nothing below reads that last member, and it
        // stays zero in the local copy.
        if (pAMType->cbFormat < offsetof(MFVIDEOFORMAT, surfaceInfo)) return MF_E_INVALIDMEDIATYPE;
        memcpy(&mfvf, pAMType->pbFormat, offsetof(MFVIDEOFORMAT, surfaceInfo));
    }

    // The store stays locked from the clearing to the last item, so another thread does not read a
    // half-filled type. Everything up to UnlockStore reports through hr; an early return in
    // between would leave the store locked.
    HRESULT hr = pMFType->LockStore();
    if (FAILED(hr)) return hr;
    // Items of a previous type must not survive into the new one. A failure after this point
    // leaves the type cleared or partly filled, not restored.
    hr = pMFType->DeleteAllItems();
    if (SUCCEEDED(hr)) hr = pMFType->SetGUID(MF_MT_MAJOR_TYPE, pAMType->majortype);
    const GUID subtype = MFSubtype(pAMType->subtype);
    if (SUCCEEDED(hr) && subtype != GUID_NULL) hr = pMFType->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, pAMType->bFixedSizeSamples ? 1 : 0);
    // The two flags have opposite senses: temporal compression means that samples depend on each
    // other.
    if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, pAMType->bTemporalCompression ? 0 : 1);
    if (SUCCEEDED(hr) && pAMType->lSampleSize) hr = pMFType->SetUINT32(MF_MT_SAMPLE_SIZE, pAMType->lSampleSize);
    // Remembers which block the type came from, so that a conversion back without an explicit
    // block chooses the same one.
    if (SUCCEEDED(hr) && format != GUID_NULL) hr = pMFType->SetGUID(MF_MT_AM_FORMAT_TYPE, format);
    // Other major types stop at the general items above; their format block is not interpreted.
    if (SUCCEEDED(hr) && pAMType->majortype == MFMediaType_Video) {
        if (format == FORMAT_VideoInfo) {
            hr = InitFromVideoInfo(pMFType, subtype, vih.rcSource, vih.dwBitRate, vih.dwBitErrorRate,
                                   vih.AvgTimePerFrame, vih.bmiHeader);
            // VIDEOINFOHEADER has no field for interlacing or pixel shape, so the type is given
            // progressive frames and square pixels.
            if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
            if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(pMFType, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
        } else if (format == FORMAT_VideoInfo2) {
            hr = InitFromVideoInfo(pMFType, subtype, vih2.rcSource, vih2.dwBitRate, vih2.dwBitErrorRate,
                                   vih2.AvgTimePerFrame, vih2.bmiHeader);
            if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_INTERLACE_MODE, InterlaceModeOf(vih2.dwInterlaceFlags));
            // Pixel aspect = picture aspect x height / width (the frame's, not a stride's).
            UINT64 parNum = 1, parDen = 1;
            UINT32 frameWidth = 0, frameHeight = 0;
            // Read back from the type because InitFromVideoInfo may have stored a width smaller
            // than biWidth; the padded width would distort the ratio.
            MFGetAttributeSize(pMFType, MF_MT_FRAME_SIZE, &frameWidth, &frameHeight);
            if (vih2.dwPictAspectRatioX && vih2.dwPictAspectRatioY && frameWidth && frameHeight) {
                // A 4:3 picture at 720 x 480 gives 4 * 480 = 1920 and 3 * 720 = 2160, reduced by
                // 240 to 8:9. The products need 64 bits. If a factor is zero the ratio stays 1:1.
                parNum = UINT64(vih2.dwPictAspectRatioX) * frameHeight;
                parDen = UINT64(vih2.dwPictAspectRatioY) * frameWidth;
                const UINT64 g = std::gcd(parNum, parDen);
                parNum /= g;
                parDen /= g;
            }
            // A reduced ratio that still does not fit 32 bits is left unset and is not treated as
            // an error.
            if (SUCCEEDED(hr) && parNum <= 0xFFFFFFFFu && parDen <= 0xFFFFFFFFu)
                hr = MFSetAttributeRatio(pMFType, MF_MT_PIXEL_ASPECT_RATIO, UINT32(parNum), UINT32(parDen));
        } else if (format == FORMAT_MFVideoFormat) {
            hr = InitFromMFVideoFormat(pMFType, subtype, mfvf);
        }
        // Bytes after a VIDEOINFOHEADER(2) block are the type's user data.
        const ULONG blockSize = format == FORMAT_VideoInfo    ? ULONG(sizeof(vih))
                                : format == FORMAT_VideoInfo2 ? ULONG(sizeof(vih2))
                                                              : 0;
        // With an 88-byte VIDEOINFOHEADER and cbFormat 100, the last 12 bytes become the user
        // data. A block size of 0 marks formats whose trailing bytes are not taken.
        if (SUCCEEDED(hr) && blockSize && pAMType->cbFormat > blockSize)
            hr = pMFType->SetBlob(MF_MT_USER_DATA, pAMType->pbFormat + blockSize, pAMType->cbFormat - blockSize);
    }
    // Reached on success and on failure alike, to pair with LockStore.
    pMFType->UnlockStore();
    return hr;
}

HRESULT MFInitAMMediaTypeFromMFMediaType(IMFMediaType* pMFType, GUID guidFormatBlockType, AM_MEDIA_TYPE* pAMType) {
    if (!pMFType || !pAMType) return E_POINTER;
    // Cleared first, so that after any failure pbFormat and pUnk are null and the caller has
    // nothing to free.
    memset(pAMType, 0, sizeof(*pAMType));
    GUID major = GUID_NULL, subtype = GUID_NULL;
    HRESULT hr = pMFType->GetGUID(MF_MT_MAJOR_TYPE, &major);
    if (FAILED(hr)) return hr;
    if (major != MFMediaType_Video) return MF_E_UNSUPPORTED_REPRESENTATION;

    GUID format = guidFormatBlockType;
    // With no block named, the stored format type is used if it is one of the three written here;
    // anything else, or none, falls back to VIDEOINFOHEADER.
    if (format == GUID_NULL) {
        GUID stored = GUID_NULL;
        format = SUCCEEDED(pMFType->GetGUID(MF_MT_AM_FORMAT_TYPE, &stored)) &&
                         (stored == FORMAT_VideoInfo || stored == FORMAT_VideoInfo2 || stored == FORMAT_MFVideoFormat)
                     ? stored
                     : FORMAT_VideoInfo;
    }
    if (format != FORMAT_VideoInfo && format != FORMAT_VideoInfo2 && format != FORMAT_MFVideoFormat)
        return MF_E_UNSUPPORTED_REPRESENTATION;
    hr = pMFType->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (FAILED(hr)) return hr;

    UINT32 width = 0, height = 0, rateNum = 0, rateDen = 0, parNum = 1, parDen = 1;
    MFGetAttributeSize(pMFType, MF_MT_FRAME_SIZE, &width, &height);
    MFGetAttributeRatio(pMFType, MF_MT_FRAME_RATE, &rateNum, &rateDen);
    MFGetAttributeRatio(pMFType, MF_MT_PIXEL_ASPECT_RATIO, &parNum, &parDen);
    // biWidth, biHeight and the rectangles are signed 32-bit fields, so a larger dimension cannot
    // be represented.
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return MF_E_INVALIDMEDIATYPE;
    // A stride wider than the frame's rows shows as biWidth, with the frame in the rectangles.
    const plat::mfrt::FormatInfo* image = ImageFormatOf(subtype);
    UINT32 bitmapWidth = width;
    UINT32 strideItem = 0;
    if (image && SUCCEEDED(pMFType->GetUINT32(MF_MT_DEFAULT_STRIDE, &strideItem))) {
        // Restores the sign of the stored stride, then works with its magnitude; the row order is
        // dealt with in MakeBitmapHeader.
        const INT64 stride = INT32(strideItem);
        const UINT64 magnitude = UINT64(stride < 0 ? -stride : stride);
        // Only a stride beyond the minimum counts as padding. RGB24 at width 638 has 1914 bytes of
        // pixels but a minimum of 1916, so a stride of 1916 leaves the width at 638. NV12 at width
        // 640 with stride 704 gives a bitmap width of 704.
        if (magnitude > plat::mfrt::MinPitch(*image, width) && magnitude <= 0x7FFFFFFFu)
            bitmapWidth = PixelsOfRow(*image, UINT32(magnitude));
    }
    UINT32 imageSize = 0;
    // Computed from the padded width, so the size covers the whole buffer: 704 x 480 in NV12 is
    // 506880 bytes.
    if (image) MFCalculateImageSize(subtype, bitmapWidth, height, &imageSize);
    UINT32 sampleSize = MFGetAttributeUINT32(pMFType, MF_MT_SAMPLE_SIZE, 0);
    // A sample size stated by the type wins; the computed one only fills a gap.
    if (!sampleSize) sampleSize = imageSize;
    UINT64 avgTime = 0;
    if (rateNum && rateDen) MFFrameRateToAverageTimePerFrame(rateNum, rateDen, &avgTime);
    const DWORD bitRate = MFGetAttributeUINT32(pMFType, MF_MT_AVG_BITRATE, 0);
    const DWORD bitErrorRate = MFGetAttributeUINT32(pMFType, MF_MT_AVG_BIT_ERROR_RATE, 0);
    const UINT32 interlace = MFGetAttributeUINT32(pMFType, MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    RECT source{};
    MFVideoArea display;
    // A stated aperture takes precedence. Otherwise a padded frame is described as {0, 0, width,
    // height}, the form InitFromVideoInfo recognises, and an unpadded one keeps an empty
    // rectangle.
    if (GetArea(pMFType, MF_MT_MINIMUM_DISPLAY_APERTURE, &display))
        source = RectFromArea(display);
    else if (bitmapWidth != width)
        source = RECT{0, 0, LONG(width), LONG(height)};

    pAMType->majortype = major;
    pAMType->subtype = DirectShowSubtype(subtype);
    // Uncompressed video has fixed-size samples and no temporal compression unless it says so.
    pAMType->bFixedSizeSamples = MFGetAttributeUINT32(pMFType, MF_MT_FIXED_SIZE_SAMPLES, image ? 1 : 0) ? TRUE : FALSE;
    pAMType->bTemporalCompression =
        MFGetAttributeUINT32(pMFType, MF_MT_ALL_SAMPLES_INDEPENDENT, image ? 1 : 0) ? FALSE : TRUE;
    pAMType->lSampleSize = sampleSize;
    pAMType->formattype = format;

    if (format == FORMAT_VideoInfo || format == FORMAT_VideoInfo2) {
        const BITMAPINFOHEADER bmi =
            MakeBitmapHeader(pMFType, subtype, bitmapWidth, height, image ? imageSize : sampleSize);
        const ULONG blockSize = format == FORMAT_VideoInfo ? sizeof(VIDEOINFOHEADER) : sizeof(VIDEOINFOHEADER2);
        UINT32 userSize = 0;
        if (FAILED(pMFType->GetBlobSize(MF_MT_USER_DATA, &userSize))) userSize = 0;
        // Keeps the sum below from wrapping, which would allocate less than the copy writes.
        if (userSize > 0xFFFFFFFFu - blockSize) return E_INVALIDARG;
        const ULONG size = blockSize + userSize;
        auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
        if (!block) return E_OUTOFMEMORY;
        // The user data follows the block; a type changed meanwhile is read to its stated size.
        UINT32 copied = 0;
        // The user data goes straight to its place after the header. The header is copied in later
        // and covers only the first blockSize bytes, so the two do not overlap.
        if (userSize && FAILED(pMFType->GetBlob(MF_MT_USER_DATA, block + blockSize, userSize, &copied))) {
            CoTaskMemFree(block);
            return E_UNEXPECTED;
        }
        if (format == FORMAT_VideoInfo) {
            VIDEOINFOHEADER vih{};
            vih.rcSource = source;
            vih.rcTarget = source;
            vih.dwBitRate = bitRate;
            vih.dwBitErrorRate = bitErrorRate;
            vih.AvgTimePerFrame = REFERENCE_TIME(avgTime);
            vih.bmiHeader = bmi;
            memcpy(block, &vih, sizeof(vih));
        } else {
            VIDEOINFOHEADER2 vih2{};
            vih2.rcSource = source;
            vih2.rcTarget = source;
            vih2.dwBitRate = bitRate;
            vih2.dwBitErrorRate = bitErrorRate;
            vih2.AvgTimePerFrame = REFERENCE_TIME(avgTime);
            vih2.dwInterlaceFlags = InterlaceFlagsOf(interlace);
            // Picture aspect = width x pixel aspect : height, reduced.
            UINT64 x = UINT64(width) * (parNum ? parNum : 1), y = UINT64(height) * (parDen ? parDen : 1);
            // 720 x 480 with 8:9 pixels gives 5760 and 4320, reduced by 1440 to 4:3. The test also
            // avoids dividing by a gcd of zero.
            if (x && y) {
                const UINT64 g = std::gcd(x, y);
                x /= g;
                y /= g;
            }
            // A value too large for the field becomes 0, which the reading side takes as no aspect
            // given.
            vih2.dwPictAspectRatioX = x <= 0xFFFFFFFFu ? DWORD(x) : 0;
            vih2.dwPictAspectRatioY = y <= 0xFFFFFFFFu ? DWORD(y) : 0;
            vih2.bmiHeader = bmi;
            memcpy(block, &vih2, sizeof(vih2));
        }
        // Attached only once the block is complete; from here it belongs to the caller.
        pAMType->cbFormat = size;
        pAMType->pbFormat = block;
        return S_OK;
    }

    // FORMAT_MFVideoFormat
    MFVIDEOFORMAT f{};
    f.dwSize = sizeof(f);
    // User data is not added to this block; only the two header blocks carry it, which matches
    // what the reading direction takes.
    MFVideoInfo& vi = f.videoInfo;
    vi.dwWidth = width;
    vi.dwHeight = height;
    vi.PixelAspectRatio = MFRatio{parNum, parDen};
    vi.SourceChromaSubsampling =
        MFVideoChromaSubsampling(MFGetAttributeUINT32(pMFType, MF_MT_VIDEO_CHROMA_SITING, 0));
    vi.InterlaceMode = MFVideoInterlaceMode(interlace);
    vi.TransferFunction = MFVideoTransferFunction(MFGetAttributeUINT32(pMFType, MF_MT_TRANSFER_FUNCTION, 0));
    vi.ColorPrimaries = MFVideoPrimaries(MFGetAttributeUINT32(pMFType, MF_MT_VIDEO_PRIMARIES, 0));
    vi.TransferMatrix = MFVideoTransferMatrix(MFGetAttributeUINT32(pMFType, MF_MT_YUV_MATRIX, 0));
    vi.SourceLighting = MFVideoLighting(MFGetAttributeUINT32(pMFType, MF_MT_VIDEO_LIGHTING, 0));
    vi.FramesPerSecond = MFRatio{rateNum, rateDen};
    vi.NominalRange = MFNominalRange(MFGetAttributeUINT32(pMFType, MF_MT_VIDEO_NOMINAL_RANGE, 0));
    GetArea(pMFType, MF_MT_GEOMETRIC_APERTURE, &vi.GeometricAperture);
    GetArea(pMFType, MF_MT_MINIMUM_DISPLAY_APERTURE, &vi.MinimumDisplayAperture);
    GetArea(pMFType, MF_MT_PAN_SCAN_APERTURE, &vi.PanScanAperture);
    f.guidFormat = subtype;
    f.compressedInfo.AvgBitrate = bitRate;
    f.compressedInfo.AvgBitErrorRate = bitErrorRate;
    f.compressedInfo.MaxKeyFrameSpacing = MFGetAttributeUINT32(pMFType, MF_MT_MAX_KEYFRAME_SPACING, 0);
    // The surface format is the FOURCC or D3DFORMAT value in the first field of the subtype.
    f.surfaceInfo.Format = subtype.Data1;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(f)));
    if (!block) return E_OUTOFMEMORY;
    memcpy(block, &f, sizeof(f));
    pAMType->cbFormat = sizeof(f);
    pAMType->pbFormat = block;
    return S_OK;
}

HRESULT MFCreateMediaTypeFromRepresentation(GUID guidRepresentation, LPVOID pvRepresentation,
                                            IMFMediaType** ppIMediaType) {
    if (!ppIMediaType) return E_POINTER;
    *ppIMediaType = nullptr;
    // Accepts only the general GUID; the kind of block is read from formattype inside the
    // structure.
    if (guidRepresentation != AM_MEDIA_TYPE_REPRESENTATION) return MF_E_UNSUPPORTED_REPRESENTATION;
    if (!pvRepresentation) return E_POINTER;
    IMFMediaType* type = nullptr;
    HRESULT hr = MFCreateMediaType(&type);
    if (FAILED(hr)) return hr;
    hr = MFInitMediaTypeFromAMMediaType(type, static_cast<const AM_MEDIA_TYPE*>(pvRepresentation));
    if (FAILED(hr)) {
        // Drops the only reference, which deletes the half-built type. The caller's representation
        // is not freed on any path.
        type->Release();
        return hr;
    }
    *ppIMediaType = type;
    return S_OK;
}

// ---- Frame rate and frame duration ----

namespace {
// Rates whose exact frame durations are not whole 100 ns units (origin: the broadcast rates;
// durations as the platform documents them).
struct RateDuration {
    UINT32 num, den;
    UINT64 duration;
};
// Searched from the top in both directions, with the first match winning.
constexpr RateDuration kRates[] = {
    {60000, 1001, 166833}, {30000, 1001, 333667}, {24000, 1001, 417188},
    {60, 1, 166667},       {30, 1, 333333},       {50, 1, 200000},
    {25, 1, 400000},       {24, 1, 416667},
};
}  // namespace

HRESULT MFFrameRateToAverageTimePerFrame(UINT32 unNumerator, UINT32 unDenominator, UINT64* punAverageTimePerFrame) {
    if (!punAverageTimePerFrame) return E_POINTER;
    *punAverageTimePerFrame = 0;
    if (!unNumerator) return S_OK;
    for (const auto& r : kRates) {
        // Cross-multiplying compares the ratios exactly, so 60/2 matches the 30/1 entry. The table
        // has to come before the formula: 24000/1001 would compute to 417083, not the listed
        // 417188.
        if (UINT64(r.num) * unDenominator == UINT64(r.den) * unNumerator) {
            *punAverageTimePerFrame = r.duration;
            return S_OK;
        }
    }
    // Rounded to the nearest 100 ns.
    *punAverageTimePerFrame = (UINT64(unDenominator) * 10000000ull + unNumerator / 2) / unNumerator;
    return S_OK;
}

HRESULT MFAverageTimePerFrameToFrameRate(UINT64 unAverageTimePerFrame, UINT32* punNumerator,
                                         UINT32* punDenominator) {
    if (!punNumerator || !punDenominator) return E_POINTER;
    // No duration maps to the rate 0/1, and a zero numerator maps back to duration 0.
    if (!unAverageTimePerFrame) {
        *punNumerator = 0;
        *punDenominator = 1;
        return S_OK;
    }
    // A whole rate whose rounded duration is this one (666667 -> 15/1).
    const UINT64 whole = (10000000ull + unAverageTimePerFrame / 2) / unAverageTimePerFrame;
    // For 333667 the nearest whole rate is 30, but 30 rounds to 333333, so the test fails and the
    // table below supplies 30000/1001. Above 20000000 units, two seconds, `whole` is 0, and the
    // first condition prevents a division by zero.
    if (whole && (10000000ull + whole / 2) / whole == unAverageTimePerFrame) {
        *punNumerator = UINT32(whole);
        *punDenominator = 1;
        return S_OK;
    }
    for (const auto& r : kRates) {
        // Accept the listed duration and its neighbours (truncated or rounded sources).
        if (unAverageTimePerFrame + 1 >= r.duration && unAverageTimePerFrame <= r.duration + 1) {
            *punNumerator = r.num;
            *punDenominator = r.den;
            return S_OK;
        }
    }
    // Any other duration becomes the exact fraction 10000000 / duration in lowest terms: 300000
    // gives 100/3.
    const UINT64 num = 10000000ull, den = unAverageTimePerFrame;
    const UINT64 g = std::gcd(num, den);
    if (den / g > 0xFFFFFFFFu) {
        // Rates below one frame in about seven minutes: keep the precision the ratio can hold.
        *punNumerator = 1;
        *punDenominator = UINT32(std::min<UINT64>(den / num, 0xFFFFFFFFu));
        return S_OK;
    }
    *punNumerator = UINT32(num / g);
    *punDenominator = UINT32(den / g);
    return S_OK;
}
