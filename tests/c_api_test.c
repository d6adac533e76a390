/* The public header used from C99: it compiles with warnings as errors and
 * its functions link by their plain names. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "varno.h"

static int failures;

static void check(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

static void reading(void) {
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
    buffer.size = buffer.count = (int32_t)sizeof message;
    check(VarnoReadRemaining(&buffer) == (int32_t)sizeof message, "remaining before reads");
    check(VarnoReadHeader(&buffer, &header) == 1, "header read");
    check(header.version == 1 && header.opcode == 2 && header.length == 11, "header values");
    check(VarnoReadCARD8(&buffer, &c8) == 1 && c8 == 0xab, "CARD8");
    check(VarnoReadCARD16(&buffer, &c16) == 1 && c16 == 0x1234, "CARD16");
    check(VarnoReadCARD32(&buffer, &c32) == 1 && c32 == 0x01020304u, "CARD32");
    check(VarnoReadARRAY8(&buffer, &a8) == 1 && a8.length == 2 && a8.data[1] == 0x62, "ARRAY8");
    check(VarnoReadARRAY16(&buffer, &a16) == 1 && a16.length == 1 && a16.data[0] == 0x1234, "ARRAY16");
    check(VarnoReadARRAY32(&buffer, &a32) == 1 && a32.length == 1 && a32.data[0] == 0x01020304u,
          "ARRAY32");
    check(VarnoReadARRAYofARRAY8(&buffer, &aa8) == 1 && aa8.length == 2 && aa8.data[0].length == 1 &&
              aa8.data[1].length == 0,
          "ARRAYofARRAY8");
    check(VarnoReadRemaining(&buffer) == 0, "remaining after reads");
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
    check(VarnoReallocARRAY8(&a8, 4) == 1 && a8.length == 4 && a8.data[2] == 'c', "ReallocARRAY8");
    check(VarnoCopyARRAY8(&a8, &copy) == 1 && VarnoARRAY8Equal(&a8, &copy) == 1, "CopyARRAY8");
    copy.data[0] = 'x';
    check(VarnoARRAY8Equal(&a8, &copy) == 0, "ARRAY8Equal after change");
    check(VarnoAllocARRAY16(&a16, 256) == 0 && a16.data == NULL, "AllocARRAY16 out of range");
    check(VarnoAllocARRAY16(&a16, 2) == 1 && VarnoReallocARRAY16(&a16, 5) == 1, "ARRAY16 storage");
    check(VarnoAllocARRAY32(&a32, 0) == 1 && a32.data != NULL, "AllocARRAY32 of 0");
    check(VarnoReallocARRAY32(&a32, 255) == 1 && a32.length == 255, "ReallocARRAY32");
    check(VarnoAllocARRAYofARRAY8(&aa8, 1) == 1 && VarnoReallocARRAYofARRAY8(&aa8, 2) == 1 &&
              aa8.data[1].length == 0 && aa8.data[1].data == NULL,
          "ARRAYofARRAY8 storage");
    check(VarnoAllocARRAY8(&aa8.data[0], 2) == 1, "element storage");
    VarnoDisposeARRAY8(&a8);
    VarnoDisposeARRAY8(&copy);
    VarnoDisposeARRAY16(&a16);
    VarnoDisposeARRAY32(&a32);
    VarnoDisposeARRAYofARRAY8(&aa8);
    VarnoDisposeARRAYofARRAY8(&aa8);
    check(aa8.length == 0 && aa8.data == NULL, "dispose leaves the record empty");
}

int main(void) {
    reading();
    storage();
    if (failures != 0) return EXIT_FAILURE;
    puts("C API: all checks passed");
    return EXIT_SUCCESS;
}
