// HRESULTs in words: the name and meaning of the codes a host meets through the module, the
// platform and the pipeline, so no message shows a bare number.
#pragma once
#include <windows.h>

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace qscam {

// The code's name ("E_INVALIDARG", "MF_E_INVALIDMEDIATYPE", "HRESULT_FROM_WIN32(ERROR_NOT_FOUND)"),
// or empty for a code the table does not know.
std::string HresultName(HRESULT hr);
// What the code means in a few words ("an argument is not valid"); empty when unknown.
std::string HresultMeaning(HRESULT hr);
// "0x80004001".
std::string HresultCode(HRESULT hr);
// "E_NOTIMPL (0x80004001): not implemented"; an unknown code as its number alone.
std::string HrText(HRESULT hr);
// {"code": "0x80004001", "name": "E_NOTIMPL", "meaning": "not implemented", "text": HrText}.
nlohmann::json HresultJson(HRESULT hr);

}  // namespace qscam
