// The XML parser, XML document, property-list, image and compound response serializers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "foundation/json.h"
#include "foundation/property_list.h"
#include "net/url_error.h"
#include "netclient/content_serializers.h"
#include "test_support.h"

using namespace netclient;

namespace {

// ---- Image bytes made by the test -------------------------------------------------------------

std::string be32(std::uint32_t v) {
  // Writes v as four bytes, most significant first, the order PNG uses for chunk lengths, image
  // sizes and checksums; be32(13) gives 00 00 00 0D.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// Writes the low byte first, the order that BMP header fields and deflate stored-block lengths
// use; the char casts drop any bits above the lowest 16.
std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
// Two little-endian halves with the low half first, so le32(54) gives 36 00 00 00.
std::string le32(std::uint32_t v) { return le16(v) + le16(v >> 16); }

// Computes the bitwise CRC-32 that PNG chunks carry, one bit per inner step and no lookup table.
// The empty string gives 0, because the all-ones start value is flipped back at the end.
std::uint32_t crc32(const std::string& s) {
  std::uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : s) {
    c ^= b;
    // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for odd c, with no branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return c ^ 0xFFFFFFFF;
}

// A chunk is its length, type, data and CRC. The length counts only the data, but the CRC covers
// type and data together, so pngChunk("IEND", "") has length 0 and the CRC of the four type
// letters alone.
std::string pngChunk(const std::string& type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A PNG of 8-bit RGBA rows (top row first), compressed with stored deflate blocks. `declared`
// overrides the size written in the header.
std::string png(std::uint32_t width, std::uint32_t height, const std::string& rgba,
                std::pair<std::uint32_t, std::uint32_t> declared = {0, 0}) {
  // raw holds the scanlines as a decoder sees them after inflating. Each row gets a leading zero
  // filter byte, so a 2x1 RGBA image gives 1 + 8 = 9 bytes. rgba must hold width * height * 4
  // bytes.
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y)
    raw += '\0' + rgba.substr(std::size_t(y) * width * 4, std::size_t(width) * 4);
  // z becomes a zlib stream: the two header bytes, stored (uncompressed) deflate blocks, then the
  // Adler-32 of raw.
  std::string z = "\x78\x01";
  // Adler-32 starts with a at 1 and b at 0 and keeps both modulo 65521. Both sums are folded over
  // every byte of raw before any block is written.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  // A stored block holds at most 65535 bytes, so raw is cut into pieces of that size. The at == 0
  // clause makes an empty raw still produce one empty final block.
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    // The block header byte is 1 on the last block and 0 otherwise; at + n >= raw.size() is true
    // only for the piece that reaches the end. For 9 bytes there is one block, and its header is
    // 1.
    z += static_cast<char>(at + n >= raw.size() ? 1 : 0);
    // LEN and then NLEN, its ones' complement, both low byte first; for n = 9 that is 09 00 then
    // F6 FF, followed by the bytes themselves.
    z += le16(static_cast<std::uint32_t>(n)) + le16(static_cast<std::uint32_t>(~n & 0xFFFF)) + raw.substr(at, n);
    if (raw.empty()) break;
  }
  // zlib ends with the Adler-32 written high half first: b in the top 16 bits and a in the low 16.
  z += be32((b << 16) | a);
  // A zero in declared keeps the real size. kHugePNG writes 100000x100000 into IHDR while its data
  // holds a single 1x1 row, so only the declared size is large.
  const std::uint32_t w = declared.first ? declared.first : width, h = declared.second ? declared.second : height;
  // The signature, an IHDR holding the size plus five fixed bytes, one IDAT holding the whole zlib
  // stream, and an empty IEND.
  return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5)) +
         pngChunk("IDAT", z) + pngChunk("IEND", "");
}

