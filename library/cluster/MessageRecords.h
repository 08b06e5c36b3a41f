// The message header and reply records exchanged with other programs: fixed
// 16-byte layouts, big-endian, no padding. The system fixes no message code,
// selector or meaning of the reply values; the records carry what the
// caller passes.
#pragma once

#include <cstddef>

#include "platform/MacTypes.h"

// The header of a message (16 bytes).
struct VeskoMessageStruct {
    BE<SInt32> messageStructSize;  // size of this header: always 16
    BE<SInt32> message;            // message code
    BE<UInt32> blockDataType;      // OSType of the message's data block
    BE<UInt32> blockDataSize;      // bytes in the message's data block
};
static_assert(sizeof(VeskoMessageStruct) == 16);
static_assert(offsetof(VeskoMessageStruct, messageStructSize) == 0 && offsetof(VeskoMessageStruct, message) == 4 &&
              offsetof(VeskoMessageStruct, blockDataType) == 8 && offsetof(VeskoMessageStruct, blockDataSize) == 12);

// A reply (16 bytes).
struct VeskoReplyStruct {
    BE<SInt16> selector;  // what the reply answers
    BE<SInt16> error;     // result code, 0 for success
    BE<SInt32> l1;
    BE<SInt32> l2;
    BE<SInt32> l3;
};
static_assert(sizeof(VeskoReplyStruct) == 16);
static_assert(offsetof(VeskoReplyStruct, selector) == 0 && offsetof(VeskoReplyStruct, error) == 2 &&
              offsetof(VeskoReplyStruct, l1) == 4 && offsetof(VeskoReplyStruct, l2) == 8 &&
              offsetof(VeskoReplyStruct, l3) == 12);

using VeskoMessagePtr = VeskoMessageStruct*;
using VeskoReplyPtr = VeskoReplyStruct*;

extern "C" {

// Zero-fills the record, then sets messageStructSize to 16 and the other
// fields as passed. Nothing for null.
VESKO_API void FillVeskoMessageStruct(VeskoMessagePtr p, SInt32 message, OSType blockDataType,
                                      UInt32 blockDataSize) noexcept;
// Zero-fills the record, then sets its fields as passed. Nothing for null.
VESKO_API void FillVeskoReplyStruct(VeskoReplyPtr p, SInt16 selector, SInt16 error, SInt32 l1, SInt32 l2,
                                    SInt32 l3) noexcept;

}  // extern "C"
