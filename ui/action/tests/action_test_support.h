// Shared pieces of the action page tests: the offscreen application, a fixture with its own HOME,
// settings, cache (and so its own store file) and interface language, raw SQLite on the store's
// file, and clicks delivered the way the window system delivers them.
#pragma once

#include <gtest/gtest.h>

#include <QPoint>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "HLActionModel.h"
#include "dispatch/clock.h"

namespace action_test {

class ActionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& root() const { return root_; }
  // "<data>/<application>/TVKSqlite/HLActionModel_v1.0.sqlite"
  std::string storeFile() const;
  // Every stored action, in store order.
  static std::vector<ns::Ref<HLActionModel>> storedActions();
  static std::vector<std::string> storedNames();
  // Stores an action directly.
  static void store(const std::string& name, long long type, const std::string& url);
  // Runs SQL on the store's file, outside the store.
  void rawExec(const std::string& sql) const;
  // Chooses the interface language.
  static void useLanguage(const std::string& code);

  dispatch::ScopedManualClock clock_;

 private:
  std::string root_;
};

// A left click (press and release) at `at`, delivered to `w` as the window system does.
void click(QWidget* w, QPoint at = {5, 5});

}  // namespace action_test
