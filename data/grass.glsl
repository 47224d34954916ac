#version 130
// Grass blades: the diffuse texture's alpha cuts the blade out, the ground normal lights it
// (both faces alike), darkened where the light's depth map is nearer. Towards its root a
// blade takes the colour of the ground it stands on (as terrain.glsl draws it), so the straight
// lower edge of its card never shows; far off it fades into the same haze. A card's normal is
// the same at its every vertex, so its light is found per vertex, as is the dryness of the
// heights, which changes little along a blade. UPPER draws the parts of the cards above
// t = 0.55, where the blend has not begun: without the ground.
#pragma vertex_shader
in vec4 vertex;
in vec3 normal;
in vec2 texCoord;
uniform mat4 transform;
uniform mat4 model;
uniform mat4 shadowMatrix;
uniform sampler2D groundmap;
out vec3 broad;
out vec2 uv;
out vec3 worldPosition;
out float diffuse;
out vec3 dryTint;
out float haze;
out vec4 shadowCoord;
void main() {
    uv = texCoord;
    vec3 light = normalize(vec3(0.4, 1.0, 0.3));
    diffuse = max(dot(normalize(mat3(model) * normal), light), 0.0);
    worldPosition = (model * vertex).xyz;
    dryTint = mix(vec3(0.92, 1.0, 0.9), vec3(1.15, 1.05, 0.8), smoothstep(35.0, 65.0, worldPosition.y));
#ifdef UPPER
    broad = vec3(0.0);
#else
    broad = textureLod(groundmap, mat2(0.8, -0.6, 0.6, 0.8) * worldPosition.xz * (0.19 / 4.0) + 0.37, 4.0).rgb;
#endif
    shadowCoord = shadowMatrix * model * vertex;
    gl_Position = transform * vertex;
    haze = (1.0 - exp(-max(gl_Position.w, 0.0) * 0.0025)) * 0.6;
}
#pragma fragment_shader
in vec2 uv;
in vec3 worldPosition;
in float diffuse;
in vec3 dryTint;
in float haze;
in vec4 shadowCoord;
in vec3 broad;
uniform sampler2D diffusemap;
uniform sampler2D groundmap;
uniform sampler2D shadowmap;
out vec4 buf0;

// The turf of terrain.glsl at a point of the ground, before its light.
vec3 turf(vec2 xz) {
    vec2 p = xz / 4.0;
    vec3 near = texture(groundmap, p).rgb;
    vec3 tint = vec3(0x6a, 0x8a, 0x40) / 255.0;
    vec3 grass = mix(near, broad, 0.4) * (0.6 + 0.7 * tint);
    return grass * dryTint;
}

void main() {
    vec4 colour = texture(diffusemap, uv);
    if (colour.a < 0.5) discard;
    vec3 s = shadowCoord.xyz / max(shadowCoord.w, 0.0001);
    float lit = 1.0;
    if (s.x > 0.0 && s.x < 1.0 && s.y > 0.0 && s.y < 1.0 && s.z < 1.0)
        lit = s.z - 0.002 > texture(shadowmap, s.xy).r ? 0.5 : 1.0;
    vec3 blade = colour.rgb * (0.45 + 0.55 * diffuse * lit);
#ifdef UPPER
    // The size keeps "groundmap" among the shader's samplers, as the material binds it.
    vec3 c = textureSize(groundmap, 0).x >= 0 ? blade : vec3(0.0);
#else
    vec3 ground = turf(worldPosition.xz) * (0.35 + 0.65 * diffuse * lit);
    vec3 c = mix(blade, ground, smoothstep(0.55, 0.97, uv.y));
#endif
    buf0 = vec4(mix(c, vec3(0.55, 0.66, 0.78), haze), 1.0);
}
