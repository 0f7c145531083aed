// The customer configuration (see CustomerConfig.h).
#include "vendor/CustomerConfig.h"

#include "QsDMFT.h"
#include "common/TraceLog.h"

std::atomic<UINT32> g_TNRLevel{8};

namespace {

// Placeholder until the customer table lands: its one row, the simulated privacy camera of customer
// class 6 (sim/camera/profiles/rgb_privacy.ini), so that a session reaches that class's
// registrations. The row holds the class byte and no option bit.
struct CustomerRow {
    USHORT vid;
    USHORT pid;
    ULONGLONG word;  // option bits 0-31, class byte 32-39
};
constexpr CustomerRow kCustomerRows[] = {
    {0x5D3A, 0x6C06, ULONGLONG(6) << 32},
};

}  // namespace

ULONGLONG LookupCustomerFlags(USHORT vid, USHORT pid) {
    for (const CustomerRow& row : kCustomerRows)
        if (row.vid == vid && row.pid == pid) return row.word;
    return 1;  // no row
}

BYTE CQsDMFT::LookupMainSubscriber(USHORT vid, USHORT pid) {
    return BYTE((LookupCustomerFlags(vid, pid) >> 32) & 0xFF);
}

void CQsDMFT::StartCustomize(USHORT vid, USHORT pid) {
    m_SubscriberSubclass = LookupCustomerFlags(vid, pid);
    m_MainSubscriber = BYTE((m_SubscriberSubclass >> 32) & 0xFF);
    LogInfo("<DMFT> vid : 0x%x pid : 0x%x ,%llu \n", unsigned(vid), unsigned(pid),
            (unsigned long long)m_SubscriberSubclass);
    LogInfo("<DMFT> MAIN_SUBSCRIBER : 0x%x SUBSCRIBER_SUBCLASS : 0x%x  \n", unsigned(m_MainSubscriber),
            unsigned(m_SubscriberSubclass & 0xFFFFFFFFu));
}

void CQsDMFT::PelkarKDVInitFix(COutPin* pOutPin, USHORT vid, USHORT pid) {
    UNREFERENCED_PARAMETER(pOutPin);
    UNREFERENCED_PARAMETER(vid);
    UNREFERENCED_PARAMETER(pid);
}
