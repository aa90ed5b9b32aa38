// Widgets placed by layout views on the offscreen platform: a row of widgets follows the size of
// its window, and a widget inside another bound widget is placed within it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <memory>
#include <ostream>
#include <vector>

#include "appkit/layout_binding.h"
#include "offscreen_environment.h"

// Rectangles in failure messages as x, y, width and height.
void PrintTo(const QRect& r, std::ostream* os) {
  *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

namespace {

using layout::Attribute;
using layout::LayoutConstraint;
using layout::Relation;
using layout::View;

QApplication* gApp = nullptr;

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(
    new OffscreenEnvironment<QApplication>(gApp, "appkit_layout_tests", NORVO_APPKIT_FIXTURES));

// first.a == second.b * m + c, held where the platform puts it.
void constrain(const std::shared_ptr<View>& first, Attribute a, const std::shared_ptr<View>& second, Attribute b,
               double c, double m = 1.0) {
  first->setTranslatesAutoresizingMaskIntoConstraints(false);
  LayoutConstraint::create(first, a, Relation::Equal, second, b, m, c)->setActive(true);
}
void constrain(const std::shared_ptr<View>& first, Attribute a, double c) {
  first->setTranslatesAutoresizingMaskIntoConstraints(false);
  LayoutConstraint::create(first, a, Relation::Equal, nullptr, Attribute::NotAnAttribute, 1, c)->setActive(true);
}

TEST(LayoutBinding, ARowOfWidgetsFollowsItsWindow) {
  // Three equal widths with gaps of 10 and margins of 10 all round.
  auto root = std::make_shared<View>();
  std::vector<std::shared_ptr<View>> views;
  QWidget window;
  auto* binding = new appkit::LayoutBinding(&window, root);
  std::vector<QLabel*> labels;
  for (int i = 0; i < 3; ++i) {
    auto v = std::make_shared<View>();
    root->addSubview(v);
    constrain(v, Attribute::Top, root, Attribute::Top, 10);
    constrain(v, Attribute::Bottom, root, Attribute::Bottom, -10);
    if (i == 0) {
      constrain(v, Attribute::Left, root, Attribute::Left, 10);
    } else {
      constrain(v, Attribute::Width, views.back(), Attribute::Width, 0);
      constrain(v, Attribute::Left, views.back(), Attribute::Right, 10);
    }
    views.push_back(v);
    labels.push_back(new QLabel(&window));
    binding->bind(labels.back(), v);
  }
  constrain(views.back(), Attribute::Right, root, Attribute::Right, -10);

  window.resize(340, 50);
  window.show();
  EXPECT_EQ(labels[0]->geometry(), QRect(10, 10, 100, 30));
  EXPECT_EQ(labels[1]->geometry(), QRect(120, 10, 100, 30));
  EXPECT_EQ(labels[2]->geometry(), QRect(230, 10, 100, 30));

  // Widths of 203 1/3: edges are rounded one by one, so the gaps stay 10 and the row ends at 640.
  window.resize(650, 80);
  EXPECT_EQ(labels[0]->geometry(), QRect(10, 10, 203, 60));
  EXPECT_EQ(labels[1]->geometry(), QRect(223, 10, 204, 60));
  EXPECT_EQ(labels[2]->geometry(), QRect(437, 10, 203, 60));
  EXPECT_EQ(root->frame(), (layout::Rect{{0, 0}, {650, 80}}));

  // An unbound widget is left where it is; a widget that is gone is forgotten.
  binding->unbind(labels[0]);
  delete labels[2];
  window.resize(400, 60);
  EXPECT_EQ(labels[0]->geometry(), QRect(10, 10, 203, 60));
  EXPECT_EQ(labels[1]->geometry(), QRect(140, 10, 120, 40));
}

TEST(LayoutBinding, AWidgetInsideABoundWidgetIsPlacedWithinIt) {
  auto root = std::make_shared<View>();
  auto panel = std::make_shared<View>();
  auto label = std::make_shared<View>();
  root->addSubview(panel);
  panel->addSubview(label);
  // The panel keeps a 20-point margin; the label sits centred in it, 60 x 20.
  constrain(panel, Attribute::Left, root, Attribute::Left, 20);
  constrain(panel, Attribute::Top, root, Attribute::Top, 20);
  constrain(panel, Attribute::Right, root, Attribute::Right, -20);
  constrain(panel, Attribute::Bottom, root, Attribute::Bottom, -20);
  constrain(label, Attribute::Width, 60);
  constrain(label, Attribute::Height, 20);
  constrain(label, Attribute::CenterX, panel, Attribute::CenterX, 0);
  constrain(label, Attribute::CenterY, panel, Attribute::CenterY, 0);

  QWidget window;
  auto* panelWidget = new QWidget(&window);
  auto* labelWidget = new QLabel(panelWidget);
  appkit::LayoutBinding binding(&window, root);
  // Bound inner first: the panel is still placed before the label.
  binding.bind(labelWidget, label);
  binding.bind(panelWidget, panel);
  window.resize(200, 100);
  window.show();
  EXPECT_EQ(panelWidget->geometry(), QRect(20, 20, 160, 60));
  EXPECT_EQ(labelWidget->geometry(), QRect(50, 20, 60, 20));
  EXPECT_EQ(binding.containerRect(label), QRect(70, 40, 60, 20));

  window.resize(300, 140);
  EXPECT_EQ(panelWidget->geometry(), QRect(20, 20, 260, 100));
  EXPECT_EQ(labelWidget->geometry(), QRect(100, 40, 60, 20));
}

}  // namespace
