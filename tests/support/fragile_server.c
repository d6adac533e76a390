/* SPDX-License-Identifier: MIT */
/* A clock server with one deliberate fault, for varno probe to find. It
 * answers Hello (opcode 0) with Hello and TimeRequest (opcode 1: CARD32
 * serial, ARRAY8 zone) with TimeAnswer, on 127.0.0.1:PORT, and
 *   count:  exits when a TimeRequest's zone count runs past the datagram
 *           (it trusts the count, as a server copying that many bytes would);
 *   length: stops answering for good after a header whose length is not the
 *           bytes after it;
 *   slow:   takes 3 seconds over a TimeRequest whose zone count is 65535;
 * and, reading each TimeRequest whole as the library does (its header's
 * length the bytes after it, nothing after the zone) and dropping one that
 * is not,
 *   validate: aborts on a zone of more than 8 bytes (the copy into its
 *             8-byte array would overflow it);
 *   corrupt:  copies the zone into a 16-byte array in front of the flag
 *             that has it answer TimeRequests: a longer zone turns them off
 *             for good, and it goes on answering Hello (silent corruption).
 *             Built with FRAGILE_REAL_OVERFLOW (under AddressSanitizer) the
 *             copy overflows a real 16-byte array on the stack;
 *   range:    aborts on a serial from 1500 to 1999;
 *   two:      both faults: aborts on a zone over 8 bytes, and exits with
 *             status 3 on a serial from 1500 to 1999;
 *   session:  answers a TimeRequest only right after a Hello, and there
 *             exits as count does;
 *   buildup:  goes silent for good after its 50th datagram that is not a
 *             whole message of the schema;
 *   garbage:  answers a TimeRequest whose header's length lies with a
 *             TimeAnswer whose header's length lies the same way.
 * It writes its process id to PIDFILE, and the port it took (PORT 0: one the
 * system picks) to PORTFILE when given, and stops after 30 s without a
 * datagram.
 *   fragile_server MODE PORT PIDFILE [PORTFILE] */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "varno.h"

static int answer_as(int s, VarnoBuffer* out, CARD16 opcode, CARD32 serial, struct sockaddr_in* to, CARD16 length) {
    const VarnoHeader header = {1, opcode, length};
    ARRAYofARRAY8 none = {0, NULL};
    if (!VarnoWriteHeader(out, &header)) return 0;
    if (opcode == 2 && !(VarnoWriteCARD32(out, serial) && VarnoWriteCARD32(out, 0) && VarnoWriteARRAYofARRAY8(out, &none))) {
        return 0;
    }
    return VarnoFlush(s, out, (VarnoNetaddr)to, (int32_t)sizeof *to);
}

static int answer(int s, VarnoBuffer* out, CARD16 opcode, CARD32 serial, struct sockaddr_in* to) {
    return answer_as(s, out, opcode, serial, to, (CARD16)(opcode == 0 ? 0 : 9));
}

/* What corrupt mode keeps: the zone's copy, and behind it the flag. */
static struct {
    unsigned char zone[16];
    unsigned char answering;
} state = {{0}, 1};

static void handle_zone(const ARRAY8* zone) {
    if (zone->length == 0) return; /* data is NULL then */
#ifdef FRAGILE_REAL_OVERFLOW
    unsigned char copy[16];
    memcpy(copy, zone->data, zone->length); /* the bug: the length is not checked */
    state.zone[0] = copy[0];
#else
    /* The same bug, its writes kept inside state so that the run is the
     * same on every build: what follows the array is overwritten. */
    const size_t n = zone->length < sizeof state ? zone->length : sizeof state;
    memcpy(&state, zone->data, n);
#endif
}

