// Describers of processors, machines, clocks, system versions, dates and
// memory sizes. See Describers.h. Durations are in TimeInterval.cpp.
#include "library/util/DescribersTestAids.h"

#include <cstring>

#include "library/util/AppendText.h"
#include "library/util/StringPrimitives.h"
#include "platform/resources/Resources.h"
#include "platform/toolbox/DateTime.h"
#include "platform/toolbox/Gestalt.h"
#include "platform/toolbox/TextUtils.h"

namespace {

constexpr SInt16 kMachineNameStrID = 2049;
// Entries 1 and 2 of the list hold the text around an unknown machine's code, so the entries named
// in kMachines start at 3.
constexpr SInt16 kMachineUnknownPrefix = 1;
constexpr SInt16 kMachineUnknownSuffix = 2;

UInt32 response = 0;  // the cached system version word; 0 until the host answers

using vesko::util::AppendText;

// ConCat reads outS and writes the joined string back into it, so outS must already hold a valid
// length byte.
void AppendNumber(StringPtr outS, SInt32 n) {
    Str255 digits;
    NumToString(n, digits);
    ConCat(outS, digits, outS);
}

struct CodeName {
    SInt32 code;
    const char* name;
};

constexpr CodeName kProcessors[] = {
    {0, "Motorola 68010"},        {1, "Motorola 68010"},         {2, "Motorola 68020"},
    {3, "Motorola 68030"},        {4, "Motorola 68040"},         {0x101, "PowerPC 601"},
    {0x103, "PowerPC 603"},       {0x104, "PowerPC 604"},        {0x106, "PowerPC 603e"},
    {0x107, "PowerPC 603ev"},     {0x108, "PowerPC G3 (750)"},   {0x109, "PowerPC 604e"},
    {0x10A, "PowerPC 604ev"},     {0x10C, "PowerPC G4 (7400)"},  {0x110, "PowerPC G4 (7450)"},
    {0x111, "PowerPC G4 (7455)"}, {0x112, "PowerPC G4 (7447)"},  {0x113, "PowerPC G4 (7457)"},
    {0x139, "PowerPC G5 (970)"},  {0x13C, "PowerPC G5 (970FX)"},
};

// entry is a GetIndString index, which counts from 1, not a position in kMachines.
struct CodeEntry {
    SInt32 code;
    SInt16 entry;
};

// Machine codes and their entries in the machine-name list.
constexpr CodeEntry kMachines[] = {
    {0, 39},   {39, 5},   {40, 4},   {47, 3},   {55, 6},   {57, 7},   {58, 8},    {65, 9},
    {67, 12},  {68, 14},  {69, 16},  {74, 18},  {75, 19},  {100, 20}, {108, 21},  {109, 22},
    {112, 23}, {128, 24}, {306, 26}, {307, 27}, {310, 25}, {312, 28}, {313, 29},  {314, 30},
    {406, 31}, {510, 32}, {512, 33}, {513, 35}, {514, 36}, {515, 37}, {1206, 38},
};

// Writes t tenths with a point before the last digit (15 is "1.5").
void TenthsToString(UInt32 t, StringPtr outS) {
    // The digits go in first. The last one then moves up a byte before the point takes its place:
    // 5120 becomes "512.0". A t below 10 would give ".5" with no leading zero, but the size
    // describers pass at least 10.
    NumToString(SInt32(t), outS);
    unsigned len = outS[0];
    outS[len + 1] = outS[len];
    outS[len] = '.';
    outS[0] = static_cast<unsigned char>(len + 1);
}

void SizeWithUnit(UInt32 tenths, const char* unit, StringPtr outS) {
    TenthsToString(tenths, outS);
    AppendText(outS, unit);
}

}  // namespace

