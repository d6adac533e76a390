/* SPDX-License-Identifier: MIT */
/* What the C glue that random_schemas writes gives the differential test of the decoders: for each
 * random schema, each message's C decoder. */
#ifndef VARNO_TEST_RANDOM_DECODERS_H
#define VARNO_TEST_RANDOM_DECODERS_H

#include <stdint.h>

#include <varno.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Takes each value a decoded message holds, in order: a card's value; an array's count, then its
 * elements (a list's each as an array8). A message of any version gives its version first. */
typedef void (*random_put)(void* tape, uint32_t value);
/* Decodes prior into a zeroed message, then datagram into the same message: the result's name
 * (ok, cut_short, ...), or what went wrong beside it. */
typedef const char* (*random_c_decoder)(const VarnoBuffer* prior, const VarnoBuffer* datagram, random_put put,
                                        void* tape);

extern const int random_schema_count;
extern const int random_message_counts[];
extern const random_c_decoder* const random_c_decoders[];

#ifdef __cplusplus
}
#endif

#endif
