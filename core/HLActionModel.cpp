/*
 * Registers the action record's properties with the data-record class system, and builds and reads
 * file bookmarks: a five-byte header followed by the file's absolute path. HLBookmarkFromURL
 * checks the URL, the path and that the file exists before encoding. HLURLFromBookmark checks only
 * the header and the path's shape.
 */
#include "HLActionModel.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// "NVBM", a format byte, then the UTF-8 absolute path.
constexpr char kBookmarkMagic[4] = {'N', 'V', 'B', 'M'};
constexpr std::uint8_t kBookmarkFormat = 1;

// Property options that mark a property as copied, given to name, url and bookmark.
ns::PropertyOptions copied() {
  ns::PropertyOptions o;
  o.copy = true;
  return o;
}

}  // namespace

const ns::Class& HLActionModel::classObject() {
  // Built once, on the first call, as a function-local static.
  static const ns::Class& cls = datarecord::recordClass<HLActionModel>("HLActionModel")
                                    .property("name", &HLActionModel::name, copied())
                                    .property("type", &HLActionModel::type)
                                    .property("url", &HLActionModel::url, copied())
                                    .property("bookmark", &HLActionModel::bookmark, copied())
                                    .property("selected", &HLActionModel::selected)
                                    .build();
  return cls;
}

ns::Ref<ns::Data> HLBookmarkFromURL(const ns::URL& url, ns::Ref<ns::Error>* error) {
  // Sets *error only when a slot was passed; always yields nullptr, so each check can simply
  // return fail(...).
  auto fail = [&](int code, const std::string& text) -> ns::Ref<ns::Data> {
    if (error) *error = ns::Error::withDescription("NSCocoaErrorDomain", code, text);
    return nullptr;
  };
  if (!url.isFileURL()) return fail(262, "The URL is not a file URL: " + url.absoluteString());
  const std::string path = url.path();
  // "/tmp/a" passes; "tmp/a", an empty path or one holding a NUL fails with code 262.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
    return fail(262, "The file path is not absolute: " + path);
  struct stat st {};
  // Only existence is checked: stat follows links, and a directory passes as well.
  if (::stat(path.c_str(), &st) != 0) return fail(260, "The file does not exist: " + path);
  // For "/a" the bytes are 'N','V','B','M', 1, '/', 'a', seven in all.
  std::vector<std::uint8_t> bytes(kBookmarkMagic, kBookmarkMagic + sizeof kBookmarkMagic);
  bytes.push_back(kBookmarkFormat);
  bytes.insert(bytes.end(), path.begin(), path.end());
  return ns::Data::create(std::move(bytes));
}

ns::Ref<ns::URL> HLURLFromBookmark(const ns::Data& bookmark) {
  const auto& b = bookmark.bytes();
  constexpr std::size_t header = sizeof kBookmarkMagic + 1;
  // Data no longer than the header is rejected, so the path below is never empty and path.front()
  // is valid.
  if (b.size() <= header + 0 || std::memcmp(b.data(), kBookmarkMagic, sizeof kBookmarkMagic) != 0 ||
      b[sizeof kBookmarkMagic] != kBookmarkFormat)
    return nullptr;
  std::string path(b.begin() + header, b.end());
  if (path.front() != '/' || path.find('\0') != std::string::npos) return nullptr;
  return ns::URL::fileURLWithPath(path);
}
