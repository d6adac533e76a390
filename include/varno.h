/* SPDX-License-Identifier: MIT */
/*
 * varno.h - the Varno-6 library: wire fields, message buffers, counted
 * arrays, datagram exchange and DES key wrapping for a datagram control
 * protocol.
 *
 * Conventions that hold for every function below:
 *  - Operations that can fail return 1 on success and 0 on failure, and
 *    report nothing else.
 *  - Record and byte-string arguments are never null.
 *  - All storage comes from the process heap (malloc/calloc/realloc/free).
 *    Arrays are released with their VarnoDispose... function; a buffer's
 *    storage is released by the caller with free(buffer.data).
 *  - Functions that fill an array record take it as empty: they overwrite
 *    its data pointer without freeing what it held.
 *  - The library keeps no state. Threads may call it at once as long as
 *    they do not share a record.
 */
#ifndef VARNO_H
#define VARNO_H

#include <stdint.h>

/* VARNO_VERSION_MAJOR, _MINOR, _PATCH and VARNO_VERSION_STRING: the version
 * of these headers. Programs built against version 6.x run with any 6.y >= x. */
#include "varno_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Wire integers: native byte order in memory, most significant byte first
 * on the wire. */
typedef uint8_t CARD8;
typedef uint16_t CARD16;
typedef uint32_t CARD32;

/* Counted arrays. length counts elements; data is null or one heap block of
 * at least length elements that the record owns. Emptiness is told by
 * length: an allocation of 0 elements still leaves a block in data. */
typedef struct ARRAY8 {
    CARD16 length; /* 0 to 65535 */
    CARD8 *data;
} ARRAY8;

typedef struct ARRAY16 {
    CARD8 length; /* 0 to 255 */
    CARD16 *data;
} ARRAY16;

typedef struct ARRAY32 {
    CARD8 length; /* 0 to 255 */
    CARD32 *data;
} ARRAY32;

typedef struct ARRAYofARRAY8 {
    CARD8 length; /* 0 to 255 */
    ARRAY8 *data; /* each element owns its own bytes */
} ARRAYofARRAY8;

/* Message buffer. A buffer with all fields zero is a valid empty buffer. */
typedef struct VarnoBuffer {
    CARD8 *data;    /* heap storage, or null */
    int32_t size;   /* bytes of storage at data */
    int32_t cursor; /* next byte to read or write */
    int32_t count;  /* bytes placed by the last receive: the read limit */
} VarnoBuffer;

/* The 6-byte message header; length counts the bytes after it. */
typedef struct VarnoHeader {
    CARD16 version;
    CARD16 opcode;
    CARD16 length;
} VarnoHeader;

/* An 8-byte authentication key; byte 0 is the most significant. */
typedef struct VarnoAuthKey {
    CARD8 data[8];
} VarnoAuthKey;

/* The DES key schedule of one key: 16 round keys of two words each, in a
 * fixed bit arrangement, so a schedule built by one build of the library
 * serves another. */
typedef struct VarnoAuthSchedule {
    CARD32 data[32];
} VarnoAuthSchedule;

/* A platform socket address, passed through to recvfrom/sendto. The socket
 * arguments below are the platform's descriptor; on Windows a Winsock
 * SOCKET, which fits in 32 bits and is widened with its sign. */
struct sockaddr;
typedef struct sockaddr *VarnoNetaddr;

/* Bytes of storage the library installs whenever it replaces a buffer's. */
enum { VarnoBufferCapacity = 8192 };

/* ---- Sizes on the wire --------------------------------------------------
 * Constant expressions, with nothing exported behind them, for a header's
 * length (the sum of its fields' sizes) and a buffer's room. */
#define VARNO_HEADER_SIZE 6
#define VARNO_CARD8_SIZE 1
#define VARNO_CARD16_SIZE 2
#define VARNO_CARD32_SIZE 4
/* An array of n elements: its count, then the elements. */
#define VARNO_ARRAY8_SIZE(n) (2 + (n))
#define VARNO_ARRAY16_SIZE(n) (1 + 2 * (n))
#define VARNO_ARRAY32_SIZE(n) (1 + 4 * (n))
/* A list of n byte strings holding `bytes` bytes in all. */
#define VARNO_ARRAYofARRAY8_SIZE(n, bytes) (1 + 2 * (n) + (bytes))
/* What VarnoWrap writes for n >= 0 plain bytes: whole blocks of 8. */
#define VARNO_WRAPPED_SIZE(n) (((n) + 7) / 8 * 8)

/* ---- Reading ------------------------------------------------------------
 * Reads take bytes from data[cursor] while cursor < count and advance
 * cursor by one per byte taken; they never look at size. A failed read is
 * not rewound: cursor stays after the bytes it took, which leaves it equal
 * to count once the message has run out. Value places are written only on
 * success.
 *
 * Array reads give the record new heap storage (data stays null for an
 * empty array); release it with the matching VarnoDispose... whether the
 * read succeeded or not. On failure an array read frees what it allocated
 * and leaves data null: length 0 when the count was read, length as it was
 * when the count itself could not be read. */

