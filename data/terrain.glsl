#version 130
#extension GL_ARB_texture_gather : enable
// The ground: tiled grass turf on the flats, small stones on steep slopes (read along the pixel's
// footprint, which a slope seen at a slant stretches), lusher in the low ground and
// drier on the heights, under one fixed light, darkened where the light's depth map is nearer
// and hazed with distance. "diffusemap" tints the grass. The tint, the dryness of the heights, the
// haze and the blurred turf change little across a triangle: they are found per vertex. FLAT leaves
// the stones out, for ground whose normals all rise above 0.85, where they have no share, and
// finds the light of its normal per vertex too, leaving the fragment one texel and its factors;
// UNSHADOWED leaves the light's depth out, for ground outside its box, where it is never read;
// UNCAST (with FLAT) leaves it out for ground inside the box that no caster stands over, where
// every read is lit, and keeps FLAT's factors, so that the colour is the one FLAT gives there.
#pragma vertex_shader
in vec4 vertex;
in vec3 normal;
uniform mat4 transform;
uniform mat4 model;
uniform mat4 shadowMatrix;
uniform sampler2D diffusemap;
uniform sampler2D grassmap;
#ifdef FLAT
// All but the turf's texel, per vertex: the colour is (turf * turfFactor + rest) * (0.35 + diffuse
// * lit) + hazed without UNSHADOWED, and turf * turfFactor + rest with it.
out vec3 turfFactor;
out vec3 rest;
#ifndef UNSHADOWED
out vec3 hazed;
out float diffuse;
#endif
out vec2 groundPosition;
#else
out vec3 broad;
out vec3 worldNormal;
out vec3 worldPosition;
out vec3 grassTint;
out float haze;
#endif
out vec3 shadowCoord;
void main() {
    vec3 toWorld = mat3(model) * normal;
    vec3 position = (model * vertex).xyz;
#if !defined(UNSHADOWED) && !defined(UNCAST)
    // The light's camera is orthographic: w is the same at every vertex, so the divide is made
    // here.
    vec4 inLight = shadowMatrix * model * vertex;
    shadowCoord = inLight.xyz / max(inLight.w, 0.0001);
#endif
    gl_Position = transform * vertex;
    vec3 tint = textureLod(diffusemap, vec2(0.5), 0.0).rgb;
    float dry = smoothstep(35.0, 65.0, vertex.y);
    vec3 vertexTint = (0.6 + 0.7 * tint) * mix(vec3(0.92, 1.0, 0.9), vec3(1.15, 1.05, 0.8), dry);
    vec3 vertexBroad = textureLod(grassmap, mat2(0.8, -0.6, 0.6, 0.8) * position.xz * (0.19 / 4.0) + 0.37, 4.0).rgb;
    float vertexHaze = (1.0 - exp(-max(gl_Position.w, 0.0) * 0.0025)) * 0.6;
#ifdef FLAT
    // Flat ground shows no stones and is lit by its normal alone, which changes little across
    // a triangle: its light is found here too.
    float light = max(dot(normalize(toWorld), normalize(vec3(0.4, 1.0, 0.3))), 0.0);
    groundPosition = position.xz;
#ifdef UNSHADOWED
    float scale = (1.0 - vertexHaze) * (0.35 + 0.65 * light);
#else
    float scale = 1.0 - vertexHaze;
    diffuse = 0.65 * light;
    hazed = vec3(0.55, 0.66, 0.78) * vertexHaze;
#endif
    turfFactor = 0.6 * vertexTint * scale;
    rest = 0.4 * vertexBroad * vertexTint * scale;
#ifdef UNSHADOWED
    rest += vec3(0.55, 0.66, 0.78) * vertexHaze;
#endif
#else
    worldNormal = toWorld;
    worldPosition = position;
    grassTint = vertexTint;
    broad = vertexBroad;
    haze = vertexHaze;
#endif
}
#pragma fragment_shader
#ifdef FLAT
in vec3 turfFactor;
in vec3 rest;
#ifndef UNSHADOWED
in vec3 hazed;
in float diffuse;
#endif
in vec2 groundPosition;
#else
in vec3 worldNormal;
in vec3 worldPosition;
in vec3 grassTint;
in vec3 broad;
in float haze;
#endif
in vec3 shadowCoord;
uniform sampler2D grassmap;
uniform sampler2D rockmap;
uniform sampler2D shadowmap;
out vec4 buf0;

float shadowAt(vec2 p, float z) {
    return z - 0.002 > texture(shadowmap, p).r ? 0.5 : 1.0;
}

