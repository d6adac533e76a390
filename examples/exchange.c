/* SPDX-License-Identifier: MIT */
/* A request and its answer over loopback UDP, through <varno.h>: a client
 * asks with a name and a port, a server answers with the name wrapped under
 * the key the two share, and the client unwraps it. docs/guide.md walks
 * through it; exchange.cpp is the same exchange through <varno.hpp>. */

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#define close closesocket
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <varno.h>

enum { query = 1, answer = 2 };

static int bound_socket(struct sockaddr_in *address) {
    const int fd = (int)socket(AF_INET, SOCK_DGRAM, 0);
    socklen_t length = sizeof *address;
#ifdef _WIN32
    const DWORD timeout = 2000; /* Winsock counts milliseconds */
#else
    const struct timeval timeout = {2, 0}; /* no receive waits for ever */
#endif
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, (struct sockaddr *)address, sizeof *address) != 0 ||
        getsockname(fd, (struct sockaddr *)address, &length) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof timeout) != 0) {
        perror("socket");
        exit(EXIT_FAILURE);
    }
    return fd;
}

/* The client's query: the name and the port, after a header whose length
 * counts them. */
static int send_query(int client, const struct sockaddr_in *server, const char *name) {
    ARRAY8 asked = {(CARD16)strlen(name), (CARD8 *)name};
    VarnoHeader header = {1, query, 0};
    VarnoBuffer out = {0};
    int sent;
    header.length = (CARD16)(VARNO_ARRAY8_SIZE(asked.length) + VARNO_CARD16_SIZE);
    sent = VarnoWriteHeader(&out, &header) && VarnoWriteARRAY8(&out, &asked) && VarnoWriteCARD16(&out, 7) &&
           VarnoFlush(client, &out, (VarnoNetaddr)server, sizeof *server);
    free(out.data);
    return sent;
}

/* The server: reads the query whole and exactly, and answers whoever sent
 * it with the plain length and the name wrapped. */
static int serve_one(int server, const CARD8 wrapper[8]) {
    struct sockaddr_in from;
    int32_t from_length = sizeof from;
    VarnoBuffer in = {0}, out = {0};
    VarnoHeader header, reply_header = {1, answer, 0};
    ARRAY8 asked = {0, NULL}, sealed = {0, NULL};
    CARD16 port;
    int answered = 0;
    if (VarnoFill(server, &in, (VarnoNetaddr)&from, &from_length) && VarnoReadHeader(&in, &header) &&
        header.opcode == query && header.length + 6 == in.count && VarnoReadARRAY8(&in, &asked) &&
        VarnoReadCARD16(&in, &port) && VarnoReadRemaining(&in) == 0 &&
        VarnoAllocARRAY8(&sealed, VARNO_WRAPPED_SIZE(asked.length))) {
        VarnoWrap(asked.data, wrapper, sealed.data, asked.length);
        reply_header.length = (CARD16)(VARNO_CARD16_SIZE + VARNO_ARRAY8_SIZE(sealed.length));
        answered = VarnoWriteHeader(&out, &reply_header) && VarnoWriteCARD16(&out, asked.length) &&
                   VarnoWriteARRAY8(&out, &sealed) && VarnoFlush(server, &out, (VarnoNetaddr)&from, from_length);
        printf("query for \"%.*s\" on port %u answered\n", (int)asked.length, (const char *)asked.data,
               (unsigned)port);
    }
    VarnoDisposeARRAY8(&asked);
    VarnoDisposeARRAY8(&sealed);
    free(in.data);
    free(out.data);
    return answered;
}

/* The client again: unwraps the answer and keeps the plain length. */
static int read_answer(int client, const CARD8 wrapper[8], const char *name) {
    VarnoBuffer in = {0};
    VarnoHeader header;
    CARD16 plain_length;
    ARRAY8 sealed = {0, NULL}, plain = {0, NULL};
    int same = 0;
    if (VarnoFill(client, &in, NULL, NULL) && VarnoReadHeader(&in, &header) && header.opcode == answer &&
        VarnoReadCARD16(&in, &plain_length) && VarnoReadARRAY8(&in, &sealed) && plain_length <= sealed.length &&
        VarnoAllocARRAY8(&plain, sealed.length)) {
        VarnoUnwrap(sealed.data, wrapper, plain.data, sealed.length);
        same = (size_t)plain_length == strlen(name) && memcmp(plain.data, name, plain_length) == 0;
    }
    VarnoDisposeARRAY8(&sealed);
    VarnoDisposeARRAY8(&plain);
    free(in.data);
    return same;
}

int main(void) {
    static const CARD8 wrapper[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    struct sockaddr_in client_address, server_address;
    int client, server, ok;
#ifdef _WIN32
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return EXIT_FAILURE;
#endif
    client = bound_socket(&client_address);
    server = bound_socket(&server_address);
    ok = send_query(client, &server_address, "hello") && serve_one(server, wrapper) &&
             read_answer(client, wrapper, "hello");
    close(client);
    close(server);
    if (!ok) {
        fprintf(stderr, "the exchange failed\n");
        return EXIT_FAILURE;
    }
    printf("the answer unwrapped to the name asked for\n");
    return EXIT_SUCCESS;
}
