/* SPDX-License-Identifier: MIT */
/* The public header used from C99: it compiles with warnings as errors, and
 * every one of the 42 functions links by its plain name and works. */

#define _POSIX_C_SOURCE 200112L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
typedef int socklen_t;
/* Winsock sockets are not file descriptors, so the close() calls shared by both platforms must
   become closesocket(). */
#define close closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include "varno.h"

/* Shared by all the tests; main turns a nonzero count into the exit status. */
static int failures;

/* Reports and counts a failure but does not stop, so later steps still run on whatever a failed
   one left behind. */
static void check(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* Walks one message from front to back. Each read advances the buffer's cursor, so the calls must
   stay in the order of the bytes. */
static void reading(void) {
    /* Big-endian: a 6-byte header, then 25 bytes of fields. The header's length of 11 is just a
       value to read back; the reads are bounded by the buffer's count, not by it. */
    CARD8 message[] = {0, 1, 0, 2, 0, 11, 0xab, 0x12, 0x34, 1, 2, 3, 4,
                       0, 2, 0x61, 0x62, 1, 0x12, 0x34, 1, 1, 2, 3, 4,
                       2, 0, 1, 0x61, 0, 0};
    VarnoBuffer buffer = {0};
    VarnoHeader header;
    CARD8 c8 = 0;
    CARD16 c16 = 0;
    CARD32 c32 = 0;
    ARRAY8 a8;
    ARRAY16 a16;
    ARRAY32 a32;
    ARRAYofARRAY8 aa8;

    buffer.data = message;
    /* The count is what bounds reading. With the cursor at 0 from the initializer, all 31 bytes
       remain. */
    buffer.size = buffer.count = (int32_t)sizeof message;
    check(VarnoReadRemaining(&buffer) == (int32_t)sizeof message, "remaining before reads");
    check(VarnoReadHeader(&buffer, &header) == 1, "header read");
    check(header.version == 1 && header.opcode == 2 && header.length == 11, "header values");
    check(VarnoReadCARD8(&buffer, &c8) == 1 && c8 == 0xab, "CARD8");
    check(VarnoReadCARD16(&buffer, &c16) == 1 && c16 == 0x1234, "CARD16");
    check(VarnoReadCARD32(&buffer, &c32) == 1 && c32 == 0x01020304u, "CARD32");
    /* An ARRAY8 has a two-byte count (0, 2), while the ARRAY16, the ARRAY32 and the list after it
       have one-byte counts. */
    check(VarnoReadARRAY8(&buffer, &a8) == 1 && a8.length == 2 && a8.data[1] == 0x62, "ARRAY8");
    check(VarnoReadARRAY16(&buffer, &a16) == 1 && a16.length == 1 && a16.data[0] == 0x1234, "ARRAY16");
    check(VarnoReadARRAY32(&buffer, &a32) == 1 && a32.length == 1 && a32.data[0] == 0x01020304u,
          "ARRAY32");
    /* The bytes 2, 0 1 0x61, 0 0 make two elements, the second one empty. */
    check(VarnoReadARRAYofARRAY8(&buffer, &aa8) == 1 && aa8.length == 2 && aa8.data[0].length == 1 &&
              aa8.data[1].length == 0,
          "ARRAYofARRAY8");
    check(VarnoReadRemaining(&buffer) == 0, "remaining after reads");
    /* With all 31 bytes consumed, even a one-byte read must return 0. */
    check(VarnoReadCARD8(&buffer, &c8) == 0, "read past the end fails");
    VarnoDisposeARRAY8(&a8);
    VarnoDisposeARRAY16(&a16);
    VarnoDisposeARRAY32(&a32);
    VarnoDisposeARRAYofARRAY8(&aa8);
}

static void storage(void) {
    ARRAY8 a8, copy;
    ARRAY16 a16;
    ARRAY32 a32;
    ARRAYofARRAY8 aa8;

    check(VarnoAllocARRAY8(&a8, 3) == 1 && a8.length == 3, "AllocARRAY8");
    memcpy(a8.data, "abc", 3);
    /* Growing must keep the old contents: 'c' is still at index 2. */
    check(VarnoReallocARRAY8(&a8, 4) == 1 && a8.length == 4 && a8.data[2] == 'c', "ReallocARRAY8");
    a8.data[3] = 'd'; /* the added byte is the caller's to fill */
    check(VarnoCopyARRAY8(&a8, &copy) == 1 && VarnoARRAY8Equal(&a8, &copy) == 1, "CopyARRAY8");
    /* If the copy shared storage with a8, this write would change both and they would still
       compare equal. */
    copy.data[0] = 'x';
    check(VarnoARRAY8Equal(&a8, &copy) == 0, "ARRAY8Equal after change");
    /* The count is a single byte in the message, so 255 is the largest length. 256 must fail and
       leave a null pointer. */
    check(VarnoAllocARRAY16(&a16, 256) == 0 && a16.data == NULL, "AllocARRAY16 out of range");
    check(VarnoAllocARRAY16(&a16, 2) == 1 && VarnoReallocARRAY16(&a16, 5) == 1, "ARRAY16 storage");
    /* A zero-length allocation still gives a non-null pointer, so it can be told from the failure
       above. */
    check(VarnoAllocARRAY32(&a32, 0) == 1 && a32.data != NULL, "AllocARRAY32 of 0");
    check(VarnoReallocARRAY32(&a32, 255) == 1 && a32.length == 255, "ReallocARRAY32");
    /* An element added by growth starts with length 0 and a null pointer, so the list can be
       disposed of before it is filled. */
    check(VarnoAllocARRAYofARRAY8(&aa8, 1) == 1 && VarnoReallocARRAYofARRAY8(&aa8, 2) == 1 &&
              aa8.data[1].length == 0 && aa8.data[1].data == NULL,
          "ARRAYofARRAY8 storage");
    /* This storage is not disposed of separately: it goes with the list below. */
    check(VarnoAllocARRAY8(&aa8.data[0], 2) == 1, "element storage");
    VarnoDisposeARRAY8(&a8);
    VarnoDisposeARRAY8(&copy);
    VarnoDisposeARRAY16(&a16);
    VarnoDisposeARRAY32(&a32);
    VarnoDisposeARRAYofARRAY8(&aa8);
    /* The repeat is deliberate. The first call must empty the record, or this one would free the
       same storage twice. */
    VarnoDisposeARRAYofARRAY8(&aa8);
    check(aa8.length == 0 && aa8.data == NULL, "dispose leaves the record empty");
}

/* Writes one field of each kind, sends the message over loopback UDP and compares the received
   bytes with those written. */
static void writing_and_datagrams(void) {
    CARD8 bytes[] = {0x61, 0x62};
    CARD16 values16[] = {0x1234};
    CARD32 values32[] = {0x01020304u};
    ARRAY8 elements[1];
    ARRAY8 a8;
    ARRAY16 a16;
    ARRAY32 a32;
    ARRAYofARRAY8 aa8;
    VarnoHeader header;
    /* Starts without storage: the writes allocate it, and the test frees it at the end. */
    VarnoBuffer out = {0};
    VarnoBuffer in = {0};
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    int32_t from_length = (int32_t)sizeof address;
#ifdef _WIN32
    DWORD timeout = 2000; /* Winsock takes milliseconds */
#else
    struct timeval timeout = {2, 0};
#endif
    /* Winsock's INVALID_SOCKET becomes -1 in this cast, so one >= 0 check serves both platforms. */
    int sender = (int)socket(AF_INET, SOCK_DGRAM, 0);
    int receiver = (int)socket(AF_INET, SOCK_DGRAM, 0);

    a8.length = 2;
    a8.data = bytes;
    a16.length = 1;
    a16.data = values16;
    a32.length = 1;
    a32.data = values32;
    /* Copies the pointer too, so the element shares the stack array; none of these records may be
       disposed of. */
    elements[0] = a8;
    aa8.length = 1;
    aa8.data = elements;
    header.version = 1;
    header.opcode = 2;
    /* The arrays take count plus data: 2+2, 1+2 and 1+4, and the list 1 plus a 4-byte element, 24
       in all. */
    header.length = 1 + 2 + 4 + 4 + 3 + 5 + 5;

    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(sender >= 0 && receiver >= 0, "sockets");
    check(bind(receiver, (struct sockaddr *)&address, sizeof address) == 0, "bind");
    /* Without a timeout, a lost datagram would leave VarnoFill waiting forever. */
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof timeout);
    /* The bind was to port 0, so the system chose the port. It must be read back before address
       can serve as the destination. */
    getsockname(receiver, (struct sockaddr *)&address, &length);

    check(VarnoWriteHeader(&out, &header) == 1, "WriteHeader");
    /* A value wider than the field is accepted and still takes one byte, as the cursor check below
       confirms. */
    check(VarnoWriteCARD8(&out, 0x1ff) == 1, "WriteCARD8");
    check(VarnoWriteCARD16(&out, 0xabcd) == 1, "WriteCARD16");
    check(VarnoWriteCARD32(&out, 0xdeadbeefu) == 1, "WriteCARD32");
    check(VarnoWriteARRAY8(&out, &a8) == 1, "WriteARRAY8");
    check(VarnoWriteARRAY16(&out, &a16) == 1, "WriteARRAY16");
    check(VarnoWriteARRAY32(&out, &a32) == 1, "WriteARRAY32");
    check(VarnoWriteARRAYofARRAY8(&out, &aa8) == 1, "WriteARRAYofARRAY8");
    check(out.cursor == 6 + header.length, "cursor after writing");
    check(VarnoFlush(sender, &out, (VarnoNetaddr)&address, (int32_t)sizeof address) == 1, "Flush");
    /* Overwrites address with the sender's, so it has to come after the flush that uses it as the
       destination. */
    check(VarnoFill(receiver, &in, (VarnoNetaddr)&address, &from_length) == 1, "Fill");
    /* Relies on VarnoFlush leaving the cursor at 30. */
    check(in.count == out.cursor && memcmp(in.data, out.data, (size_t)in.count) == 0, "bytes received");
    check(from_length == (int32_t)sizeof address, "sender's address length");
    free(out.data);
    free(in.data);
    close(sender);
    close(receiver);
}

