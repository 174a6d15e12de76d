#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorlin::formats {

// The value of the first attribute named exactly `name` in a start or empty-element tag (the
// tag as written, '<' to '>'): the raw value as UTF-8 with invalid sequences replaced, entity
// references kept as written. Attributes that cannot be parsed are passed over.
std::optional<std::string> xml_attribute(std::string_view tag, std::string_view name);

enum class XmlEventKind { Start, End, Text, EndOfInput, Failed };

struct XmlEvent {
    XmlEventKind kind = XmlEventKind::EndOfInput;
    std::string_view name;  // Start and End: the raw qualified name
    std::string_view tag;   // Start: the tag as written, for xml_attribute
    bool empty = false;     // Start: written as an empty-element tag (no End follows)
    std::string_view text;  // Text: the decoded content; Failed: the reader's message
};

// Hands a reader the next bytes of a document read as a stream: fills the buffer's start and
// says how many bytes it gave, 0 at the end.
using XmlSource = std::function<std::size_t(std::span<char> buffer)>;

// Pull reader over UTF-8 text (libxml2's xmlTextReader): start tags, end tags and text, in
// document order. Entities are not substituted, no DTD or network is loaded.
class XmlPullReader {
public:
    // `text` must outlive the reader.
    explicit XmlPullReader(std::string_view text);
    // A document read from `source` as far as the events asked for need it: the text already
    // passed is not kept.
    explicit XmlPullReader(XmlSource source);
    ~XmlPullReader();
    XmlPullReader(const XmlPullReader&) = delete;
    XmlPullReader& operator=(const XmlPullReader&) = delete;

    // The next event; its views stay valid until the next call. After EndOfInput or Failed
    // every call answers the same.
    XmlEvent next();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorlin::formats
