#pragma once

// GLSL 330 sources of the scene's programs. Output colours are encoded with the power 0.4545
// since targets are plain RGBA8 (no sRGB conversion).
namespace quorlin::scene::shaders {

inline constexpr int MAX_LIGHTS = 8;

inline constexpr const char* FACE_VERTEX = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 normal;  // 16-bit signed normalised x, y, z and 0
uniform mat4 clip_from_object;
uniform mat4 world_from_object;
uniform mat3 normal_to_world;
out vec3 world_position;
out vec3 world_normal;
void main() {
    world_position = (world_from_object * vec4(position, 1.0)).xyz;
    world_normal = normal_to_world * normal.xyz;
    gl_Position = clip_from_object * vec4(position, 1.0);
}
)";

// A microfacet model (GGX distribution, Smith visibility, Schlick Fresnel) with lights whose
// intensity already includes pi, plus the ambient and background shares. An ambient share of 1
// gives the base colour exactly, which flat looks rely on. A two-sided surface seen from behind
// is lit with its normal reversed, exactly as a mirrored copy of it would be.
inline constexpr const char* FACE_FRAGMENT = R"(#version 330 core
const int MAX_LIGHTS = 8;
const float PI = 3.14159265359;
uniform int light_count;
uniform vec3 light_position[MAX_LIGHTS];
uniform vec3 light_colour[MAX_LIGHTS];
uniform int light_kind[MAX_LIGHTS];
uniform vec3 eye;
uniform vec3 view_back;
uniform bool orthographic;
uniform vec4 base_colour;
uniform float roughness;
uniform float reflectance;
uniform float ambient_share;
uniform float background_share;
uniform vec3 background;
uniform bool two_sided;
in vec3 world_position;
in vec3 world_normal;
out vec4 colour;

vec3 light_from(int i) {
    vec3 towards = light_kind[i] == 0 ? light_position[i] - world_position : light_position[i];
    float len = length(towards);
    return len > 0.0 ? towards / len : vec3(0.0);
}

void main() {
    float n_len = length(world_normal);
    vec3 n = n_len > 0.0 ? world_normal / n_len : vec3(0.0);
    if (two_sided && !gl_FrontFacing) n = -n;
    vec3 v = orthographic ? view_back : normalize(eye - world_position);
    float a = max(roughness * roughness, 0.002);
    float a2 = a * a;
    vec3 f0 = vec3(0.16 * reflectance * reflectance);
    float n_v = max(dot(n, v), 1e-4);
    vec3 lit = vec3(0.0);
    for (int i = 0; i < light_count; ++i) {
        vec3 l = light_from(i);
        float n_l = dot(n, l);
        if (n_l <= 0.0) continue;
        vec3 h = normalize(l + v);
        float n_h = max(dot(n, h), 0.0);
        float q = n_h * n_h * (a2 - 1.0) + 1.0;
        float d = a2 / (PI * q * q);
        float k = a * 0.5;
        float g = (n_l / (n_l * (1.0 - k) + k)) * (n_v / (n_v * (1.0 - k) + k));
        vec3 f = f0 + (1.0 - f0) * pow(1.0 - clamp(dot(v, h), 0.0, 1.0), 5.0);
        vec3 specular = d * g * f / (4.0 * n_l * n_v);
        vec3 diffuse = base_colour.rgb * (1.0 - f);
        lit += light_colour[i] * n_l * (diffuse + PI * specular);
    }
    vec3 linear = ambient_share * base_colour.rgb + (1.0 - ambient_share) * lit +
                  background_share * pow(background, vec3(2.2));
    colour = vec4(pow(clamp(linear, 0.0, 1.0), vec3(0.4545)), base_colour.a);
}
)";

inline constexpr const char* EDGE_VERTEX = R"(#version 330 core
layout(location = 0) in vec3 position;
uniform mat4 clip_from_object;
void main() {
    gl_Position = clip_from_object * vec4(position, 1.0);
}
)";

inline constexpr const char* EDGE_FRAGMENT = R"(#version 330 core
uniform vec4 line_colour;
out vec4 colour;
void main() {
    colour = vec4(pow(clamp(line_colour.rgb, 0.0, 1.0), vec3(0.4545)), line_colour.a);
}
)";

}  // namespace quorlin::scene::shaders
