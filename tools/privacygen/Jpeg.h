// Encoding and checking of one privacy picture with the libjpeg API. Errors come back as text;
// libjpeg's fatal errors are caught with its setjmp error manager and never end the process.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Art.h"
#include "resources/privacy/PrivacyCatalogue.h"

namespace privacygen {

// What the encoder used, for the checker to compare with what a decoder reads back.
struct EncodedTables {
    uint16_t quant[2][64];  // natural order
    uint8_t huffBits[4][17];   // DC0, AC0, DC1, AC1: code counts by length (index 0 unused)
    uint8_t huffValues[4][256];
};

// Encodes the picture as baseline 4:2:2 JPEG with the key's restart interval, in the segment
// layout SOI, APP0 (JFIF 1.01), DQT 0, DQT 1, one DHT of four tables, SOF0, DRI, SOS.
bool EncodePicture(const Picture& picture, const PrivacyImageKey& key, std::vector<uint8_t>* jpeg,
                   EncodedTables* tables, std::string* error);

// Checks the file against its key: the exact segment layout and fields, the restart markers in
// the scan, the byte scan for the first DRI, and a full decode that must give the tables used,
// no warnings and the picture's colours.
bool CheckPicture(const Picture& picture, const PrivacyImageKey& key, const std::vector<uint8_t>& jpeg,
                  const EncodedTables& tables, std::string* error);

}  // namespace privacygen