extern "C" {

void CPUTypeToString(SInt32 cpuType, StringPtr outS) noexcept {
    if (outS == nullptr) return;
    // AppendText adds to what is there, so the string must be emptied before either outcome.
    outS[0] = 0;
    for (const auto& p : kProcessors) {
        if (p.code == cpuType) {
            AppendText(outS, p.name);
            return;
        }
    }
    AppendText(outS, "Not Recognized (");
    AppendNumber(outS, cpuType);
    AppendText(outS, ")");
}

void MachineTypeToString(SInt32 machineType, StringPtr outS) noexcept {
    if (outS == nullptr) return;
    outS[0] = 0;
    for (const auto& m : kMachines) {
        if (m.code == machineType) {
            GetIndString(outS, kMachineNameStrID, m.entry);
            return;
        }
    }
    Str255 frame;
    GetIndString(outS, kMachineNameStrID, kMachineUnknownPrefix);
    AppendNumber(outS, machineType);
    GetIndString(frame, kMachineNameStrID, kMachineUnknownSuffix);
    ConCat(outS, frame, outS);
}

double ClockSpeedToDouble(SInt32 processorClockSpeed) noexcept {
    double c = processorClockSpeed;
    if (c >= 1000000.0) return c * 0.000001 + 0.5;
    // f stays 0 for a multiple of 10, which skips the loop: 500 gives 500.5. For 867, f is halved
    // ten times until 867/1024 is about 0.847, and the result is about 868.35.
    double f = processorClockSpeed % 10 == 0 ? 0.0 : 1.0;
    while (c * f >= 1.0) f *= 0.5;
    return c * f + 0.5 + c;
}

void OSVersionToString(SInt32 osVers, StringPtr outS) noexcept {
    if (outS == nullptr) return;
    UInt32 v = UInt32(osVers);
    unsigned d3 = (v >> 12) & 0xF, d2 = (v >> 8) & 0xF, d1 = (v >> 4) & 0xF, d0 = v & 0xF;
    unsigned len = 0;
    // Pre-incrementing len keeps byte 0 free for the length, which is stored last. A zero leading
    // digit or zero last digit is left out, the latter with its point.
    if (d3 != 0) outS[++len] = static_cast<unsigned char>('0' + d3);
    outS[++len] = static_cast<unsigned char>('0' + d2);
    outS[++len] = '.';
    outS[++len] = static_cast<unsigned char>('0' + d1);
    if (d0 != 0) {
        outS[++len] = '.';
        outS[++len] = static_cast<unsigned char>('0' + d0);
    }
    outS[0] = static_cast<unsigned char>(len);
}

double OSVersionToDouble(SInt32 osVers) noexcept {
    // The shift must bring in zeros for the loop to end; a negative signed word would never reach
    // 0.
    UInt32 v = UInt32(osVers);
    double result = 0.0;
    double weight = 0.01;
    while (v != 0) {
        // Digits are added from the lowest up, with weights 0.01, 0.1, 1 and 10: 0x1049 gives 0.09
        // + 0.4 + 0 + 10. Unlike OSVersionToString, bits 16 and up count too.
        result += double(v & 0xF) * weight;
        v >>= 4;
        weight *= 10.0;
    }
    return result;
}

UInt32 GetSystemVersion(void) noexcept {
    if (response != 0) return response;
    SInt32 answer = 0;
    response = Gestalt(gestaltSystemVersion, &answer) == noErr ? UInt32(answer) : 0;
    return response;
}

// Each bound is the last word before the release asked for: 0x101F still belongs to 10.1, and
// 0x1020 is 10.2. An unknown version is 0, so all four tests then answer 0.
Boolean RunningOnCarbonX(void) noexcept { return GetSystemVersion() > 0x0FFFu ? 1 : 0; }
Boolean RunningOnCarbonXdot2(void) noexcept { return GetSystemVersion() > 0x101Fu ? 1 : 0; }
Boolean RunningOnCarbonXdot3(void) noexcept { return GetSystemVersion() > 0x102Fu ? 1 : 0; }
Boolean RunningOnCarbonXdot4(void) noexcept { return GetSystemVersion() > 0x103Fu ? 1 : 0; }

void GetLongDateTime(LongDateTime* outSecsP) noexcept {
    if (outSecsP == nullptr) return;
    UInt32 secs = 0;
    GetDateTime(&secs);
    *outSecsP = LongDateTime(secs);  // high 32 bits zero
}

void TimeDateString(LongDateTime* rawSecsP, Boolean wantSecs, DateForm format, StringPtr outStr) noexcept {
    if (outStr == nullptr) return;
    outStr[0] = 0;
    if (rawSecsP == nullptr) return;
    Str255 date;
    LongTimeString(rawSecsP, wantSecs, nullptr, outStr);
    LongDateString(rawSecsP, format, date, nullptr);
    AppendText(outStr, " ");
    ConCat(outStr, date, outStr);
}

void MemorySizeToString(Size inMemS, StringPtr outS) noexcept {
    if (outS == nullptr) return;
    UInt32 m = UInt32(inMemS);
    if (m < 1024) {
        NumToString(SInt32(m), outS);
        AppendText(outS, " bytes");
    } else if (m <= 0xFFFFFu) {
        // At most 0xFFFFF * 10, which fits 32 bits; 1536 bytes give 15 tenths, "1.5 kB".
        SizeWithUnit(m * 10 / 1024, " kB", outS);
    } else if (m <= 0xFFF00000u) {
        // Dividing before multiplying keeps the product within 32 bits, since m * 10 could
        // overflow here.
        SizeWithUnit((m / 1024) * 10 / 1024, " MB", outS);
    } else {
        outS[0] = 0;
        AppendText(outS, "> 4 GB");
    }
}

// Each unit is kept well past 1024 of it: bytes up to 10239, kB below 10 MB, MB below 100 GB and
// GB below 100 TB. Shifting before the multiplication keeps the tenths small enough for the UInt32
// cast and for NumToString's signed argument; the largest TB value is 167772159 tenths.
void Memory64BitToString(UInt64 inMem, StringPtr outS) noexcept {
    if (outS == nullptr) return;
    UInt32 high = UInt32(inMem >> 32);
    if (inMem < 10240) {
        NumToString(SInt32(inMem), outS);
        AppendText(outS, " bytes");
    } else if (inMem <= 0x9FFFFFu) {
        SizeWithUnit(UInt32(inMem * 10 / 1024), " kB", outS);
    } else if (high <= 24) {
        SizeWithUnit(UInt32((inMem >> 10) * 10 / 1024), " MB", outS);
    } else if (high <= 25599) {
        SizeWithUnit(UInt32((inMem >> 20) * 10 / 1024), " GB", outS);
    } else {
        SizeWithUnit(UInt32((inMem >> 30) * 10 / 1024), " TB", outS);
    }
}

void BitPatternToString(UInt32 in, StringPtr outS) noexcept {
    if (outS == nullptr) return;
    outS[0] = 32;
    // Filled from the right, as the lowest bit is taken first: 5 gives 29 zeros and then "101".
    for (int pos = 32; pos >= 1; --pos) {
        outS[pos] = (in & 1) != 0 ? '1' : '0';
        in >>= 1;
    }
}

}  // extern "C"

namespace vesko::util {

// Zero is the mark on which GetSystemVersion asks Gestalt again.
void ResetSystemVersionCache() { response = 0; }

}  // namespace vesko::util