// A 24-bit BMP (rows stored bottom up) of RGB rows given top row first.
std::string bmp(std::uint32_t width, std::uint32_t height, const std::string& rgb) {
  // Each BMP row is padded to a multiple of 4 bytes: width 3 gives 9, rounded up to 12; width 2
  // gives 6, rounded up to 8.
  const std::uint32_t stride = (width * 3 + 3) / 4 * 4;
  std::string pixels;
  // y-- > 0 walks y from height - 1 down to 0, so the bottom row is written first. An empty rgb
  // writes no rows at all, which is how kHugeBMP keeps a 100000x100000 header with zero pixel
  // bytes.
  for (std::uint32_t y = height; y-- > 0 && !rgb.empty();) {
    std::string row;
    for (std::uint32_t x = 0; x < width; ++x) {
      // p indexes the top-down input. The write order below swaps R and B, because BMP stores each
      // pixel as blue, green, red.
      const std::size_t p = (std::size_t(y) * width + x) * 3;
      row += {rgb[p + 2], rgb[p + 1], rgb[p]};
    }
    row.resize(stride, '\0');
    pixels += row;
  }
  // 54 is the 14-byte file header plus the 40-byte info header, so the pixels start at offset 54
  // and the file size is 54 plus the pixel bytes. The height is written as a positive number,
  // which marks the rows as stored bottom up.
  return "BM" + le32(54 + static_cast<std::uint32_t>(pixels.size())) + le32(0) + le32(54) + le32(40) + le32(width) +
         le32(height) + le16(1) + le16(24) + le32(0) + le32(static_cast<std::uint32_t>(pixels.size())) + le32(2835) +
         le32(2835) + le32(0) + le32(0) + pixels;
}

// Copies the pixel span into a string so EXPECT_EQ can compare it byte for byte with kRGBA or rgb
// and print any difference.
std::string bytes(std::span<const std::uint8_t> pixels) {
  return {reinterpret_cast<const char*>(pixels.data()), pixels.size()};
}

const std::string kRGBA = std::string("\xff\x00\x00\xff\x00\xff\x00\x80", 8);  // red, half-transparent green
// A real 2x1 image whose one row carries eight bytes of pixel data.
const std::string kTinyPNG = png(2, 1, kRGBA);
// One pixel of data under a header that declares 100000 by 100000. Sizing a buffer from the header
// alone would mean 100000 * 100000 * 4 bytes, 40 GB of RGBA.
const std::string kHugePNG = png(1, 1, std::string(4, '\x7f'), {100000, 100000});
// A BMP header for 100000 by 100000 with no pixel rows; the whole file is 54 bytes.
const std::string kHugeBMP = bmp(100000, 100000, "");

// Ten nested entity declarations, each using the one before it ten times. Expanding &lol9; fully
// would give 10^9 copies of "lol", about 3 GB, from well under 1 KB of text.
const std::string kLaughs =
    "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
    "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
    "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
    "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
    "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
    "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
    "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
    "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
    "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
    "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]><lolz>&lol9;</lolz>";
// A single entity whose value names a local file. The table expects the same code, 89, as for the
// nested entities, so the parser refuses any entity declaration before the file is ever read.
const std::string kExternalEntity =
    "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>";
