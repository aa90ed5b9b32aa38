// The status of a speech client's connection: what the last event of its current connection was.
// HLPLWebSocketManager and HLPLSockline both keep one (`pl_socketStatus`, `pl_socketRockStatus`)
// and read it the same way; the numbers are the ones their callers have always seen.
//
//   notOpen ──opened──► open ──a reply──► received
//   any of them ──the connection fails──► failed
//   any of them ──the connection closes──► closed
//
// A new connection reads as notOpen until it opens: in HLPLWebSocketManager from the connect (or
// the reconnect) on, in HLPLSockline from the moment its socket is made. HLPLWebSocketManager
// sends an audio frame only while the connection is open (open or received); HLPLSockline leaves
// that to its caller.
#pragma once

namespace speech {

enum class ConnectionStatus : long long {
  kStatusNotOpen = -1,  // no connection, or it is being made
  kStatusOpen = 0,      // opened, no reply yet
  kStatusFailed = 1,    // the connection failed
  kStatusClosed = 2,    // the connection closed
  kStatusReceived = 4,  // opened, and a reply has come
};

// Open, with or without a reply so far.
constexpr bool isOpen(ConnectionStatus status) {
  return status == ConnectionStatus::kStatusOpen || status == ConnectionStatus::kStatusReceived;
}

}  // namespace speech
