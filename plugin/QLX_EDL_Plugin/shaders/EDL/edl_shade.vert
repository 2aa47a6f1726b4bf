#version 120
// Eye-dome lighting, shading pass: passes the quad's texture coordinates.
void main()
{
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = ftransform();
}
