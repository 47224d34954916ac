#pragma once

// The XML parser, kept to the core: parses text into a document (xmlparser.cpp).

#include <cstddef>
#include <memory>

namespace base {

class XMLDocument;

// Parses text into doc. With a buffer, text points into it and the document keeps it as its
// store, the tree pointing into it; without one (null) the tree gets copies of the text.
// length is that of text, up to its terminating NUL.
void parseXML(XMLDocument& doc, std::unique_ptr<char[]> buffer, char* text, size_t length);

} // namespace base
