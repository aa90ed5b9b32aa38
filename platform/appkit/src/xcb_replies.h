// Small helpers for asking an X server through xcb.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace appkit::x11_clipboard {

// A reply of xcb's, freed with it.
template <class T>
std::unique_ptr<T, decltype(&std::free)> owned(T* reply) {
  return {reply, &std::free};
}

// The atom named `name`, made where there is none yet; none when the server did not answer.
inline xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  auto reply = owned(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace appkit::x11_clipboard
