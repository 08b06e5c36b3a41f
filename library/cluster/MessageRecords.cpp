// Filling the message header and reply records. See MessageRecords.h.
#include "library/cluster/MessageRecords.h"

#include <cstring>

extern "C" {

// Both functions fill a 16-byte record that the caller owns: host values are assigned to
// big-endian fields, which store them in the byte order of the exchange. The message record only
// describes its data block and holds no pointer to it.
void FillVeskoMessageStruct(VeskoMessagePtr p, SInt32 message, OSType blockDataType, UInt32 blockDataSize) noexcept {
    if (p == nullptr) return;
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    p->messageStructSize = SInt32(sizeof *p);
    p->message = message;
    p->blockDataType = blockDataType;
    p->blockDataSize = blockDataSize;
}

void FillVeskoReplyStruct(VeskoReplyPtr p, SInt16 selector, SInt16 error, SInt32 l1, SInt32 l2, SInt32 l3) noexcept {
    if (p == nullptr) return;
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    p->selector = selector;
    p->error = error;
    p->l1 = l1;
    p->l2 = l2;
    p->l3 = l3;
}

}  // extern "C"
