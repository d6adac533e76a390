// SPDX-License-Identifier: MIT
// The floor's calls (floor.cpp): the library's message calls, by other names.
#pragma once

#include "varno.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares, with C linkage, message calls whose writes append big-endian fields at a buffer's
// cursor, whose reads hand out malloc'd arrays for the dispose calls to free, and whose flush and
// fill move one datagram.
int32_t FloorWriteHeader(VarnoBuffer* b, const VarnoHeader* h);
int32_t FloorWriteCARD8(VarnoBuffer* b, CARD32 v);
int32_t FloorWriteCARD16(VarnoBuffer* b, CARD32 v);
int32_t FloorWriteCARD32(VarnoBuffer* b, CARD32 v);
int32_t FloorWriteARRAY8(VarnoBuffer* b, const ARRAY8* a);
int32_t FloorWriteARRAY16(VarnoBuffer* b, const ARRAY16* a);
int32_t FloorWriteARRAY32(VarnoBuffer* b, const ARRAY32* a);
int32_t FloorWriteARRAYofARRAY8(VarnoBuffer* b, const ARRAYofARRAY8* a);
int32_t FloorReadHeader(VarnoBuffer* b, VarnoHeader* h);
int32_t FloorReadCARD8(VarnoBuffer* b, CARD8* v);
int32_t FloorReadCARD16(VarnoBuffer* b, CARD16* v);
int32_t FloorReadCARD32(VarnoBuffer* b, CARD32* v);
int32_t FloorReadARRAY8(VarnoBuffer* b, ARRAY8* a);
int32_t FloorReadARRAY16(VarnoBuffer* b, ARRAY16* a);
int32_t FloorReadARRAY32(VarnoBuffer* b, ARRAY32* a);
int32_t FloorReadARRAYofARRAY8(VarnoBuffer* b, ARRAYofARRAY8* a);
void FloorDisposeARRAY8(ARRAY8* a);
void FloorDisposeARRAY16(ARRAY16* a);
void FloorDisposeARRAY32(ARRAY32* a);
void FloorDisposeARRAYofARRAY8(ARRAYofARRAY8* a);
int32_t FloorFlush(int32_t socket, const VarnoBuffer* b, VarnoNetaddr to, int32_t to_length);
// When given, from_length holds the room at from on entry and the sender's address length on
// return. A datagram of 6 bytes or more returns 1; either way the cursor goes back to 0.
int32_t FloorFill(int32_t socket, VarnoBuffer* b, VarnoNetaddr from, int32_t* from_length);

#ifdef __cplusplus
}
#endif
