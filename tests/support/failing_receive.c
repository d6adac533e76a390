/* SPDX-License-Identifier: MIT */
/* Receives that fail now and then, for a program it is preloaded into:
 * every second recvfrom fails with the errno VARNO_RECEIVE_ERRNO names
 * (ENOMEM, EINTR, EAGAIN or EPERM; ENOMEM when unset), before it takes a
 * datagram, so the datagram is still there for the next call. With
 * VARNO_SEND_ERRNO set, sends fail instead: every second sendto, before it
 * sends (ENOBUFS, EPERM), or with SHORT every one, sending and reporting a
 * byte fewer; receives do not fail then. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>

static int errno_named(const char *name) {
    if (name == NULL || strcmp(name, "ENOMEM") == 0) return ENOMEM;
    if (strcmp(name, "EINTR") == 0) return EINTR;
    if (strcmp(name, "EAGAIN") == 0) return EAGAIN;
    if (strcmp(name, "ENOBUFS") == 0) return ENOBUFS;
    return EPERM;
}
static int chosen_errno(void) { return errno_named(getenv("VARNO_RECEIVE_ERRNO")); }

ssize_t sendto(int socket, const void *bytes, size_t length, int flags, const struct sockaddr *to, socklen_t to_length) {
    typedef ssize_t (*Send)(int, const void *, size_t, int, const struct sockaddr *, socklen_t);
    static Send system_send;
    static unsigned long calls;
    const char *name = getenv("VARNO_SEND_ERRNO");
    if (system_send == NULL) system_send = (Send)dlsym(RTLD_NEXT, "sendto");
    if (name == NULL) return system_send(socket, bytes, length, flags, to, to_length);
    if (strcmp(name, "SHORT") == 0) {
        const ssize_t sent = system_send(socket, bytes, length, flags, to, to_length);
        return sent > 0 ? sent - 1 : sent;
    }
    if (calls++ % 2 == 1) return system_send(socket, bytes, length, flags, to, to_length);
    errno = errno_named(name);
    return -1;
}

ssize_t recvfrom(int socket, void *buffer, size_t length, int flags, struct sockaddr *from, socklen_t *from_length) {
    typedef ssize_t (*Receive)(int, void *, size_t, int, struct sockaddr *, socklen_t *);
    static Receive system_receive;
    static unsigned long calls;
    if (getenv("VARNO_SEND_ERRNO") == NULL && calls++ % 2 == 0) {
        errno = chosen_errno();
        return -1;
    }
    if (system_receive == NULL) system_receive = (Receive)dlsym(RTLD_NEXT, "recvfrom");
    return system_receive(socket, buffer, length, flags, from, from_length);
}
