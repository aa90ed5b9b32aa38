// A connected byte stream to a host and port, plain TCP or TLS (OpenSSL through standalone Asio).
// It plays the part of a socket stream pair: one object that is opened, reports when it is open,
// delivers the bytes it receives, writes what it is given, and reports an error or the end.
//
// TLS: SNI with the host name, TLS 1.2 at least, the peer's chain verified through a
// TrustEvaluator (by default the system CA store and the host name or IP address). Turning
// verification off is possible but must be asked for explicitly.
#pragma once

#include "net/error_domains.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/trust.hpp"

namespace net {

// Error domains of stream errors. System errors carry errno values, name-resolution errors the
// resolver's EAI_* values, TLS errors the codes below (the values the platform's TLS layer used
// for the same failures).
inline constexpr const char* kNetDBErrorDomain = "kCFStreamErrorDomainNetDB";
inline constexpr const char* kTLSErrorDomain = "NSOSStatusErrorDomain";
inline constexpr long kTLSErrorProtocol = -9800;            // handshake failed
inline constexpr long kTLSErrorCertificateInvalid = -9807;  // chain did not verify
inline constexpr long kTLSErrorHostNameMismatch = -9843;

struct StreamError {
  std::string domain;
  long code = 0;
  std::string description;
};

enum class NetworkServiceType : int { Default = 0, VoIP = 1, Video = 2, Background = 3, Voice = 4 };

struct StreamOptions {
  std::string host;  // DNS name or IP literal (IPv6 without brackets)
  std::uint16_t port = 0;
  bool secure = false;
  // TLS only. Nothing: the system anchors with the host. `verifyPeer` false skips every check
  // of the peer's certificate; callers must have been asked for that explicitly.
  std::optional<TrustPolicy> trust;
  bool verifyPeer = true;
  NetworkServiceType serviceType = NetworkServiceType::Default;
  // Reading pauses while this many received bytes have not been reported back as consumed.
  std::size_t maxUnconsumedBytes = 1 << 20;
};

struct StreamEvent {
  enum class Kind { Opened, Bytes, Error, End };
  Kind kind = Kind::Opened;
  // Bytes: the received bytes, in the stream's own read buffer. Valid only while the handler
  // runs (the stream reads into the same buffer again afterwards): copy what must outlive it.
  std::span<const std::uint8_t> bytes;
  StreamError error;                 // Error
  std::optional<TrustResult> trust;  // Error caused by the certificate check
};

// A failed resolve, connect, handshake, read or write as a stream error.
StreamError streamErrorFrom(const asio::error_code& error);

// What every connected stream socket is set to: no delay, writes that never block the thread
// (they are tried at once and the kernel may be full), and the traffic class of `type`.
void prepareConnectedSocket(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& peer,
                            NetworkServiceType type);

class StreamPair : public std::enable_shared_from_this<StreamPair> {
 public:
  // Called on the I/O thread, one event at a time, never after `close`.
  using EventHandler = std::function<void(StreamEvent&&)>;
  using WriteDone = std::function<void(std::optional<StreamError>)>;

  using Strand = asio::strand<asio::io_context::executor_type>;

  // A stream with a strand of its own on `context`.
  static std::shared_ptr<StreamPair> create(asio::io_context& context, StreamOptions options, EventHandler handler);
  // A stream that works inside the caller's strand: its events are delivered inside it, and
  // `consumed` and `close` called from inside it take effect at once (no extra hop).
  static std::shared_ptr<StreamPair> create(Strand strand, StreamOptions options, EventHandler handler);
  ~StreamPair();

  const StreamOptions& options() const { return options_; }

  // Resolves, connects and (for TLS) shakes hands; then `Opened` and the received bytes follow.
  void open();
  // Queues bytes after earlier writes. Any thread may write; writes go out in the order of the
  // calls. When nothing written earlier waits, an open plain-TCP stream hands the bytes to the
  // kernel during the call, on the calling thread; the call returns true when the kernel took them
  // all, and `done` is then never called. Otherwise `done` runs later in the stream's strand (never
  // inside the call) once the bytes are all written or the write failed. Writes given after
  // `close` are dropped.
  bool write(std::vector<std::uint8_t> bytes, WriteDone done);
  // The same for `size` bytes at `data`, which `owner` keeps alive until they are written or
  // dropped.
  bool write(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size, WriteDone done);
  // The receiver has processed `count` delivered bytes (lets a paused reader go on).
  void consumed(std::size_t count);
  // Closes the connection and drops the handler on the I/O thread; an event already being
  // delivered there at the moment of the call may still finish, none starts afterwards.
  void close();

  // The certificates the TLS peer presented (leaf first), once open.
  std::vector<DerCertificate> peerCertificateChain() const;

 private:
  struct Impl;
  StreamPair(Strand strand, StreamOptions options, EventHandler handler);
  StreamOptions options_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace net
