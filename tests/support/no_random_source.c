/* SPDX-License-Identifier: MIT */
/* A system with no secure random source, for a program it is preloaded
 * into: getrandom fails as on a kernel without it, and /dev/urandom cannot
 * be opened. Everything else opens as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>

ssize_t getrandom(void *buffer, size_t length, unsigned int flags) {
    (void)buffer;
    (void)length;
    (void)flags;
    errno = ENOSYS;
    return -1;
}

int open(const char *path, int flags, ...) {
    typedef int (*Open)(const char *, int, ...);
    static Open system_open;
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (strcmp(path, "/dev/urandom") == 0) {
        errno = ENOENT;
        return -1;
    }
    if (system_open == NULL) system_open = (Open)dlsym(RTLD_NEXT, "open");
    return system_open(path, flags, mode);
}
