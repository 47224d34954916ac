/*
 * Lets engine code call newer OpenGL functions by their plain names although each call really goes
 * through a function pointer. One table of rows is expanded into pointer declarations with a base_
 * prefix, and the defines after it turn each plain name into its prefixed pointer, so a new entry
 * point needs both a row and a define. Nothing may call through these names until
 * initialiseExtensions has filled the pointers. The GL headers come first because, read after the
 * defines, their own declarations would be renamed as well. The context generation tells caches of
 * GL names when to rebuild, and checkGLErrors passes pending error codes to the reporter.
 */
#pragma once

// OpenGL for the engine: the 1.1 functions by linking, every newer entry point through a
// process-wide pointer fetched once by initialiseExtensions after a context is current.
// Code calls them by their usual names.

#include <GL/gl.h>
#include <GL/glext.h>

// X(pointer type, name, GL version that brings it, times ten), in the order they are fetched.
#define BASE_GL_ENTRY_POINTS(X)                                                                              \
    X(PFNGLBINDBUFFERPROC, glBindBuffer, 15)                                                                 \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers, 15)                                                           \
    X(PFNGLGENBUFFERSPROC, glGenBuffers, 15)                                                                 \
    X(PFNGLBUFFERDATAPROC, glBufferData, 15)                                                                 \
    X(PFNGLACTIVETEXTUREARBPROC, glActiveTextureARB, 13)                                                     \
    X(PFNGLTEXIMAGE3DPROC, glTexImage3D, 12)                                                                 \
    X(PFNGLTEXSUBIMAGE3DPROC, glTexSubImage3D, 12)                                                           \
    X(PFNGLCOMPRESSEDTEXIMAGE1DPROC, glCompressedTexImage1D, 13)                                             \
    X(PFNGLCOMPRESSEDTEXIMAGE2DPROC, glCompressedTexImage2D, 13)                                             \
    X(PFNGLCOMPRESSEDTEXIMAGE3DPROC, glCompressedTexImage3D, 13)                                             \
    X(PFNGLCOMPRESSEDTEXSUBIMAGE1DPROC, glCompressedTexSubImage1D, 13)                                       \
    X(PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC, glCompressedTexSubImage2D, 13)                                       \
    X(PFNGLCOMPRESSEDTEXSUBIMAGE3DPROC, glCompressedTexSubImage3D, 13)                                       \
    X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap, 30)                                                         \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate, 14)                                                   \
    X(PFNGLCREATESHADERPROC, glCreateShader, 20)                                                             \
    X(PFNGLSHADERSOURCEPROC, glShaderSource, 20)                                                             \
    X(PFNGLCOMPILESHADERPROC, glCompileShader, 20)                                                           \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram, 20)                                                           \
    X(PFNGLATTACHSHADERPROC, glAttachShader, 20)                                                             \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram, 20)                                                               \
    X(PFNGLDELETESHADERPROC, glDeleteShader, 20)                                                             \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram, 20)                                                           \
    X(PFNGLUSEPROGRAMPROC, glUseProgram, 20)                                                                 \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv, 20)                                                             \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv, 20)                                                               \
    X(PFNGLISPROGRAMPROC, glIsProgram, 20)                                                                   \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog, 20)                                                   \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog, 20)                                                     \
    X(PFNGLGETATTACHEDSHADERSPROC, glGetAttachedShaders, 20)                                                 \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation, 20)                                                 \
    X(PFNGLGETATTRIBLOCATIONPROC, glGetAttribLocation, 20)                                                   \
    X(PFNGLBINDATTRIBLOCATIONPROC, glBindAttribLocation, 20)                                                 \
    X(PFNGLBINDFRAGDATALOCATIONPROC, glBindFragDataLocation, 30)                                             \
    X(PFNGLUNIFORM1IVPROC, glUniform1iv, 20)                                                                 \
    X(PFNGLUNIFORM2IVPROC, glUniform2iv, 20)                                                                 \
    X(PFNGLUNIFORM3IVPROC, glUniform3iv, 20)                                                                 \
    X(PFNGLUNIFORM4IVPROC, glUniform4iv, 20)                                                                 \
    X(PFNGLUNIFORM1FVPROC, glUniform1fv, 20)                                                                 \
    X(PFNGLUNIFORM2FVPROC, glUniform2fv, 20)                                                                 \
    X(PFNGLUNIFORM3FVPROC, glUniform3fv, 20)                                                                 \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv, 20)                                                                 \
    X(PFNGLUNIFORMMATRIX2FVPROC, glUniformMatrix2fv, 20)                                                     \
    X(PFNGLUNIFORMMATRIX3FVPROC, glUniformMatrix3fv, 20)                                                     \
    X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv, 20)                                                     \
    X(PFNGLUNIFORMMATRIX3X4FVPROC, glUniformMatrix3x4fv, 21)                                                 \
    X(PFNGLGETACTIVEUNIFORMPROC, glGetActiveUniform, 20)                                                     \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray, 20)                                       \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray, 20)                                     \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer, 20)                                               \
    X(PFNGLVERTEXATTRIBIPOINTERPROC, glVertexAttribIPointer, 30)                                             \
    X(PFNGLVERTEXATTRIBDIVISORPROC, glVertexAttribDivisor, 33)                                               \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays, 30)                                                       \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray, 30)                                                       \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays, 30)                                                 \
    X(PFNGLDRAWELEMENTSINSTANCEDPROC, glDrawElementsInstanced, 31)                                           \
    X(PFNGLDRAWARRAYSINSTANCEDPROC, glDrawArraysInstanced, 31)                                               \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer, 30)                                                     \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers, 30)                                               \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers, 30)                                                     \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage, 30)                                               \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer, 30)                                                       \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers, 30)                                                 \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers, 30)                                                       \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus, 30)                                         \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D, 30)                                             \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer, 30)                                       \
    X(PFNGLDRAWBUFFERSPROC, glDrawBuffers, 20)