/* A reply built in its request's own buffer: the echoed array's bytes lie in
   the buffer being written, before its new place and after it. */
static void echo_in_place(void) {
    CARD8 request[6 + 2 + 40];
    VarnoBuffer buffer;
    VarnoHeader header;
    ARRAY8 echoed;
    int32_t shift;
    size_t i;
    for (shift = -2; shift <= 4; shift += 2) {
        int whole = 1;
        for (i = 0; i < sizeof request; ++i) request[i] = (CARD8)(i * 5 + 1);
        buffer.size = (int32_t)sizeof request + 8;
        buffer.data = (CARD8 *)malloc((size_t)buffer.size);
        memcpy(buffer.data, request, sizeof request);
        buffer.cursor = buffer.count = 0;
        echoed.length = 40;
        echoed.data = buffer.data + 8; /* the request's array, after its count */
        header.version = 1;
        header.opcode = 8;
        header.length = (CARD16)(2 + 40 + (shift > 0 ? shift : 0));
        check(VarnoWriteHeader(&buffer, &header) == 1, "echo: header");
        buffer.cursor += shift; /* fields before the echo move it later, or earlier */
        check(VarnoWriteARRAY8(&buffer, &echoed) == 1, "echo: array");
        whole &= buffer.data[6 + shift] == 0 && buffer.data[7 + shift] == 40;
        for (i = 0; i < 40; ++i) whole &= buffer.data[8 + shift + (int32_t)i] == request[8 + i];
        check(whole, "echo: an array written from the buffer's own bytes comes out whole");
        free(buffer.data);
    }
}

