#version 120
// Eye-dome lighting, mixing pass: the three scale results I1 (full size),
// I2 (half) and I4 (quarter), each read at the pixel's texture coordinates,
// weighted by A0, A1 and A2 over their sum:
//   out = (A0 I1 + A1 I2 + A2 I4) / (A0 + A1 + A2)
// The depth s2_D is bound for the pass and not used by this mix.

uniform sampler2D s2_I1;
uniform sampler2D s2_I2;
uniform sampler2D s2_I4;
uniform sampler2D s2_D;
uniform float A0;
uniform float A1;
uniform float A2;

void main()
{
    vec2 uv = gl_TexCoord[0].st;
    vec4 mixed = A0 * texture2D(s2_I1, uv) + A1 * texture2D(s2_I2, uv) + A2 * texture2D(s2_I4, uv);
    gl_FragColor = mixed / (A0 + A1 + A2);
}
