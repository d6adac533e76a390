/* SPDX-License-Identifier: MIT */
/* A heap that refuses chosen requests, for a program it is preloaded into:
 * malloc, calloc and realloc fail (ENOMEM) for a size of at least
 * VARNO_REFUSE_FROM bytes and at most VARNO_REFUSE_TO (no upper bound when
 * unset), so that one allocation of a known size can be refused and the
 * rest of the program's go on. */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *old, size_t size);

static size_t bound(const char *name, size_t otherwise) {
    const char *text = getenv(name);
    return text != NULL && *text != '\0' ? (size_t)strtoull(text, NULL, 10) : otherwise;
}

static int refused(size_t size) {
    static size_t from, to;
    static int read;
    if (!read) {
        from = bound("VARNO_REFUSE_FROM", (size_t)-1);
        to = bound("VARNO_REFUSE_TO", (size_t)-1);
        read = 1;
    }
    if (size < from || size > to) return 0;
    errno = ENOMEM;
    return 1;
}

void *malloc(size_t size) { return refused(size) ? NULL : __libc_malloc(size); }
void *calloc(size_t count, size_t size) {
    return count != 0 && size <= (size_t)-1 / count && refused(count * size) ? NULL : __libc_calloc(count, size);
}
void *realloc(void *old, size_t size) { return refused(size) ? NULL : __libc_realloc(old, size); }
