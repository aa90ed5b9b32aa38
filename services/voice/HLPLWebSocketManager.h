// HLPLWebSocketManager: the client of the maker's speech-recognition service.
//
// For each voice session it fetches the service address, opens a WebSocket connection, sends the
// signed authentication frame, forwards the audio frames the pump hands it, parses the replies
// and reports them through the session callback, ends the session with a 3-second quiet timer,
// and reconnects (a few times, with back-off) when the connection closes before the session is
// finished; the new connection carries the session's audio from its start, so no word said before
// the close or while reconnecting is lost. Everything runs on the main queue.
//
// Session callback (status, object), always on the main queue:
//   (true, HLPLWebSocketSendDataResult)         a partial result
//   (true, array of HLPLWebSocketSendDataResult) the session's final result (the list of its
//                                                final replies): it ends the session
//   (false, "completed")                         the session ended without a final reply, after
//                                                replies that came once the audio had ended
//   (false, ns::Error)                           the connection failed or could not be made, or
//                                                nothing came back after the audio ended
//   (true, "restarted")                          a connection made again after a close is about
//                                                to report its first recognition reply: it heard
//                                                the recording from its start, so what earlier
//                                                connections recognised is to be replaced by what
//                                                this one recognises, not added to
// A session ends once, at the first of its final reply, "completed" or a failure; nothing its
// connection sends after that reaches the callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "HLPLConnectionStatus.h"
#include "HLPLSpeechConnection.h"
#include "HLPLWholeBufferSender.h"
#include "HLPLWebSocketRecords.h"
#include "dispatch/delayed.h"
#include "sockline/SLWebSocket.hpp"

namespace speech {
inline constexpr const char* kWebSocketErrorNotification = "WebSocketErrorNSNotificationCenter";
inline constexpr const char* kWebSocketErrorWithCodeNotification = "WebSocketErrorWithCodeNSNotificationCenter";
inline constexpr const char* kSpeechSessionErrorDomain = "HLPLSpeechSessionErrorDomain";
// The object of the session callback's (true, "restarted"): the recognition starts again from the
// first frame of the recording. The outside vendor's streaming client reports it the same way.
inline constexpr const char* kSessionRestarted = "restarted";
enum : long long {
  kSpeechErrorNoAddress = 1,       // the address list could not be fetched or read
  kSpeechErrorReconnectLimit = 2,  // the connection kept closing
  kSpeechErrorNotOpened = 3,       // the connection did not open in time
  kSpeechErrorNoReply = 4,         // no reply came after the audio ended
};
}  // namespace speech

