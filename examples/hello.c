/* SPDX-License-Identifier: MIT */
/* A message built, read back and its payload wrapped: the library used the
 * way an installed copy is used, through <varno.h> and -lVarno-6. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <varno.h>

int main(void) {
    static const CARD8 wrapper[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    CARD8 greeting[] = "hello";
    const ARRAY8 name = {5, greeting};
    const VarnoHeader header = {1, 2, 2 + 5};
    VarnoBuffer buffer = {0};
    VarnoHeader got;
    ARRAY8 back = {0, NULL}; /* disposed of below even if the header read fails */
    CARD8 wrapped[8], unwrapped[8];
    int ok;

    if (!VarnoWriteHeader(&buffer, &header) || !VarnoWriteARRAY8(&buffer, &name)) {
        fputs("cannot write the message\n", stderr);
        return EXIT_FAILURE;
    }
    /* Read it back from the same bytes, as if it had been received. */
    buffer.count = buffer.cursor;
    buffer.cursor = 0;
    ok = VarnoReadHeader(&buffer, &got) && VarnoReadARRAY8(&buffer, &back) &&
         VarnoARRAY8Equal(&back, &name);
    VarnoDisposeARRAY8(&back);
    free(buffer.data);
    if (!ok) {
        fputs("the message did not read back\n", stderr);
        return EXIT_FAILURE;
    }

    VarnoWrap(greeting, wrapper, wrapped, 5);
    VarnoUnwrap(wrapped, wrapper, unwrapped, 8);
    if (memcmp(unwrapped, greeting, 5) != 0) {
        fputs("unwrapping did not give the plain bytes back\n", stderr);
        return EXIT_FAILURE;
    }
    printf("version %u opcode %u: \"%.5s\" read back and unwrapped\n", (unsigned)got.version,
           (unsigned)got.opcode, (const char *)greeting);
    return EXIT_SUCCESS;
}
