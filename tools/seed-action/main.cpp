// seed-action NAME url ADDRESS | seed-action NAME file PATH
//
// Stores one voice-assistant action in the current user's action store, with the checks the
// action page makes before it stores one: a name that is not blank and not taken, a web address
// (http or https; "www." gets "http://" in front) or an existing file. For the demonstration and
// tests, which need an action in place before the application starts.
//
// Exit status: 0 stored, 1 refused (the reason on standard error), 2 wrong use.
#include <cstdio>
#include <string>

#include "ActionTargets.h"
#include "HLActionModel.h"
#include "foundation/bundle.h"
#include "foundation/values.h"
#include "store/TVK_ModelSqlite.h"

namespace {

int refuse(const std::string& why) {
  std::fprintf(stderr, "seed-action: %s\n", why.c_str());
  return 1;
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: seed-action NAME url ADDRESS | seed-action NAME file PATH\n");
    return 2;
  }
  // The application's identifier names the folder of its action store.
  ns::Bundle::setMainBundlePath(NORVO_RESOURCES_DIR);
  const std::string name = argv[1], type = argv[2], target = argv[3];
  if (blank(name)) return refuse("the name is blank");
  const auto& cls = HLActionModel::classObject();
  if (!TVK_ModelSqlite::queryWhere(cls, "name = ?", {ns::str(name)}).empty()) {
    return refuse("an action named \"" + name + "\" exists already");
  }
  auto action = std::make_shared<HLActionModel>();
  action->name = ns::str(name);
  if (type == "url") {
    auto address = action_targets::webAddress(target);
    if (!address) return refuse("\"" + target + "\" is not a web address");
    action->type = HLActionModel::TypeURL;
    action->url = ns::str(*address);
  } else if (type == "file") {
    auto path = action_targets::filePath(target);
    auto bookmark = path ? HLBookmarkFromURL(*ns::URL::fileURLWithPath(*path)) : nullptr;
    if (!bookmark) return refuse("\"" + target + "\" is not an existing file");
    action->type = HLActionModel::TypeFile;
    // As the action page writes a chosen file: "file://" and the path.
    action->url = ns::str(action_targets::fileTargetText(*path));
    action->bookmark = bookmark;
  } else {
    std::fprintf(stderr, "seed-action: the type is url or file\n");
    return 2;
  }
  if (!TVK_ModelSqlite::insert(action)) return refuse("the store did not take the action");
  TVK_ModelSqlite::close();
  return 0;
}