#ifndef FLAT
// Two reads half the footprint's long axis apart, each as fine as that half or the short
// axis: ground seen at a slant keeps its detail along the slope instead of smearing it.
// uvX and uvY are the coordinate's steps a pixel across and down the screen.
vec3 alongFootprint(sampler2D map, vec2 uv, vec2 uvX, vec2 uvY) {
    bool acrossLonger = dot(uvX, uvX) > dot(uvY, uvY);
    vec2 major = acrossLonger ? uvX : uvY;
    float ratio = length(major) / max(length(acrossLonger ? uvY : uvX), 1e-6);
    float bias = -clamp(log2(ratio), 0.0, 1.0);
    return 0.5 * (texture(map, uv - 0.25 * major, bias).rgb + texture(map, uv + 0.25 * major, bias).rgb);
}
#endif

void main() {
    float lit = 1.0;
#if defined(UNSHADOWED) || defined(UNCAST)
    // The size keeps "shadowmap" among the shader's samplers, as the material binds it.
    lit = textureSize(shadowmap, 0).x >= 0 ? 1.0 : 0.0;
#else
    vec3 s = shadowCoord;
    if (s.x > 0.0 && s.x < 1.0 && s.y > 0.0 && s.y < 1.0 && s.z < 1.0) {
        // Four taps half a texel apart soften the edge: the four texels around the point,
        // which a gather reads at once (FOUR_TAPS reads them one by one).
#if defined(GL_ARB_texture_gather) && !defined(FOUR_TAPS)
        vec4 shadowed = vec4(greaterThan(vec4(s.z - 0.002), textureGather(shadowmap, s.xy)));
        lit = 1.0 - 0.125 * dot(shadowed, vec4(1.0));
#else
        vec2 d = vec2(0.5 / 2048.0);
        lit = 0.25 * (shadowAt(s.xy + vec2(-d.x, -d.y), s.z) + shadowAt(s.xy + vec2(d.x, -d.y), s.z) +
                      shadowAt(s.xy + vec2(-d.x, d.y), s.z) + shadowAt(s.xy + vec2(d.x, d.y), s.z));
#endif
    }
#endif

#ifdef FLAT
    // The size keeps "rockmap" among the shader's samplers, as the material binds it.
    vec3 turf = textureSize(rockmap, 0).x >= 0 ? texture(grassmap, groundPosition / 4.0).rgb : vec3(0.0);
    vec3 colour = turf * turfFactor + rest;
#ifdef UNSHADOWED
    buf0 = vec4(colour * lit, 1.0);
#else
    buf0 = vec4(colour * (0.35 + diffuse * lit) + hazed, 1.0);
#endif
#else
    vec3 n = normalize(worldNormal);
    float diffuse = max(dot(n, normalize(vec3(0.4, 1.0, 0.3))), 0.0);
    // The ground's steps a pixel across and down the screen, in turf tiles.
    vec3 across = dFdx(worldPosition) / 4.0;
    vec3 down = dFdy(worldPosition) / 4.0;

    // Grass: the turf every 4 units, blended with a larger, turned and blurred copy against
    // repeats. Where it slopes into the stones (normal heights 0.85 down to 0.8, and below)
    // it is read along its footprint; above, the read is the flat ground's.
    vec2 uv = worldPosition.xz / 4.0;
    vec3 near = texture(grassmap, uv).rgb;
    near = mix(alongFootprint(grassmap, uv, across.xz, down.xz), near, smoothstep(0.8, 0.85, n.y));
    vec3 grass = mix(near, broad, 0.4) * grassTint;

    // Rock: small stones tiled every 4 units like the turf, projected along the three axes
    // (weighted by how much the slope faces each), so no side of a slope stretches them, and
    // read along the footprint.
    vec3 w = n * n;
    w *= w;
    w /= max(w.x + w.y + w.z, 0.001);
    vec3 rockX = alongFootprint(rockmap, worldPosition.zy / 4.0, across.zy, down.zy);
    vec3 rockY = alongFootprint(rockmap, worldPosition.xz / 4.0 + 0.5, across.xz, down.xz);
    vec3 rockZ = alongFootprint(rockmap, worldPosition.xy / 4.0 + 0.25, across.xy, down.xy);
    vec3 rock = (rockX * w.x + rockY * w.y + rockZ * w.z) * vec3(0.95, 0.9, 0.85);
    vec3 colour = mix(rock, grass, smoothstep(0.65, 0.85, n.y));
    colour *= 0.35 + 0.65 * diffuse * lit;
    buf0 = vec4(mix(colour, vec3(0.55, 0.66, 0.78), haze), 1.0);
#endif
}
