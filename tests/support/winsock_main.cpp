// SPDX-License-Identifier: MIT
// The tests' main on Windows: Winsock is started before any test opens a
// socket, as every Winsock program must.
#include <gtest/gtest.h>
#include <winsock2.h>

int main(int argc, char** argv) {
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return 1;
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    WSACleanup();
    return status;
}
