// Frames of distributed rows and columns and of constraints that conflict, from our layout pass,
// beside the frames kiwisolver gives for the same installed constraints and beside the frames
// worked out by hand.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LayoutConstraint+LYTDebugAdditions.h"
#include "View+LYTConstraints.h"
#include "ViewArray+LYTAdditions.h"
#include "testsupport/temp_folder.h"

// The process environment, declared here so posix_spawn can pass it on to the child.
extern char** environ;

namespace {

using layout::Attribute;
using layout::Rect;
using layout::View;

// Every view in these tests gets a key, so its key text serves as its name in the statements and
// in the returned map.
std::string nameOf(const std::shared_ptr<View>& v) { return lyt_key(v).description(); }

// Falls back to none for an attribute the description table lacks.
std::string attributeName(Attribute a) {
  const auto& names = LYTDebugAdditions::layoutAttributeDescriptionsByValue();
  auto it = names.find(a);
  return it == names.end() ? "none" : it->second;
}

// Each parent comes before its subviews, so each view line names a parent that has already been
// written.
void preorder(const std::shared_ptr<View>& v, std::vector<std::shared_ptr<View>>& out) {
  out.push_back(v);
  for (const auto& sub : v->subviews()) preorder(sub, out);
}

// The tree and every constraint its views hold, in the statements of kiwi_frames.py.
std::string describeForKiwi(const std::shared_ptr<View>& root) {
  std::vector<std::shared_ptr<View>> tree;
  preorder(root, tree);
  std::ostringstream out;
  // 17 significant digits let the script read each double back unchanged.
  out.precision(17);
  for (const auto& v : tree) {
    const Rect f = v->frame();
    auto parent = v->superview();
    // One line per view: name, parent or -, frame origin and size, and whether autoresizing masks
    // turn into constraints.
    out << "view " << nameOf(v) << ' ' << (parent ? nameOf(parent) : "-") << ' ' << f.origin.x << ' ' << f.origin.y
        << ' ' << f.size.width << ' ' << f.size.height << ' ' << v->translatesAutoresizingMaskIntoConstraints() << '\n';
  }
  for (const auto& v : tree) {
    for (const auto& c : v->constraints()) {
      auto second = c->secondItem();
      // One line per constraint, under the view that holds it: holder, first item and attribute,
      // relation, second item or - and its attribute, multiplier, constant and priority.
      out << "constraint " << nameOf(v) << ' ' << nameOf(c->firstItem()) << ' ' << attributeName(c->firstAttribute())
          << ' ' << LYTDebugAdditions::layoutRelationDescriptionsByValue().at(c->relation()) << ' '
          << (second ? nameOf(second) : "-") << ' ' << attributeName(c->secondAttribute()) << ' ' << c->multiplier()
          << ' ' << c->constant() << ' ' << c->priority() << '\n';
    }
  }
  return out.str();
}

// Runs kiwi_frames.py with /usr/bin/python3 (which has kiwisolver) on the statements.
std::map<std::string, Rect> kiwiFrames(const std::string& statements) {
  std::string inPath = testsupport::temporaryPattern("layout-frames-in-XXXXXX");
  std::string outPath = testsupport::temporaryPattern("layout-frames-out-XXXXXX");
  // mkstemp rewrites the XXXXXX in place, which is why each path string's mutable data() is
  // passed.
  int in = mkstemp(inPath.data());
  int out = mkstemp(outPath.data());
  EXPECT_TRUE(in >= 0 && out >= 0);
  EXPECT_EQ(write(in, statements.data(), statements.size()), static_cast<ssize_t>(statements.size()));
  // Rewind, since the child inherits this descriptor's offset and would otherwise read from the
  // end of what was written.
  lseek(in, 0, SEEK_SET);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The statements file becomes the child's standard input, and the output file becomes its
  // standard output.
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  // posix_spawn takes argv as non-const char pointers, so the strings are copied into writable
  // arrays. The script path comes from NORVO_KIWI_FRAMES.
  char python[] = "/usr/bin/python3";
  char script[] = NORVO_KIWI_FRAMES;
  char* argv[] = {python, script, nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, python, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // Wait for the child before reading, so the output file is complete. Failures here are EXPECTs;
  // an empty or short map then shows up in the caller's checks.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(in);
  close(out);
  std::map<std::string, Rect> frames;
  std::ifstream result(outPath);
  std::string name;
  Rect r;
  while (result >> name >> r.origin.x >> r.origin.y >> r.size.width >> r.size.height) frames[name] = r;
  unlink(inPath.c_str());
  unlink(outPath.c_str());
  return frames;
}

// A root keyed S with the given frame, and one keyed subview per name. The subviews are kept in
// views in the same order, so frames can be matched to names by index.
struct Superview {
  std::shared_ptr<View> root;
  LYTViewArray views;
  Superview(Rect frame, const std::vector<std::string>& names) : root(std::make_shared<View>(frame)) {
    setLyt_key(root, "S");
    for (const auto& n : names) {
      auto v = std::make_shared<View>();
      setLyt_key(v, n);
      root->addSubview(v);
      views.push_back(v);
    }
  }
  const std::shared_ptr<View>& operator[](std::size_t i) const { return views[i]; }
};

// One layout scenario: the root frame, the subview names, the block that adds constraints, and the
// frame expected for each name in order.
struct Case {
  const char* name;
  Rect superview;
  std::vector<std::string> views;
  std::function<void(const Superview&)> constrain;
  std::vector<Rect> frames;  // worked out by hand
};

TEST(LayoutFrames, AsKiwisolverLaysThemOut) {
  const Rect wide{{0, 0}, {300, 100}}, square{{0, 0}, {300, 300}};
  // Fixes each view's top and height to numbers, leaving the distributed axis to the distribute
  // call.
  auto rowOf = [](double top, double height) {
    return [top, height](const std::shared_ptr<LYTConstraintMaker>& make) {
      make->top()->equalTo()(top);
      make->height()->equalTo()(height);
    };
  };
  const std::vector<Case> cases = {
      {"fixed spacing 10, lead 5, tail 5",
       wide,
       {"a", "b", "c"},
       [&](const Superview& s) {
         lyt_makeConstraints(s.views, rowOf(10, 30));
         // Widths are (300 - 5 - 5 - 2 * 10) / 3 = 90, so x = 5, 105, 205.
         lyt_distributeViewsAlongAxisWithFixedSpacing(s.views, LYTAxisTypeHorizontal, 10, 5, 5);
       },
       {{{5, 10}, {90, 30}}, {{105, 10}, {90, 30}}, {{205, 10}, {90, 30}}}},
      {"fixed item length 40, lead 10, tail 20",
       wide,
       {"a", "b", "c"},
       [&](const Superview& s) {
         lyt_makeConstraints(s.views, rowOf(0, 20));
         // Three items of 40 fill 120 of the 270 between lead and tail. The 150 left gives two
         // gaps of 75, so x = 10, 125, 240.
         lyt_distributeViewsAlongAxisWithFixedItemLength(s.views, LYTAxisTypeHorizontal, 40, 10, 20);
       },
       {{{10, 0}, {40, 20}}, {{125, 0}, {40, 20}}, {{240, 0}, {40, 20}}}},
      {"fixed item length 40, lead 10, tail 20, superview at x 50",
       {{50, 0}, {300, 100}},
       {"a", "b", "c"},
       [&](const Superview& s) {
         lyt_makeConstraints(s.views, rowOf(0, 20));
         // These are the same frames as in the case before: the superview's x of 50 does not enter
         // the frames, which are relative to it.
         lyt_distributeViewsAlongAxisWithFixedItemLength(s.views, LYTAxisTypeHorizontal, 40, 10, 20);
       },
       {{{10, 0}, {40, 20}}, {{125, 0}, {40, 20}}, {{240, 0}, {40, 20}}}},
      {"a column of length 60, lead 20, tail 30, superview at 40, 30",
       {{40, 30}, {300, 300}},
       {"a", "b", "c"},
       [&](const Superview& s) {
         lyt_makeConstraints(s.views, [&](const std::shared_ptr<LYTConstraintMaker>& make) {
           make->left()->equalTo()(s.root);
           make->width()->equalTo()(s.root)->multipliedBy()(0.5);
         });
         // Vertically, 300 - 20 - 30 = 250, less 180 of items, leaves two gaps of 35, so y = 20,
         // 115, 210. The width is half of 300.
         lyt_distributeViewsAlongAxisWithFixedItemLength(s.views, LYTAxisTypeVertical, 60, 20, 30);
       },
       {{{0, 20}, {150, 60}}, {{0, 115}, {150, 60}}, {{0, 210}, {150, 60}}}},
      {"five views of length 40, lead 10, tail 20",
       wide,
       {"a", "b", "c", "d", "e"},
       [&](const Superview& s) {
         lyt_makeConstraints(s.views, rowOf(0, 20));
         // 270 less 200 of items leaves four gaps of 17.5, so x = 10, 67.5, 125, 182.5, 240.
         lyt_distributeViewsAlongAxisWithFixedItemLength(s.views, LYTAxisTypeHorizontal, 40, 10, 20);
       },
       {{{10, 0}, {40, 20}},
        {{67.5, 0}, {40, 20}},
        {{125, 0}, {40, 20}},
        {{182.5, 0}, {40, 20}},
        {{240, 0}, {40, 20}}}},
      {"a column with spacing 6, no lead, tail 12",
       square,
       {"a", "b", "c", "d"},
       [&](const Superview& s) {
         lyt_makeConstraints(s.views, [&](const std::shared_ptr<LYTConstraintMaker>& make) {
           make->left()->equalTo()(s.root);
           make->width()->equalTo()(s.root)->multipliedBy()(0.5);
         });
         // Heights are (300 - 0 - 12 - 3 * 6) / 4 = 67.5, and each next y is 73.5 further down.
         lyt_distributeViewsAlongAxisWithFixedSpacing(s.views, LYTAxisTypeVertical, 6, 0, 12);
       },
       {{{0, 0}, {150, 67.5}}, {{0, 73.5}, {150, 67.5}}, {{0, 147}, {150, 67.5}}, {{0, 220.5}, {150, 67.5}}}},
      {"priorities and inequalities decide conflicts",
       wide,
       {"a", "b", "c"},
       [&](const Superview& s) {
         const auto &a = s[0], &b = s[1], &c = s[2];
         lyt_makeConstraints(a, [&](const std::shared_ptr<LYTConstraintMaker>& make) {
           make->left()->equalTo()(s.root)->offset()(10);
           make->top()->equalTo()(s.root);
           make->height()->equalTo()(20);
           make->width()->equalTo()(250)->priorityLow()();
           // Required: a's width is at most 0.5 * 300 = 150, so the low 250 and the high 200 can
           // only be met in part.
           make->width()->lessThanOrEqualTo()(s.root)->multipliedBy()(0.5);
           make->width()->greaterThanOrEqualTo()(200)->priorityHigh()();
         });
         lyt_makeConstraints(b, [&](const std::shared_ptr<LYTConstraintMaker>& make) {
           // Required: b's left is at least 8 past a's right. With a at 10 and 82 wide, a's right
           // is 92, so b's left meets its preferred 100.
           make->left()->greaterThanOrEqualTo()(lyt_right(a))->offset()(8);
           make->left()->equalTo()(100)->priorityMedium()();
           make->width()->equalTo()(400)->priorityHigh()();
           // Required: b's right is at most 290, which caps the high width of 400 at 190 once left
           // is 100.
           make->right()->lessThanOrEqualTo()(s.root)->offset()(-10);
           make->top()->equalTo()(lyt_bottom(a))->offset()(5);
           make->height()->equalTo()(30)->priorityLow()();
           // The high 60 wins over the low 30. Top is a's bottom of 20 plus 5 = 25.
           make->height()->equalTo()(60)->priorityHigh()();
         });
         // Two required widths contradict each other: the second is left out.
         lyt_makeConstraints(c, [&](const std::shared_ptr<LYTConstraintMaker>& make) {
           make->left()->equalTo()(0);
           // Centring c needs x = 125 at width 50, against a required left of 0; at priority 490
           // it gives way.
           make->centerX()->equalTo()(s.root)->priority()(490);
           make->top()->equalTo()(200);
           make->height()->equalTo()(10);
           make->width()->equalTo()(50);
           make->width()->equalTo()(70);
         });
       },
       // Moving b right to widen a costs b's medium left and high width (501 + 750 a point) more than
       // a's low and high widths gain (250 + 750): a stays at 82, b at its preferred left.
       {{{10, 0}, {82, 20}}, {{100, 25}, {190, 60}}, {{0, 200}, {50, 10}}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Superview s(tc.superview, tc.views);
    tc.constrain(s);
    // The statements are taken before the layout pass, so the script starts from the same frames
    // our pass does.
    const std::string statements = describeForKiwi(s.root);
    s.root->layoutSubtreeIfNeeded();
    const auto kiwi = kiwiFrames(statements);
    // The script's map is expected to hold one frame per subview, with the root not among them.
    ASSERT_EQ(kiwi.size(), tc.views.size()) << statements;
    for (std::size_t i = 0; i < tc.views.size(); ++i) {
      SCOPED_TRACE(tc.views[i]);
      const Rect ours = s[i]->frame(), theirs = kiwi.at(tc.views[i]), hand = tc.frames[i];
      // Each of the four numbers is checked against the script's value and against the hand-worked
      // one, to within 1e-9.
      for (auto [mine, kiwiValue, handValue] : {std::tuple{ours.origin.x, theirs.origin.x, hand.origin.x},
                                                std::tuple{ours.origin.y, theirs.origin.y, hand.origin.y},
                                                std::tuple{ours.size.width, theirs.size.width, hand.size.width},
                                                std::tuple{ours.size.height, theirs.size.height, hand.size.height}}) {
        EXPECT_NEAR(mine, kiwiValue, 1e-9) << statements;
        EXPECT_NEAR(mine, handValue, 1e-9);
      }
    }
  }
}

// A superview that is itself placed inside another: frames stay relative to their superviews.
TEST(LayoutFrames, NestedSuperviewsKeepFramesRelative) {
  // An outer root of 400 by 200 keyed S, with one subview S2 that becomes the superview of p and
  // q.
  Superview outer(Rect{{0, 0}, {400, 200}}, {"S2"});
  auto inner = outer[0];
  lyt_makeConstraints(inner, [&](const std::shared_ptr<LYTConstraintMaker>& make) {
    // Insets are top 20, left 50, bottom 80, right 50, so inner is at 50, 20 and 300 by 100.
    make->edges()->equalTo()(outer.root)->insets()({20, 50, 80, 50});
  });
  LYTViewArray row;
  for (const char* n : {"p", "q"}) {
    auto v = std::make_shared<View>();
    setLyt_key(v, n);
    inner->addSubview(v);
    row.push_back(v);
  }
  lyt_makeConstraints(row, [&](const std::shared_ptr<LYTConstraintMaker>& make) {
    make->top()->equalTo()(inner)->offset()(4);
    make->bottom()->equalTo()(inner)->offset()(-4);
  });
  // Height is 100 - 4 - 4 = 92. Widths are (300 - 10 - 10 - 20) / 2 = 130, at x 10 and 160
  // relative to inner.
  lyt_distributeViewsAlongAxisWithFixedSpacing(row, LYTAxisTypeHorizontal, 20, 10, 10);
  // The statements are read before layout, and the script's frames for S2, p and q must match
  // ours.
  const auto kiwi = kiwiFrames(describeForKiwi(outer.root));
  outer.root->layoutSubtreeIfNeeded();
  EXPECT_EQ(inner->frame(), (Rect{{50, 20}, {300, 100}}));
  EXPECT_EQ(row[0]->frame(), (Rect{{10, 4}, {130, 92}}));
  EXPECT_EQ(row[1]->frame(), (Rect{{160, 4}, {130, 92}}));
  for (const auto& v : {inner, row[0], row[1]}) {
    const Rect theirs = kiwi.at(nameOf(v));
    EXPECT_NEAR(v->frame().origin.x, theirs.origin.x, 1e-9);
    EXPECT_NEAR(v->frame().size.width, theirs.size.width, 1e-9);
    EXPECT_NEAR(v->frame().origin.y, theirs.origin.y, 1e-9);
    EXPECT_NEAR(v->frame().size.height, theirs.size.height, 1e-9);
  }
}

}  // namespace