// Used below to push a second pair of size defines past the first 4 KiB: 200 comment lines of 24
// bytes each make 4800 bytes.
std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// One element with `count` attributes.
std::string manyAttributes(std::size_t count) {
  // The names a0, a1, ... keep every attribute distinct, so only the count can make the parser
  // refuse. manyAttributes(2) gives <a a0="" a1=""/>.
  std::string out = "<a";
  for (std::size_t i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=\"\"";
  return out + "/>";
}

// A binary property list of `levels` arrays, each holding the next one twice.
std::string doublingBinaryPlist(std::uint32_t levels) {
  // Builds a binary plist by hand: the header, the objects, a one-byte offset table and a 32-byte
  // trailer.
  std::string out = "bplist00";
  std::string table;
  // Objects are numbered 0..levels. Each one is written at the current end of out, and that
  // position goes into the offset table. Offsets are stored in one byte, so out must stay under
  // 256 bytes; for levels = 20 it reaches 8 + 60 + 1 = 69.
  for (std::uint32_t i = 0; i <= levels; ++i) {
    table += static_cast<char>(out.size());
    // 0xA2 marks an array of two, followed by two one-byte references, both to object i + 1. The
    // last object, 0xA0, is an empty array. Because both references point to the same object, each
    // level doubles the tree while adding only 3 bytes.
    if (i < levels) out += {'\xA2', static_cast<char>(i + 1), static_cast<char>(i + 1)};
    else out += '\xA0';
  }
  // Kept because the trailer's last field is the offset of the table.
  const std::size_t tableAt = out.size();
  // The trailer starts with six unused bytes, then an offset size of 1 and a reference size of 1.
  out += table + std::string(6, '\0') + '\x01' + '\x01';
  // Then three 8-byte big-endian numbers: the object count levels + 1, top object 0, and the table
  // offset. For levels = 20 the file is 69 + 21 + 32 = 122 bytes, and fully expanded it is 2^21 -
  // 1 = 2097151 arrays.
  return out + std::string(7, '\0') + static_cast<char>(levels + 1) + std::string(8, '\0') + std::string(7, '\0') +
         static_cast<char>(tableAt);
}

// A dictionary with a = 1 and b = ["x"], which the table expects to read back as the JSON
// {"a":1,"b":["x"]}.
const std::string kPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>a</key><integer>1</integer>"
    "<key>b</key><array><string>x</string></array></dict></plist>";

// Every test response shares one URL; only the status and the Content-Type vary from row to row.
ns::Ref<net::HTTPURLResponse> response(long status, const std::string& type) {
  return net::HTTPURLResponse::create(ns::URL::withString("http://127.0.0.1/r"), status, {{"Content-Type", type}});
}

// What a serializer answered, in a few words: "XMLParser", "XMLDocument <root>", "Image WxH",
// "plist <json>", "data <n>", or "none".
std::string describe(const ns::Id& object) {
  // The order matters: the specific types are tried before the JSON writer, and a Data is reported
  // by its length, so a raw-bytes fallback can be told apart from a decoded value.
  if (!object) return "none";
  if (ns::cast<XMLParser>(object)) return "XMLParser";
  if (auto d = ns::cast<XMLDocument>(object)) return "XMLDocument " + d->rootElement().name;
  if (auto i = ns::cast<Image>(object))
    return "Image " + std::to_string(long(i->size().width)) + "x" + std::to_string(long(i->size().height));
  if (auto d = ns::cast<ns::Data>(object)) return "data " + std::to_string(d->length());
  // SortedKeys keeps dictionary output stable, so a row can compare it with one fixed string.
  if (auto j = ns::json::write(object, ns::json::SortedKeys)) return "plist " + *j;
  // Anything else shows its class name in angle brackets, so an unexpected kind still prints
  // something readable in a failure.
  return "<" + object->objectClass().name() + ">";
}

// The error chain as "domain code" entries joined by " < ".
std::string chain(ns::Ref<ns::Error> e) {
  // Lists errors outermost first. Each step follows the underlying-error entry of userInfo, so "A
  // < B" means A wraps B. The limit of 8 steps stops a cyclic chain from looping forever.
  std::string out;
  for (int i = 0; e && i < 8; ++i) {
    if (!out.empty()) out += " < ";
    out += e->domain() + " " + std::to_string(e->code());
    // With no userInfo, or no underlying error in it, e becomes null and the chain ends.
    e = e->userInfo() ? ns::cast<ns::Error>(e->userInfo()->objectForKey(ns::kUnderlyingErrorKey)) : nullptr;
  }
  return out;
}

// Short names for the two error domains that appear in the expected chains.
const std::string kResp = kVTURLResponseSerializationErrorDomain;
const std::string kXML = kXMLParserErrorDomain;

// A response serializer that is not an HTTP response serializer.
class Foreign : public VTURLResponseSerialization {
 public:
  ns::Id responseObjectForResponse(const ns::Ref<net::URLResponse>&, const ns::Ref<ns::Data>&,
                                   ns::Ref<ns::Error>*) override {
    // Counted so a test can show that the compound serializer never called it.
    ++calls;
    // A non-null answer, so any call would show up as a result rather than be passed over as
    // nothing.
    return ns::str("foreign");
  }
  int calls = 0;
};

}  // namespace

