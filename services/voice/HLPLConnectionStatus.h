// The status of a speech client's connection: what the last event of its current connection was.
// The maker's clients HLPLWebSocketManager and HLPLSockline (`pl_socketStatus`,
// `pl_socketRockStatus`) and the outside vendor's HLWebSocketManager and HLXFSockline
// (`hl_socketStatus`, `xf_socketRockStatus`) each keep one and read it the same way; the numbers
// are the ones their callers have always seen.
//
//   notOpen ──opened──► open ──a reply──► received
//   any of them ──the connection fails──► failed
//   any of them ──the connection closes──► closed
//
// A new connection reads as notOpen until it opens: in HLPLWebSocketManager from the connect (or
// the reconnect) on, in HLPLSockline from the moment its socket is made. HLPLWebSocketManager
// sends an audio frame only while the connection is open (open or received); HLPLSockline leaves
// that to its caller. The vendor's clients read as notOpen from the moment their socket is made;
// HLWebSocketManager starts sending a buffer once its connection is open, HLXFSockline holds the
// frames given before the open and sends them then.
#pragma once

#include <chrono>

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

// How the streaming clients of both services (HLPLWebSocketManager, HLWebSocketManager) make a
// connection again after it closed before their session ended: at most kMaxReconnects times,
// 0.5, 1 and 2 s after the close; a further close ends the session as a failure. While no
// connection is open and the session's audio has ended, kEndGuard bounds the wait for one, as it
// bounds the wait for a reply once the end of the audio has gone out.
inline constexpr int kMaxReconnects = 3;
inline constexpr std::chrono::milliseconds kFirstReconnectDelay{500};
inline constexpr std::chrono::seconds kEndGuard{6};
// The wait before the connection made again after `reconnects` earlier ones.
constexpr std::chrono::milliseconds reconnectDelay(int reconnects) { return kFirstReconnectDelay * (1 << reconnects); }

}  // namespace speech
