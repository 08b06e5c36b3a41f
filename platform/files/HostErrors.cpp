// The one errno-to-host-code table of the File Manager. Every host result of
// the layer passes through HostErrorFromErrno.
#include <cerrno>

#include "platform/files/Files.h"

namespace vesko::files {

namespace {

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

}  // namespace

OSErr HostErrorFromErrno(int err) {
    for (const auto& row : kTable)
        if (row.err == err) return row.code;
    return ioErr;
}

}  // namespace vesko::files
