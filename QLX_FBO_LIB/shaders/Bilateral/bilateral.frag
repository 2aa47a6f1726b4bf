#version 120
// Depth-aware bilateral smoothing of the image s2_I.
//
// For the pixel p and every neighbour q = p + (dx, dy), |dx|, |dy| <= NHalf
// (one pixel = 1/SX by 1/SY in texture space):
//   w(q) = DistCoefs[|dx| * (NHalf + 1) + |dy|] * exp(-(D(q) - D(p))^2 / (2 SigmaDepth^2))
//   out(p) = sum_q w(q) I(q) / sum_q w(q)
// where I is s2_I and D the depth s2_D. The depth weight is a Gaussian of the
// depth difference (our choice): neighbours across a depth step hardly count,
// so edges between objects stay sharp. SigmaDepth <= 0 keeps only neighbours
// of exactly the same depth. The centre weighs 1 in both factors, so the sum
// of weights is never 0.

uniform sampler2D s2_I;
uniform sampler2D s2_D;
uniform float SX;
uniform float SY;
uniform int NHalf;
uniform float DistCoefs[64];
uniform float SigmaDepth;

void main()
{
    vec2 uv = gl_TexCoord[0].st;
    float d0 = texture2D(s2_D, uv).r;
    float twoSigma2 = 2.0 * SigmaDepth * SigmaDepth;
    vec3 sum = vec3(0.0);
    float weights = 0.0;
    for (int dx = -NHalf; dx <= NHalf; ++dx) {
        for (int dy = -NHalf; dy <= NHalf; ++dy) {
            vec2 at = uv + vec2(float(dx) / SX, float(dy) / SY);
            float delta = texture2D(s2_D, at).r - d0;
            float depthWeight = twoSigma2 > 0.0 ? exp(-(delta * delta) / twoSigma2) : (delta == 0.0 ? 1.0 : 0.0);
            // GLSL 1.20 has no integer abs().
            int ax = dx < 0 ? -dx : dx;
            int ay = dy < 0 ? -dy : dy;
            float w = DistCoefs[ax * (NHalf + 1) + ay] * depthWeight;
            sum += w * texture2D(s2_I, at).rgb;
            weights += w;
        }
    }
    gl_FragColor = vec4(sum / weights, 1.0);
}
