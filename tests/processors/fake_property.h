// A property object as a processor sees it: set, id, current value, range and default, set by
// the test.
#pragma once
#include "controls/BaseProperty.h"

namespace qs_test {

class FakeProperty final : public BaseProperty {
public:
    FakeProperty(const GUID& set, ULONG id, LONGLONG value, LONGLONG defaultValue, LONGLONG minimum = 0,
                 LONGLONG maximum = 0)
        : BaseProperty(set, id, nullptr) {
        m_curValue = value;
        m_defValue = defaultValue;
        m_minValue = minimum;
        m_maxValue = maximum;
    }
    void Set(LONGLONG value) { m_curValue = value; }
};

}  // namespace qs_test
