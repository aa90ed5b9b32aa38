// The white header strip of the main window. Its four tab buttons (placed by the main window's
// interface file, which sends their actions here) report the page they stand for through a
// callback, with the module type: 101 adapted applications, 102 languages, 103 user actions,
// 104 other settings.
#pragma once

#include <QWidget>
#include <functional>

class HLMainHeaderCustomView : public QWidget {
  Q_OBJECT

 public:
  enum ModuleType : long { app = 101, language = 102, action = 103, other = 104 };

  explicit HLMainHeaderCustomView(QWidget* parent = nullptr);
  // Lets interface files name the class. Idempotent.
  static void registerViewClass();

  const std::function<void(long)>& moduleTypeBlock() const { return moduleTypeBlock_; }
  void setModuleTypeBlock(std::function<void(long)> block) { moduleTypeBlock_ = std::move(block); }

  // The tabs' actions; each calls the callback, when one is set, with its module type.
  void appBtnClick(QWidget* sender = nullptr);
  void languageBtnClick(QWidget* sender = nullptr);
  void actionBtnClick(QWidget* sender = nullptr);
  void otherBtnClick(QWidget* sender = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void report(long type);
  std::function<void(long)> moduleTypeBlock_;
};
