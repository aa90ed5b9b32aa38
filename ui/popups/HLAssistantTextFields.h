// The text fields of the assistant's chat bubbles. Both draw exactly as a plain label and show
// their text as plain text, never markup: HLVoiceTextField holds the spoken text, HLTextField
// the answer.
#pragma once

#include <QLabel>

class HLTextField : public QLabel {
  Q_OBJECT

 public:
  explicit HLTextField(QWidget* parent = nullptr) : QLabel(parent) { setTextFormat(Qt::PlainText); }
};

class HLVoiceTextField : public QLabel {
  Q_OBJECT

 public:
  explicit HLVoiceTextField(QWidget* parent = nullptr) : QLabel(parent) { setTextFormat(Qt::PlainText); }
};
