/*
 * Drives one App per test through commands, installed models and opened files, then checks its
 * state, the view it builds, the settings text and the log lines. Most installing tests share a
 * hand-built assembly of four tree nodes and two solids, varied by name, path or format, so they
 * need no real file to read. Tests that call open_path leave a load pending and must keep
 * redrawing until it clears before they look at the result. The settings on disk live in the
 * fixture's own folder, which keeps one test's saves away from the next. The last test belongs to
 * another suite and reruns these in a child process.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app_window_fixture.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "support/env_guard.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "ui/details_panel.hpp"
#include "ui/format.hpp"
#include "ui/theme.hpp"

// The application state driven directly (commands, load results, installation) on a real
// window. Without a display the suite reruns itself under a virtual X server.
namespace quorlin::app {
namespace {

class AppState : public test_support::AppWindowTest {
protected:
    // Gives an empty string when the file cannot be read, so a setting that was never saved shows
    // up as a failed comparison and not as a crash. The folder is the one the fixture puts in
    // LOCALAPPDATA.
    std::string settings_text() const {
        auto bytes = platform::read_whole_file(folder_.path() / "Quorlin" / "settings.txt");
        return bytes ? *bytes : std::string();
    }
};

// A unit square in the plane z = 0, held as one quad whose corners index positions 0 to 3. It
// counts as one face and two triangles in the totals below.
model::Mesh square() {
    model::Mesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    model::Quad quad;
    for (std::uint32_t i = 0; i < 4; ++i) quad[i].position = i;
    mesh.quads.push_back(quad);
    return mesh;
}

// 0 root
//   1 open part, red and red (no feature edge)
//   2 closed part, blue, one feature edge
// 3 orphan whose parent names no node
model::Model small_assembly(const std::filesystem::path& path) {
    // The totals are written by hand and must agree with the solids: faces 2 + 1 = 3 and triangles
    // 4 + 2 = 6. Change a solid or a group and the stats, the log line and the tree counts
    // expected below change with it.
    model::Model m;
    m.name = "part.stl";
    m.path = path;
    m.format = "STL";
    m.total_time = std::chrono::milliseconds(1500);
    m.stats.shells = 2;
    m.stats.faces = 3;
    m.stats.triangles = 6;
    // Solids name their groups by index in this list: 0 and 1, both red, go to the open part and
    // 2, blue, to the closed one.
    m.groups = {{square(), {1, 0, 0}}, {square(), {1, 0, 0}}, {square(), {0, 0, 1}}};
    m.edges = {{{{0, 0, 0}, {1, 0, 0}}}};
    model::Solid open;
    open.node = 1;
    open.groups = {0, 1};
    open.faces = 2;
    open.triangles = 4;
    model::Solid closed;
    closed.node = 2;
    closed.groups = {2};
    // Takes the single edge into the closed part's range; the open part keeps its default range
    // and so has no edge to draw.
    closed.edges_end = 1;
    closed.faces = 1;
    closed.triangles = 2;
    closed.closed = true;
    m.solids = {open, closed};
    // The first value is the parent's index in this same list. The orphan's 42 lies past the four
    // nodes, which tests how a broken parent is handled.
    m.tree = {{std::nullopt, "root", 0}, {0, "open", 1}, {0, "closed", 1}, {42, "orphan", 0}};
    m.bbox_max = {1, 1, 0};
    return m;
}

TEST_F(AppState, StartsWithTheCubeAndNoModel) {
    EXPECT_TRUE(app_->installed.model_name.empty());
    // Six faces, each one instance drawn from both sides.
    ASSERT_EQ(app_->objects.face_instances.size(), 6u);
    for (const auto& face : app_->objects.face_instances)
        EXPECT_TRUE(app_->gpu.scene->material(face.object)->two_sided);
    EXPECT_EQ(app_->objects.edge_instances.size(), 1u);
    EXPECT_EQ(app_->objects.triad.size(), 6u);
    EXPECT_TRUE(app_->objects.solid_objects.empty());
    EXPECT_EQ(app_->render_mode, RenderMode::GouraudEdges);
    // The start-up cube counts as a brep in the view although no model is installed; an installed
    // STL model does not.
    const auto view = app_->build_view();
    EXPECT_TRUE(view.brep);
    EXPECT_FALSE(view.loading_name);
    EXPECT_EQ(view.render_mode, RenderMode::GouraudEdges);
}

TEST_F(AppState, AspectSevenIsSavedAsIsAndDrawsTheSketch) {
    test::LogCapture log;
    // A settings value beyond the five modes, as a hand-edited file may hold.
    app_->execute(ui::command::Aspect{static_cast<RenderMode>(7)});
    // The raw number is kept in the settings and written back unchanged, while the mode used for
    // drawing falls back to Sketch. The two must therefore be checked apart.
    EXPECT_EQ(app_->settings.aspect, 7u);
    EXPECT_EQ(app_->render_mode, RenderMode::Sketch);
    EXPECT_EQ(app_->build_view().render_mode, RenderMode::Sketch);
    EXPECT_NE(settings_text().find("aspect = 7\n"), std::string::npos) << settings_text();
    EXPECT_TRUE(log.has_line_ending("aspect: sketch"));
}

TEST_F(AppState, SettingsCommandsSaveAndKeepTheAboutChoice) {
    // Written straight to the file after the App was created, so the App's own settings do not
    // come from this save. The commands below must carry the line over and not overwrite it with
    // an older value.
    Settings about = load_settings();
    about.hide_about_on_startup = true;  // ticked in the About window during the run
    save_settings(about);
    app_->execute(ui::command::Background{static_cast<ui::Background>(5)});
    app_->execute(ui::command::PanelSide{ui::PanelSide::Left});
    // Comparing the whole text also pins the order of the lines and the untouched values: aspect
    // and projection stay as they were, and the left side is stored as 0.
    EXPECT_EQ(settings_text(),
              "# Quorlin\naspect = 1\nprojection = 0\nbackground = 5\npanel_side = 0\n"
              "hide_about_on_startup = 1\n");
    const auto view = app_->build_view();
    EXPECT_EQ(view.background, static_cast<ui::Background>(5));
    EXPECT_EQ(view.panel_side, ui::PanelSide::Left);
}

// No model is installed here, so 99 has no node behind it. The index still enters the hidden set
// and leaves it on the second toggle, and the log puts a question mark where a name would go.
TEST_F(AppState, ToggleOfAnIndexThatNamesNoNode) {
    test::LogCapture log;
    app_->execute(ui::command::Toggle{99});
    EXPECT_EQ(app_->parts.hidden, (NodeSet{99}));
    EXPECT_TRUE(log.has_line_ending("? masque"));
    app_->execute(ui::command::Toggle{99});
    EXPECT_TRUE(app_->parts.hidden.empty());
    EXPECT_TRUE(log.has_line_ending("? affiche"));
}

TEST_F(AppState, InstallBuildsInstancesTreeAndTotals) {
    const auto file = folder_.path() / "part.stl";
    // Ten bytes that are never parsed, because the model is handed over ready made. They exist for
    // the file size checked further down.
    std::ofstream(file, std::ios::binary) << "0123456789";
    // Left over from an imagined earlier model; installing must clear both, since node indices
    // mean something else in the new tree.
    app_->parts.selection = 1;
    app_->parts.collapsed = {0};
    test::LogCapture log;
    app_->install_model(small_assembly(file));

    // Open solid: two groups, each one instance drawn from both sides; closed solid: one,
    // drawn from the front only.
    const auto& faces = app_->objects.face_instances;
    // Instances follow the order of the solids: 0 and 1 belong to the open part, 2 to the closed
    // one. The ranges below are half open, so the first solid covers 0 up to 2 and the second ends
    // at 3.
    ASSERT_EQ(faces.size(), 3u);
    const auto two_sided = [&](std::size_t i) {
        return app_->gpu.scene->material(faces[i].object)->two_sided;
    };
    EXPECT_TRUE(two_sided(0));
    EXPECT_TRUE(two_sided(1));
    EXPECT_FALSE(two_sided(2));
    ASSERT_EQ(app_->objects.solid_objects.size(), 2u);
    EXPECT_FALSE(app_->objects.solid_objects[0].edge_instance);
    EXPECT_EQ(app_->objects.solid_objects[0].faces_begin, 0u);
    EXPECT_EQ(app_->objects.solid_objects[0].faces_end, 2u);
    EXPECT_EQ(app_->objects.solid_objects[1].edge_instance, std::optional<std::size_t>(0));
    EXPECT_EQ(app_->objects.solid_objects[1].faces_end, 3u);
    ASSERT_EQ(app_->objects.pick_records->size(), 2u);
    // Two squares of two triangles each.
    EXPECT_EQ((*app_->objects.pick_records)[0].triangles.size(), 4u);
    EXPECT_EQ(app_->objects.silhouettes.solid_count(), 2u);
    EXPECT_FALSE(app_->objects.silhouettes.building()) << "built only when an edge mode needs it";

    EXPECT_FALSE(app_->parts.selection);
    EXPECT_TRUE(app_->parts.collapsed.empty());
    // The orphan becomes a second root beside node 0, so its subtree stays reachable.
    EXPECT_EQ(app_->installed.tree.roots, (std::vector<std::uint64_t>{0, 3}));
    EXPECT_EQ(app_->installed.tree.children[0], (std::vector<std::uint64_t>{1, 2}));
    // Counts add up from below: the root holds no solid itself but shows 2 + 1 faces and two
    // solids.
    EXPECT_EQ(app_->installed.tree.node_faces[0], 3u);
    EXPECT_EQ(app_->installed.tree.node_solids[0], 2u);
    // A node gets a colour when the groups below it agree, as the two red ones do here.
    EXPECT_EQ(app_->installed.tree.node_colour[1], (model::Colour{1, 0, 0}));
    EXPECT_FALSE(app_->installed.tree.node_colour[0]);  // red and blue below it

    EXPECT_EQ(app_->installed.model_name, "part.stl");
    EXPECT_EQ(app_->installed.file_bytes, 10u);
    EXPECT_DOUBLE_EQ(app_->installed.load_seconds, 1.5);
    EXPECT_TRUE(log.has_line_ending(
        "part.stl: 2 shells, 3 faces, 6 triangles in 1.50s (0 fast, 0 retrimmed, 0 unmeshed)"))
        << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_FALSE(app_->build_view().brep);

    // Isolating the closed part hides only its sibling and the other root.
    app_->execute(ui::command::Isolate{2});
    // Node 0 stays visible because it is the parent of the isolated part. Isolating also selects
    // the node.
    EXPECT_EQ(app_->parts.hidden, (NodeSet{1, 3}));
    EXPECT_EQ(app_->parts.selection, std::optional<std::uint64_t>(2));
    app_->execute(ui::command::ShowAll{});
    EXPECT_TRUE(app_->parts.hidden.empty());
}

TEST_F(AppState, TheNamesCharactersReachTheInterfaceForItsFonts) {
    auto model = small_assembly(folder_.path() / "cœur.stl");
    model.name = "cœur.stl";
    model.tree[1].name = "Шестерня";
    model.tree[2].name = "齿轮";
    app_->install_model(std::move(model));
    ui::CharacterSet expected;
    // The set joins the model's name with the name of each node, the orphan included. The view
    // must give it sorted, since the ranges are compared element by element.
    for (const char* name : {"cœur.stl", "root", "Шестерня", "齿轮", "orphan"}) expected.add(name);
    const auto view = app_->build_view();
    EXPECT_TRUE(std::ranges::equal(view.name_characters, expected.sorted()));

    // A second install replaces the set and does not add to it, so characters of the former model
    // are gone.
    app_->install_model(small_assembly(folder_.path() / "part.stl"));
    EXPECT_FALSE(std::ranges::count(app_->build_view().name_characters, U'齿'));
}

TEST_F(AppState, AFileWhoseSizeCannotBeReadGivesZeroBytes) {
    // The file is never created. Installing still succeeds and keeps the path, with zero standing
    // for the unknown size.
    app_->install_model(small_assembly(folder_.path() / "gone.stl"));
    EXPECT_EQ(app_->installed.file_bytes, 0u);
    EXPECT_EQ(app_->installed.path,
              std::optional<std::filesystem::path>(folder_.path() / "gone.stl"));
}

TEST_F(AppState, AFailedLoadKeepsTheCubeAndShowsTheStatus) {
    test::LogCapture log;
    const auto missing = folder_.path() / "missing.step";
    // Returns with the load still pending, which lets the next lines look at the loading name and
    // at the refusal of a second file.
    app_->open_path(missing);
    EXPECT_TRUE(log.has_line_ending("reading " + missing.string()));
    ASSERT_TRUE(app_->loading.pending);
    EXPECT_EQ(app_->build_view().loading_name, std::optional<std::string>("missing.step"));

    app_->open_dialog();  // refused while a load is pending
    EXPECT_TRUE(log.has_line_ending("a file is already being read"));

    // Bounds the wait at 2000 rounds of 5 ms, about ten seconds plus the redraws, so a load that
    // never ends fails the assertion below and does not hang the suite.
    for (int i = 0; i < 2000 && app_->loading.pending; ++i) {
        app_->redraw();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(app_->loading.pending);
    ASSERT_TRUE(app_->loading.status);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The reason after the prefix is left open and printed on failure.
    EXPECT_EQ(app_->loading.status->rfind("missing.step : ", 0), 0u) << *app_->loading.status;
    EXPECT_TRUE(app_->installed.model_name.empty());
    EXPECT_EQ(app_->objects.face_instances.size(), 6u);
}

// The file card shows what the shown model was read with, not what a later load would use.
TEST_F(AppState, TheViewCarriesTheOptionsOfTheInstalledModel) {
    const auto file = folder_.path() / "tetrahedron.stl";
    // One facet is enough for a load that succeeds. The temporary stream closes at the end of this
    // statement, so the text is on disk before the file is opened.
    std::ofstream(file) << "solid t\n"
                           " facet normal 0 0 0\n  outer loop\n"
                           "   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n"
                           "  endloop\n endfacet\n"
                           "endsolid t\n";
    // Must be set before open_path, so that the load runs with these values.
    app_->load_options.relative_tolerance = 0.001;
    app_->load_options.edge_angle = 0.5;
    app_->open_path(file);
    for (int i = 0; i < 2000 && app_->loading.pending; ++i) {
        app_->redraw();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(app_->installed.model_name, "tetrahedron.stl") << app_->loading.status.value_or("");

    // Changed after the install: a view that read the current options would now give 0.01 where
    // 0.001 is expected.
    app_->load_options.relative_tolerance = 0.01;
    const ui::UiView view = app_->build_view();
    EXPECT_EQ(view.load_options.relative_tolerance, 0.001);
    EXPECT_EQ(view.load_options.edge_angle, 0.5);
}

// The card names the engine that built the model from the road its format took: under the
// built-in engine's option OCCT still reads IGES, BREP and FCStd, whether the model comes fresh
// or from the cache.
TEST_F(AppState, TheFileCardNamesTheEngineOnTheRoadThatReadTheFile) {
    struct Case {
        model::Engine option;
        const char* file;
        const char* format;
        bool from_cache;
        const char* kernel;
    };
    // STEP is the format here whose engine follows the option; the other three give OpenCASCADE
    // even when the option says Natif. The cache flag must not change the answer.
    const Case cases[] = {
        {model::Engine::Natif, "bracket.igs", "IGES", false, "OpenCASCADE"},
        {model::Engine::Natif, "bracket.igs", "IGES", true, "OpenCASCADE"},
        {model::Engine::Natif, "shaft.brep", "BREP", true, "OpenCASCADE"},
        {model::Engine::Natif, "pump.FCStd", "FCStd", false, "OpenCASCADE"},
        {model::Engine::Natif, "housing.step", "STEP", false, "natif (interne)"},
        {model::Engine::Natif, "housing.step", "STEP", true, "natif (interne)"},
        {model::Engine::Occt, "housing.step", "STEP", true, "OpenCASCADE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.from_cache ? " from the cache" : ""));
        app_->load_options.engine = c.option;
        // Nothing is read from disk: the same geometry is relabelled with the case's path, format
        // and cache flag.
        auto model = small_assembly(folder_.path() / c.file);
        model.format = c.format;
        model.stats.from_cache = c.from_cache;
        app_->install_model(std::move(model));
        const auto rows = ui::file_card_rows(app_->build_view(), ui::PALETTE_DARK);
        // Stops the test before the second row is read from a list too short to have one.
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(rows[1].key, "Noyau");
        EXPECT_EQ(rows[1].value, c.kernel);
    }
    // A mesh file has no engine to name.
    app_->install_model(small_assembly(folder_.path() / "part.stl"));
    EXPECT_FALSE(app_->build_view().brep);
}

// Runs the suite above on a virtual X server when this process has no display of its own.
TEST(AppStateUnderX, RunsUnderAVirtualServer) {
    // The dot right after the suite's name keeps this test, whose suite is AppStateUnderX, out of
    // the child's run.
    test_support::run_under_virtual_server("AppState.*");
}

}  // namespace
}  // namespace quorlin::app
