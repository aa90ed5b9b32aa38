#include "HLCoreHelpView.h"

#include <QEvent>
#include <functional>

#include "HLChangeLanguage.h"
#include "HLCoreHelpWindowController.h"
#include "SettingsKeys.h"

namespace {

// Calls back when the watched widget is shown (not at its repaints).
class ShowWatcher : public QObject {
 public:
  ShowWatcher(QObject* parent, std::function<void()> onShow) : QObject(parent), onShow_(std::move(onShow)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) onShow_();
    return false;
  }

 private:
  std::function<void()> onShow_;
};

}  // namespace

HLCoreHelpView::HLCoreHelpView()
    : appkit::ViewController("HLCoreHelpView"), alive_(std::make_shared<HLCoreHelpView*>(this)) {
  outlet("viewTitleTF", &viewTitleTF);
  outlet("unavailableTF", &unavailableTF);
  outlet("pageTF", &pageTF);
}

HLCoreHelpView::~HLCoreHelpView() = default;

std::string HLCoreHelpView::pageURL() {
  return productPageURL(webSiteBaseURL(settings::kProductSiteBaseURL), HLChangeLanguage::userLanguage());
}

void HLCoreHelpView::viewDidLoad() {
  viewTitleTF->setText(QString::fromStdString(HLChangeLanguage::localizedString("foundation_app_list_Title4")));
  unavailableTF->hide();
  // The watcher lives with the view, which whoever placed it may keep beyond this controller.
  QWidget* page = view();
  std::weak_ptr<HLCoreHelpView*> weak = alive_;
  page->installEventFilter(new ShowWatcher(page, [weak] {
    if (auto self = weak.lock()) (*self)->loadPage();
  }));
}

void HLCoreHelpView::loadPage() {
  const std::string url = pageURL();
  showWebPage(view(), webView, url, viewTitleTF, unavailableTF, pageTF);
}
