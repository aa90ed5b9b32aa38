// Prints the keychain's device identifier: a second process for the tests that check it is the
// same for every process of the user.
#include <cstdio>

#include "HLKeychainTool.h"
#include "foundation/log.h"
#include "foundation/scoped_log.h"

int main() {
  const ns::log::ScopedSink quiet([](const ns::log::Entry&) {});
  auto id = HLKeychainTool::getDeviceIDInKeychain();
  if (!id) return 1;
  std::printf("%s\n", id->utf8().c_str());
  return 0;
}
