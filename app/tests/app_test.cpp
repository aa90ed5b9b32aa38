// The application object, the log file, the interface language and the resources.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "HLCoreLogManager.h"
#include "HLLogWindowController.h"
#include "appkit/workspace.h"
#include "foundation/log.h"
#include "SettingsKeys.h"
#include "offscreen_environment.h"
#include "test_support.h"
#include "foundation/scoped_log.h"

namespace {

const auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new OffscreenEnvironment<PBApplication>(gApp, "app_tests", NORVO_RESOURCE_DIR));

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// ---- Log file -------------------------------------------------------------------------------------

TEST(HLCoreLogManagerTest, OneEntryPerCallInAPrivateXmlPropertyList) {
  TempHome home;
  EXPECT_EQ(HLCoreLogManager::logFilePath(), home.documents() + "/logFile.txt");
  EXPECT_FALSE(HLCoreLogManager::getLog());
  HLCoreLogManager::setLogWithLog("first");
  HLCoreLogManager::setLogWithLog("second\nwith a line break");
  HLCoreLogManager::setLogWithLog("pl_POST---<x>---responseObject-&----");
  EXPECT_EQ(*HLCoreLogManager::getLog(), "first\nsecond\nwith a line break\npl_POST---<x>---responseObject-&----");
  const std::string text = readFile(HLCoreLogManager::logFilePath());
  EXPECT_EQ(text.rfind("<?xml", 0), 0u);
  auto entries = ns::cast<ns::Array>(
      ns::PropertyListSerialization::propertyListWithContentsOfFile(HLCoreLogManager::logFilePath()));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->count(), 3u);
  EXPECT_EQ(ns::cast<ns::String>(entries->objectAtIndex(0))->utf8(), "first");
  struct stat st {};
  ASSERT_EQ(::stat(HLCoreLogManager::logFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file that is not a property-list array is kept as the older file; a new log starts.
  std::ofstream(HLCoreLogManager::logFilePath()) << "garbage";
  HLCoreLogManager::setLogWithLog("fresh");
  EXPECT_EQ(*HLCoreLogManager::getLog(), "fresh");
  EXPECT_EQ(readFile(HLCoreLogManager::olderLogFilePath()), "garbage");
}

// Whatever the file holds when an entry comes, the entries already in it stay readable: text that
// is not UTF-8 (written by us or found in the file), a file past the size cap or past what the
// property-list reader takes, a file of another form, a link.
TEST(HLCoreLogManagerTest, EarlierEntriesAreNeverWiped) {
  const std::string bad = "reply \xff\xfe\xc3( \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82";
  const std::string badRead = "reply \uFFFD\uFFFD\uFFFD( \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD\uFFFD \uFFFD\uFFFD";
  // A valid log of `count` entries of `size` bytes each, written whole by the property-list writer.
  auto bigLog = [](int count, std::size_t size) {
    auto entries = ns::MutableArray::create();
    for (int i = 0; i < count; ++i) entries->addObject(ns::str(std::to_string(i) + std::string(size, 'x')));
    return entries;
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> prepare;  // the log file before the test's entries
    std::vector<std::string> entries;                      // then written through the manager
    std::string expected;                                  // what getLog returns afterwards
    bool rotated;                                          // the first file became the older one
  };
  const std::string nine = "0" + std::string(1 << 20, 'x');
  std::string big;  // the 17 entries of 1 MiB of the file past the reader's limit
  for (int i = 0; i < 17; ++i) big += (i ? "\n" : "") + std::to_string(i) + std::string(1 << 20, 'x');
  std::string capped;  // nine entries of 1 MiB each written by the manager: the ninth starts a file
  std::vector<std::string> nineEntries;
  for (int i = 0; i < 9; ++i) {
    nineEntries.push_back(std::to_string(i) + std::string(1 << 20, 'y'));
    capped += (i ? "\n" : "") + nineEntries.back();
  }
  const Case cases[] = {
      {"non-UTF-8 entries written through the manager",
       nullptr,
       {"first", bad, "last"},
       "first\n" + badRead + "\nlast",
       false},
      {"non-UTF-8 text already in the file",
       [&](const std::string& path) {
         std::ofstream(path, std::ios::binary)
             << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n\t<string>earlier</string>\n\t<string>"
             << bad << "</string>\n</array>\n</plist>\n";
       },
       {"next"},
       "earlier\n" + badRead + "\nnext",
       false},
      {"a file past the property-list reader's limit",
       [&](const std::string& path) {
         ASSERT_TRUE(ns::PropertyListSerialization::writePropertyListToFile(bigLog(17, 1 << 20), path,
                                                                            ns::PropertyListFormat::xml));
       },
       {"next"},
       big + "\nnext",
       true},
      {"entries past the size cap", nullptr, nineEntries, capped, true},
      {"a binary property list",
       [&](const std::string& path) {
         ASSERT_TRUE(ns::PropertyListSerialization::writePropertyListToFile(
             ns::Array::create({ns::str("binary entry")}), path, ns::PropertyListFormat::binary));
       },
       {"next"},
       "binary entry\nnext",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const std::string path = HLCoreLogManager::logFilePath();
    std::string before;
    if (c.prepare) {
      c.prepare(path);
      before = readFile(path);
    }
    for (const auto& entry : c.entries) HLCoreLogManager::setLogWithLog(entry);
    const auto log = HLCoreLogManager::getLog();
    ASSERT_TRUE(log);
    EXPECT_TRUE(*log == c.expected) << log->size() << " bytes instead of " << c.expected.size();
    const bool rotated = ns::FileManager::defaultManager().fileExistsAtPath(HLCoreLogManager::olderLogFilePath());
    EXPECT_EQ(rotated, c.rotated);
    // A file found there is kept byte for byte, in place or as the older file.
    if (!before.empty() && c.rotated) {
      EXPECT_TRUE(readFile(HLCoreLogManager::olderLogFilePath()) == before);
    }
    if (!before.empty() && !c.rotated) {
      EXPECT_EQ(readFile(path).rfind(before.substr(0, before.size() - 18), 0), 0u);
    }
    // What the manager wrote reads back through the property-list reader, and stays under the cap.
    auto entries = ns::cast<ns::Array>(ns::PropertyListSerialization::propertyListWithContentsOfFile(path));
    if (c.prepare == nullptr || c.rotated) {
      ASSERT_TRUE(entries);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_LE(static_cast<std::size_t>(st.st_size), HLCoreLogManager::kFileSizeCap);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(HLCoreLogManagerTest, ALinkInTheLogsPlaceIsNeverFollowed) {
  TempHome home;
  const std::string target = home.documents() + "/elsewhere.txt";
  std::ofstream(target) << "not the log's";
  ASSERT_EQ(::symlink(target.c_str(), HLCoreLogManager::logFilePath().c_str()), 0);
  HLCoreLogManager::setLogWithLog("entry");
  EXPECT_EQ(*HLCoreLogManager::getLog(), "entry");
  EXPECT_EQ(readFile(target), "not the log's");
  struct stat st {};
  ASSERT_EQ(::lstat(HLCoreLogManager::logFilePath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(::lstat(HLCoreLogManager::olderLogFilePath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Entries from several threads at once all land, each thread's in its own order.
TEST(HLCoreLogManagerTest, EntriesOfManyThreadsAllLandInOrder) {
  TempHome home;
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) HLCoreLogManager::setLogWithLog(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(HLCoreLogManager::getLog().value_or(""));
  std::vector<int> next(kThreads, 0);
  std::string line;
  while (std::getline(lines, line)) {
    const int t = std::stoi(line.substr(0, line.find(':')));
    EXPECT_EQ(std::stoi(line.substr(line.find(':') + 1)), next[t]++) << line;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach) << t;
}

TEST(HLCoreLogManagerTest, DocumentsFolderIsMadeWhenMissing) {
  TempHome home;
  ns::FileManager::defaultManager().removeItemAtPath(home.documents());
  HLCoreLogManager::setLogWithLog("entry");
  EXPECT_EQ(*HLCoreLogManager::getLog(), "entry");
}

TEST(HLCoreLogManagerTest, RemoveDeletesOnlyTheApplicationsOwnFiles) {
  TempHome home;
  auto& fm = ns::FileManager::defaultManager();
  HLCoreLogManager::setLogWithLog("old run");
  const std::vector<std::string> own{"olvane_mouse.pcm", "testAudio.pcm"};
  const std::vector<std::string> others{"interview.pcm", "upper.PCM", "notes.txt"};
  HLCoreLogManager::flush();
  fm.writeAtomically(HLCoreLogManager::olderLogFilePath(), "older");
  for (const auto& name : own) fm.writeAtomically(home.documents() + "/" + name, "pcm");
  for (const auto& name : others) fm.writeAtomically(home.documents() + "/" + name, "keep");
  fm.createDirectoryAtPath(home.documents() + "/folder.pcm", false);
  HLCoreLogManager::remove();
  EXPECT_FALSE(fm.fileExistsAtPath(HLCoreLogManager::logFilePath()));
  EXPECT_FALSE(fm.fileExistsAtPath(HLCoreLogManager::olderLogFilePath()));
  for (const auto& name : own) EXPECT_FALSE(fm.fileExistsAtPath(home.documents() + "/" + name)) << name;
  for (const auto& name : others) EXPECT_TRUE(fm.fileExistsAtPath(home.documents() + "/" + name)) << name;
  EXPECT_TRUE(fm.fileExistsAtPath(home.documents() + "/folder.pcm"));
  HLCoreLogManager::remove();  // nothing there: no error
}

TEST(HLCoreLogManagerTest, TheLogWindowShowsTheWholeLogAsPlainText) {
  TempHome home;
  HLLogWindowController w;
  w.window();
  w.logtextView->setPlainText("shown before");
  w.reloadWithText("ignored");  // no log yet: the view stays
  EXPECT_EQ(w.logtextView->toPlainText(), "shown before");
  HLCoreLogManager::setLogWithLog("<b>first</b>");
  HLCoreLogManager::setLogWithLog("second");
  w.reloadWithText("ignored");
  EXPECT_EQ(w.logtextView->toPlainText(), "<b>first</b>\nsecond");
  HLCoreLogManager::remove();
  w.reloadWithText("ignored");
  EXPECT_EQ(w.logtextView->toPlainText(), "<b>first</b>\nsecond");
}

// ---- Interface language -----------------------------------------------------------------------

TEST(HLChangeLanguageTest, AFirstStartIsInIndonesianAChosenLanguageStaysAndUnknownCodesShowEnglish) {
  TempHome home;
  EXPECT_FALSE(HLChangeLanguage::bundle());
  HLChangeLanguage::initUserLanguage();
  EXPECT_EQ(HLChangeLanguage::userLanguage(), "id-ID");
  EXPECT_EQ(HLChangeLanguage::localizedString("foundation_app_list_Title5"), "Keluar");

  // The next start (settings read again from the file) keeps the language the user chose; a stored
  // value that is none of the languages is replaced by the start language, and the log says so.
  struct Restart {
    const char* stored;
    const char* language;
    const char* quit;  // the "Quit" item's text
    std::string line;  // the log line, or none
  };
  const Restart restarts[] = {
      {"ja", "ja", "終了", ""},
      {"en", "en", "Quit", ""},
      {"xx-XX", "id-ID", "Keluar",
       R"(setting LocalLanguageKey: "xx-XX" is not an interface language; "id-ID" is used instead)"},
  };
  std::vector<std::string> lines;
  std::optional<ns::log::ScopedSink> catcher(std::in_place, [&](const ns::log::Entry& entry) {
    if (entry.text.rfind("setting ", 0) == 0) lines.push_back(entry.text);
  });
  for (const Restart& r : restarts) {
    SCOPED_TRACE(r.stored);
    HLChangeLanguage::setUserLanguage(r.stored);
    home.restart();
    lines.clear();
    HLChangeLanguage::initUserLanguage();
    EXPECT_EQ(HLChangeLanguage::userLanguage(), r.language);
    EXPECT_EQ(HLChangeLanguage::localizedString("foundation_app_list_Title5"), r.quit);
    EXPECT_EQ(lines, r.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.line});
  }
  catcher.reset();
  HLChangeLanguage::setUserLanguage("id-ID");

  auto before = HLChangeLanguage::bundle();
  HLChangeLanguage::setUserLanguage("id-ID");  // the stored code: nothing reloads
  EXPECT_EQ(HLChangeLanguage::bundle(), before);

  HLChangeLanguage::setUserLanguage("en");
  EXPECT_NE(HLChangeLanguage::bundle(), before);
  EXPECT_EQ(HLChangeLanguage::localizedString("foundation_app_list_Title5"), "Quit");
  HLChangeLanguage::setUserLanguage("zh-Hans");
  EXPECT_EQ(HLChangeLanguage::localizedString("networknolinkString"), "网络未连接，请检查网络设置。");

  // A code without a language folder is stored, and English texts are shown.
  HLChangeLanguage::setUserLanguage("xx-XX");
  EXPECT_EQ(HLChangeLanguage::userLanguage(), "xx-XX");
  ASSERT_TRUE(HLChangeLanguage::bundle());
  EXPECT_EQ(HLChangeLanguage::localizedString("other_app_version_sure"), "OK");
  // A code that is not one of the five never names a folder, even one that leads to a table.
  HLChangeLanguage::setUserLanguage("zh-Hans");
  HLChangeLanguage::setUserLanguage("../Resources/zh-Hans");
  EXPECT_EQ(HLChangeLanguage::localizedString("other_app_version_sure"), "OK");
  // A key no table has shows the key.
  EXPECT_EQ(HLChangeLanguage::localizedString("no_such_key"), "no_such_key");
}

TEST(ResourcesTest, EveryLanguageTableHoldsEveryKeyTheCodeUses) {
  const std::set<std::string> used{
      "networknolinkString",        "networksoundnolinkString",   "other_app_version_sure",
      "foundation_app_list_Title1", "foundation_app_list_Title2", "foundation_app_list_Title3",
      "foundation_app_list_Title4", "foundation_app_list_Title5",
  };
  std::set<std::string> firstKeys;
  for (const char* code : HLChangeLanguage::kLanguageCodes) {
    SCOPED_TRACE(code);
    auto path = ns::Bundle::mainBundle().pathForResource(std::string(code) + ".lproj/InfoPlist", "strings");
    ASSERT_TRUE(path);
    int errorLine = -1;
    auto table = ns::parseStringsTable(readFile(*path), &errorLine);
    EXPECT_EQ(errorLine, 0);
    std::set<std::string> keys;
    for (const auto& [k, v] : table) {
      keys.insert(k);
      EXPECT_FALSE(v.empty()) << k;
    }
    for (const auto& key : used) EXPECT_TRUE(keys.count(key)) << key;
    if (firstKeys.empty()) firstKeys = keys;
    EXPECT_EQ(keys, firstKeys);  // the same keys in every language
  }
  EXPECT_TRUE(ns::Bundle::mainBundle().pathForResource("bar_icon", "png"));
  EXPECT_TRUE(ns::Bundle::mainBundle().pathForResource("bar_icon@2x", "png"));
  EXPECT_EQ(ns::Bundle::mainBundle().bundleIdentifier(), "com.pellor.Norvo");
  EXPECT_FALSE(AppDelegate::inputAccessHelpURL().empty());
}

TEST(ResourcesTest, TheHelpPageURLNamesItsFileWhateverTheFolderIsCalled) {
  TempHome home;
  const std::string folder = home.home() + "/Norvo #2 100%?/Resources";
  auto& fm = ns::FileManager::defaultManager();
  ASSERT_TRUE(fm.createDirectoryAtPath(folder + "/help", true));
  ASSERT_TRUE(fm.writeAtomically(folder + "/help/input-access.html", "<html></html>"));
  ns::Bundle::setMainBundlePath(folder);
  const std::string url = AppDelegate::inputAccessHelpURL();
  ns::Bundle::setMainBundlePath(NORVO_RESOURCE_DIR);
  const QUrl parsed(QString::fromStdString(url));
  EXPECT_TRUE(parsed.isLocalFile()) << url;
  EXPECT_EQ(parsed.toLocalFile().toStdString(), folder + "/help/input-access.html") << url;
}

// The bundle's images are read as PNG files: the image format plug-ins (SVG, JPEG, GIF, ICO and
// the libraries behind them) stay out of the process.
TEST(ResourcesTest, BundleImagesLoadWithoutTheImageFormatPlugins) {
  auto pluginsMapped = [] { return readFile("/proc/self/maps").find("/imageformats/") != std::string::npos; };
  if (pluginsMapped()) GTEST_SKIP() << "an earlier test in this process loaded them";
  const QPixmap background = appkit::imageNamed("bgImage-1");
  EXPECT_EQ(background.size(), QSize(760, 520));
  const QIcon icon = appkit::iconNamed("action_nor");
  // The "@2x" file serves a device pixel ratio of 2.
  EXPECT_EQ(icon.pixmap(QSize(20, 20), 1.0).size(), QSize(20, 20));
  const QPixmap sharp = icon.pixmap(QSize(20, 20), 2.0);
  EXPECT_EQ(sharp.size(), QSize(40, 40));
  EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
  EXPECT_FALSE(pluginsMapped());
}

// ---- Editing shortcuts ----------------------------------------------------------------------------

TEST(PBApplicationTest, EditingShortcutsGoToTheFocusedField) {
  QWidget window;
  auto* field = new QLineEdit(&window);
  auto* button = new QPushButton("b", &window);
  window.show();
  QApplication::setActiveWindow(&window);
  field->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), field);
  auto key = [&](int k, Qt::KeyboardModifiers m) {
    QKeyEvent e(QEvent::KeyPress, k, m);
    return gApp->sendEvent(QApplication::focusWidget(), &e);
  };
  field->setText("hello");
  field->deselect();
  EXPECT_TRUE(key(Qt::Key_A, Qt::ControlModifier));
  EXPECT_EQ(field->selectedText(), "hello");
  EXPECT_TRUE(key(Qt::Key_C, Qt::ControlModifier));
  EXPECT_EQ(QApplication::clipboard()->text(), "hello");
  EXPECT_TRUE(key(Qt::Key_X, Qt::ControlModifier));
  EXPECT_EQ(field->text(), "");
  EXPECT_TRUE(key(Qt::Key_V, Qt::ControlModifier));
  EXPECT_EQ(field->text(), "hello");
  EXPECT_TRUE(key(Qt::Key_Z, Qt::ControlModifier));
  EXPECT_EQ(field->text(), "");
  EXPECT_TRUE(key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_EQ(field->text(), "hello");
  EXPECT_FALSE(key(Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier));  // nothing special
  EXPECT_FALSE(key(Qt::Key_C, Qt::ControlModifier | Qt::AltModifier));    // flags must match exactly
  EXPECT_FALSE(key(Qt::Key_C, Qt::NoModifier));

  // Without a field that edits: copy goes the normal way; undo and redo end at the application.
  button->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), button);
  EXPECT_FALSE(key(Qt::Key_C, Qt::ControlModifier));
  EXPECT_TRUE(key(Qt::Key_Z, Qt::ControlModifier));
  EXPECT_TRUE(key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
}
