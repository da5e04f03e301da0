// Loaded into the command line with LD_PRELOAD, it makes every folder behave
// as one on a file system that cannot act on a file that has lost its last
// name (qemu's 9p share, some FUSE file systems): no unnamed files
// (O_TMPFILE), and no allocation for a file once it is unlinked. A test
// then finds out whether the program still uses such a folder.

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using Open = int (*)(const char*, int, ...);
using Allocate = int (*)(int, off_t, off_t);

int openWithoutUnnamedFiles(const char* name, const char* path, int flags, va_list arguments)
{
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
    return next<Open>(name)(path, flags, mode);
}

int allocateWhileNamed(const char* name, int fd, off_t offset, off_t length)
{
    struct stat status = {};
    if (::fstat(fd, &status) == 0 && status.st_nlink == 0)
        return ENOENT;
    return next<Allocate>(name)(fd, offset, length);
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openWithoutUnnamedFiles("open", path, flags, arguments);
    va_end(arguments);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openWithoutUnnamedFiles("open64", path, flags, arguments);
    va_end(arguments);
    return fd;
}

int posix_fallocate(int fd, off_t offset, off_t length)
{
    return allocateWhileNamed("posix_fallocate", fd, offset, length);
}

int posix_fallocate64(int fd, off_t offset, off_t length)
{
    return allocateWhileNamed("posix_fallocate64", fd, offset, length);
}
}
