#include "formats/xml_reader.hpp"

#include <fmt/core.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <utility>

#include "model/text.hpp"

namespace quorlin::formats {

namespace {

std::string_view view_of(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Finds the start tags of the text as written, in document order. libxml2 hands out attribute
// values with entities already replaced, so the raw values come from here.
class RawTagScanner {
public:
    explicit RawTagScanner(std::string_view text) : text_(text) {}

    // A streamed document's text as far as it has come, from where it was last cut.
    void follow(std::string_view text) { text_ = text; }
    std::size_t position() const { return pos_; }
    // The first `bytes` of the text, which the scanner has passed, are cut off.
    void forget(std::size_t bytes) { pos_ -= bytes; }

    std::optional<std::string_view> next_start_tag() {
        while (pos_ < text_.size()) {
            const std::size_t open = text_.find('<', pos_);
            if (open == std::string_view::npos) break;
            const Markup markup = markup_at(open);
            pos_ = markup.end;
            if (markup.start_tag) return text_.substr(open, markup.end - open);
        }
        pos_ = text_.size();
        return std::nullopt;
    }

    // Moves past the comments, declarations, end tags and text held whole, up to the next
    // start tag or to markup not yet whole, so that a streamed document's text need not be
    // kept where no element comes for a while.
    void pass_settled() {
        while (pos_ < text_.size()) {
            const std::size_t open = text_.find('<', pos_);
            if (open == std::string_view::npos) {
                pos_ = text_.size();
                return;
            }
            const Markup markup = markup_at(open);
            if (markup.start_tag || !markup.whole) {
                pos_ = open;
                return;
            }
            pos_ = markup.end;
        }
    }

private:
    struct Markup {
        bool start_tag = false;
        bool whole = true;    // false when the text runs out before its end
        std::size_t end = 0;  // just past it, or the text's end
    };

    // The markup that begins with the '<' at `open`.
    Markup markup_at(std::size_t open) const {
        const std::string_view rest = text_.substr(open);
        if (rest.starts_with("<!--")) return past(open + 4, "-->");
        if (rest.starts_with("<![CDATA[")) return past(open + 9, "]]>");
        if (rest.starts_with("<?")) return past(open + 2, "?>");
        if (rest.starts_with("<!")) return closed(end_of_declaration(open + 2), false);
        if (rest.starts_with("</")) return past(open + 2, ">");
        return closed(end_of_tag(open + 1), true);
    }

    Markup past(std::size_t from, std::string_view end) const {
        const std::size_t at = text_.find(end, from);
        if (at == std::string_view::npos) return {false, false, text_.size()};
        return {false, true, at + end.size()};
    }

    // Markup whose closing '>' was looked for: not whole when the text ran out first.
    Markup closed(std::optional<std::size_t> end, bool start_tag) const {
        return {start_tag, end.has_value(), end.value_or(text_.size())};
    }

    // Just past the '>' that closes a tag, quoted '>' left alone; none when the text ends first.
    std::optional<std::size_t> end_of_tag(std::size_t from) const {
        return end_of_markup(from, false);
    }

    // A DOCTYPE may hold an internal subset in brackets with its own tags.
    std::optional<std::size_t> end_of_declaration(std::size_t from) const {
        return end_of_markup(from, true);
    }

    std::optional<std::size_t> end_of_markup(std::size_t from, bool brackets_nest) const {
        char quote = 0;
        int depth = 0;
        for (std::size_t i = from; i < text_.size(); ++i) {
            const char c = text_[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (brackets_nest && c == '[') {
                ++depth;
            } else if (brackets_nest && c == ']') {
                --depth;
            } else if (c == '>' && depth <= 0) {
                return i + 1;
            }
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Some of libxml2's messages run over two lines (the text, then the bytes at fault).
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

struct ReaderFree {
    void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

}  // namespace

std::optional<std::string> xml_attribute(std::string_view tag, std::string_view name) {
    std::size_t i = tag.starts_with('<') ? 1 : 0;
    const auto at_name_end = [&](char c) { return is_ascii_blank(c) || c == '/' || c == '>'; };
    while (i < tag.size() && !at_name_end(tag[i])) ++i;
    for (;;) {
        while (i < tag.size() && is_ascii_blank(tag[i])) ++i;
        if (i >= tag.size() || tag[i] == '/' || tag[i] == '>') return std::nullopt;
        const std::size_t name_begin = i;
        while (i < tag.size() && !at_name_end(tag[i]) && tag[i] != '=') ++i;
        const std::string_view attribute = tag.substr(name_begin, i - name_begin);
        while (i < tag.size() && is_ascii_blank(tag[i])) ++i;
        if (i >= tag.size() || tag[i] != '=') {
            if (i == name_begin) ++i;  // a stray '=' or the like: step over it
            continue;
        }
        ++i;
        while (i < tag.size() && is_ascii_blank(tag[i])) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
        const char quote = tag[i++];
        const std::size_t close = tag.find(quote, i);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view value = tag.substr(i, close - i);
        i = close + 1;
        if (attribute == name) return lossy_utf8(value);
    }
}

struct XmlPullReader::Impl {
    explicit Impl(std::string_view text) : scanner(text) {}
    explicit Impl(XmlSource from) : scanner({}), source(std::move(from)) {}

    // libxml2 asks for more of a streamed document: what the source gives is kept for the
    // scanner too. Nothing may be thrown through libxml2: a failure waits for `next`.
    static int read_more(void* context, char* buffer, int length) {
        auto* self = static_cast<Impl*>(context);
        try {
            const std::size_t n = self->source(
                std::span<char>(buffer, static_cast<std::size_t>(std::max(length, 0))));
            self->window.append(buffer, n);
            return static_cast<int>(n);
        } catch (...) {
            self->source_failure = std::current_exception();
            return -1;
        }
    }

    // The text the scanner has passed is dropped once it is most of what is kept.
    void cut_passed_text() {
        constexpr std::size_t KEEP_UP_TO = 1 << 16;
        scanner.follow(window);
        scanner.pass_settled();
        const std::size_t passed = scanner.position();
        if (passed < KEEP_UP_TO || passed * 2 < window.size()) return;
        window.erase(0, passed);
        scanner.forget(passed);
    }

    static void on_error(void* context, xmlErrorPtr error) {
        auto* self = static_cast<Impl*>(context);
        if (!error || error->level < XML_ERR_ERROR || !self->message.empty()) return;
        const std::string_view text =
            trim_ascii_blanks(view_of(reinterpret_cast<xmlChar*>(error->message)));
        self->message = fmt::format("line {}: {}", error->line, one_line(lossy_utf8(text)));
    }

    RawTagScanner scanner;
    XmlSource source;    // empty for a document held whole
    std::string window;  // a streamed document's text from the scanner's place on
    std::exception_ptr source_failure;
    std::unique_ptr<xmlTextReader, ReaderFree> reader;
    std::string message;
    std::optional<XmlEvent> last;  // EndOfInput or Failed, repeated from then on
};

XmlPullReader::XmlPullReader(std::string_view text) : impl_(std::make_unique<Impl>(text)) {
    xmlInitParser();
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        impl_->message = "the document is too large";
        return;
    }
    impl_->reader.reset(xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr,
                                           "UTF-8", XML_PARSE_NONET));
    if (impl_->reader)
        xmlTextReaderSetStructuredErrorHandler(impl_->reader.get(), &Impl::on_error, impl_.get());
    else
        impl_->message = "the XML reader could not start";
}

XmlPullReader::XmlPullReader(XmlSource source) : impl_(std::make_unique<Impl>(std::move(source))) {
    xmlInitParser();
    impl_->reader.reset(
        xmlReaderForIO(&Impl::read_more, nullptr, impl_.get(), nullptr, "UTF-8", XML_PARSE_NONET));
    if (impl_->reader)
        xmlTextReaderSetStructuredErrorHandler(impl_->reader.get(), &Impl::on_error, impl_.get());
    else
        impl_->message = "the XML reader could not start";
}

XmlPullReader::~XmlPullReader() = default;

XmlEvent XmlPullReader::next() {
    Impl& self = *impl_;
    if (self.last) return *self.last;
    const auto finish = [&](XmlEventKind kind) {
        self.last.emplace();
        self.last->kind = kind;
        if (kind == XmlEventKind::Failed) {
            if (self.message.empty()) self.message = "malformed XML";
            self.last->text = self.message;
        }
        return *self.last;
    };
    xmlTextReader* reader = self.reader.get();
    if (!reader) return finish(XmlEventKind::Failed);
    if (self.source) self.cut_passed_text();
    for (;;) {
        const int status = xmlTextReaderRead(reader);
        if (self.source_failure) std::rethrow_exception(std::exchange(self.source_failure, {}));
        if (status == 0) return finish(XmlEventKind::EndOfInput);
        if (status < 0) return finish(XmlEventKind::Failed);
        XmlEvent event;
        switch (xmlTextReaderNodeType(reader)) {
            case XML_READER_TYPE_ELEMENT:
                event.kind = XmlEventKind::Start;
                event.name = view_of(xmlTextReaderConstName(reader));
                if (self.source) self.scanner.follow(self.window);
                event.tag = self.scanner.next_start_tag().value_or("");
                event.empty = xmlTextReaderIsEmptyElement(reader) == 1;
                return event;
            case XML_READER_TYPE_END_ELEMENT:
                event.kind = XmlEventKind::End;
                event.name = view_of(xmlTextReaderConstName(reader));
                return event;
            case XML_READER_TYPE_TEXT:
            case XML_READER_TYPE_WHITESPACE:
            case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
                event.kind = XmlEventKind::Text;
                event.text = view_of(xmlTextReaderConstValue(reader));
                return event;
            default:
                break;
        }
    }
}

}  // namespace quorlin::formats
