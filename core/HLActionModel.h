// One user-defined action of the voice assistant: a spoken name and what to open when it is said.
#pragma once

#include <string>

#include "foundation/object.h"
#include "foundation/values.h"
#include "datarecord/DataRecord.h"

class HLActionModel : public datarecord::DataRecord {
  NS_OBJECT_DECL(HLActionModel)
 public:
  // What `url` designates.
  enum : long long { TypeURL = 0, TypeApplication = 1, TypeFile = 2 };

  ns::Ref<ns::String> name;    // `T@"NSString",C,N,V_name`
  long long type = TypeURL;    // `Tq,N,V_type`
  ns::Ref<ns::String> url;     // `T@"NSString",C,N,V_url`
  ns::Ref<ns::Data> bookmark;  // `T@"NSData",C,N,V_bookmark`
  ns::BOOL selected = ns::NO;  // `Tc,N,V_selected`
};

// Bookmarks of file actions. Security-scoped bookmarks have no meaning on Linux: the bookmark is
// an opaque record of the file's absolute path, and resolving it gives that path back as a file
// URL (the file is opened by path later, through the desktop's opener).
//
// Bookmark data of a file URL; nullptr (and the error) when the URL is not a file URL with an
// absolute path or the file does not exist.
ns::Ref<ns::Data> HLBookmarkFromURL(const ns::URL& url, ns::Ref<ns::Error>* error = nullptr);
// The file URL of bookmark data; nullptr when the data is not a bookmark.
ns::Ref<ns::URL> HLURLFromBookmark(const ns::Data& bookmark);