int32_t VarnoReadCARD8(VarnoBuffer *buffer, CARD8 *value);
int32_t VarnoReadCARD16(VarnoBuffer *buffer, CARD16 *value);
int32_t VarnoReadCARD32(VarnoBuffer *buffer, CARD32 *value);
int32_t VarnoReadARRAY8(VarnoBuffer *buffer, ARRAY8 *array);
int32_t VarnoReadARRAY16(VarnoBuffer *buffer, ARRAY16 *array);
int32_t VarnoReadARRAY32(VarnoBuffer *buffer, ARRAY32 *array);
/* On a failed element, the elements read whole are disposed of too. */
int32_t VarnoReadARRAYofARRAY8(VarnoBuffer *buffer, ARRAYofARRAY8 *array);
/* Reads version, opcode, length; each field is stored as soon as it has
 * been read, so a failure leaves the earlier fields stored. length is not
 * checked against the bytes received. */
int32_t VarnoReadHeader(VarnoBuffer *buffer, VarnoHeader *header);
/* count - cursor: the unread bytes; negative after writing past count. */
int32_t VarnoReadRemaining(const VarnoBuffer *buffer);

/* ---- Writing ------------------------------------------------------------
 * Writes store at data[cursor] while cursor < size and advance cursor by
 * one per byte. The field writes never look at or change count; only
 * VarnoWriteHeader touches it, to cap it at newly installed storage. Nothing is checked in
 * advance: a write that runs out of room returns 0 with cursor equal to
 * size and the bytes that fitted left in place. Integers go most
 * significant byte first; CARD8 and CARD16 writes take the low bits of
 * value. Array records are only read (data is not looked at when length is
 * 0); an array's elements may lie in the buffer being written (a reply
 * built in its request's storage): they are written as from a copy. */

int32_t VarnoWriteCARD8(VarnoBuffer *buffer, CARD32 value);
int32_t VarnoWriteCARD16(VarnoBuffer *buffer, CARD32 value);
int32_t VarnoWriteCARD32(VarnoBuffer *buffer, CARD32 value);
int32_t VarnoWriteARRAY8(VarnoBuffer *buffer, const ARRAY8 *array);
int32_t VarnoWriteARRAY16(VarnoBuffer *buffer, const ARRAY16 *array);
int32_t VarnoWriteARRAY32(VarnoBuffer *buffer, const ARRAY32 *array);
int32_t VarnoWriteARRAYofARRAY8(VarnoBuffer *buffer, const ARRAYofARRAY8 *array);
/* Starts a message: when size < header->length + 6 the storage is replaced
 * by VarnoBufferCapacity fresh zero bytes (the old block is freed), then
 * cursor is set to 0 and the 6 header bytes written. Fails only when the
 * heap refuses the new storage, and then leaves the buffer wholly
 * unchanged. When it replaces the storage it lowers count to the new size
 * if count was larger, so reads never reach past the storage; otherwise
 * count is left alone. */
int32_t VarnoWriteHeader(VarnoBuffer *buffer, const VarnoHeader *header);

/* ---- Datagram exchange --------------------------------------------------
 * One message is one datagram. Each call makes exactly one recvfrom or
 * sendto call, flags 0, on the caller's socket, whose own settings decide
 * whether and how long it waits. */

/* Receives one datagram. When size < VarnoBufferCapacity the storage is
 * first replaced by VarnoBufferCapacity bytes (if the heap refuses, the old
 * storage serves). Sets cursor 0 and count to the bytes received. Fails
 * when the platform reports an error or fewer than 6 bytes arrive, leaving
 * count and cursor 0. from and from_length (in: room at from; out: the
 * sender's address length) go to recvfrom as they are, and from_length is
 * written only when recvfrom succeeds. Both null: the sender is not asked
 * for. A non-null from with a null from_length, or a negative room, is
 * refused by the platform: the call fails (on Linux after the datagram has
 * been taken off the socket).
 * After a failure errno (on Windows, WSAGetLastError()) is what recvfrom
 * set when it reported an error; a datagram shorter than 6 bytes leaves it
 * as it was (clear it first to tell the two apart). A datagram longer than
 * size is not received whole: varno_datagram(3), CAVEATS. A buffer with no storage whose
 * replacement the heap refuses receives into 0 bytes: the datagram is taken
 * off the socket and the call fails (on POSIX systems as for a short
 * datagram); size still 0 afterwards tells that case apart. */
int32_t VarnoFill(int32_t socket, VarnoBuffer *buffer, VarnoNetaddr from, int32_t *from_length);
/* Sends the first cursor bytes of data as one datagram to (to, to_length);
 * 1 only when all of them were sent. The buffer is not changed, so it can be
 * sent again. After a failure errno (on Windows, WSAGetLastError()) is
 * what sendto set when it reported an error; a send the platform cut short
 * (fewer bytes sent, as on a stream socket with a full send buffer) is a
 * failure that leaves errno as it was. */
int32_t VarnoFlush(int32_t socket, const VarnoBuffer *buffer, VarnoNetaddr to, int32_t to_length);

