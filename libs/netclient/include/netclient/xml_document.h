// XML documents and an event parser over XML bytes, on libxml2. XML read here comes from the
// network, so reading never touches the network (no external DTD or entity is loaded) and never
// expands entities: a document that declares entities (the means of entity bombs and of external
// entity tricks) is refused at its first declaration. The five predefined entities and character
// references are read as usual.
//
// Errors are in the domain "NSXMLParserErrorDomain" with libxml2's error code.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/values.h"

namespace netclient {

inline constexpr const char* kXMLParserErrorDomain = "NSXMLParserErrorDomain";
// XML document options: keep text nodes that hold only white space.
inline constexpr unsigned long kXMLNodePreserveWhitespace = 1UL << 25;

// One element of a document: its qualified name, attributes in document order, child elements and
// the text directly inside it.
struct XMLElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XMLElement> children;
  std::string text;

  // The text of the element and all its descendants, in document order.
  std::string stringValue() const;
  // The first child element with this name, or nullptr.
  const XMLElement* firstChild(std::string_view childName) const;
};

class XMLDocument : public ns::Object {
  NS_OBJECT_DECL(XMLDocument)
 public:
  // The document read from `data`; nullptr and *error when the bytes are not a well-formed XML
  // document (or declare entities).
  static ns::Ref<XMLDocument> documentWithData(const ns::Ref<ns::Data>& data, unsigned long options,
                                               ns::Ref<ns::Error>* error = nullptr);

  const XMLElement& rootElement() const { return root_; }
  unsigned long options() const { return options_; }
  // The document written back as UTF-8 XML.
  ns::Ref<ns::Data> XMLData() const;

 private:
  XMLElement root_;
  unsigned long options_ = 0;
  std::string version_ = "1.0";
};

class XMLParser;

// Receives a parser's events; every operation is optional.
class XMLParserDelegate {
 public:
  virtual ~XMLParserDelegate() = default;
  virtual void didStartElement(XMLParser&, const std::string& /*name*/,
                               const std::vector<std::pair<std::string, std::string>>& /*attributes*/) {}
  virtual void didEndElement(XMLParser&, const std::string& /*name*/) {}
  virtual void foundCharacters(XMLParser&, const std::string& /*text*/) {}
  virtual void parseErrorOccurred(XMLParser&, const ns::Ref<ns::Error>& /*error*/) {}
};

// An event parser over XML bytes; nothing is read until parse() runs. The bytes are checked as a
// whole first (with the rules above), so a malformed document gives no events, only the error.
class XMLParser : public ns::Object {
  NS_OBJECT_DECL(XMLParser)
 public:
  XMLParser() = default;
  explicit XMLParser(ns::Ref<ns::Data> data) : data_(std::move(data)) {}

  const ns::Ref<ns::Data>& data() const { return data_; }
  // Not owned; must outlive parse().
  void setDelegate(XMLParserDelegate* delegate) { delegate_ = delegate; }
  // True when the whole document was read.
  bool parse();
  const ns::Ref<ns::Error>& parserError() const { return error_; }

 private:
  ns::Ref<ns::Data> data_;
  XMLParserDelegate* delegate_ = nullptr;
  ns::Ref<ns::Error> error_;
};

}  // namespace netclient
