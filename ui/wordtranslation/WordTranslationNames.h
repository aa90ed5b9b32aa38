// Names and small helpers the word-translation windows share with the rest of the application.
#pragma once

class QWidget;

namespace wordtranslation {

// Set to YES each time a word-translation window is made.
inline constexpr const char* kWindowMadeKey = "HLWorldTranslationViewController";
// Posted (object none) by the trigger's click handler after it ordered the trigger out.
inline constexpr const char* kWindowCloseNotification = "HLWorldTranslationWindowClose";
// What the translation field shows when the translation failed.
inline constexpr const char* kFailureText = "翻译未成功";
// The line of the log file that carries a translation.
inline constexpr const char* kResultLogPrefix = "Pellor取词翻译最终结果--";

// Makes the widget classes of the word-translation interface files known to the loader.
void registerViewClasses();

// Fills a word-translation window with a view's widget on white, edge to edge; the window then
// owns the widget.
void fillWindow(QWidget* window, QWidget* content);

}  // namespace wordtranslation