// Turns one row of the table into one declaration: X(PFNGLBINDBUFFERPROC, glBindBuffer, 15)
// becomes extern PFNGLBINDBUFFERPROC base_glBindBuffer; and the version is accepted but unused,
// since each row passes three arguments. The prefix keeps the variable apart from a function of
// the plain name that the GL headers or library may also have. An operand of ## is not
// macro-expanded first, so this pasting still gives base_glBindBuffer where the defines below are
// in force; a macro that uses the bare name there would get the already prefixed one instead,
// while #name still gives the plain text.
#define BASE_GL_DECLARE(type, name, version) extern type base_##name;
// No semicolon follows because each expanded row brings its own. These are declarations only:
// every pointer also needs exactly one definition of the same type in some source file, or code
// using it fails to link. They stand outside namespace base because the defines replace a plain
// name wherever it is written, and the prefixed name must then be found from any scope. A row
// added at the end of the table needs a backslash on the row before it, otherwise the table stops
// early and the new row is read as ordinary code.
BASE_GL_ENTRY_POINTS(BASE_GL_DECLARE)
#undef BASE_GL_DECLARE

#define glBindBuffer base_glBindBuffer
#define glDeleteBuffers base_glDeleteBuffers
#define glGenBuffers base_glGenBuffers
#define glBufferData base_glBufferData
#define glActiveTextureARB base_glActiveTextureARB
#define glTexImage3D base_glTexImage3D
#define glTexSubImage3D base_glTexSubImage3D
#define glCompressedTexImage1D base_glCompressedTexImage1D
#define glCompressedTexImage2D base_glCompressedTexImage2D
#define glCompressedTexImage3D base_glCompressedTexImage3D
#define glCompressedTexSubImage1D base_glCompressedTexSubImage1D
#define glCompressedTexSubImage2D base_glCompressedTexSubImage2D
#define glCompressedTexSubImage3D base_glCompressedTexSubImage3D
#define glGenerateMipmap base_glGenerateMipmap
#define glBlendFuncSeparate base_glBlendFuncSeparate
#define glCreateShader base_glCreateShader
#define glShaderSource base_glShaderSource
#define glCompileShader base_glCompileShader
#define glCreateProgram base_glCreateProgram
#define glAttachShader base_glAttachShader
#define glLinkProgram base_glLinkProgram
#define glDeleteShader base_glDeleteShader
#define glDeleteProgram base_glDeleteProgram
#define glUseProgram base_glUseProgram
#define glGetProgramiv base_glGetProgramiv
#define glGetShaderiv base_glGetShaderiv
#define glIsProgram base_glIsProgram
#define glGetProgramInfoLog base_glGetProgramInfoLog
#define glGetShaderInfoLog base_glGetShaderInfoLog
#define glGetAttachedShaders base_glGetAttachedShaders
#define glGetUniformLocation base_glGetUniformLocation
#define glGetAttribLocation base_glGetAttribLocation
#define glBindAttribLocation base_glBindAttribLocation
#define glBindFragDataLocation base_glBindFragDataLocation
#define glUniform1iv base_glUniform1iv
#define glUniform2iv base_glUniform2iv
#define glUniform3iv base_glUniform3iv
#define glUniform4iv base_glUniform4iv
#define glUniform1fv base_glUniform1fv
#define glUniform2fv base_glUniform2fv
#define glUniform3fv base_glUniform3fv
#define glUniform4fv base_glUniform4fv
#define glUniformMatrix2fv base_glUniformMatrix2fv
#define glUniformMatrix3fv base_glUniformMatrix3fv
#define glUniformMatrix4fv base_glUniformMatrix4fv
#define glUniformMatrix3x4fv base_glUniformMatrix3x4fv
#define glGetActiveUniform base_glGetActiveUniform
#define glEnableVertexAttribArray base_glEnableVertexAttribArray
#define glDisableVertexAttribArray base_glDisableVertexAttribArray
#define glVertexAttribPointer base_glVertexAttribPointer
#define glVertexAttribIPointer base_glVertexAttribIPointer
#define glVertexAttribDivisor base_glVertexAttribDivisor
#define glGenVertexArrays base_glGenVertexArrays
#define glBindVertexArray base_glBindVertexArray
#define glDeleteVertexArrays base_glDeleteVertexArrays
#define glDrawElementsInstanced base_glDrawElementsInstanced
#define glDrawArraysInstanced base_glDrawArraysInstanced
#define glBindRenderbuffer base_glBindRenderbuffer
#define glDeleteRenderbuffers base_glDeleteRenderbuffers
#define glGenRenderbuffers base_glGenRenderbuffers
#define glRenderbufferStorage base_glRenderbufferStorage
#define glBindFramebuffer base_glBindFramebuffer
#define glDeleteFramebuffers base_glDeleteFramebuffers
#define glGenFramebuffers base_glGenFramebuffers
#define glCheckFramebufferStatus base_glCheckFramebufferStatus
#define glFramebufferTexture2D base_glFramebufferTexture2D
#define glFramebufferRenderbuffer base_glFramebufferRenderbuffer
#define glDrawBuffers base_glDrawBuffers

