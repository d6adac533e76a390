/* SPDX-License-Identifier: MIT */
/* Receives that fail now and then, for a program it is preloaded into:
 * every second recvfrom fails with the errno VARNO_RECEIVE_ERRNO names
 * (ENOMEM, EINTR, EAGAIN or EPERM; ENOMEM when unset), before it takes a
 * datagram, so the datagram is still there for the next call. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>

static int chosen_errno(void) {
    const char *name = getenv("VARNO_RECEIVE_ERRNO");
    if (name == NULL || strcmp(name, "ENOMEM") == 0) return ENOMEM;
    if (strcmp(name, "EINTR") == 0) return EINTR;
    if (strcmp(name, "EAGAIN") == 0) return EAGAIN;
    return EPERM;
}

ssize_t recvfrom(int socket, void *buffer, size_t length, int flags, struct sockaddr *from, socklen_t *from_length) {
    typedef ssize_t (*Receive)(int, void *, size_t, int, struct sockaddr *, socklen_t *);
    static Receive system_receive;
    static unsigned long calls;
    if (calls++ % 2 == 0) {
        errno = chosen_errno();
        return -1;
    }
    if (system_receive == NULL) system_receive = (Receive)dlsym(RTLD_NEXT, "recvfrom");
    return system_receive(socket, buffer, length, flags, from, from_length);
}
