#version 120
// Eye-dome lighting, shading pass (one scale).
//
// For the pixel at texture coordinates uv, with depth-buffer value d in
// [0, 1], the linear depth is
//   z(d) = d                                             (orthographic)
//   z(d) = (e(d) - Zm) / (ZM - Zm),
//   e(d) = 2 Zm ZM / (ZM + Zm - (2 d - 1) (ZM - Zm))     (perspective)
// so that 0 is the near plane and 1 the far plane (the background) in both
// projections. The eight neighbours k lie r = Dist_to_neighbor_pix * Pix_scale
// full-size pixels away in the directions N_k = Neigh_pos_2D[k]:
//   q_k = uv + r * N_k / (Sx, Sy)
// Each neighbour that stands in front of the pixel adds how far it does,
// weighted by the light: a neighbour towards the light's side counts more,
//   w_k = max(0, 1 + dot(Light_dir.xy, N_k))
//   obscurance = sum_k w_k * max(0, z(uv) - z(q_k))
// and the pixel's colour is darkened by
//   shade = exp(-Exp_scale * obscurance)
//   out = (shade * colour.rgb, colour.a)
// (with the light along the view, Light_dir.xy = 0 and every w_k = 1).

uniform sampler2D s1_color;
uniform sampler2D s2_depth;
uniform float Sx;
uniform float Sy;
uniform float Dist_to_neighbor_pix;
uniform int PerspectiveMode;
uniform float Pix_scale;
uniform float Exp_scale;
uniform float Zm;
uniform float ZM;
uniform vec3 Light_dir;
uniform vec2 Neigh_pos_2D[8];

float linearDepth(vec2 at)
{
    float d = texture2D(s2_depth, at).r;
    if (PerspectiveMode == 1) {
        float e = 2.0 * Zm * ZM / (ZM + Zm - (2.0 * d - 1.0) * (ZM - Zm));
        return (e - Zm) / (ZM - Zm);
    }
    return d;
}

void main()
{
    vec2 uv = gl_TexCoord[0].st;
    float z = linearDepth(uv);
    float r = Dist_to_neighbor_pix * Pix_scale;
    float obscurance = 0.0;
    for (int k = 0; k < 8; ++k) {
        vec2 q = uv + r * vec2(Neigh_pos_2D[k].x / Sx, Neigh_pos_2D[k].y / Sy);
        float w = max(0.0, 1.0 + dot(Light_dir.xy, Neigh_pos_2D[k]));
        obscurance += w * max(0.0, z - linearDepth(q));
    }
    float shade = exp(-Exp_scale * obscurance);
    vec4 colour = texture2D(s1_color, uv);
    gl_FragColor = vec4(shade * colour.rgb, colour.a);
}
