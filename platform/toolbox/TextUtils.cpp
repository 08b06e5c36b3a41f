// Number texts. See TextUtils.h.
#include "platform/toolbox/TextUtils.h"

#include "platform/Boundary.h"

extern "C" {

void NumToString(SInt32 theNum, Str255 theString) noexcept try {
    if (theString == nullptr) return;
    // Digits of the magnitude, taken unsigned so that the lowest value has one.
    UInt32 magnitude = theNum < 0 ? 0u - UInt32(theNum) : UInt32(theNum);
    unsigned char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<unsigned char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int len = 0;
    if (theNum < 0) theString[++len] = '-';
    while (n > 0) theString[++len] = digits[--n];
    theString[0] = static_cast<unsigned char>(len);
}
VESKO_FAILS_WITH()

}  // extern "C"
