#version 130
// The ground: grass on the flats and rock on steep slopes under one fixed light, darkened
// where the light's depth map is nearer. Colours from "diffusemap" (grass) and height.
#pragma vertex_shader
in vec4 vertex;
in vec3 normal;
uniform mat4 transform;
uniform mat4 model;
uniform mat4 shadowMatrix;
out vec3 worldNormal;
out float height;
out vec4 shadowCoord;
void main() {
    worldNormal = mat3(model) * normal;
    height = vertex.y;
    shadowCoord = shadowMatrix * model * vertex;
    gl_Position = transform * vertex;
}
#pragma fragment_shader
in vec3 worldNormal;
in float height;
in vec4 shadowCoord;
uniform sampler2D diffusemap;
uniform sampler2D shadowmap;
out vec4 buf0;
void main() {
    vec3 n = normalize(worldNormal);
    vec3 light = normalize(vec3(0.4, 1.0, 0.3));
    float diffuse = max(dot(n, light), 0.0);
    vec3 s = shadowCoord.xyz / max(shadowCoord.w, 0.0001);
    float lit = 1.0;
    if (s.x > 0.0 && s.x < 1.0 && s.y > 0.0 && s.y < 1.0 && s.z < 1.0)
        lit = s.z - 0.002 > texture(shadowmap, s.xy).r ? 0.5 : 1.0;
    vec3 grass = texture(diffusemap, vec2(0.5)).rgb * (0.85 + 0.15 * clamp(height / 60.0, 0.0, 1.0));
    vec3 rock = vec3(0.45, 0.42, 0.38);
    vec3 colour = mix(rock, grass, smoothstep(0.65, 0.85, n.y));
    buf0 = vec4(colour * (0.35 + 0.65 * diffuse * lit), 1.0);
}
