// Media-type and attribute text for the trace log.
#include "common/MediaTypeDump.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include <ks.h>
#include <ksmedia.h>
#include <mfapi.h>
#include <mftransform.h>

#include "common/TraceLog.h"
#include "common/TraceNames.h"
#include "pins/dmftutils.h"

namespace {

// The dump's own list of names (narrow, as the dump's text is); the trace's wide list is in
// TraceNames.cpp. The two lists differ in what they hold, and both are walked by FindGuidName.
using GuidName = GuidNameEntry<char>;
#define QS_MF_NAME(g) GuidName{&(g), #g}

// Searched in order; the first match wins (the IR subtypes share their values with
// MFVideoFormat_L8, MFVideoFormat_L16 and MFVideoFormat_MJPG and are found under those names).
constexpr GuidName kGuidNames[] = {
    // Media-type attributes.
    QS_MF_NAME(MF_MT_MAJOR_TYPE), QS_MF_NAME(MF_MT_SUBTYPE), QS_MF_NAME(MF_MT_ALL_SAMPLES_INDEPENDENT),
    QS_MF_NAME(MF_MT_FIXED_SIZE_SAMPLES), QS_MF_NAME(MF_MT_COMPRESSED), QS_MF_NAME(MF_MT_SAMPLE_SIZE),
    QS_MF_NAME(MF_MT_WRAPPED_TYPE), QS_MF_NAME(MF_MT_AUDIO_NUM_CHANNELS), QS_MF_NAME(MF_MT_AUDIO_SAMPLES_PER_SECOND),
    QS_MF_NAME(MF_MT_AUDIO_FLOAT_SAMPLES_PER_SECOND), QS_MF_NAME(MF_MT_AUDIO_AVG_BYTES_PER_SECOND),
    QS_MF_NAME(MF_MT_AUDIO_BLOCK_ALIGNMENT), QS_MF_NAME(MF_MT_AUDIO_BITS_PER_SAMPLE),
    QS_MF_NAME(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE), QS_MF_NAME(MF_MT_AUDIO_SAMPLES_PER_BLOCK),
    QS_MF_NAME(MF_MT_AUDIO_CHANNEL_MASK), QS_MF_NAME(MF_MT_AUDIO_FOLDDOWN_MATRIX),
    QS_MF_NAME(MF_MT_AUDIO_WMADRC_PEAKREF), QS_MF_NAME(MF_MT_AUDIO_WMADRC_PEAKTARGET),
    QS_MF_NAME(MF_MT_AUDIO_WMADRC_AVGREF), QS_MF_NAME(MF_MT_AUDIO_WMADRC_AVGTARGET),
    QS_MF_NAME(MF_MT_AUDIO_PREFER_WAVEFORMATEX), QS_MF_NAME(MF_MT_AAC_PAYLOAD_TYPE),
    QS_MF_NAME(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION), QS_MF_NAME(MF_MT_FRAME_SIZE), QS_MF_NAME(MF_MT_FRAME_RATE),
    QS_MF_NAME(MF_MT_FRAME_RATE_RANGE_MAX), QS_MF_NAME(MF_MT_FRAME_RATE_RANGE_MIN),
    QS_MF_NAME(MF_MT_PIXEL_ASPECT_RATIO), QS_MF_NAME(MF_MT_DRM_FLAGS), QS_MF_NAME(MF_MT_PAD_CONTROL_FLAGS),
    QS_MF_NAME(MF_MT_SOURCE_CONTENT_HINT), QS_MF_NAME(MF_MT_VIDEO_CHROMA_SITING), QS_MF_NAME(MF_MT_INTERLACE_MODE),
    QS_MF_NAME(MF_MT_TRANSFER_FUNCTION), QS_MF_NAME(MF_MT_VIDEO_PRIMARIES), QS_MF_NAME(MF_MT_CUSTOM_VIDEO_PRIMARIES),
    QS_MF_NAME(MF_MT_YUV_MATRIX), QS_MF_NAME(MF_MT_VIDEO_LIGHTING), QS_MF_NAME(MF_MT_VIDEO_NOMINAL_RANGE),
    QS_MF_NAME(MF_MT_GEOMETRIC_APERTURE), QS_MF_NAME(MF_MT_MINIMUM_DISPLAY_APERTURE),
    QS_MF_NAME(MF_MT_PAN_SCAN_APERTURE), QS_MF_NAME(MF_MT_PAN_SCAN_ENABLED), QS_MF_NAME(MF_MT_AVG_BITRATE),
    QS_MF_NAME(MF_MT_AVG_BIT_ERROR_RATE), QS_MF_NAME(MF_MT_MAX_KEYFRAME_SPACING), QS_MF_NAME(MF_MT_DEFAULT_STRIDE),
    QS_MF_NAME(MF_MT_PALETTE), QS_MF_NAME(MF_MT_USER_DATA), QS_MF_NAME(MF_MT_AM_FORMAT_TYPE),
    QS_MF_NAME(MF_MT_MPEG_START_TIME_CODE), QS_MF_NAME(MF_MT_MPEG2_PROFILE), QS_MF_NAME(MF_MT_MPEG2_LEVEL),
    QS_MF_NAME(MF_MT_MPEG2_FLAGS), QS_MF_NAME(MF_MT_MPEG_SEQUENCE_HEADER), QS_MF_NAME(MF_MT_DV_AAUX_SRC_PACK_0),
    QS_MF_NAME(MF_MT_DV_AAUX_CTRL_PACK_0), QS_MF_NAME(MF_MT_DV_AAUX_SRC_PACK_1),
    QS_MF_NAME(MF_MT_DV_AAUX_CTRL_PACK_1), QS_MF_NAME(MF_MT_DV_VAUX_SRC_PACK), QS_MF_NAME(MF_MT_DV_VAUX_CTRL_PACK),
    QS_MF_NAME(MF_MT_ARBITRARY_HEADER), QS_MF_NAME(MF_MT_ARBITRARY_FORMAT), QS_MF_NAME(MF_MT_IMAGE_LOSS_TOLERANT),
    QS_MF_NAME(MF_MT_MPEG4_SAMPLE_DESCRIPTION), QS_MF_NAME(MF_MT_MPEG4_CURRENT_SAMPLE_ENTRY),
    QS_MF_NAME(MF_MT_ORIGINAL_4CC), QS_MF_NAME(MF_MT_ORIGINAL_WAVE_FORMAT_TAG),
    // Major types.
    QS_MF_NAME(MFMediaType_Audio), QS_MF_NAME(MFMediaType_Video), QS_MF_NAME(MFMediaType_Protected),
    QS_MF_NAME(MFMediaType_SAMI), QS_MF_NAME(MFMediaType_Script), QS_MF_NAME(MFMediaType_Image),
    QS_MF_NAME(MFMediaType_HTML), QS_MF_NAME(MFMediaType_Binary), QS_MF_NAME(MFMediaType_FileTransfer),
    // Video subtypes.
    QS_MF_NAME(MFVideoFormat_AI44), QS_MF_NAME(MFVideoFormat_ARGB32), QS_MF_NAME(MFVideoFormat_AYUV),
    QS_MF_NAME(MFVideoFormat_DV25), QS_MF_NAME(MFVideoFormat_DV50), QS_MF_NAME(MFVideoFormat_DVH1),
    QS_MF_NAME(MFVideoFormat_DVSD), QS_MF_NAME(MFVideoFormat_DVSL), QS_MF_NAME(MFVideoFormat_H264),
    QS_MF_NAME(MFVideoFormat_I420), QS_MF_NAME(MFVideoFormat_IYUV), QS_MF_NAME(MFVideoFormat_M4S2),
    QS_MF_NAME(MFVideoFormat_MJPG), QS_MF_NAME(MFVideoFormat_MP43), QS_MF_NAME(MFVideoFormat_MP4S),
    QS_MF_NAME(MFVideoFormat_MP4V), QS_MF_NAME(MFVideoFormat_MPG1), QS_MF_NAME(MFVideoFormat_MSS1),
    QS_MF_NAME(MFVideoFormat_MSS2), QS_MF_NAME(MFVideoFormat_NV11), QS_MF_NAME(MFVideoFormat_NV12),
    QS_MF_NAME(MFVideoFormat_P010), QS_MF_NAME(MFVideoFormat_P016), QS_MF_NAME(MFVideoFormat_P210),
    QS_MF_NAME(MFVideoFormat_P216), QS_MF_NAME(MFVideoFormat_RGB24), QS_MF_NAME(MFVideoFormat_RGB32),
    QS_MF_NAME(MFVideoFormat_RGB555), QS_MF_NAME(MFVideoFormat_RGB565), QS_MF_NAME(MFVideoFormat_RGB8),
    QS_MF_NAME(MFVideoFormat_UYVY), QS_MF_NAME(MFVideoFormat_v210), QS_MF_NAME(MFVideoFormat_v410),
    QS_MF_NAME(MFVideoFormat_WMV1), QS_MF_NAME(MFVideoFormat_WMV2), QS_MF_NAME(MFVideoFormat_WMV3),
    QS_MF_NAME(MFVideoFormat_WVC1), QS_MF_NAME(MFVideoFormat_Y210), QS_MF_NAME(MFVideoFormat_Y216),
    QS_MF_NAME(MFVideoFormat_Y410), QS_MF_NAME(MFVideoFormat_Y416), QS_MF_NAME(MFVideoFormat_Y41P),
    QS_MF_NAME(MFVideoFormat_Y41T), QS_MF_NAME(MFVideoFormat_YUY2), QS_MF_NAME(MFVideoFormat_YV12),
    QS_MF_NAME(MFVideoFormat_YVYU), QS_MF_NAME(MFVideoFormat_L8), QS_MF_NAME(MFVideoFormat_L16),
    QS_MF_NAME(MFVideoFormat_D16),
    // Audio subtypes.
    QS_MF_NAME(MFAudioFormat_PCM), QS_MF_NAME(MFAudioFormat_Float), QS_MF_NAME(MFAudioFormat_DTS),
    QS_MF_NAME(MFAudioFormat_Dolby_AC3_SPDIF), QS_MF_NAME(MFAudioFormat_DRM), QS_MF_NAME(MFAudioFormat_WMAudioV8),
    QS_MF_NAME(MFAudioFormat_WMAudioV9), QS_MF_NAME(MFAudioFormat_WMAudio_Lossless),
    QS_MF_NAME(MFAudioFormat_WMASPDIF), QS_MF_NAME(MFAudioFormat_MSP1), QS_MF_NAME(MFAudioFormat_MP3),
    QS_MF_NAME(MFAudioFormat_MPEG), QS_MF_NAME(MFAudioFormat_AAC), QS_MF_NAME(MFAudioFormat_ADTS),
    // Device-stream and transform attributes, format blocks.
    QS_MF_NAME(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES), QS_MF_NAME(MFT_ENUM_HARDWARE_URL_Attribute),
    QS_MF_NAME(MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE), QS_MF_NAME(MF_TRANSFORM_ASYNC),
    QS_MF_NAME(MF_DEVICESTREAM_STREAM_ID), QS_MF_NAME(MF_SOURCE_STREAM_SUPPORTS_HW_CONNECTION),
    QS_MF_NAME(FORMAT_VideoInfo), QS_MF_NAME(FORMAT_VideoInfo2),
    // KS subtypes and sets.
    QS_MF_NAME(KSDATAFORMAT_SUBTYPE_L8_IR), QS_MF_NAME(KSDATAFORMAT_SUBTYPE_L16_IR),
    QS_MF_NAME(KSDATAFORMAT_SUBTYPE_MJPG_IR), QS_MF_NAME(KSPROPSETID_Topology),
    QS_MF_NAME(KSPROPERTYSETID_ExtendedCameraControl), QS_MF_NAME(PROPSETID_VIDCAP_CAMERACONTROL),
    QS_MF_NAME(PROPSETID_VIDCAP_VIDEOPROCAMP), QS_MF_NAME(PROPSETID_VIDCAP_VIDEOCONTROL),
    QS_MF_NAME(PROPSETID_VIDCAP_CAMERACONTROL_REGION_OF_INTEREST), QS_MF_NAME(PROPSETID_VIDCAP_CAMERACONTROL_FLASH),
    QS_MF_NAME(PROPSETID_VIDCAP_CAMERACONTROL_VIDEO_STABILIZATION),
    GuidName{&PROPSETID_VIDCAP_CAMERACONTROL_IMAGE_PIN_CAPABILITY, "PROPSETID_VIDCAP_CAMERACONTROL_IMAGE_PIN_CAPABILITY"},
    QS_MF_NAME(KSPROPERTYSETID_PerFrameSettingControl), QS_MF_NAME(KSEVENTSETID_ExtendedCameraControl),
    QS_MF_NAME(KSEVENTSETID_CameraEvent),
};
#undef QS_MF_NAME
static_assert(std::size(kGuidNames) == 164);

constexpr UINT32 kInitialCapacity = 20480;  // bytes of a new dump text
constexpr size_t kValueTextMax = 255;       // characters of one value text

std::string NameOrRegistryForm(const GUID& g) {
    const char* name = GuidToMfName(g);
    return name ? std::string(name) : GuidToString(g);
}

// The wide text in the narrow form the log carries: ASCII kept, other characters as '?'
// (the unmappable character of an ANSI conversion), cut at the value limit.
std::string NarrowOf(const wchar_t* s) {
    std::string out;
    for (; *s && out.size() < kValueTextMax; ++s) out.push_back((*s >= 0 && *s < 0x80) ? char(*s) : '?');
    return out;
}

}  // namespace

