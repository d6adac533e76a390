/* SPDX-License-Identifier: MIT */
/* The guide's server for `varno probe --exec` under AddressSanitizer
 * (sum.schema): it answers Ping with Ping and Sum with its Total, reading
 * each message whole, with ONE BUG LEFT IN ON PURPOSE for probe to find:
 * handle_sum copies the values into 8 without looking at their count.
 *   sum_server PORT */
#define _POSIX_C_SOURCE 200809L /* nanosleep, under -std=c99 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <varno.h>

static CARD32 handle_sum(const ARRAY16* values) {
    CARD16 kept[8];
    CARD32 total = 0;
    if (values->length == 0) return 0; /* its data is NULL then */
    memcpy(kept, values->data, values->length * sizeof *kept); /* the bug */
    for (CARD16 i = 0; i < values->length; ++i) total += kept[i];
    return total;
}

/* The header's length is the bytes after it, each field reads, and nothing
 * is left over; else the datagram is dropped. */
static int whole(const VarnoBuffer* in, const VarnoHeader* header) {
    return header->version == 1 && header->length == in->count - 6;
}

static int answer(int s, VarnoBuffer* out, CARD16 opcode, const CARD32* total, struct sockaddr_in* to) {
    const VarnoHeader header = {1, opcode, (CARD16)(total != NULL ? 4 : 0)};
    if (!VarnoWriteHeader(out, &header)) return 0;
    if (total != NULL && !VarnoWriteCARD32(out, *total)) return 0;
    return VarnoFlush(s, out, (VarnoNetaddr)to, (int32_t)sizeof *to);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: sum_server PORT\n", stderr);
        return 2;
    }
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in here;
    memset(&here, 0, sizeof here);
    here.sin_family = AF_INET;
    here.sin_port = htons((unsigned short)atoi(argv[1]));
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* The port may still be held by the server this one replaces. */
    int bound = 0;
    for (int tries = 0; tries < 300 && !bound; ++tries) {
        bound = bind(s, (struct sockaddr*)&here, sizeof here) == 0;
        const struct timespec pause = {0, 10000000};
        if (!bound) nanosleep(&pause, NULL);
    }
    if (!bound) {
        perror("sum_server: bind");
        return 1;
    }
    VarnoBuffer in = {0}, out = {0};
    for (;;) {
        struct sockaddr_in from;
        int32_t from_length = (int32_t)sizeof from;
        if (!VarnoFill(s, &in, (VarnoNetaddr)&from, &from_length)) continue; /* under 6 bytes */
        VarnoHeader header;
        if (!VarnoReadHeader(&in, &header) || !whole(&in, &header)) continue;
        if (header.opcode == 0 && in.count == 6) {
            (void)answer(s, &out, 0, NULL, &from);
        } else if (header.opcode == 5) {
            ARRAY16 values = {0, NULL};
            if (!VarnoReadARRAY16(&in, &values)) continue;
            if (in.cursor == in.count) {
                const CARD32 total = handle_sum(&values);
                (void)answer(s, &out, 6, &total, &from);
            }
            VarnoDisposeARRAY16(&values);
        }
    }
}
