// What the two clients of the maker's speech-recognition service (HLPLWebSocketManager and
// HLPLSockline) do alike: fetching the service address, opening the connection on the scheme
// setting, and building, signing and logging the authentication frame.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "HLPLWebSocketRecords.h"
#include "sockline/SLWebSocket.hpp"

namespace speech {

// Asks for the address list; answers (status, array of texts) as HLCommonExecutor does.
using AddressFetcher = std::function<void(std::function<void(int status, ns::Id result)>)>;

// The fetcher that asks HLCommonExecutor.
AddressFetcher defaultAddressFetcher();

// The address list of a fetch answer, or null when the fetch failed or gave no address.
ns::Ref<ns::Array> fetchedAddresses(int status, const ns::Id& result);
// The description of a failed fetch: the text or error the answer carries, or that it holds no
// address.
std::string addressFetchFailure(int status, const ns::Id& result);

// A connection (not yet opened) to `url` of a speech service, the maker's or the outside vendor's:
// replies bounded by the settings, and over wss the server's certificate verified (chain and host)
// against the system's authorities and those the setting "HLHttpExtraCAFile" names, as every
// request of HLHttpManager is. Null when `url` is no usable WebSocket URL.
std::shared_ptr<sockline::SLWebSocket> serviceSocket(const std::string& url);

// Makes a connection to the first address (scheme from the settings), hands it `delegate` and
// opens it. Null when the address makes no usable URL; `url` is the URL either way.
std::shared_ptr<sockline::SLWebSocket> openSpeechSocket(const ns::Ref<ns::Array>& addresses,
                                                        std::weak_ptr<sockline::SLWebSocketDelegate> delegate,
                                                        std::string& url);
// Stops the connection from calling back and closes it.
void detachSpeechSocket(std::shared_ptr<sockline::SLWebSocket>& webSocket);

// The salt text for now.
std::string currentSalt();

// A fresh audio frame (cmd 26) for the session, its audio still empty.
ns::Ref<HLPLWebSocketSendDataParam> newAudioFrame();

// The text of `frame` carrying `audio` (Base64).
ns::Ref<ns::String> audioFrameText(HLPLWebSocketSendDataParam& frame, std::span<const std::uint8_t> audio);
// Writes `frame` to the log file as the first frame, with the size of its audio in place of the
// voice itself.
void logFirstFrame(HLPLWebSocketSendDataParam& frame, std::size_t audioBytes);

// Completes `param` as the authentication frame (cmd 27, salt, app key, device id, signature)
// and returns its text. `state` is set when given, else the caller's stays. Null when there is
// no frame or it cannot be written.
ns::Ref<ns::String> authenticationFrame(const ns::Ref<HLPLWebSocketAuthenticationParam>& param,
                                        std::optional<long long> state);
// Writes the completed authentication frame to the log file, without what identifies the device
// or proves the key.
void logAuthenticationFrame(const ns::Ref<HLPLWebSocketAuthenticationParam>& param);

}  // namespace speech
