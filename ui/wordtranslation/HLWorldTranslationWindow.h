// The word-translation trigger: a small borderless window at the pointer, holding the text the
// user just selected; its content is the view of the interface file "HLWorldTranslationView".
// A click on it opens the word-translation window with that text.
#pragma once

#include <QRect>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "HLWorldTranslationView.h"
#include "WordTranslationServices.h"
#include "appkit/nib.h"

class HLWorldTranslationWindow : public QWidget {
 public:
  // A window of `contentRect` in platform coordinates (origin at the bottom-left of the main
  // screen), hidden until ordered front, for the selected `text`. It deletes itself when closed.
  HLWorldTranslationWindow(const QRect& contentRect, std::string text);
  ~HLWorldTranslationWindow() override;

  // The plain window controller of this window, made on first access (when the window is made).
  // The window holds it; it refers to the window without owning it.
  appkit::WindowController* myWindowController();
  void createUI();
  HLWorldTranslationView* view() const { return view_.get(); }
  const std::string& text() const { return text_; }
  // The translation services, handed by whoever opens the trigger; the window it opens asks them.
  wordtranslation::Translators translators;

  QRect frame() const;
  void setLevel(int level);
  void orderFront();
  void orderOut() { hide(); }

  // Every trigger window of the application, shown or hidden.
  static std::vector<HLWorldTranslationWindow*> windows();

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::string text_;
  std::unique_ptr<appkit::WindowController> myWindowController_;
  std::unique_ptr<HLWorldTranslationView> view_;
};
