#version 130
// Grass blades: the diffuse texture's alpha cuts the blade out, the ground normal lights it
// (both faces alike), darkened where the light's depth map is nearer. Towards its root a
// blade takes the colour of the ground it stands on (as terrain.glsl draws it), so the straight
// lower edge of its card never shows; far off it fades into the same haze. A card's normal is
// the same at its every vertex, so its light is one value a card; the dryness of the heights,
// which changes little along a blade, is found per vertex and folded into the turf's two
// terms. UPPER draws the parts of the cards above t = 0.55, where the blend has not begun:
// without the ground.
#pragma vertex_shader
in vec4 vertex;
in vec3 normal;
in vec2 texCoord;
uniform mat4 transform;
uniform mat4 model;
uniform mat4 shadowMatrix;
uniform sampler2D groundmap;
out vec2 uv;
out vec2 turfCoord;
flat out float diffuse;
out vec3 turfNear;
out vec3 turfBroad;
out float haze;
out vec3 shadowCoord;
void main() {
    uv = texCoord;
    vec3 light = normalize(vec3(0.4, 1.0, 0.3));
    diffuse = max(dot(normalize(mat3(model) * normal), light), 0.0);
    vec3 worldPosition = (model * vertex).xyz;
    turfCoord = worldPosition.xz / 4.0;
#ifdef UPPER
    turfNear = vec3(0.0);
    turfBroad = vec3(0.0);
#else
    // The turf of terrain.glsl, before its light: mix(near, broad, 0.4) * tint * dryness,
    // as near * turfNear + turfBroad.
    vec3 dryTint = mix(vec3(0.92, 1.0, 0.9), vec3(1.15, 1.05, 0.8), smoothstep(35.0, 65.0, worldPosition.y));
    vec3 tint = (0.6 + 0.7 * (vec3(0x6a, 0x8a, 0x40) / 255.0)) * dryTint;
    vec3 broad = textureLod(groundmap, mat2(0.8, -0.6, 0.6, 0.8) * worldPosition.xz * (0.19 / 4.0) + 0.37, 4.0).rgb;
    turfNear = 0.6 * tint;
    turfBroad = 0.4 * broad * tint;
#endif
    // The light's camera is orthographic (its w is 1), so the divide is the same per vertex.
    vec4 shadow = shadowMatrix * model * vertex;
    shadowCoord = shadow.xyz / max(shadow.w, 0.0001);
    gl_Position = transform * vertex;
    haze = (1.0 - exp(-max(gl_Position.w, 0.0) * 0.0025)) * 0.6;
}
#pragma fragment_shader
in vec2 uv;
in vec2 turfCoord;
flat in float diffuse;
in vec3 turfNear;
in vec3 turfBroad;
in float haze;
in vec3 shadowCoord;
uniform sampler2D diffusemap;
uniform sampler2D groundmap;
uniform sampler2D shadowmap;
out vec4 buf0;

void main() {
    vec4 colour = texture(diffusemap, uv);
    if (colour.a < 0.5) discard;
    vec3 s = shadowCoord;
    float lit = 1.0;
    if (s.x > 0.0 && s.x < 1.0 && s.y > 0.0 && s.y < 1.0 && s.z < 1.0)
        lit = s.z - 0.002 > texture(shadowmap, s.xy).r ? 0.5 : 1.0;
    float light = diffuse * lit;
    vec3 blade = colour.rgb * (0.45 + 0.55 * light);
#ifdef UPPER
    // The size keeps "groundmap" among the shader's samplers, as the material binds it.
    vec3 c = textureSize(groundmap, 0).x >= 0 ? blade : vec3(0.0);
#else
    vec3 ground = (texture(groundmap, turfCoord).rgb * turfNear + turfBroad) * (0.35 + 0.65 * light);
    vec3 c = mix(blade, ground, smoothstep(0.55, 0.97, uv.y));
#endif
    buf0 = vec4(mix(c, vec3(0.55, 0.66, 0.78), haze), 1.0);
}
