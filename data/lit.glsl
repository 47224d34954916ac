#version 130
// Diffuse texture under one fixed light, darkened where the light's depth map is nearer.
// SKIN (4, or 3 for meshes of 1 to 3 weights) blends the vertex by its bones' matrices;
// NORMALMAP bends the normal by "normalmap", in a frame taken from the screen-space slopes of
// the position and the texture coordinates (the meshes carry no tangents).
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
out vec4 shadowCoord;
#ifdef NORMALMAP
out vec3 worldPosition;
#endif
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
    shadowCoord = shadowMatrix * model * p;
#ifdef NORMALMAP
    worldPosition = (model * p).xyz;
#endif
    gl_Position = transform * p;
}
#pragma fragment_shader
in vec2 uv;
in vec3 worldNormal;
in vec4 shadowCoord;
uniform sampler2D diffusemap;
uniform sampler2D shadowmap;
#ifdef NORMALMAP
in vec3 worldPosition;
uniform sampler2D normalmap;
vec3 bent(vec3 n) {
    vec3 dpx = dFdx(worldPosition), dpy = dFdy(worldPosition);
    vec2 dux = dFdx(uv), duy = dFdy(uv);
    vec3 px = cross(n, dpx), py = cross(dpy, n);
    vec3 t = py * dux.x + px * duy.x;
    vec3 b = py * dux.y + px * duy.y;
    float size = max(dot(t, t), dot(b, b));
    if (size <= 0.0) return n;
    vec3 m = texture(normalmap, uv).xyz * 2.0 - 1.0;
    return normalize(mat3(t * inversesqrt(size), b * inversesqrt(size), n) * m);
}
#endif
out vec4 buf0;
void main() {
    vec3 light = normalize(vec3(0.4, 1.0, 0.3));
    vec3 n = normalize(worldNormal);
#ifdef NORMALMAP
    n = bent(n);
#endif
    float diffuse = max(dot(n, light), 0.0);
    vec3 s = shadowCoord.xyz / max(shadowCoord.w, 0.0001);
    float lit = 1.0;
    if (s.x > 0.0 && s.x < 1.0 && s.y > 0.0 && s.y < 1.0 && s.z < 1.0)
        lit = s.z - 0.002 > texture(shadowmap, s.xy).r ? 0.4 : 1.0;
    vec4 colour = texture(diffusemap, uv);
    buf0 = vec4(colour.rgb * (0.35 + 0.65 * diffuse * lit), colour.a);
}
