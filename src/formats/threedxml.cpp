#include "formats/threedxml.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <span>
#include <vector>

#include "formats/xml_reader.hpp"
#include "formats/zip_archive.hpp"
#include "model/text.hpp"
#include "platform/files.hpp"

namespace quorlin::formats {

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A missing, unreadable or non-UTF-8 entry counts as absent.
std::optional<std::string> entry_text(const ZipArchive& archive, std::string_view name) {
    auto bytes = zip_entry_bytes(archive, name);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

// An entry read as text, as far as its reader asks: only whole, valid UTF-8 is passed on. The
// text ends at the first byte that is not, or where the entry cannot be read further; asked for
// more there, the text is broken.
class Utf8Stream {
public:
    explicit Utf8Stream(ZipEntryStream& entry) : entry_(entry), chunk_(CHUNK) {}

    // Fills the buffer's start; 0 at the end of the text.
    std::size_t read(std::span<char> buffer) {
        while (ready_ == next_) {
            if (!refill()) return 0;
        }
        const std::size_t n = std::min(buffer.size(), ready_ - next_);
        std::copy_n(chunk_.begin() + static_cast<std::ptrdiff_t>(next_), n, buffer.begin());
        next_ += n;
        return n;
    }

    // Whether the reader asked for text past an invalid byte or a read error.
    bool broken() const { return broken_; }

private:
    static constexpr std::size_t CHUNK = 1 << 16;

    // The next valid bytes into the chunk, after the sequence the last ones cut short.
    bool refill() {
        if (ended_) return false;
        if (invalid_ahead_) return end(true);
        const std::size_t held = filled_ - ready_;
        std::copy(chunk_.begin() + static_cast<std::ptrdiff_t>(ready_),
                  chunk_.begin() + static_cast<std::ptrdiff_t>(filled_), chunk_.begin());
        next_ = ready_ = filled_ = 0;
        const auto n = entry_.read(std::span<char>(chunk_).subspan(held));
        if (!n) return end(true);
        // A sequence the entry's end cuts short is invalid.
        if (*n == 0) return end(held != 0);
        filled_ = held + *n;
        const Utf8Prefix prefix = valid_utf8_prefix(std::string_view(chunk_.data(), filled_));
        ready_ = prefix.valid;
        invalid_ahead_ = !prefix.cut_short && ready_ < filled_;
        return true;
    }

    bool end(bool broken) {
        ended_ = true;
        broken_ = broken;
        return false;
    }

    ZipEntryStream& entry_;
    std::vector<char> chunk_;
    std::size_t next_ = 0;    // the first byte not yet passed on
    std::size_t ready_ = 0;   // the end of the valid bytes
    std::size_t filled_ = 0;  // the end of what was read
    bool invalid_ahead_ = false;
    bool ended_ = false;
    bool broken_ = false;
};

ReferenceReps classify(const std::string_view tag) {
    const auto format = xml_attribute(tag, "format");
    // Exporters write "TESSELLATED" for the open tessellated form as well.
    if (format && (equals_ignoring_ascii_case(*format, "xml") ||
                   equals_ignoring_ascii_case(*format, "tessellated") ||
                   equals_ignoring_ascii_case(*format, "tessellatedxml"))) {
        std::string entry = xml_attribute(tag, "associatedFile").value_or("");
        const auto colon = entry.rfind(':');
        if (colon != std::string::npos) entry.erase(0, colon + 1);
        return Tessellated{std::move(entry)};
    }
    if (!format || format->empty()) return ClosedBinary{"unnamed"};
    return ClosedBinary{*format};
}

// What the first ReferenceRep says, when the reader meets one before its end or an error.
std::optional<ReferenceReps> first_reference_rep(XmlPullReader& reader) {
    for (;;) {
        const XmlEvent event = reader.next();
        if (event.kind == XmlEventKind::EndOfInput || event.kind == XmlEventKind::Failed)
            return std::nullopt;
        if (event.kind == XmlEventKind::Start && event.name == "ReferenceRep")
            return classify(event.tag);
    }
}

std::string message_for(const ReferenceReps& reps) {
    if (const auto* tessellated = std::get_if<Tessellated>(&reps))
        return fmt::format(
            "this 3DXML holds tessellated XML in {}, which this viewer does not read yet \u2014 "
            "send the file on and it will",
            tessellated->entry);
    if (const auto* binary = std::get_if<ClosedBinary>(&reps))
        return fmt::format(
            "this 3DXML holds its geometry in the {} format, which is CATIA's own binary and is "
            "not open; ask for a 3DXML exported as tessellated XML, or for a STEP",
            binary->format);
    return "this 3DXML describes a product structure but no geometry";
}

}  // namespace

std::optional<std::string> manifest_root(std::string_view manifest) {
    XmlPullReader reader(manifest);
    bool inside_root = false;
    for (;;) {
        const XmlEvent event = reader.next();
        switch (event.kind) {
            case XmlEventKind::Start:
                if (event.name == "Root" && !event.empty) inside_root = true;
                break;
            case XmlEventKind::End:
                if (event.name == "Root") inside_root = false;
                break;
            case XmlEventKind::Text:
                if (inside_root) {
                    const std::string_view text = trim_ascii_blanks(event.text);
                    if (!text.empty()) return std::string(text);
                }
                break;
            case XmlEventKind::EndOfInput:
            case XmlEventKind::Failed:
                return std::nullopt;
        }
    }
}

ReferenceReps scan_reference_reps(std::string_view root_model) {
    XmlPullReader reader(root_model);
    return first_reference_rep(reader).value_or(NoGeometry{});
}

std::optional<ReferenceReps> scan_root_model(const ZipArchive& archive, std::string_view name) {
    auto entry = ZipEntryStream::open(archive, name);
    if (!entry) return std::nullopt;
    Utf8Stream text(*entry);
    XmlPullReader reader([&text](std::span<char> buffer) { return text.read(buffer); });
    if (auto found = first_reference_rep(reader)) return found;
    if (text.broken()) return std::nullopt;
    return NoGeometry{};
}

model::LoadResult read_3dxml(const std::filesystem::path& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return make_error(fmt::format("cannot read file: {}", bytes.error()));
    return read_3dxml_bytes(std::move(*bytes));
}

model::LoadResult read_3dxml_bytes(std::string bytes) {
    auto archive = ZipArchive::open(std::move(bytes));
    if (!archive) return make_error(fmt::format("not a readable .3dxml: {}", archive.error()));

    const auto manifest = entry_text(*archive, "Manifest.xml");
    if (!manifest) return make_error("no Manifest.xml: is this a 3DXML?");
    const auto root = manifest_root(*manifest);
    if (!root) return make_error("the manifest names no root model");
    const auto reps = scan_root_model(*archive, *root);
    if (!reps) return make_error(fmt::format("the root model {} is not in the archive", *root));
    return make_error(message_for(*reps));
}

}  // namespace quorlin::formats
