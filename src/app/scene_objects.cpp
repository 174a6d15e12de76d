/*
 * Keeps the scene's objects in step with the model and the render mode. render_look turns the mode
 * and background setting into a set of choices, and apply_render_mode writes these to every face,
 * edge and silhouette instance. clear_scene empties the scene and the lists that describe it,
 * after which the add functions fill them again. New objects have only provisional colours and
 * visibility, so apply_render_mode has to follow them.
 */
#include <cmath>

#include "app/app.hpp"

namespace quorlin::app {

namespace {

constexpr scene::Rgba LIGHT_BACKGROUND{0.93, 0.92, 0.89, 1.0};
constexpr scene::Rgba INK{0.011, 0.011, 0.015, 1.0};
constexpr scene::Rgba PALE_EDGES{0.85, 0.87, 0.92, 1.0};

}  // namespace

scene::Rgba background_for(std::uint64_t setting) {
    // Any setting other than 0 counts as light, including values read from a settings file that
    // nothing else defines.
    return setting == 0 ? scene::DARK_BACKGROUND : LIGHT_BACKGROUND;
}

RenderLook render_look(RenderMode mode, std::uint64_t background_setting) {
    const bool dark = background_setting == 0;
    // Each case sets only what differs from RenderLook's defaults, so changing a default changes
    // several modes at once.
    RenderLook look;
    look.background = background_for(background_setting);
    switch (mode) {
        case RenderMode::Gouraud:
            look.edges_shown = false;
            look.edge_colour = dark ? scene::EDGE_COLOUR : INK;
            break;
        case RenderMode::GouraudEdges:
            look.edge_colour = dark ? scene::EDGE_COLOUR : INK;
            break;
        case RenderMode::Edges:
            // A flat look makes apply_render_mode paint the faces in the background's colour
            // instead of the model's.
            look.flat = true;
            look.edge_colour = dark ? PALE_EDGES : INK;
            break;
        case RenderMode::HiddenEdges:
            look.faces_drawn = false;
            look.edge_colour = dark ? PALE_EDGES : INK;
            break;
        case RenderMode::Sketch:
            look.flat = true;
            // This mode overrides the setting: light ground and dark lines even when the dark
            // background is chosen.
            look.background = LIGHT_BACKGROUND;
            look.edge_colour = INK;
            break;
    }
    return look;
}

scene::Rgba flat_base_colour(const scene::Rgba& background) {
    // The exponent 2.2 takes a display value to roughly linear light, as a material colour is
    // given: 0.93 becomes about 0.85. Without it the flat faces would not match the background.
    return {std::pow(background.r, 2.2), std::pow(background.g, 2.2), std::pow(background.b, 2.2),
            1.0};
}

void App::clear_scene() {
    frame.needs_redraw = true;
    scene::Scene& scene = *gpu.scene;
    scene.clear();
    // Clearing the scene removed the triad's objects too, so its pieces are added again and their
    // new handles stored.
    for (auto& piece : objects.triad)
        piece.object = scene.add_edges(piece.strokes, piece.colour, piece.transform);
    objects.face_instances.clear();
    objects.edge_instances.clear();
    // An empty list rather than a null pointer, because pick_at dereferences it without a test.
    objects.pick_records = std::make_shared<const std::vector<PickRecord>>();
    objects.silhouettes.reset(nullptr);
    objects.silhouette_instance.reset();
    // Without a stored key the next update_silhouettes cannot take the new model's outline for
    // already drawn, even if the camera has not moved.
    objects.silhouette_key.reset();
    objects.solid_objects.clear();
    installed.nodes.clear();
    installed.tree = TreeStats{};
    installed.name_characters.clear();
    parts.hidden.clear();
    // The counter is part of the silhouette key, so whoever changes the hidden set must raise it
    // for the outline to follow.
    ++parts.hidden_changes;
}

void App::add_face_instance(const scene::FaceArrays& arrays, const model::Colour& colour,
                            bool both_sides) {
    // The scene's default material is the lit look of every model face; an open surface is
    // seen from both sides.
    const scene::Material material{.base_colour = {colour[0], colour[1], colour[2], 1.0},
                                   .two_sided = both_sides};
    // The colour is kept beside the handle because a flat mode overwrites the material's base
    // colour; apply_render_mode restores it from here.
    objects.face_instances.push_back({gpu.scene->add_faces(arrays, material), colour});
}

std::optional<std::size_t> App::add_edge_instance(const scene::EdgeArrays& arrays) {
    if (arrays.indices.empty()) return std::nullopt;
    objects.edge_instances.push_back(gpu.scene->add_edges(arrays, scene::EDGE_COLOUR));
    // The index of the instance just added, for the solid to keep; the handle itself stays in
    // edge_instances.
    return objects.edge_instances.size() - 1;
}

void App::apply_render_mode() {
    frame.needs_redraw = true;
    scene::Scene& scene = *gpu.scene;
    const auto look = render_look(render_mode, settings.background);
    if (look.background != scene.background()) scene.set_background(look.background);

    for (const auto& instance : objects.face_instances) {
        auto material = scene.material(instance.object);
        if (!material) continue;
        if (look.flat) {
            material->base_colour = flat_base_colour(look.background);
            material->ambient_share = 1.0;
        } else {
            // Written for lit modes as well, since the previous mode may have left the flat colour
            // and the full ambient share in the material.
            material->base_colour = {instance.colour[0], instance.colour[1], instance.colour[2],
                                     1.0};
            material->ambient_share = 0.05;
        }
        scene.set_material(instance.object, *material);
    }

    // Stored as well as applied: update_silhouettes uses it for segments it adds or refreshes
    // later.
    objects.edge_colour = look.edge_colour;
    for (auto object : objects.edge_instances) scene.set_edge_colour(object, objects.edge_colour);
    if (objects.silhouette_instance)
        scene.set_edge_colour(*objects.silhouette_instance, objects.edge_colour);

    frame.needs_redraw = true;
    for (const auto& solid : objects.solid_objects) {
        const bool visible = !solid.node || !is_hidden(installed.nodes, parts.hidden, *solid.node);
        // A face shows only if the mode draws faces and its solid is not hidden. The silhouette's
        // visibility is not set here; update_silhouettes decides it.
        for (auto i = solid.faces_begin; i < solid.faces_end; ++i)
            scene.set_visible(objects.face_instances[i].object, look.faces_drawn && visible);
        if (solid.edge_instance)
            scene.set_visible(objects.edge_instances[*solid.edge_instance],
                              look.edges_shown && visible);
    }
}

}  // namespace quorlin::app
