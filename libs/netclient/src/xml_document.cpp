/*
 * Parses XML bytes with libxml2 into an XMLElement tree, then either writes that tree back out as
 * text (XMLDocument) or replays it as delegate callbacks (XMLParser). Both go through
 * readDocument. It refuses input that is too long or has a start tag with too many attributes
 * before libxml2 sees it. It then parses with a hook that stops at any entity declaration and
 * copies the root element into XMLElement values through convert. Every failure becomes an
 * ns::Error in kXMLParserErrorDomain.
 */
#include "netclient/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <mutex>
#include <string>
#include <string_view>

namespace netclient {

using ns::Ref;

namespace {

void initLibxml() {
  static std::once_flag once;
  // Runs xmlInitParser exactly once, even when several threads start their first parse at the same
  // time.
  std::call_once(once, [] { xmlInitParser(); });
}

Ref<ns::Error> readingError(long long code, std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return ns::Error::withDescription(kXMLParserErrorDomain, code, std::move(message));
}

// Parser state shared with the declaration hook.
struct Refusal {
  bool refused = false;
};

// Any entity declaration stops the parser: nothing that a document declares is ever expanded or
// fetched.
void refuseEntityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  // readDocument points _private at a Refusal on its stack before parsing. The flag lets it tell
  // this stop apart from an ordinary syntax error.
  static_cast<Refusal*>(ctxt->_private)->refused = true;
  xmlStopParser(ctxt);
}

std::string qualifiedName(const xmlChar* name, const xmlNs* ns) {
  std::string out;
  // Only the prefix is kept, not the namespace URI. Prefix "s" with name "Body" gives "s:Body",
  // and a default-namespace element keeps its bare name.
  if (ns && ns->prefix) out = std::string(reinterpret_cast<const char*>(ns->prefix)) + ":";
  return out + reinterpret_cast<const char*>(name);
}

void convert(const xmlNode* node, XMLElement& out) {
  out.name = qualifiedName(node->name, node->ns);
  // Namespace declarations become plain xmlns attributes, placed before the other attributes, so
  // write reproduces them.
  for (const xmlNs* ns = node->nsDef; ns; ns = ns->next)
    out.attributes.emplace_back(ns->prefix ? "xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix))
                                           : "xmlns",
                                ns->href ? reinterpret_cast<const char*>(ns->href) : "");
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    // The 1 asks libxml2 to substitute entity references in the value. The caller owns the
    // returned string and frees it right after copying.
    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
    out.attributes.emplace_back(qualifiedName(a->name, a->ns), value ? reinterpret_cast<const char*>(value) : "");
    xmlFree(value);
  }
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      out.children.emplace_back();
      convert(c, out.children.back());
    } else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
      out.text += reinterpret_cast<const char*>(c->content);
    }
  }
}

// The parser checks each attribute of a start tag against all the ones before it: an element with
// a hundred thousand attributes keeps it busy for many seconds. Start tags are scanned first
// (linear in the text) and a document with one of more than kMaxAttributes is refused. Comments,
// CDATA sections, processing instructions and the document type are skipped; attributes are
// counted by the '=' outside quoted values.
constexpr std::size_t kMaxAttributes = 256;

bool attributeCountsAcceptable(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto skipPast = [&](std::string_view terminator) {
    const std::size_t end = text.find(terminator, i);
    i = end == std::string_view::npos ? n : end + terminator.size();
  };
  while ((i = text.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      i += 4;
      skipPast("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i += 9;
      skipPast("]]>");
    } else if (rest.starts_with("<?")) {
      i += 2;
      skipPast("?>");
    } else if (rest.starts_with("<!")) {
      // A document type may hold a bracketed internal subset, so '>' ends it only at bracket depth
      // zero. "<!DOCTYPE a [<!ELEMENT a ANY>]>" ends at its last '>'.
      int brackets = 0;
      for (i += 2; i < n; ++i) {
        if (text[i] == '[') ++brackets;
        else if (text[i] == ']' && brackets > 0) --brackets;
        else if (text[i] == '>' && brackets == 0) break;
      }
    } else {
      std::size_t attributes = 0;
      char quote = 0;
      // The scan runs to the first '>' or '<' outside quotes. In a='x=y' only one '=' counts, and
      // a tag with 257 unquoted '=' signs is refused.
      for (++i; i < n; ++i) {
        const char c = text[i];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '=') {
          if (++attributes > kMaxAttributes) return false;
        } else if (c == '>' || c == '<') {
          break;
        }
      }
    }
  }
  return true;
}

