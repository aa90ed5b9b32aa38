// What the session pop-ups (recording, failure, dictation, voice translation, assistant) share:
// where they open, their texts, the view classes their interface files name, and the copy to
// the general pasteboard.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPoint>
#include <QString>
#include <functional>
#include <string>

#include "HLCoreCustomButton.h"
#include "appkit/nib.h"

namespace session_popup {

// The origin of every session pop-up in the platform's bottom-left coordinates: 390 points left
// of the main screen's right edge (340 for the pop-up and a margin of 50), 100 points above its
// bottom; (−390, 100) without a main screen.
QPoint origin();

// The height of the spot the session pop-ups share: that of the tallest of them, the voice
// translation window. A window standing above it is covered by none of them.
constexpr int kSpotHeight = 320;

// Places the pop-up at `origin()`, keeps it above other windows (level 8) and orders it front
// without taking the keyboard focus, ever (see appkit::makeNonActivatingPanel).
void show(appkit::WindowController& popup);

// The text of `key` in the interface language's table.
QString localized(const std::string& key);

// The label shows `text` as plain text, never markup.
void setPlainText(QLabel* label, const QString& text);

// The label shows at most `lines` lines of its (word-wrapped, plain) text; its height is that
// many lines of its font.
void setMaximumNumberOfLines(QLabel* label, int lines);

// A text view of the result windows: the system font of 14 points, left-aligned, wrapped at the
// view's width (anywhere in a word longer than it), read-only, without a frame.
void setUpTextView(QPlainTextEdit* view);

// One main-queue turn from now, the general pasteboard holds only the text that `read` returns
// then (every earlier content is gone). Nothing happens when `source` is gone by then.
void copyToPasteboardLater(QWidget* source, std::function<QString()> read);

// The copy buttons of the result windows: hand cursor, the localized "Copy" title centred in the
// system font of 14 points without underline, light grey, black while pressed; the action goes
// to `target`.
void setUpCopyButton(HLCoreCustomButton* button, QWidget* target, std::function<void(HLViewButton*)> action);

// An outlet of a view class without its own meta-object (bound as a plain QWidget): the view as
// a `T`, or NibLoadError naming the file and the outlet.
template <class T>
T* outletAs(QWidget* view, const std::string& nibName, const std::string& outletName) {
  auto* typed = dynamic_cast<T*>(view);
  if (!typed)
    throw appkit::NibLoadError("interface file " + nibName + ".ui: outlet " + outletName +
                               " is not the class it must be");
  return typed;
}

// Registers the view classes of the pop-ups' interface files. Idempotent.
void registerViewClasses();

}  // namespace session_popup
