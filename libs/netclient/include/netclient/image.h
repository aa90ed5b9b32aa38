// Decoded images as plain values: a bitmap representation (8-bit RGB or RGBA pixels, rows top
// down) and an image that holds representations and has a size in points. Decoding goes through
// gdk-pixbuf and only for the kinds the image response serializer accepts (PNG, JPEG, GIF, TIFF,
// ICO, BMP, XBM), told by the bytes themselves. An image whose header declares more than
// kImageMaximumPixelCount pixels is refused before any pixel is decoded.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "foundation/values.h"

namespace netclient {

inline constexpr long long kImageMaximumPixelCount = 8192LL * 8192LL;
inline constexpr const char* kImageErrorDomain = "NSCocoaErrorDomain";
// NSFileReadCorruptFileError: the bytes are not an image that can be decoded.
inline constexpr long long kImageReadCorruptError = 259;
// NSFileReadTooLargeError: the declared size is over the pixel bound.
inline constexpr long long kImageReadTooLargeError = 263;

class BitmapImageRep : public ns::Object {
  NS_OBJECT_DECL(BitmapImageRep)
 public:
  // The first image in `data`, or nullptr and *error.
  static ns::Ref<BitmapImageRep> imageRepWithData(const ns::Ref<ns::Data>& data, ns::Ref<ns::Error>* error = nullptr);

  long pixelsWide() const { return width_; }
  long pixelsHigh() const { return height_; }
  bool hasAlpha() const { return alpha_; }
  int samplesPerPixel() const { return alpha_ ? 4 : 3; }
  long bytesPerRow() const { return width_ * samplesPerPixel(); }
  // The pixels, bytesPerRow() * pixelsHigh() bytes. Where the decoder's rows are packed, this is
  // the decoder's own buffer, kept alive by the representation.
  std::span<const std::uint8_t> bitmapData() const { return pixels_; }

 private:
  long width_ = 0, height_ = 0;
  bool alpha_ = false;
  std::shared_ptr<const void> owner_;
  std::span<const std::uint8_t> pixels_;
};

struct ImageSize {
  double width = 0, height = 0;
};

class Image : public ns::Object {
  NS_OBJECT_DECL(Image)
 public:
  Image() = default;
  explicit Image(ImageSize size) : size_(size) {}
  ImageSize size() const { return size_; }
  void addRepresentation(ns::Ref<BitmapImageRep> rep) { reps_.push_back(std::move(rep)); }
  const std::vector<ns::Ref<BitmapImageRep>>& representations() const { return reps_; }

 private:
  ImageSize size_;
  std::vector<ns::Ref<BitmapImageRep>> reps_;
};

}  // namespace netclient