class HLPLWebSocketManager : public sockline::SLWebSocketDelegate,
                             public std::enable_shared_from_this<HLPLWebSocketManager> {
 public:
  using SessionCallback = std::function<void(bool status, const ns::Id& object)>;
  // Asks for the address list; answers (status, array of texts) as HLCommonExecutor does.
  using AddressFetcher = speech::AddressFetcher;
  // Sees every text frame that goes out (diagnostics and measurements).
  using FrameObserver = std::function<void(const std::string& text, std::size_t audioBytes)>;
  // Hears what happens on the connection (diagnostics, the command-line client): the code is the
  // refusal or service error code, the close code, or the error code.
  enum class ConnectionEvent { opened, refused, serviceError, closed, failed };
  using ConnectionObserver = std::function<void(ConnectionEvent event, long long code, const std::string& text)>;

  // Connection status (kStatusOpen, ...; see HLPLConnectionStatus.h).
  using enum speech::ConnectionStatus;

  static constexpr std::chrono::seconds kQuietInterval{3};
  // How long after the end of the audio a session without any further reply is ended, as a
  // failure: a service that goes quiet has not finished the text.
  static constexpr std::chrono::seconds kEndGuard = speech::kEndGuard;
  static constexpr int kMaxReconnects = speech::kMaxReconnects;
  static constexpr std::chrono::milliseconds kFirstReconnectDelay = speech::kFirstReconnectDelay;
  // After a reconnect the new connection carries the session's audio from its start: the frames
  // held so far go out one every 40 ms (three times as fast as they were recorded), so that a
  // peer that reads slowly never has much waiting to be written.
  static constexpr std::chrono::milliseconds kResendInterval{40};

  // The process-wide client, made on first use.
  static std::shared_ptr<HLPLWebSocketManager> pl_webSocketManager();
  // A client of its own (tests, tools). The address comes from HLCommonExecutor unless a fetcher
  // is given.
  static std::shared_ptr<HLPLWebSocketManager> create(AddressFetcher fetcher = nullptr);

  HLPLWebSocketManager(const HLPLWebSocketManager&) = delete;
  HLPLWebSocketManager& operator=(const HLPLWebSocketManager&) = delete;
  ~HLPLWebSocketManager() override;

  // Begins a connection for a new session; an earlier session's connection is dropped at once.
  void connectWithDictationParam(const ns::Ref<HLPLWebSocketAuthenticationParam>& param);
  void setCallbackWithAllBack(SessionCallback callBack);
  // One audio frame each. During a session every frame is kept until the session ends: a frame
  // handed over while the connection is being made again waits for it, and a new connection of
  // the session gets all of them from the first (the service recognises the whole recording
  // again). Outside a session a frame is dropped while the connection is not open.
  void sendFirstAudioData(std::span<const std::uint8_t> data);
  void sendMiddleAudioData(std::span<const std::uint8_t> data);
  void sendEndAudioData(std::span<const std::uint8_t> data);
  // The session's audio ended without an end frame (the first frame carried all of it, or there
  // was none): unless a reply comes, the session fails a bounded time later.
  void audioDidEndWithoutEndFrame();
  // Ends the session with (false, error) unless it has finished, and drops its connection.
  void abandonSessionWithError(const ns::Ref<ns::Error>& error);

  // The life of a session: the connection is being made (again, after a close), the audio
  // flows, the audio has ended and the replies are awaited, or the session is over.
  //
  //   connect ──► connecting ──opened──► streaming ──the end of the audio has gone out──► draining
  //                 ▲    │                   │                                                │
  //                 └────┴───────────────────┴─────── closed before the session ended ────────┘
  //                        (reconnect 0.5, 1 and 2 s later; a fourth close ends the session)
  //
  //   connecting, streaming or draining ──► ended, by the first of:
  //     a final reply                                          (true, the final replies)
  //     the quiet timer finding no reply since its last tick   (false, "completed")
  //     a failed connection, no usable address, the fourth close,
  //     the end guard, or abandonSessionWithError              (false, error)
  //
  // The audio: every frame handed over during the session is held until it ends. When a
  // connection opens it gets the authentication frame, then the held frames from the first: one
  // at once and the others kResendInterval apart (frames handed over meanwhile join the end of
  // the line); once it has caught up, each new frame goes out as it is handed over. A close
  // before the end drops what that connection had collected, and the next connection gets every
  // frame again, so the service recognises the whole recording anew and no word is lost; before
  // its first recognition reply the callback hears (true, "restarted"), so that the words the
  // earlier connection recognised are replaced, not said twice.
  //
  // The end: the end guard (kEndGuard) belongs to the connection that carries the end of the
  // audio and starts when that end has gone out on it, after every held frame before it. While
  // no connection is open and the audio has ended, the same guard bounds the wait for one (a
  // connection made again whose handshake never ends included); a connection that opens stops
  // it, and a close drops the guard of the connection it ends and, with the audio ended, starts
  // it again for the next one. The quiet timer (kQuietInterval) takes over at the first
  // recognition reply after the end of the audio, or at a final reply, and ends with its
  // connection: a close before the session ended never lets it end the session with what the
  // closed connection heard. A session the end guard ends had its text cut short by a silent
  // service (kSpeechErrorNoReply) or got no connection in time (kSpeechErrorNotOpened).
  //
  // Once ended, nothing the session's connection sends reaches the callback; its failure, a
  // refusal or a reply that does not parse is still posted as a notification.
  // The connection stays until the quiet timer finds it quiet and closes it; a new session drops
  // it at once.
  //
  // A session is an object of its own that lives from connect to its end: its delayed work (the
  // address fetch's answer, the reconnect, the paced resend, the end guard) ends with it. A
  // connection is an object of its own too, beside it, that lives from the beginning of its
  // address fetch to its close: its socket, status, flags, counts and quiet timer end with it.
  // It may outlive a session that a final reply ended, until its quiet timer closes it.
  enum class SessionState { connecting, streaming, draining, ended };
  // The steps the drawing allows, the only ones a session takes (kSessionSteps[from][to]):
  // connecting again is a close before the end (or, from ended, a new session).
  static constexpr bool kSessionSteps[4][4] = {
      //  to: connecting streaming draining ended
      /* connecting */ {true, true, false, true},
      /* streaming  */ {true, false, true, true},
      /* draining   */ {true, false, false, true},
      /* ended      */ {true, false, false, false},
  };

  bool isOpen() const { return speech::isOpen(pl_socketStatus()); }
  // The current connection's status; while there is none, how the last one ended.
  speech::ConnectionStatus pl_socketStatus() const;
  SessionState sessionState() const;
  // True from connect until the session has ended (a final reply, "completed", a failure).
  bool isSessionActive() const { return sessionState() != SessionState::ended; }

  // Collecting mode: partial results are kept instead of reported.
  void setAllBackWithAllBack(bool isBack);
  // Sends `data` as frames of up to 7,440 bytes every 0.04 s, without waiting for the connection
  // (the whole-buffer sender, speech::WholeBufferSender).
  void sendMessage(std::vector<std::uint8_t> data, SessionCallback callBack);
  void closewebsocket();
  // The authentication frame with state 1.
  void authenticationWithParamstop(const ns::Ref<HLPLWebSocketAuthenticationParam>& param);
  // The salt text for now.
  static std::string getCurrentTimes();

  void setFrameObserver(FrameObserver observer) { frameObserver_ = std::move(observer); }
  void setConnectionObserver(ConnectionObserver observer) { connectionObserver_ = std::move(observer); }

  // SLWebSocketDelegate.
  void webSocketDidOpen(sockline::SLWebSocket& webSocket) override;
  void webSocketDidReceiveMessage(sockline::SLWebSocket& webSocket, const sockline::SLMessage& message) override;
  void webSocketDidFailWithError(sockline::SLWebSocket& webSocket, const sockline::SLError& error) override;
  void webSocketDidCloseWithCode(sockline::SLWebSocket& webSocket, std::int64_t code,
                                 const std::optional<std::string>& reason, bool wasClean) override;
  void webSocketDidReceivePong(sockline::SLWebSocket& webSocket, const sockline::SLData& payload) override;

 private:
  explicit HLPLWebSocketManager(AddressFetcher fetcher);

  struct Session;
  struct Connection;
  // Runs `step` on the main queue after `delay`, as the session's job in `job`; it does not run
  // once the session has ended.
  using Step = void (*)(HLPLWebSocketManager&);
  void later(dispatch::DelayedWork& job, dispatch::Duration delay, Step step);
  // The one place where the session's state changes; a step the table beside SessionState does
  // not allow is not taken (false). Ending the session ends its object and its delayed work; a
  // new session begins from ended.
  [[nodiscard]] bool moveTo(SessionState next);

  // A connection of the session begins, the first or one after a close: a new connection object
  // (nothing of the last one's flags, counts or timer carries over) that reads as not open, and
  // the address is fetched.
  void beginConnection();
  // The connection ends with its socket: its quiet timer and flags go with it, and `status` is
  // what pl_socketStatus reads until the next one begins.
  void endConnection(speech::ConnectionStatus status);
  void fetchAddressAndOpen();
  void openSocketWithUrl(const ns::Ref<ns::Array>& addresses);
  void authenticationWithParam(const ns::Ref<HLPLWebSocketAuthenticationParam>& param, long long state);
  void sendAudio(std::span<const std::uint8_t> data, bool first, bool end);
  // Sends the next held frame on the open connection; with `paced`, the ones after it follow
  // kResendInterval apart.
  void sendHeldFrames(bool paced);
  // Every held frame, the end of the audio included, has gone out on the open connection.
  bool endHasGoneOut() const;
  void sendText(const std::string& text, std::size_t audioBytes);
  // A recognition reply of the running session: reported (after "restarted" on a connection made
  // again), and the quiet timer or the session's end decided.
  void reportRecognition(sockline::SLWebSocket& webSocket, const ns::Ref<HLPLWebSocketSendDataResult>& result);
  void whethertosendfinishflag();
  void startQuietTimer();
  bool quietTimerRunning() const;
  void endGuardExpired();
  void startEndGuard();
  // The audio of the session has ended on the open connection: its replies are awaited from here,
  // for at most the end guard's time.
  void audioEnded();
  // Ends the session, once, and reports how it ended.
  void endSession(bool status, const ns::Id& outcome);
  void report(bool status, const ns::Id& object);
  bool isCurrent(const sockline::SLWebSocket& webSocket) const;

  AddressFetcher fetcher_;
  SessionCallback pl_callBlock;
  ns::Ref<HLPLWebSocketAuthenticationParam> currentParam;
  // The current connection, from the beginning of its address fetch to its close or failure (or
  // a new session); none between a close and the next connection.
  std::unique_ptr<Connection> connection_;
  speech::ConnectionStatus lastStatus_ = kStatusNotOpen;
  // The running session; none (ended) before the first and after each one's end.
  std::shared_ptr<Session> session_;
  std::unique_ptr<speech::WholeBufferSender> wholeBufferSender_;
  FrameObserver frameObserver_;
  ConnectionObserver connectionObserver_;
  void notify(ConnectionEvent event, long long code, const std::string& text) {
    if (connectionObserver_) connectionObserver_(event, code, text);
  }
};