static void authentication(void) {
    static const CARD8 key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    static const CARD8 plain[8] = {0x4e, 0x6f, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};
    static const CARD8 cipher[8] = {0x3f, 0xa4, 0x0e, 0x8a, 0x98, 0x4d, 0x48, 0x15};
    /* The first key byte is skipped and the other 56 bits are spread seven to a byte, with an odd
       parity bit lowest. 0x23 gives 0010001, which has two ones, so the parity bit is 1 and the
       result 0x23. */
    static const CARD8 expanded[8] = {0x23, 0xa2, 0x58, 0xf1, 0x9b, 0x5e, 0x37, 0xde};
    CARD8 block[8], parity_key[8], text[12] = "hello world", wrapped[16], back[16];
    VarnoAuthSchedule schedule;
    VarnoAuthKey a, b;

    _VarnoAuthSetup(key, &schedule);
    _VarnoAuthDoIt(plain, block, &schedule, 1);
    check(memcmp(block, cipher, 8) == 0, "_VarnoAuthDoIt encrypts");
    /* Input and output are the same block, and one schedule serves both directions; the last
       argument selects which. */
    _VarnoAuthDoIt(block, block, &schedule, 0);
    check(memcmp(block, plain, 8) == 0, "_VarnoAuthDoIt decrypts in place");

    _VarnoWrapperToOddParity(key, parity_key);
    check(memcmp(parity_key, expanded, 8) == 0, "_VarnoWrapperToOddParity");
    /* 11 bytes are wrapped into two 8-byte blocks, hence 16 to unwrap; the zero at back[11] is
       padding. */
    VarnoWrap(text, key, wrapped, 11);
    VarnoUnwrap(wrapped, key, back, 16);
    check(memcmp(back, text, 11) == 0 && back[11] == 0, "VarnoWrap then VarnoUnwrap");

    /* The key differs from run to run, so the checks compare it with a copy, not with fixed bytes. */
    VarnoGenerateKey(&a);
    b = a;
    check(VarnoCompareKeys(&a, &b) == 1, "CompareKeys equal");
    VarnoIncrementKey(&b);
    check(VarnoCompareKeys(&a, &b) == 0, "CompareKeys after IncrementKey");
    VarnoDecrementKey(&b);
    check(VarnoCompareKeys(&a, &b) == 1, "DecrementKey undoes IncrementKey");
}

