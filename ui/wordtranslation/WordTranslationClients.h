// The word-translation views' translation services bound to the service clients: the maker's text
// translation (with the word-translation window's client description, "osx") and the outside
// vendor's. The application hands these to the trigger window; the views' tests use them to ask
// the stand-ins.
#pragma once

#include "WordTranslationServices.h"

namespace wordtranslation {

MakerTranslator makerClient();
VendorTranslator vendorClient();
Translators clientTranslators();

}  // namespace wordtranslation