TEST(ContentSerializers, Table) {
  // Called before any serializer is made, as ArchivingAndCopying also does.
  VTRegisterContentSerializerClasses();
  auto xmlParser = VTXMLParserResponseSerializer::serializer();
  auto xmlDocument = VTXMLDocumentResponseSerializer::serializer();
  auto plist = VTPropertyListResponseSerializer::serializer();
  auto image = VTImageResponseSerializer::serializer();
  // JSON first, then image, so the rows can show the compound falling through when its first
  // member refuses the content type.
  auto jsonThenImage = VTCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
      {VTJSONResponseSerializer::serializer(), VTImageResponseSerializer::serializer()});

  // object is the expected describe() text and error the expected chain(), which is empty when no
  // error is set.
  struct Case {
    const char* what;
    std::shared_ptr<VTURLResponseSerialization> serializer;
    long status;
    std::string type, body;
    std::string object, error;
  } cases[] = {
      {"xml parser", xmlParser, 200, "text/xml", "<a/>", "XMLParser", ""},
      {"xml parser, not XML", xmlParser, 200, "application/xml", "not xml", "XMLParser", ""},
      {"xml parser, wrong type", xmlParser, 200, "text/plain", "<a/>", "none", kResp + " -1016"},
      {"xml parser, status error", xmlParser, 500, "text/xml", "<a/>", "XMLParser", kResp + " -1011"},
      {"xml document", xmlDocument, 200, "text/xml", "<a x=\"1\"><b>t</b></a>", "XMLDocument a", ""},
      {"xml document, not XML", xmlDocument, 200, "text/xml", "not xml", "none", kXML + " 4"},
      {"xml document, entity bomb", xmlDocument, 200, "text/xml", kLaughs, "none", kXML + " 89"},
      {"xml document, external entity", xmlDocument, 200, "text/xml", kExternalEntity, "none", kXML + " 89"},
      {"xml document, 256 attributes", xmlDocument, 200, "text/xml", manyAttributes(256), "XMLDocument a", ""},
      {"xml document, 100,000 attributes", xmlDocument, 200, "text/xml", manyAttributes(100000), "none", kXML + " 1"},
      {"xml document after a status error", xmlDocument, 404, "text/xml", "<a/>", "XMLDocument a", kResp + " -1011"},
      {"xml document, bad XML after a status error", xmlDocument, 404, "text/xml", "<a>", "none",
       kXML + " 77 < " + kResp + " -1011"},
      {"xml document, wrong type and status", xmlDocument, 500, "application/json", "{}", "none",
       kResp + " -1011 < " + kResp + " -1016"},
      {"plist", plist, 200, "application/x-plist", kPlist, R"(plist {"a":1,"b":["x"]})", ""},
      {"plist, wrong type", plist, 200, "text/plain", kPlist, "none", kResp + " -1016"},
      {"plist, not a plist", plist, 200, "application/x-plist", "nonsense", "none", "NSCocoaErrorDomain 3840"},
      {"plist, binary", plist, 200, "application/x-plist", doublingBinaryPlist(2), "plist [[[],[]],[[],[]]]", ""},
      {"plist, binary, 2 million arrays from 122 bytes", plist, 200, "application/x-plist", doublingBinaryPlist(20),
       "none", "NSCocoaErrorDomain 3840"},
      {"plist, entity bomb", plist, 200, "application/x-plist", kLaughs, "none", "NSCocoaErrorDomain 3840"},
      {"image png", image, 200, "image/png", kTinyPNG, "Image 2x1", ""},
      {"image bmp", image, 200, "image/bmp", bmp(3, 2, std::string(18, '\x40')), "Image 3x2", ""},
      {"image, not an image", image, 200, "image/png", std::string("GIF89a\x02\x00\x02\x00\x00\x00\x00;", 14), "none",
       "NSCocoaErrorDomain 259"},
      {"image, text", image, 200, "image/png", "hello", "none", "NSCocoaErrorDomain 259"},
      {"image, oversized png", image, 200, "image/png", kHugePNG, "none", "NSCocoaErrorDomain 263"},
      {"image, oversized bmp", image, 200, "image/bmp", kHugeBMP, "none", "NSCocoaErrorDomain 263"},
      {"image xbm", image, 200, "image/x-xbitmap",
       "#define i_width 2\n#define i_height 2\nstatic unsigned char i_bits[] = {\n 0x01, 0x02 };\n", "Image 2x2", ""},
      {"image, oversized xbm", image, 200, "image/x-xbitmap",
       "#define i_width 90000\n#define i_height 90000\nstatic unsigned char i_bits[] = {\n 0x01, 0x02 };\n", "none",
       "NSCocoaErrorDomain 263"},
      {"image, oversized xbm, bare names", image, 200, "image/x-xbitmap",
       "#define width 20000\n#define height 20000\nstatic unsigned char i_bits[] = {\n 0x01, 0x02 };\n", "none",
       "NSCocoaErrorDomain 263"},
      {"image, oversized xbm, the size named again after 4 KiB", image, 200, "image/x-xbitmap",
       "#define i_width 2\n#define i_height 2\n" + repeated("/* a line of comment */\n", 200) +
           "#define i_width 20000\n#define i_height 20000\nstatic unsigned char i_bits[] = {\n 0x01, 0x02 };\n",
       "none", "NSCocoaErrorDomain 263"},
      {"image, wrong type", image, 200, "text/html", kTinyPNG, "none", kResp + " -1016"},
      {"compound: json refuses, image decodes", jsonThenImage, 200, "image/png", kTinyPNG, "Image 2x1", ""},
      {"compound: json decodes", jsonThenImage, 200, "application/json", "[1]", "plist [1]", ""},
      {"compound: neither, bytes", jsonThenImage, 200, "text/csv", "a,b", "data 3", ""},
      {"compound: neither, status error", jsonThenImage, 500, "text/csv", "a,b", "data 3", kResp + " -1011"},
      {"compound: oversized image, bytes", jsonThenImage, 200, "image/png", kHugePNG,
       "data " + std::to_string(kHugePNG.size()), ""},
  };
  for (const auto& c : cases) {
    // A fresh error for each case, so an error from one row cannot carry into the next row's
    // check.
    ns::Ref<ns::Error> error;
    auto object =
        c.serializer->responseObjectForResponse(response(c.status, c.type), ns::Data::fromString(c.body), &error);
    // The object and the error are separate outcomes. Under status 500 the XML parser serializer
    // returns a parser and also sets the status error, and a body that is not XML still yields a
    // parser, since nothing is parsed until parse() runs.
    EXPECT_EQ(describe(object), c.object) << c.what;
    // In the two-link rows the later check wraps the earlier one: bad XML after a 404 puts the XML
    // error outermost, and a wrong type under status 500 puts the status error over the type
    // error.
    EXPECT_EQ(chain(error), c.error) << c.what;
  }
}