/* Each size macro is what the library writes, and a constant expression. */
static void sizes(void) {
    /* A static array needs a constant bound, so this declaration fails to compile if any size
       macro stops being a constant expression. */
    static CARD8 room[VARNO_HEADER_SIZE + VARNO_CARD8_SIZE + VARNO_CARD16_SIZE + VARNO_CARD32_SIZE +
                      VARNO_ARRAY8_SIZE(3) + VARNO_ARRAY16_SIZE(2) + VARNO_ARRAY32_SIZE(2) +
                      VARNO_ARRAYofARRAY8_SIZE(2, 5)];
    CARD8 abc[3] = {'a', 'b', 'c'};
    CARD16 shorts[2] = {1, 2};
    CARD32 words[2] = {3, 4};
    ARRAY8 elements[2];
    const ARRAY8 a8 = {3, abc};
    const ARRAY16 a16 = {2, shorts};
    const ARRAY32 a32 = {2, words};
    const ARRAYofARRAY8 list = {2, elements};
    const VarnoHeader header = {1, 2, (CARD16)(sizeof room - VARNO_HEADER_SIZE)};
    VarnoBuffer buffer = {0};
    int32_t before;
    CARD8 plain[17], wrapped[32], back[32];
    const CARD8 wrapper[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int32_t n;
    size_t i;
    int whole = 1;
    /* The element lengths 2 and 3 add up to the 5 passed to VARNO_ARRAYofARRAY8_SIZE. */
    elements[0].length = 2;
    elements[0].data = abc;
    elements[1].length = 3;
    elements[1].data = abc;

    /* The storage is static and exactly as long as the message, so it must not be freed. */
    buffer.data = room;
    buffer.size = (int32_t)sizeof room;
    check(VarnoWriteHeader(&buffer, &header) && buffer.cursor == VARNO_HEADER_SIZE, "VARNO_HEADER_SIZE");
/* Uses the local variables before and buffer. The comma operator saves the cursor ahead of the
   call, and the difference is compared only if the call succeeds. */
#define WROTE(call, size) (before = buffer.cursor, (call) && buffer.cursor - before == (size))
    check(WROTE(VarnoWriteCARD8(&buffer, 1), VARNO_CARD8_SIZE), "VARNO_CARD8_SIZE");
    check(WROTE(VarnoWriteCARD16(&buffer, 1), VARNO_CARD16_SIZE), "VARNO_CARD16_SIZE");
    check(WROTE(VarnoWriteCARD32(&buffer, 1), VARNO_CARD32_SIZE), "VARNO_CARD32_SIZE");
    check(WROTE(VarnoWriteARRAY8(&buffer, &a8), VARNO_ARRAY8_SIZE(3)), "VARNO_ARRAY8_SIZE");
    check(WROTE(VarnoWriteARRAY16(&buffer, &a16), VARNO_ARRAY16_SIZE(2)), "VARNO_ARRAY16_SIZE");
    check(WROTE(VarnoWriteARRAY32(&buffer, &a32), VARNO_ARRAY32_SIZE(2)), "VARNO_ARRAY32_SIZE");
    check(WROTE(VarnoWriteARRAYofARRAY8(&buffer, &list), VARNO_ARRAYofARRAY8_SIZE(2, 5)), "VARNO_ARRAYofARRAY8_SIZE");
#undef WROTE
    check(buffer.cursor == (int32_t)sizeof room, "the sizes add up to the message");

    /* VarnoWrap writes exactly VARNO_WRAPPED_SIZE(n) bytes, and unwrapping
     * that many gives the plain bytes back, completed with zeros. */
    for (i = 0; i < sizeof plain; ++i) plain[i] = (CARD8)(i + 1);
    /* Lengths 0 to 17 fall on and either side of the 8-byte block boundaries; 17 wraps to 24,
       leaving 8 guard bytes. */
    for (n = 0; n <= (int32_t)sizeof plain; ++n) {
        /* Refilled on each pass, so a byte written past the wrapped size shows as a changed 0xee. */
        memset(wrapped, 0xee, sizeof wrapped);
        VarnoWrap(plain, wrapper, wrapped, n);
        for (i = (size_t)VARNO_WRAPPED_SIZE(n); i < sizeof wrapped; ++i) whole &= wrapped[i] == 0xee;
        VarnoUnwrap(wrapped, wrapper, back, VARNO_WRAPPED_SIZE(n));
        whole &= memcmp(back, plain, (size_t)n) == 0;
        for (i = (size_t)n; i < (size_t)VARNO_WRAPPED_SIZE(n); ++i) whole &= back[i] == 0;
    }
    check(whole, "VARNO_WRAPPED_SIZE is what VarnoWrap writes and VarnoUnwrap takes back");
}

int main(void) {
#ifdef _WIN32
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return EXIT_FAILURE;
#endif
    reading();
    storage();
    writing_and_datagrams();
    echo_in_place();
    authentication();
    sizes();
    if (failures != 0) return EXIT_FAILURE;
    puts("C API: all checks passed");
    return EXIT_SUCCESS;
}