const char* GuidToMfName(const GUID& guid) { return FindGuidName(kGuidNames, guid); }

std::string AttributeValueToString(const MF_ATTRIBUTE_TYPE* type, const PROPVARIANT* value) {
    if (!type || !value || value->vt != VARTYPE(*type)) return {};
    char text[kValueTextMax + 1] = {};
    switch (*type) {
    case MF_ATTRIBUTE_UINT32:
        snprintf(text, sizeof(text), "%u", value->ulVal);
        break;
    case MF_ATTRIBUTE_UINT64: {
        const int64_t v = int64_t(value->uhVal.QuadPart);
        snprintf(text, sizeof(text), "%" PRId64 "  (high: %d low: %d)", v, int32_t(uint64_t(v) >> 32), int32_t(v));
        break;
    }
    case MF_ATTRIBUTE_DOUBLE:
        snprintf(text, sizeof(text), "%.4f", value->dblVal);
        break;
    case MF_ATTRIBUTE_STRING:
        return value->pwszVal ? NarrowOf(value->pwszVal) : std::string();
    case MF_ATTRIBUTE_GUID:
        return value->puuid ? NameOrRegistryForm(*value->puuid).substr(0, kValueTextMax) : std::string();
    case MF_ATTRIBUTE_IUNKNOWN:
        break;
    default:
        printf("(Unknown Attribute Type = %d) ", int(*type));
        break;
    }
    return text;
}

