// Frame dumps of the debug options "SaveInputSample" and "SaveOutputSample": every sample that
// enters (ProcessInput, tag "Input") or leaves (ProcessOutput, tag "Output") the transform is
// written byte for byte into a file of its own in the folder "C:/QsDMFT", named
// <tag>_<format>_<width>x<height>_<sample time><extension>. Debugging only: nothing limits the
// number or size of the files.
//
// The folder is the process's own: it is created readable and writable by the process's user
// only, and an existing folder that is a symbolic link or belongs to another user is refused; a
// symbolic link in a file's place is never written through.
//
// Threads: the caller's (ProcessInput or ProcessOutput, under the locks they hold); no lock of its own.
#pragma once
#include <windows.h>
#include <mfidl.h>

#include <string>

class CBasePin;

// The dump folder.
inline constexpr wchar_t kFrameDumpFolder[] = L"C:/QsDMFT";

// Writes one sample; the pin's current media type describes it. E_FAIL when the sample's buffer
// cannot be reached, otherwise the result of reading the sample time. Callers do not look at it.
HRESULT SaveSampleToFile(IMFSample* pSample, CBasePin* pPin, const std::string& tag);
// Writes `length` bytes into the named file of the dump folder, replacing a file of that name.
// Failures are logged, never reported.
void SaveImageDataToFile(const BYTE* data, int length, const std::string& fileName);
