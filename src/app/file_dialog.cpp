/*
 * Builds the open dialog's filters from the loader's own format tables, so a format added to
 * DISPLAY_ORDER gets its filter without a change here.
 */
#include "app/file_dialog.hpp"

#include "loader/formats.hpp"

namespace quorlin::app {

std::vector<platform::FileFilter> open_dialog_filters() {
    std::vector<platform::FileFilter> filters;
    filters.push_back({"Fichiers CAO", loader::known_extensions()});
    for (auto format : loader::DISPLAY_ORDER)
        filters.push_back({loader::format_name(format), loader::format_extensions(format)});
    return filters;
}

}  // namespace quorlin::app