// Unlike the table, where an error pointer was given and the XML parser serializer still returned
// a parser under status 500, passing nullptr makes each of these four serializers return nothing.
TEST(ContentSerializers, WithoutAnErrorOutParameterAnInvalidResponseGivesNothing) {
  for (const std::shared_ptr<VTHTTPResponseSerializer>& s :
       std::initializer_list<std::shared_ptr<VTHTTPResponseSerializer>>{
           VTXMLParserResponseSerializer::serializer(), VTXMLDocumentResponseSerializer::serializer(),
           VTPropertyListResponseSerializer::serializer(), VTImageResponseSerializer::serializer()}) {
    // The class name shows in the failure which serializer answered.
    EXPECT_FALSE(s->responseObjectForResponse(response(500, "text/xml"), ns::Data::fromString("<a/>"), nullptr))
        << s->objectClass().name();
  }
}

TEST(ContentSerializers, DecodedValues) {
  // Image: size in points equals the pixels; one RGBA representation, rows top down.
  ns::Ref<ns::Error> error;
  auto image = ns::cast<Image>(VTImageResponseSerializer::serializer()->responseObjectForResponse(
      response(200, "image/png"), ns::Data::fromString(kTinyPNG), &error));
  ASSERT_TRUE(image);
  // Only one representation, so its pixels are the whole decoded image.
  ASSERT_EQ(image->representations().size(), 1u);
  auto rep = image->representations()[0];
  EXPECT_EQ(rep->pixelsWide(), 2);
  EXPECT_EQ(rep->pixelsHigh(), 1);
  EXPECT_TRUE(rep->hasAlpha());
  // The bytes come back top row first at four per pixel, exactly as given to png(). The green
  // pixel keeps 0xFF beside its 0x80 alpha, so the colour is not premultiplied.
  EXPECT_EQ(bytes(rep->bitmapData()), kRGBA);

  // Twelve bytes at 3 per pixel make a 2x2 image.
  const std::string rgb("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12);  // 2 x 2, top row first
  auto bitmap = BitmapImageRep::imageRepWithData(ns::Data::fromString(bmp(2, 2, rgb)));
  ASSERT_TRUE(bitmap);
  EXPECT_FALSE(bitmap->hasAlpha());
  // The decoder undoes both the bottom-up row order and the blue-green-red byte order of the file,
  // and keeps three bytes per pixel because there is no alpha.
  EXPECT_EQ(bytes(bitmap->bitmapData()), rgb);

  // XML document: attributes, text, predefined entities and character references are read; the
  // document is written back.
  auto document = XMLDocument::documentWithData(
      ns::Data::fromString("<?xml version=\"1.0\"?>\n<r a=\"1 &amp; 2\">\n  <i>x &lt; y &#233;</i>\n  <i/>\n</r>"), 0,
      &error);
  // On failure error should be set, and its description goes into the failure message.
  ASSERT_TRUE(document) << error->description();
  const XMLElement& root = document->rootElement();
  // &amp; inside an attribute value comes back as a single &.
  EXPECT_EQ(root.attributes, (std::vector<std::pair<std::string, std::string>>{{"a", "1 & 2"}}));
  // Only the two <i> elements count as children; the newlines and indentation between them do not.
  ASSERT_EQ(root.children.size(), 2u);
  // &lt; becomes < and &#233; becomes its two UTF-8 bytes, C3 A9.
  EXPECT_EQ(root.children[0].text, "x < y \xC3\xA9");
  // The written form adds an encoding declaration, drops the whitespace between elements, escapes
  // & and < again, writes é as raw UTF-8 and keeps <i/> self-closed.
  EXPECT_EQ(std::string(document->XMLData()->view()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"1 &amp; 2\"><i>x &lt; y \xC3\xA9</i><i/></r>");
  // With kXMLNodePreserveWhitespace, the single spaces before and after <i/> are kept and joined
  // into the root's text, giving two spaces.
  auto spaced = XMLDocument::documentWithData(ns::Data::fromString("<r> <i/> </r>"), kXMLNodePreserveWhitespace);
  EXPECT_EQ(spaced->rootElement().text, "  ");

  // Property list: mutable containers when asked.
  auto mutablePlist = VTPropertyListResponseSerializer::serializerWithFormat(kVTPropertyListXMLFormat_v1_0,
                                                                             kVTPropertyListMutableContainers);
  // The mutable-containers option reaches every container: both the dictionary and the array
  // inside it come back mutable.
  auto dict = mutablePlist->responseObjectForResponse(response(200, "application/x-plist"),
                                                      ns::Data::fromString(kPlist), &error);
  EXPECT_TRUE(ns::cast<ns::MutableDictionary>(dict));
  EXPECT_TRUE(ns::cast<ns::MutableArray>(ns::cast<ns::Dictionary>(dict)->objectForKey("b")));
}

// An external DTD is never read: an entity it would declare stays unknown.
TEST(ContentSerializers, ExternalDefinitionsAreNotLoaded) {
  // The DTD really exists on disk, so a parser that loaded it would find the entity and its value.
  testsupport::TempFolder dir;
  nctest::writeFile(dir.file("defs.dtd"), "<!ENTITY secret \"SECRET\">");
  const std::string body =
      "<?xml version=\"1.0\"?><!DOCTYPE a SYSTEM \"" + dir.file("defs.dtd") + "\"><a>[&secret;]</a>";
  ns::Ref<ns::Error> error;
  auto document = XMLDocument::documentWithData(ns::Data::fromString(body), 0, &error);
  // Either outcome passes: a document whose text never contains the declared value, or a refusal
  // in the XML parser's domain.
  if (document) EXPECT_EQ(document->rootElement().stringValue().find("SECRET"), std::string::npos);
  else EXPECT_EQ(error->domain(), kXMLParserErrorDomain);
}

TEST(ContentSerializers, TheXMLParserReportsEventsWhenRun) {
  // Records each delegate callback as text, so the whole sequence can be compared with one string.
  struct Recorder : XMLParserDelegate {
    std::string events;
    void didStartElement(XMLParser&, const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& attributes) override {
      events += "<" + name;
      for (const auto& [k, v] : attributes) events += " " + k + "=" + v;
      events += ">";
    }
    void didEndElement(XMLParser&, const std::string& name) override { events += "</" + name + ">"; }
    void foundCharacters(XMLParser&, const std::string& text) override { events += text; }
    void parseErrorOccurred(XMLParser&, const ns::Ref<ns::Error>& e) override {
      // Records only the code, so the expectation can name 89 without depending on the message
      // wording.
      events += "error " + std::to_string(e->code());
    }
  };
  // The serializer hands back a parser that has not run yet. Events come only from parse() below,
  // and only to a delegate set before it.
  auto parser = ns::cast<XMLParser>(VTXMLParserResponseSerializer::serializer()->responseObjectForResponse(
      response(200, "text/xml"), ns::Data::fromString("<a k=\"v\"><b>t</b><c/></a>"), nullptr));
  ASSERT_TRUE(parser);
  Recorder recorder;
  // The delegate is given as a pointer to a local, and recorder outlives the parse() call that
  // uses it.
  parser->setDelegate(&recorder);
  EXPECT_TRUE(parser->parse());
  // <c/> produces both a start and an end event, and attributes arrive as k=v.
  EXPECT_EQ(recorder.events, "<a k=v><b>t</b><c></c></a>");

  // A parser built straight from bytes, with no serializer involved.
  XMLParser bomb(ns::Data::fromString(kLaughs));
  Recorder refused;
  bomb.setDelegate(&refused);
  EXPECT_FALSE(bomb.parse());
  // Only the error event arrives, with no start event for <lolz>, so parsing stops at the DOCTYPE
  // before any element is read.
  EXPECT_EQ(refused.events, "error 89");
  ASSERT_TRUE(bomb.parserError());
  EXPECT_EQ(bomb.parserError()->domain(), kXMLParserErrorDomain);
  EXPECT_EQ(bomb.parserError()->localizedDescription(), "entity declarations are not accepted")
      << "refused at the first declaration, before any entity is read";
}

TEST(ContentSerializers, CompoundSkipsForeignSerializersAndKeepsTheFirstObject) {
  auto foreign = std::make_shared<Foreign>();
  auto compound = VTCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
      {foreign, VTXMLDocumentResponseSerializer::serializer(), VTXMLParserResponseSerializer::serializer()});
  ns::Ref<ns::Error> error;
  auto object = compound->responseObjectForResponse(response(404, "text/xml"), ns::Data::fromString("<a/>"), &error);
  EXPECT_EQ(describe(object), "XMLDocument a");
  // The error comes from the serializer whose object was kept.
  EXPECT_EQ(chain(error), kResp + " -1011") << "the winning serializer's error";
  EXPECT_EQ(foreign->calls, 0);
}

TEST(ContentSerializers, ArchivingAndCopying) {
  VTRegisterContentSerializerClasses();
  auto document = VTXMLDocumentResponseSerializer::serializerWithXMLDocumentOptions(kXMLNodePreserveWhitespace);
  // Each serializer gets settings that differ from the defaults, so the round trip can show they
  // survive.
  document->setAcceptableStatusCodes(VTHTTPResponseSerializer::StatusCodes{201});
  auto plist = VTPropertyListResponseSerializer::serializerWithFormat(kVTPropertyListBinaryFormat_v1_0,
                                                                      kVTPropertyListMutableContainersAndLeaves);
  plist->setAcceptableContentTypes(VTHTTPResponseSerializer::ContentTypes{"application/octet-stream"});

  ns::Ref<ns::Error> error;
  // Archives document and decodes it as the given class; error explains a failure.
  auto d2 =
      nctest::archiveRoundTrip<VTXMLDocumentResponseSerializer>(document,
                                                                VTXMLDocumentResponseSerializer::classObject(), &error);
  ASSERT_TRUE(d2) << (error ? error->description() : "");
  EXPECT_EQ(d2->options(), kXMLNodePreserveWhitespace);
  // An archive keeps the status codes and content types, unlike the copies further down.
  EXPECT_EQ(d2->acceptableStatusCodes(), document->acceptableStatusCodes()) << "archives keep the sets";
  auto p2 =
      nctest::archiveRoundTrip<VTPropertyListResponseSerializer>(plist, VTPropertyListResponseSerializer::classObject(),
                                                                 &error);
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->format(), kVTPropertyListBinaryFormat_v1_0);
  EXPECT_EQ(p2->readOptions(), kVTPropertyListMutableContainersAndLeaves);
  EXPECT_EQ(p2->acceptableContentTypes(), plist->acceptableContentTypes());

  // Copies keep their own settings but start from the sets after creation.
  auto d3 = ns::cast<VTXMLDocumentResponseSerializer>(document->copy());
  EXPECT_EQ(d3->options(), kXMLNodePreserveWhitespace);
  // A copy keeps the options, but its status codes are those of a newly made serializer, not the
  // 201 set above.
  EXPECT_EQ(d3->acceptableStatusCodes(), VTXMLDocumentResponseSerializer().acceptableStatusCodes());
  auto p3 = ns::cast<VTPropertyListResponseSerializer>(plist->copy());
  EXPECT_EQ(p3->readOptions(), kVTPropertyListMutableContainersAndLeaves);
  // Likewise the copied plist serializer's content types go back to the one default type.
  EXPECT_EQ(p3->acceptableContentTypes(), VTHTTPResponseSerializer::ContentTypes{"application/x-plist"});
  auto imageSerializer = VTImageResponseSerializer::serializer();
  // Clearing the set to nullopt does not carry into the copy, which has the default list of ten
  // types again.
  imageSerializer->setAcceptableContentTypes(std::nullopt);
  EXPECT_EQ(ns::cast<VTImageResponseSerializer>(imageSerializer->copy())->acceptableContentTypes()->size(), 10u);
  auto parser = VTXMLParserResponseSerializer::serializer();
  parser->setAcceptableContentTypes(VTHTTPResponseSerializer::ContentTypes{"text/x"});
  auto parserCopy = ns::cast<VTXMLParserResponseSerializer>(parser->copy());
  ASSERT_TRUE(parserCopy);
  // Unlike the copies above, this copy keeps the content types as they were set; the message names
  // this behaviour as the base class's copy.
  EXPECT_EQ(parserCopy->acceptableContentTypes(), parser->acceptableContentTypes()) << "the base class's copy";

  // The compound serializer archives its list; a copy shares the serializers.
  auto compound = VTCompoundResponseSerializer::compoundSerializerWithResponseSerializers({document, plist});
  auto c2 = nctest::archiveRoundTrip<VTCompoundResponseSerializer>(compound,
                                                                   VTCompoundResponseSerializer::classObject(), &error);
  ASSERT_TRUE(c2) << (error ? error->description() : "");
  ASSERT_EQ(c2->responseSerializers().size(), 2u);
  // Element 1 decodes as a property-list serializer that still has its binary format, so nested
  // members are archived with their own class and settings.
  auto inner = std::dynamic_pointer_cast<VTPropertyListResponseSerializer>(c2->responseSerializers()[1]);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->format(), kVTPropertyListBinaryFormat_v1_0);
  auto c3 = ns::cast<VTCompoundResponseSerializer>(compound->copy());
  // The same shared_ptr: a copy shares its member serializers rather than copying them.
  EXPECT_EQ(c3->responseSerializers()[0], compound->responseSerializers()[0]);
}