namespace base {

// Fetches the entry points; true at once when they are loaded already. Returns whether
// glCreateShader was found. Needs a current context.
bool initialiseExtensions();

// Each GL context a window creates starts a new generation. A name made in one context means
// nothing in the next (or names another object there), so a process-wide cache of GL names
// keeps the generation it was made in and makes its names again when it differs.
unsigned getGLContextGeneration();
// Belongs right after a new context is made and before any cache of GL names is used in it; until
// then a cache still sees its old generation and goes on using names of the former context. For
// example, a cache that made its texture in generation 3 and now reads 4 has to make the texture
// again. It should drop the old name without a glDelete call, because the same number may by now
// belong to another object in the new context. Caches need only test whether the two numbers
// differ, not which is larger. The entry points are not tied to this number: once loaded, they are
// kept.
void startGLContextGeneration();

// The engine's drawing state on a new context: less-or-equal depth test, back faces culled,
// alpha blending and 2D texturing.
void setDefaultGLState();

// Text of a GL error code.
const char* getGLErrorName(GLenum code);

// Prints every pending GL error as "OpenGL Error <name>: <file>:<line>", oldest first, and
// flushes standard output after a report. getError replaces glGetError (tests feed errors through it).
void reportGLErrors(const char* file, int line, GLenum (*getError)() = nullptr);
// The same, with the oldest pending code already read.
void reportGLErrors(GLenum first, const char* file, int line, GLenum (*getError)());

// The check's common case inline: no error.
inline void checkGLErrorsAt(const char* file, int line) {
    // Reading a code also clears it in GL, so the value must be kept and handed on; a second read
    // would not return it again. The code may come from any GL call since the last check, not just
    // the one before this line, so checks placed closer together narrow down the culprit.
    // glGetError is a 1.1 function reached by linking, so this works before the entry points are
    // fetched, but it does need a current context. It must not run between glBegin and glEnd,
    // where glGetError is itself an error.
    const GLenum first = glGetError();
    // The leading GLenum selects the overload that takes a code already read; the other overload
    // would start with a fresh read and lose this one. Passing glGetError lets the reporter fetch
    // whatever is still pending. With GL_INVALID_ENUM and GL_INVALID_OPERATION both pending, one
    // of them arrives here as first and the other is left for the reporter to read. With nothing
    // pending, first is GL_NO_ERROR and the whole check costs one GL call and one comparison. The
    // file and line come from the place where the checkGLErrors macro is written, which is why
    // that is a macro: __FILE__ and __LINE__ used in this function would name this header.
    if (first != GL_NO_ERROR) reportGLErrors(first, file, line, glGetError);
}

} // namespace base

// The GL error check run after a block of GL work.
#define checkGLErrors() base::checkGLErrorsAt(__FILE__, __LINE__)
