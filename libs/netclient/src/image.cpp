#include "netclient/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace netclient {

using ns::Ref;

namespace {

// The gdk-pixbuf loader for the bytes' own signature, or nullptr for any other kind.
const char* loaderFor(std::string_view b) {
  auto starts = [&](std::string_view magic) { return b.size() >= magic.size() && b.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "png";
  if (starts("\xff\xd8\xff")) return "jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "tiff";
  if (starts(std::string_view("\0\0\1\0", 4)) || starts(std::string_view("\0\0\2\0", 4))) return "ico";
  if (starts("BM")) return "bmp";
  std::size_t i = 0;
  while (i < b.size() && i < 64 && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
  if (b.substr(i).starts_with("#define")) return "xbm";
  return nullptr;
}

// XBM names its size in "#define <name> N" lines, which its loader reads (and allocates for)
// before it reports the size: read them first, as the loader does, from the whole text. A line
// that starts with "#define" gives the width when its name is "width" or ends in "_width" (the
// height likewise); where a name comes more than once the largest value counts, so the size found
// is never smaller than the one the loader takes (it keeps the last). A value beyond the pixel
// bound reads as just over it. -1 when a value is negative, 0 when absent.
struct XbmSize {
  long long width = 0, height = 0;
};

XbmSize xbmSize(std::string_view text) {
  XbmSize size;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t lineEnd = text.find('\n', line);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view l = text.substr(line, lineEnd - line);
    line = lineEnd + 1;
    if (!l.starts_with("#define")) continue;
    std::size_t p = 7;
    while (p < l.size() && blank(l[p])) ++p;
    const std::size_t nameStart = p;
    while (p < l.size() && !blank(l[p])) ++p;
    std::string_view name = l.substr(nameStart, p - nameStart);
    if (const std::size_t underscore = name.rfind('_'); underscore != std::string_view::npos)
      name = name.substr(underscore + 1);
    long long* target = name == "width" ? &size.width : name == "height" ? &size.height : nullptr;
    if (!target) continue;
    while (p < l.size() && blank(l[p])) ++p;
    bool negative = false;
    if (p < l.size() && (l[p] == '-' || l[p] == '+')) negative = l[p++] == '-';
    if (p >= l.size() || l[p] < '0' || l[p] > '9') continue;
    long long value = 0;
    for (; p < l.size() && l[p] >= '0' && l[p] <= '9'; ++p)
      value = std::min(kImageMaximumPixelCount + 1, value * 10 + (l[p] - '0'));
    if (negative && value != 0) value = -1;
    *target = *target < 0 || value < 0 ? -1 : std::max(*target, value);
  }
  return size;
}

struct SizeCheck {
  bool refused = false;
  bool tooLarge = false;
  long long width = 0, height = 0;
};

// Called with the size from the image's header, before the loader allocates or decodes pixels. A
// size of 0 x 0 makes every loader stop there.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer user) {
  auto* check = static_cast<SizeCheck*>(user);
  check->width = width;
  check->height = height;
  check->tooLarge = static_cast<long long>(width) * height > kImageMaximumPixelCount;
  if (width <= 0 || height <= 0 || check->tooLarge) {
    check->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

Ref<ns::Error> imageError(long long code, std::string text) {
  return ns::Error::withDescription(kImageErrorDomain, code, std::move(text));
}

}  // namespace

const ns::Class& BitmapImageRep::classObject() {
  static const ns::Class& cls =
      ns::ClassBuilder<BitmapImageRep>("NSBitmapImageRep", &ns::Object::classObject()).build();
  return cls;
}

const ns::Class& Image::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<Image>("NSImage", &ns::Object::classObject()).build();
  return cls;
}

Ref<BitmapImageRep> BitmapImageRep::imageRepWithData(const Ref<ns::Data>& data, Ref<ns::Error>* error) {
  auto fail = [&](long long code, std::string text) -> Ref<BitmapImageRep> {
    if (error) *error = imageError(code, std::move(text));
    return nullptr;
  };
  const std::string_view bytes = data ? data->view() : std::string_view();
  const char* type = loaderFor(bytes);
  if (!type) return fail(kImageReadCorruptError, "The data is not an image of a supported kind.");

  if (std::string_view(type) == "xbm") {
    const XbmSize size = xbmSize(bytes);
    if (size.width < 0 || size.height < 0) return fail(kImageReadCorruptError, "The image has a negative size.");
    if (size.width * size.height > kImageMaximumPixelCount)
      return fail(kImageReadTooLargeError, "The image is " + std::to_string(size.width) + " x " +
                                               std::to_string(size.height) + " pixels, more than can be decoded.");
  }

  GError* gerror = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &gerror);
  if (!loader) {
    std::string text = gerror ? gerror->message : "no image loader";
    g_clear_error(&gerror);
    return fail(kImageReadCorruptError, text);
  }
  SizeCheck check;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &check);

  // Fed in small pieces, so that the header (and with it the size) is read before the rest.
  constexpr std::size_t kChunk = 4096;
  bool ok = true;
  for (std::size_t at = 0; at < bytes.size() && ok && !check.refused; at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), n, &gerror);
  }
  g_clear_error(&gerror);
  const bool closed = gdk_pixbuf_loader_close(loader, ok && !check.refused ? &gerror : nullptr);
  GdkPixbuf* pixbuf = ok && closed && !check.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;

  Ref<BitmapImageRep> rep;
  if (pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
        channels == (alpha ? 4 : 3)) {
      rep = std::make_shared<BitmapImageRep>();
      rep->width_ = width;
      rep->height_ = height;
      rep->alpha_ = alpha;
      const std::size_t row = static_cast<std::size_t>(width) * channels;
      const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
      if (static_cast<std::size_t>(stride) == row) {
        // Packed rows (always for RGBA, and for RGB whose rows fill whole words): the decoder's
        // buffer is kept as it is, with the pixel buffer object that owns it.
        rep->owner_ = std::shared_ptr<const void>(g_object_ref(pixbuf),
                                                  [](const void* p) { g_object_unref(const_cast<void*>(p)); });
        rep->pixels_ = std::span<const std::uint8_t>(src, row * height);
      } else {
        auto pixels = std::make_shared<std::vector<std::uint8_t>>(row * height);
        for (int y = 0; y < height; ++y)
          std::memcpy(pixels->data() + row * y, src + static_cast<std::size_t>(stride) * y, row);
        rep->pixels_ = std::span<const std::uint8_t>(*pixels);
        rep->owner_ = std::move(pixels);
      }
    }
  }
  std::string text = gerror ? gerror->message : "The image cannot be decoded.";
  g_clear_error(&gerror);
  g_object_unref(loader);

  if (check.tooLarge)
    return fail(kImageReadTooLargeError, "The image is " + std::to_string(check.width) + " x " +
                                             std::to_string(check.height) + " pixels, more than can be decoded.");
  if (!rep) return fail(kImageReadCorruptError, text);
  return rep;
}

}  // namespace netclient
