#version 130
// Grass blades: the diffuse texture's alpha cuts the blade out, the ground normal lights it
// (both faces alike), darkened where the light's depth map is nearer.
#pragma vertex_shader
in vec4 vertex;
in vec3 normal;
in vec2 texCoord;
uniform mat4 transform;
uniform mat4 model;
uniform mat4 shadowMatrix;
out vec2 uv;
out vec3 worldNormal;
out vec4 shadowCoord;
void main() {
    uv = texCoord;
    worldNormal = mat3(model) * normal;
    shadowCoord = shadowMatrix * model * vertex;
    gl_Position = transform * vertex;
}
#pragma fragment_shader
in vec2 uv;
in vec3 worldNormal;
in vec4 shadowCoord;
uniform sampler2D diffusemap;
uniform sampler2D shadowmap;
out vec4 buf0;
void main() {
    vec4 colour = texture(diffusemap, uv);
    if (colour.a < 0.5) discard;
    vec3 light = normalize(vec3(0.4, 1.0, 0.3));
    float diffuse = max(dot(normalize(worldNormal), light), 0.0);
    vec3 s = shadowCoord.xyz / max(shadowCoord.w, 0.0001);
    float lit = 1.0;
    if (s.x > 0.0 && s.x < 1.0 && s.y > 0.0 && s.y < 1.0 && s.z < 1.0)
        lit = s.z - 0.002 > texture(shadowmap, s.xy).r ? 0.5 : 1.0;
    buf0 = vec4(colour.rgb * (0.45 + 0.55 * diffuse * lit), 1.0);
}