bool CMediaTypeDump::StartText() {
    m_pText.reset(new (std::nothrow) char[kInitialCapacity]);
    if (!m_pText) {
        DMFT_LOG_NULLPTR(E_OUTOFMEMORY);
        return false;
    }
    m_pText[0] = '\0';
    m_cbCapacity = kInitialCapacity;
    m_cchLength = 0;
    return true;
}

bool CMediaTypeDump::GrowIfNeeded() {
    if (m_cchLength <= m_cbCapacity * 7 / 10) return true;
    if (m_cbCapacity > 0x7FFFFFFFu) return false;
    const UINT32 capacity = m_cbCapacity * 2;
    std::unique_ptr<char[]> text(new (std::nothrow) char[capacity]);
    if (!text) {
        DMFT_LOG_NULLPTR(E_OUTOFMEMORY);
        return false;
    }
    memcpy(text.get(), m_pText.get(), m_cchLength + 1);
    m_pText = std::move(text);
    m_cbCapacity = capacity;
    return true;
}

void CMediaTypeDump::Append(const char* s) {
    const size_t room = m_cbCapacity - 1 - m_cchLength;
    const size_t n = std::min(strlen(s), room);
    memcpy(m_pText.get() + m_cchLength, s, n);
    m_cchLength += UINT32(n);
    m_pText[m_cchLength] = '\0';
}

