/*
 * Finds font files on the system, by exact file name or by the characters their faces can draw. A
 * name search asks fontconfig first and then walks the standard folders, both steps filling one
 * shared vector of optional paths in which a filled slot is kept. The character search relies on
 * fontconfig alone: it sorts the installed fonts by closeness to a pattern and groups the
 * characters under the first face that has them. When fontconfig gives nothing, the name search
 * still has the folders, while the character search returns an empty list.
 */
#include "platform/fonts.hpp"

#include "platform/env.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

namespace quorlin::platform {

namespace {

// Entries straight inside the searched folder have depth 0, so a file below four nested subfolders
// is still seen and a fifth level is not entered.
constexpr int MAX_FOLDER_DEPTH = 4;
// Files and folders both count, and the count starts anew for each standard folder.
constexpr int MAX_FOLDER_ENTRIES = 50000;

// unique_ptr skips its deleter for null, so the result of a failed fontconfig call can be stored
// first and tested afterwards.
struct ConfigDeleter {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ObjectSetDeleter {
    void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct CharSetDeleter {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};

// A configuration of our own rather than fontconfig's process-wide one, so the answer follows
// the environment of the moment (FONTCONFIG_FILE and friends).
void search_fontconfig(std::span<const std::string_view> names,
                       std::vector<std::optional<std::filesystem::path>>& found) {
    std::unique_ptr<FcConfig, ConfigDeleter> config(FcInitLoadConfigAndFonts());
    if (!config) return;
    // An empty pattern matches every font, and the object set asks for nothing but the file
    // property.
    std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(FcObjectSetBuild(FC_FILE, nullptr));
    if (!pattern || !objects) return;
    std::unique_ptr<FcFontSet, FontSetDeleter> fonts(
        FcFontList(config.get(), pattern.get(), objects.get()));
    if (!fonts) return;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file)
            continue;
        // The string belongs to the font set; the path copies it, so the answers outlive `fonts`.
        const std::filesystem::path path(reinterpret_cast<const char*>(file));
        const auto name = path.filename().string();
        // There is no break at a match, because the same name may be asked for twice and each slot
        // needs its own answer.
        for (std::size_t k = 0; k < names.size(); ++k)
            if (!found[k] && name == names[k]) found[k] = path;
    }
}

std::filesystem::path env_folder(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path path(value);
    // A relative value would depend on the current directory, so it counts as unset and the caller
    // takes its fallback.
    return path.is_absolute() ? path : std::filesystem::path();
}

std::vector<std::filesystem::path> standard_font_folders() {
    std::vector<std::filesystem::path> folders;
    const auto home = env_folder("HOME");
    if (auto data_home = env_folder("XDG_DATA_HOME"); !data_home.empty()) {
        folders.push_back(data_home / "fonts");
    } else if (!home.empty()) {
        folders.push_back(home / ".local/share/fonts");
    }
    if (!home.empty()) folders.push_back(home / ".fonts");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // For "/a:/b" (size 5) the entries end at 2 and 5, and `start` then becomes 6 and stops the
    // loop. Empty entries, as from a trailing colon, are not absolute and drop out below.
    while (start <= list.size()) {
        const auto end = std::min(list.find(':', start), list.size());
        const std::filesystem::path entry(list.substr(start, end - start));
        if (entry.is_absolute()) folders.push_back(entry / "fonts");
        start = end + 1;
    }
    return folders;
}

// A bounded walk: a huge or looping folder tree never stalls start-up.
void search_folder(const std::filesystem::path& folder, std::span<const std::string_view> names,
                   std::vector<std::optional<std::filesystem::path>>& found) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    int entries = 0;
    // A folder that does not exist sets `error` at once, so the loop body never runs; a failure
    // while stepping ends the walk and keeps what was found.
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (++entries > MAX_FOLDER_ENTRIES) return;
        if (it.depth() >= MAX_FOLDER_DEPTH) it.disable_recursion_pending();
        const auto name = it->path().filename().string();
        // Names are compared before the file type is asked for, so only a matching entry costs
        // that query.
        for (std::size_t k = 0; k < names.size(); ++k)
            if (!found[k] && name == names[k] && it->is_regular_file(error)) found[k] = it->path();
    }
}

// The file and character map of one font of a sorted set.
std::optional<FaceFile> face_file(FcPattern* font, FcCharSet** characters) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
    // The character set is borrowed from the font pattern: the caller must not destroy it, nor use
    // it after the font set is gone.
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, characters) != FcResultMatch) return std::nullopt;
    int index = 0;
    // A font without this property leaves `index` at 0, the first face of the file.
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    // The high bits name an instance of a variable face; the file's face is the low ones.
    return FaceFile{reinterpret_cast<const char*>(file), index & 0xFFFF};
}

}  // namespace

std::vector<FaceCover> faces_covering(std::string_view pattern,
                                      std::span<const char32_t> characters) {
    std::vector<FaceCover> covers;
    if (characters.empty()) return covers;
    // Declared before the pattern and the sorted set, so it is destroyed after them.
    std::unique_ptr<FcConfig, ConfigDeleter> config(FcInitLoadConfigAndFonts());
    if (!config) return covers;
    const std::string name(pattern);
    std::unique_ptr<FcPattern, PatternDeleter> wanted(
        FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str())));
    if (!wanted) return covers;
    // FcFontSort expects both substitutions to have been made; they expand generic families such
    // as "sans-serif" and fill in defaults.
    FcConfigSubstitute(config.get(), wanted.get(), FcMatchPattern);
    FcDefaultSubstitute(wanted.get());
    FcResult result = FcResultNoMatch;
    // FcFalse keeps fonts that add no new characters to those sorted before them, so the list
    // stays the full fallback order.
    std::unique_ptr<FcFontSet, FontSetDeleter> sorted(
        FcFontSort(config.get(), wanted.get(), FcFalse, nullptr, &result));
    if (!sorted) return covers;
    // If the first font has 'A' and 'B' and only the third has U+4E2D, the answer is two covers:
    // {A, B} and {U+4E2D}. A character asked for twice is listed twice.
    for (const char32_t c : characters) {
        for (int i = 0; i < sorted->nfont; ++i) {
            FcCharSet* has = nullptr;
            const auto face = face_file(sorted->fonts[i], &has);
            if (!face || !FcCharSetHasChar(has, FcChar32(c))) continue;
            // Faces compare by path and index, so variable-font instances of one face, whose high
            // index bits were masked off, share a cover.
            auto cover = std::find_if(covers.begin(), covers.end(),
                                      [&](const FaceCover& k) { return k.face == *face; });
            if (cover == covers.end()) cover = covers.insert(covers.end(), FaceCover{*face, {}});
            cover->characters.push_back(c);
            break;
        }
    }
    return covers;
}

std::vector<std::optional<std::filesystem::path>> find_font_files(
    std::span<const std::string_view> file_names) {
    std::vector<std::optional<std::filesystem::path>> found(file_names.size());
    search_fontconfig(file_names, found);
    for (const auto& folder : standard_font_folders()) {
        // Checked before each folder, so no directory is walked once every name has its path, nor
        // when no names were asked for.
        bool all_found = true;
        for (const auto& path : found) all_found = all_found && path.has_value();
        if (all_found) break;
        search_folder(folder, file_names, found);
    }
    return found;
}

std::filesystem::path windows_fonts_folder() {
    const auto windir = env_text("WINDIR");
    return std::filesystem::path(windir ? *windir : std::string("C:\\Windows")) / "Fonts";
}

}  // namespace quorlin::platform