// Serializers decode several replies at once on the session's processing queue.
TEST(ContentSerializers, SeveralThreadsAtOnce) {
  // One compound shared by every thread.
  auto compound = VTCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
      {VTXMLDocumentResponseSerializer::serializer(), VTImageResponseSerializer::serializer(),
       VTPropertyListResponseSerializer::serializer()});
  std::vector<std::thread> threads;
  // Four threads, 25 rounds each and three calls per round make 300 calls on one shared
  // serializer.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        ns::Ref<ns::Error> error;
        // error is reused across the three calls; only the returned object is checked.
        EXPECT_EQ(describe(compound->responseObjectForResponse(response(200, "text/xml"), ns::Data::fromString("<x/>"),
                                                               &error)),
                  "XMLDocument x");
        EXPECT_EQ(describe(compound->responseObjectForResponse(response(200, "image/png"),
                                                               ns::Data::fromString(kTinyPNG), &error)),
                  "Image 2x1");
        // No member produces an object for the entity document, so the compound returns the raw
        // bytes with their full length every time.
        EXPECT_EQ(describe(compound->responseObjectForResponse(response(200, "text/xml"), ns::Data::fromString(kLaughs),
                                                               &error)),
                  "data " + std::to_string(kLaughs.size()));
      }
    });
  // Joined before the test returns, since each thread's lambda captures compound by reference.
  for (auto& th : threads) th.join();
}
