// The one errno-to-host-code table of the File Manager. Every host result of
// the layer passes through HostErrorFromErrno.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files/Files.h"

namespace vesko::files {

namespace {

// Maps errno values to File Manager codes through one table and keeps each thread's last nonzero
// errno, so that a later message can use the host's own wording.
struct ErrnoCode {
    int err;
    OSErr code;
};

constexpr ErrnoCode kTable[] = {
    {0, noErr},         {ENOENT, fnfErr},     {EEXIST, dupFNErr},       {EACCES, permErr},
    {EPERM, permErr},   {EROFS, wPrErr},      {ENOSPC, dskFulErr},      {EDQUOT, dskFulErr},
    {EFBIG, dskFulErr}, {EIO, ioErr},         {ENAMETOOLONG, bdNamErr}, {EINVAL, bdNamErr},
    {EILSEQ, bdNamErr}, {ELOOP, bdNamErr},    {ENOTDIR, dirNFErr},      {EISDIR, fBsyErr},
    {EBUSY, fBsyErr},   {ETXTBSY, fBsyErr},   {ENOTEMPTY, fBsyErr},     {EMFILE, tmfoErr},
    {ENFILE, tmfoErr},  {ENOMEM, memFullErr}, {ENODEV, nsvErr},         {ENXIO, nsvErr},
    {EBADF, rfNumErr},
};

thread_local int lastFailure = 0;

}  // namespace

OSErr HostErrorFromErrno(int err) {
    if (err != 0) lastFailure = err;
    for (const auto& row : kTable)
        if (row.err == err) return row.code;
    return ioErr;
}

void ForgetHostFailure() { lastFailure = 0; }

std::string DescribeHostResult(OSErr code) {
    // Starts at ioErr to match the fallback of HostErrorFromErrno, so an errno outside the table
    // is still described when the caller asks about ioErr.
    OSErr last = ioErr;
    for (const auto& row : kTable)
        if (row.err == lastFailure) last = row.code;
    if (lastFailure == 0 || last != code) return "error " + std::to_string(code);
    std::string text = std::strerror(lastFailure);
    // Lowers a leading capital unless a second follows: "No such file" becomes "no such file",
    // while a word such as "RPC" stays.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = char(text[0] - 'A' + 'a');
    return text;
}

}  // namespace vesko::files
