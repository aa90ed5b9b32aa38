// The Wayland compositor's clipboard through its data-control interface (wlroots compositors,
// KWin): written and read without keyboard focus, so a native Wayland application gets what the
// application puts on the clipboard even though the interface itself runs on XWayland.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace appkit {

class DataControlClipboard {
 public:
  // Connects to $WAYLAND_DISPLAY on the main thread; nothing when there is no Wayland display or
  // its compositor offers no data control (or no seat).
  static std::unique_ptr<DataControlClipboard> connect();
  ~DataControlClipboard();
  DataControlClipboard(const DataControlClipboard&) = delete;
  DataControlClipboard& operator=(const DataControlClipboard&) = delete;

  // False once the connection to the compositor has failed.
  bool isConnected() const;

  // Offers `text` as the clipboard's whole content. This process serves it (from the main
  // thread's event loop) until another client takes the clipboard. False when the connection
  // has failed.
  bool setText(const std::string& text);
  // The text this process serves, while the clipboard is still its own.
  std::optional<std::string> ownText();
  // Called on the main thread each time a client reads the text this process serves (the
  // compositor hands it the read, `read`), when this process writes another text (`replaced`),
  // and when another client takes the clipboard (`taken`). One observer at a time; an empty
  // function ends the observing.
  enum class Serving { read, replaced, taken };
  void observeReads(std::function<void(Serving)> observer);

  // The clipboard's text as the compositor hands it out now, read through a connection of its
  // own (so any thread may call it, except the main thread while this process serves the
  // clipboard). Nothing when the clipboard holds no text, or nothing arrived within `timeout`.
  static std::optional<std::string> readText(std::chrono::milliseconds timeout);

 private:
  struct State;
  explicit DataControlClipboard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace appkit
