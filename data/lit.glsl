#version 130
// Diffuse texture under one fixed light, darkened where the light's depth map is nearer. The
// normal map's tangent frame comes from the screen derivatives of position and texture
// coordinates, so meshes need no tangents; the materials' default map is flat.
// SKIN (4, or 3 for meshes of 1 to 3 weights) blends the vertex by its bones' matrices.
#pragma vertex_shader
in vec4 vertex;
in vec3 normal;
in vec2 texCoord;
#ifdef SKIN
in vec4 weights;
in ivec4 indices;
uniform mat4 skin[64];
#endif
uniform mat4 transform;
uniform mat4 model;
uniform mat4 shadowMatrix;
out vec2 uv;
out vec3 worldNormal;
out vec3 worldPosition;
out vec4 shadowCoord;
void main() {
#ifdef SKIN
#if SKIN == 4
    mat4 m = skin[indices.x] * weights.x + skin[indices.y] * weights.y + skin[indices.z] * weights.z +
             skin[indices.w] * weights.w;
#else
    mat4 m = skin[indices.x] * weights.x + skin[indices.y] * weights.y + skin[indices.z] * weights.z;
#endif
    vec4 p = m * vertex;
    vec3 n = mat3(m) * normal;
#else
    vec4 p = vertex;
    vec3 n = normal;
#endif
    uv = texCoord;
    worldNormal = mat3(model) * n;
    worldPosition = (model * p).xyz;
    shadowCoord = shadowMatrix * model * p;
    gl_Position = transform * p;
}
#pragma fragment_shader
in vec2 uv;
in vec3 worldNormal;
in vec3 worldPosition;
in vec4 shadowCoord;
uniform sampler2D diffusemap;
uniform sampler2D normalmap;
uniform sampler2D shadowmap;
out vec4 buf0;
vec3 bumped(vec3 n) {
    vec3 dp1 = dFdx(worldPosition), dp2 = dFdy(worldPosition);
    vec2 duv1 = dFdx(uv), duv2 = dFdy(uv);
    vec3 dp2perp = cross(dp2, n), dp1perp = cross(n, dp1);
    vec3 t = dp2perp * duv1.x + dp1perp * duv2.x;
    vec3 b = dp2perp * duv1.y + dp1perp * duv2.y;
    float size = max(dot(t, t), dot(b, b));
    if (size < 1e-20) return n;
    vec3 m = texture(normalmap, uv).xyz * 2.0 - 1.0;
    return normalize(mat3(t, b, n * sqrt(size)) * m);
}
void main() {
    vec3 light = normalize(vec3(0.4, 1.0, 0.3));
    float diffuse = max(dot(bumped(normalize(worldNormal)), light), 0.0);
    vec3 s = shadowCoord.xyz / max(shadowCoord.w, 0.0001);
    float lit = 1.0;
    if (s.x > 0.0 && s.x < 1.0 && s.y > 0.0 && s.y < 1.0 && s.z < 1.0)
        lit = s.z - 0.002 > texture(shadowmap, s.xy).r ? 0.4 : 1.0;
    vec4 colour = texture(diffusemap, uv);
    buf0 = vec4(colour.rgb * (0.35 + 0.65 * diffuse * lit), colour.a);
}
