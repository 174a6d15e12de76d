/*
 * Shows a modal GTK file chooser and returns the path picked in it. init_file_dialogs has to
 * succeed first. Each request then builds a new dialog, gives it filters that match either letter
 * case, blocks in GTK's own loop until the user answers, and destroys it.
 */
#include "platform/desktop/file_dialog.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <memory>

namespace quorlin::platform {

namespace {

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};

void pump_pending_events() {
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace

std::string case_insensitive_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        // The <cctype> functions are undefined for negative values, which a plain char may hold.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalpha(byte)) {
            pattern += '[';
            pattern += char(std::tolower(byte));
            pattern += char(std::toupper(byte));
            pattern += ']';
        } else {
            // Digits have no case and go in as they are: "3dxml" gives "*.3[dD][xX][mM][lL]".
            pattern += c;
        }
    }
    return pattern;
}

bool init_file_dialogs() {
    // Numbers are parsed with from_chars, but GTK must not switch the C locale under us.
    gtk_disable_setlocale();
    return gtk_init_check(nullptr, nullptr);
}

std::optional<std::filesystem::path> show_open_dialog(const std::vector<FileFilter>& filters) {
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Annuler",
                                    GTK_RESPONSE_CANCEL, "_Ouvrir", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (auto extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, case_insensitive_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // the chooser takes ownership
    }

    std::optional<std::filesystem::path> chosen;
    // Closing the window gives another response than accept, so it counts as cancelling.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // GTK passes ownership of the string, to be freed with g_free; it is null when the choice
        // has no local path.
        std::unique_ptr<gchar, GFreeDeleter> name(gtk_file_chooser_get_filename(chooser));
        if (name) chosen = std::filesystem::path(name.get());
    }
    gtk_widget_destroy(dialog);
    // No GTK main loop runs after this, so the events that take the window off the screen are
    // handled here.
    pump_pending_events();
    return chosen;
}

}  // namespace quorlin::platform