const char* CMediaTypeDump::DumpMediaType() {
    if (!m_pMediaType || m_pText) return m_pText.get();
    if (!StartText()) return nullptr;
    static const GUID* const kSummaryKeys[] = {&MF_MT_SUBTYPE,   &MF_MT_FRAME_SIZE,     &MF_MT_SAMPLE_SIZE,
                                               &MF_MT_FRAME_RATE, &MF_MT_DEFAULT_STRIDE, &MF_XVP_DISABLE_FRC};
    bool first = true;
    for (const GUID* key : kSummaryKeys) {
        if (!GrowIfNeeded()) break;
        MF_ATTRIBUTE_TYPE type{};
        HRESULT hr = m_pMediaType->GetItemType(*key, &type);
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            break;
        }
        PROPVARIANT value;
        PropVariantInit(&value);
        hr = m_pMediaType->GetItem(*key, &value);
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            break;
        }
        if (!first) Append(" : ");
        first = false;
        Append(NameOrRegistryForm(*key).c_str());
        Append("=");
        Append(AttributeValueToString(&type, &value).c_str());
        PropVariantClear(&value);
    }
    return m_pText.get();
}

const char* CMediaTypeDump::DumpAllAttributes() {
    if (!m_pMediaType || m_pText) return m_pText.get();
    UINT32 count = 0;
    HRESULT hr = m_pMediaType->GetCount(&count);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return m_pText.get();
    }
    if (!StartText()) return nullptr;
    LogInfo("<DMFT> count=%u\n", count);
    for (UINT32 i = 0; i < count; ++i) {
        if (!GrowIfNeeded()) break;
        GUID key{};
        PROPVARIANT value;
        PropVariantInit(&value);
        hr = m_pMediaType->GetItemByIndex(i, &key, &value);
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            break;
        }
        MF_ATTRIBUTE_TYPE type{};
        hr = m_pMediaType->GetItemType(key, &type);
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            PropVariantClear(&value);
            break;
        }
        if (i) Append(" : ");
        const std::string name = NameOrRegistryForm(key);
        Append(name.c_str());
        LogInfo("<DMFT> %s", name.c_str());
        Append("=");
        LogInfo("=");
        const std::string text = AttributeValueToString(&type, &value);
        Append(text.c_str());
        LogInfo("%s\n", text.c_str());
        PropVariantClear(&value);
    }
    return m_pText.get();
}
