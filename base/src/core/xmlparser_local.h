#pragma once

// The XML parser, kept to the core: parses text into a document (xmlparser.cpp).

#include <cstddef>
#include <memory>
#include <string>

namespace base {

class XMLDocument;

// How a parse ended.
struct XMLParseEnd {
    enum How {
        COMPLETE,    // the root closed, or the text held no element
        ERROR,       // an error line was printed and parsing stopped there
        UNCLOSED,    // the text ended with elements still open
        DECLARATION, // parsing stopped, without a message, at a "<!" declaration it does not know
    };
    How how = COMPLETE;
    std::string open; // UNCLOSED: the name of the innermost element left open
};

// Parses text into doc. With a buffer, text points into it and the document keeps it as its
// store, the tree pointing into it; without one (null) the tree gets copies of the text.
// length is that of text, up to its terminating NUL.
XMLParseEnd parseXML(XMLDocument& doc, std::unique_ptr<char[]> buffer, char* text, size_t length);

// After a parse of the named file that did not end complete: one error line naming the file.
void reportXMLEnd(const XMLParseEnd& end, const char* name);

} // namespace base