/* A TimeRequest read whole, or 0. */
static int whole_request(VarnoBuffer* in, const VarnoHeader* header, CARD32* serial, ARRAY8* zone) {
    if (header->version != 1 || header->opcode != 1 || header->length != in->count - 6) return 0;
    if (!VarnoReadCARD32(in, serial)) return 0;
    if (!VarnoReadARRAY8(in, zone)) return 0;
    if (in->cursor != in->count) {
        VarnoDisposeARRAY8(zone);
        return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        fputs("usage: fragile_server MODE PORT PIDFILE [PORTFILE]\n", stderr);
        return 2;
    }
    const char* mode = argv[1];
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in here;
    memset(&here, 0, sizeof here);
    here.sin_family = AF_INET;
    here.sin_port = htons((unsigned short)atoi(argv[2]));
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* The port may still be held by the server this one replaces. */
    int bound = 0;
    for (int tries = 0; tries < 300 && !bound; ++tries) {
        bound = bind(s, (struct sockaddr*)&here, sizeof here) == 0;
        if (!bound) usleep(10000);
    }
    if (!bound) {
        perror("fragile_server: bind");
        return 1;
    }
    if (argc == 5) {
        socklen_t length = sizeof here;
        getsockname(s, (struct sockaddr*)&here, &length);
        FILE* port = fopen(argv[4], "w");
        if (port != NULL) {
            fprintf(port, "%u\n", (unsigned)ntohs(here.sin_port));
            fclose(port);
        }
    }
    FILE* pid = fopen(argv[3], "w");
    if (pid != NULL) {
        fprintf(pid, "%ld\n", (long)getpid());
        fclose(pid);
    }
    struct timeval idle = {30, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    VarnoBuffer in = {0}, out = {0};
    int deaf = 0, in_session = 0, malformed = 0;
    for (;;) {
        struct sockaddr_in from;
        int32_t from_length = (int32_t)sizeof from;
        errno = 0;
        if (!VarnoFill(s, &in, (VarnoNetaddr)&from, &from_length)) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break; /* idle */
            continue;                                           /* under 6 bytes */
        }
        VarnoHeader header;
        (void)VarnoReadHeader(&in, &header);
        if (strcmp(mode, "length") == 0 && header.length != in.count - 6) deaf = 1;
        if (deaf) continue;
        if (strcmp(mode, "validate") == 0 || strcmp(mode, "corrupt") == 0 || strcmp(mode, "range") == 0 ||
            strcmp(mode, "buildup") == 0 || strcmp(mode, "two") == 0) {
            CARD32 serial = 0;
            ARRAY8 zone = {0, NULL};
            const int whole = whole_request(&in, &header, &serial, &zone);
            const int hello = header.version == 1 && header.opcode == 0 && header.length == 0 && in.count == 6;
            if (strcmp(mode, "buildup") == 0 && !whole && !hello && ++malformed >= 50) deaf = 1;
            if (deaf) continue;
            if (hello) (void)answer(s, &out, 0, 0, &from);
            if (!whole) continue;
            if (strcmp(mode, "validate") == 0 && zone.length > 8) abort();
            if (strcmp(mode, "range") == 0 && serial >= 1500 && serial <= 1999) abort();
            if (strcmp(mode, "two") == 0 && zone.length > 8) abort();
            if (strcmp(mode, "two") == 0 && serial >= 1500 && serial <= 1999) {
                /* Ended as a program does: what it holds released first. */
                VarnoDisposeARRAY8(&zone);
                free(in.data);
                free(out.data);
                return 3;
            }
            int answering = 1;
            if (strcmp(mode, "corrupt") == 0) {
                answering = state.answering == 1;
                handle_zone(&zone);
            }
            VarnoDisposeARRAY8(&zone);
            if (answering) (void)answer(s, &out, 2, serial, &from);
            continue;
        }
        if (strcmp(mode, "garbage") == 0) {
            if (header.opcode == 0) (void)answer(s, &out, 0, 0, &from);
            if (header.opcode == 1) {
                const CARD16 lie = (CARD16)(header.length == in.count - 6 ? 9 : header.length + 4);
                (void)answer_as(s, &out, 2, 0, &from, lie);
            }
            continue;
        }
        if (strcmp(mode, "session") == 0) {
            const int opened = in_session;
            in_session = header.opcode == 0;
            if (header.opcode == 0) (void)answer(s, &out, 0, 0, &from);
            if (!opened || header.opcode != 1) continue;
        }
        if (header.opcode == 0) {
            (void)answer(s, &out, 0, 0, &from);
            continue;
        }
        if (header.opcode != 1) continue;
        CARD32 serial = 0;
        if (!VarnoReadCARD32(&in, &serial) || in.count - in.cursor < 2) continue;
        const unsigned zone_count = (unsigned)in.data[in.cursor] << 8 | in.data[in.cursor + 1];
        if ((strcmp(mode, "count") == 0 || strcmp(mode, "session") == 0) &&
            zone_count > (unsigned)(in.count - in.cursor - 2)) {
            return 3;
        }
        if (strcmp(mode, "slow") == 0 && zone_count == 65535) sleep(3);
        ARRAY8 zone = {0, NULL};
        const int read = VarnoReadARRAY8(&in, &zone);
        VarnoDisposeARRAY8(&zone);
        if (read) (void)answer(s, &out, 2, serial, &from);
    }
    free(in.data);
    free(out.data);
    return 0;
}
