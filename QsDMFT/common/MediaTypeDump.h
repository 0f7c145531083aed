// Text forms of media types and attributes for the trace log: the symbolic name of a well-known
// GUID, the text of one attribute value, and a media type as one line of name=value items.
// Nothing here changes a media type; a failure only shortens the text.
#pragma once
#include <mfobjects.h>

#include <memory>
#include <string>

// The platform symbol of the GUID ("MFVideoFormat_NV12"), or null when the table has none.
// Any thread.
const char* GuidToMfName(const GUID& guid);

// The value as text (at most 255 characters), or the empty text when the PROPVARIANT's vt is not
// the given type or the type has no text form. Any thread.
std::string AttributeValueToString(const MF_ATTRIBUTE_TYPE* type, const PROPVARIANT* value);

// A short-lived dump of one media type, built on the stack around one log call. The caller keeps
// the type alive and unchanged while the text is built. The text is built at most once; later
// calls (of either dump) return the same text, which lives as long as the object. Without a media
// type, or when no buffer can be had, the dumps return null. One thread.
class CMediaTypeDump {
public:
    explicit CMediaTypeDump(IMFMediaType* pMediaType) noexcept : m_pMediaType(pMediaType) {}
    CMediaTypeDump(const CMediaTypeDump&) = delete;
    CMediaTypeDump& operator=(const CMediaTypeDump&) = delete;

    // MF_MT_SUBTYPE, MF_MT_FRAME_SIZE, MF_MT_SAMPLE_SIZE, MF_MT_FRAME_RATE, MF_MT_DEFAULT_STRIDE
    // and MF_XVP_DISABLE_FRC, in this order, up to the first one the type does not hold.
    const char* DumpMediaType();
    // Every attribute in the type's own order, with a trace line per item.
    const char* DumpAllAttributes();

private:
    bool StartText();
    // Doubles the buffer when the text passed 70 % of it; false when a larger buffer cannot be had.
    bool GrowIfNeeded();
    // Appends as much of s as fits in the current buffer.
    void Append(const char* s);

    IMFMediaType* m_pMediaType;  // not counted
    std::unique_ptr<char[]> m_pText;  // null until built
    UINT32 m_cbCapacity = 0;     // bytes of m_pText
    UINT32 m_cchLength = 0;      // characters in m_pText
};