/* ---- Array storage ------------------------------------------------------
 * VarnoAlloc...: give the record storage for n elements (n from 0 to 65535
 * for ARRAY8, 0 to 255 for the others). Contents are undefined, except for
 * ARRAYofARRAY8, whose elements start empty. n = 0 still leaves a block in
 * data. On failure (n out of range, or the heap refuses) length is 0 and
 * data null. The record's old data is not freed. */

int32_t VarnoAllocARRAY8(ARRAY8 *array, int32_t n);
int32_t VarnoAllocARRAY16(ARRAY16 *array, int32_t n);
int32_t VarnoAllocARRAY32(ARRAY32 *array, int32_t n);
int32_t VarnoAllocARRAYofARRAY8(ARRAYofARRAY8 *array, int32_t n);

/* VarnoRealloc...: resize the record's storage (null data allocates) to n
 * elements, keeping the first min(n, length). Added elements are undefined,
 * except for ARRAYofARRAY8, whose added elements are empty. Shrinking an
 * ARRAYofARRAY8 does not dispose of the elements cut off: dispose of them
 * first. On failure the record is unchanged and its storage still valid. */

int32_t VarnoReallocARRAY8(ARRAY8 *array, int32_t n);
int32_t VarnoReallocARRAY16(ARRAY16 *array, int32_t n);
int32_t VarnoReallocARRAY32(ARRAY32 *array, int32_t n);
int32_t VarnoReallocARRAYofARRAY8(ARRAYofARRAY8 *array, int32_t n);

/* VarnoDispose...: free the storage (for ARRAYofARRAY8, first each of the
 * length elements) and leave length 0 and data null. Disposing twice is
 * harmless. */

void VarnoDisposeARRAY8(ARRAY8 *array);
void VarnoDisposeARRAY16(ARRAY16 *array);
void VarnoDisposeARRAY32(ARRAY32 *array);
void VarnoDisposeARRAYofARRAY8(ARRAYofARRAY8 *array);

/* Gives destination new storage holding a copy of source's bytes; the old
 * destination data is not freed. On failure (heap refused) destination is
 * left with length 0 and data null. */
int32_t VarnoCopyARRAY8(const ARRAY8 *source, ARRAY8 *destination);
/* 1 when both hold the same bytes (lengths equal, then bytes), else 0. */
int32_t VarnoARRAY8Equal(const ARRAY8 *first, const ARRAY8 *second);

/* ---- Keys ----------------------------------------------------------------
 * A key's 8 bytes are one unsigned 64-bit number, byte 0 most significant. */

/* Fills all 8 bytes from the system's secure random source (getrandom,
 * or /dev/urandom should getrandom fail for any reason; BCryptGenRandom on
 * Windows), with no adjustment. Should no secure source answer (a source
 * that adds nothing in 16 calls in a row, interrupted or answering 0, counts
 * as not answering), the process is aborted rather than given a
 * predictable key. */
void VarnoGenerateKey(VarnoAuthKey *key);
/* Add or subtract one, modulo 2^64. */
void VarnoIncrementKey(VarnoAuthKey *key);
void VarnoDecrementKey(VarnoAuthKey *key);
/* 1 when all 8 bytes are equal, else 0; takes the same time wherever the
 * keys differ. */
int32_t VarnoCompareKeys(const VarnoAuthKey *first, const VarnoAuthKey *second);

/* ---- DES block cipher (FIPS 46-3) ----------------------------------------
 * For the wrapping below, and exported for callers who need single blocks. */

/* Builds the schedule of key; bit 0 (parity) of every key byte is ignored,
 * and every key is accepted. */
void _VarnoAuthSetup(const CARD8 key[8], VarnoAuthSchedule *schedule);
/* Encrypts (encrypt non-zero) or decrypts (encrypt 0) one block. All input
 * is read before output is written, so the two may be the same 8 bytes. */
void _VarnoAuthDoIt(const CARD8 input[8], CARD8 output[8], const VarnoAuthSchedule *schedule, int32_t encrypt);

/* ---- Key wrapping ---------------------------------------------------------
 * DES in CBC mode from a zero block under the DES key expanded from the
 * 8-byte wrapper (its byte 0 takes no part). The wrapped form carries no
 * length: unwrapping returns the completing zero bytes as data. output may
 * be the very storage of input; any other overlap is unsupported. Working
 * key material is wiped before these return. */

/* Writes 8 * ceil(byte_count / 8) bytes to output (nothing when byte_count
 * <= 0), the last block completed with zero bytes; output must have room
 * for them. */
void VarnoWrap(const CARD8 *input, const CARD8 wrapper[8], CARD8 *output, int32_t byte_count);
/* Reads and writes 8 * floor(byte_count / 8) bytes; a trailing partial
 * block is neither read nor written. */
void VarnoUnwrap(const CARD8 *input, const CARD8 wrapper[8], CARD8 *output, int32_t byte_count);
/* The DES key of a wrapper: the 56 bits of wrapper bytes 1-7, seven to a
 * key byte, each with a parity bit in bit 0. wrapper and key may be the
 * same 8 bytes. */
void _VarnoWrapperToOddParity(const CARD8 wrapper[8], CARD8 key[8]);

#ifdef __cplusplus
}
#endif

#endif /* VARNO_H */
