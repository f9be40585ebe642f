#pragma once

#include <cstddef>
#include <span>

namespace platform::http {

// Which I/O loop takes a connection just accepted. incomingCpu is the
// processor that took the connection's packets in (SO_INCOMING_CPU), or -1
// when the kernel does not say; live holds each loop's open connections;
// next is the turn kept for connections that come without a processor.
//
// A connection goes to the loop of its processor: the connections of one
// client thread then share one loop, and the scheduler keeps that client and
// that loop on one processor, answering each other with no wait for the
// other core. Without it every client thread wakes every loop, and with as
// many busy threads as cores each wake waits out another thread's slice (the
// milliseconds of the slowest replies). A loop already holding well over the
// least loaded one's count is passed over for it, since a network card with
// one queue brings every connection in on the same processor.
size_t placeConnection(int incomingCpu, std::span<const size_t> live, size_t& next);

}  // namespace platform::http
