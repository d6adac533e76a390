// SPDX-License-Identifier: MIT
// Control of the fault-injecting heap that the test variant of the library
// is linked with. Every heap request of the library counts; the one chosen
// with fail_at is refused. live() is blocks handed out minus blocks taken
// back since the last reset, so it returns to 0 when nothing leaked. Blocks
// from allocate come filled with junk_byte, as a debugging heap's do, so
// that storage the library should have cleared shows.
#pragma once

#include <span>

namespace fault_heap {

inline constexpr unsigned char junk_byte = 0xa5;

void reset();                // refuse nothing, zero the counters, hand out empty blocks
void fail_at(long request);  // refuse the request-th request from now (1-based); 0: none
long requests();             // allocating requests seen since reset
long live();                 // blocks outstanding since reset
bool refused();              // whether the chosen request has been refused
// Answer a request for 0 bytes with null, as C allows a heap to (until reset).
void null_for_empty_requests();
// Look through every block handed back from now on for these bytes (until
// reset); released_watched() tells whether one held them.
void watch_releases(std::span<const unsigned char> bytes);
bool released_watched();

}  // namespace fault_heap
