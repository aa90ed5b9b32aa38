#include "WordTranslationNames.h"

#include <mutex>

#include "HLActionPageStyle.h"
#include "HLCoreCustomButton.h"
#include "appkit/nib.h"

namespace wordtranslation {

void registerViewClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerActionPageViewClasses();  // HLCustomButton
    appkit::registerViewClass<HLCoreCustomButton>("HLCoreCustomButton");
  });
}

}  // namespace wordtranslation