// Reads a document with the rules of this file; the root element's tree, or the error.
bool readDocument(const ns::Data& data, bool keepBlanks, XMLElement& root, std::string& version,
                  Ref<ns::Error>* error) {
  initLibxml();
  // libxml2 takes the length as an int, so longer data cannot be passed to it.
  if (data.length() > static_cast<std::size_t>(INT_MAX)) {
    if (error) *error = readingError(XML_ERR_INTERNAL_ERROR, "document too large");
    return false;
  }
  if (!attributeCountsAcceptable(data.view())) {
    if (error)
      *error = readingError(XML_ERR_INTERNAL_ERROR,
                            "an element has more than " + std::to_string(kMaxAttributes) + " attributes");
    return false;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    if (error) *error = readingError(XML_ERR_NO_MEMORY, "out of memory");
    return false;
  }
  Refusal refusal;
  // This is set before parsing because refuseEntityDeclaration dereferences _private without a
  // check.
  ctxt->_private = &refusal;
  ctxt->sax->entityDecl = refuseEntityDeclaration;
  // Network access off; no external subset, no entity substitution, no lifted size limits.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  if (!keepBlanks) options |= XML_PARSE_NOBLANKS;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(data.bytes().data()),
                                    static_cast<int>(data.length()), nullptr, nullptr, options);
  // A stopped parse can still return a partial doc, so the refusal flag and wellFormed are both
  // checked. A document with no root element also fails.
  bool ok = doc && !refusal.refused && ctxt->wellFormed && xmlDocGetRootElement(doc);
  if (ok) {
    convert(xmlDocGetRootElement(doc), root);
    if (doc->version) version = reinterpret_cast<const char*>(doc->version);
  } else if (error) {
    if (refusal.refused) {
      *error = readingError(XML_ERR_ENTITY_LOOP, "entity declarations are not accepted");
    } else if (const xmlError* e = xmlCtxtGetLastError(ctxt); e && e->code != XML_ERR_OK) {
      *error = readingError(e->code, e->message ? e->message : "malformed XML");
    } else {
      *error = readingError(XML_ERR_DOCUMENT_EMPTY, "Document is empty");
    }
  }
  // Both are freed on every path once the context exists. The XMLElement tree holds its own copies
  // of the strings, so nothing refers to doc afterwards.
  if (doc) xmlFreeDoc(doc);
  xmlFreeParserCtxt(ctxt);
  return ok;
}

void escape(std::string& out, const std::string& text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Quotes are escaped only in attribute values, which write wraps in double quotes. Newlines
      // and tabs there become character references so that attribute normalization on re-reading
      // does not turn them into spaces. '\r' is escaped everywhere because parsers normalize line
      // ends.
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      default: out += c;
    }
  }
}

void write(std::string& out, const XMLElement& e) {
  out += '<' + e.name;
  for (const auto& [k, v] : e.attributes) {
    out += ' ' + k + "=\"";
    escape(out, v, true);
    out += '"';
  }
  // An element with neither text nor children is written self-closing, as in <a/>.
  if (e.children.empty() && e.text.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  // The element's own text first, then its children (mixed content is kept only in that order).
  escape(out, e.text, false);
  for (const auto& c : e.children) write(out, c);
  out += "</" + e.name + '>';
}

void emit(XMLParser& parser, XMLParserDelegate& delegate, const XMLElement& e) {
  // Attributes, xmlns declarations included, arrive in the order convert collected them. All of
  // the element's text comes in one foundCharacters call, before any child event.
  delegate.didStartElement(parser, e.name, e.attributes);
  if (!e.text.empty()) delegate.foundCharacters(parser, e.text);
  for (const auto& c : e.children) emit(parser, delegate, c);
  delegate.didEndElement(parser, e.name);
}

}  // namespace

std::string XMLElement::stringValue() const {
  std::string out = text;
  // Concatenates depth-first, the element's own text before each child's. <a>x<b>y</b></a> yields
  // "xy".
  for (const auto& c : children) out += c.stringValue();
  return out;
}

const XMLElement* XMLElement::firstChild(std::string_view childName) const {
  // Matches the exact qualified name, prefix included, and returns the first such child.
  for (const auto& c : children)
    if (c.name == childName) return &c;
  return nullptr;
}

// ---- XMLDocument --------------------------------------------------------------------------------

const ns::Class& XMLDocument::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<XMLDocument>("NSXMLDocument", &ns::Object::classObject()).build();
  return cls;
}

Ref<XMLDocument> XMLDocument::documentWithData(const Ref<ns::Data>& data, unsigned long options,
                                               Ref<ns::Error>* error) {
  auto doc = std::make_shared<XMLDocument>();
  doc->options_ = options;
  // A null data is read as empty bytes, so it yields a parse error rather than a dereference.
  const ns::Data empty;
  // Only the preserve-whitespace bit affects parsing; without it, blank text nodes are dropped.
  if (!readDocument(data ? *data : empty, options & kXMLNodePreserveWhitespace, doc->root_, doc->version_, error))
    return nullptr;
  return doc;
}

Ref<ns::Data> XMLDocument::XMLData() const {
  // The encoding is always declared UTF-8, whatever the input used, because libxml2 hands convert
  // its strings in UTF-8.
  std::string out = "<?xml version=\"" + version_ + "\" encoding=\"UTF-8\"?>";
  write(out, root_);
  return ns::Data::fromString(out);
}

// ---- XMLParser ----------------------------------------------------------------------------------

const ns::Class& XMLParser::classObject() {
  static const ns::Class& cls = ns::ClassBuilder<XMLParser>("NSXMLParser", &ns::Object::classObject()).build();
  return cls;
}

bool XMLParser::parse() {
  XMLElement root;
  std::string version;
  const ns::Data empty;
  // Cleared so that a successful parse does not leave an earlier failure visible.
  error_ = nullptr;
  // Whitespace is always kept here. The whole document is read before any callback, so a failed
  // parse gives the delegate only parseErrorOccurred and no element events.
  if (!readDocument(data_ ? *data_ : empty, true, root, version, &error_)) {
    if (delegate_) delegate_->parseErrorOccurred(*this, error_);
    return false;
  }
  if (delegate_) emit(*this, *delegate_, root);
  return true;
}

}  // namespace netclient
