/*
 * Hands out named variables by index: the setters store time, camera, model, skin and custom
 * values, and getVariable() returns a pointer to the current value with its type and size.
 * Matrices derived from these are computed on demand and cached, with one bit per variable in
 * m_valid; setCamera() clears all the bits, setModelMatrix() only those that involve the model.
 * The pointers lead into this object or into the caller's arrays, so they must not outlive either.
 */
#include <base/autovariables.h>
#include <base/camera.h>

#include <GL/gl.h>

#include <cstring>

namespace base {

namespace {

// Takes the place of missing custom data, so m_custom is never null.
const float zeroVector[4] = {0, 0, 0, 0};

// The position in this list is the variable's index, so it has to follow the enumeration; the bit
// numbers in modelDependent rely on the same order.
const char* const names[AutoVariableSource::COUNT] = {
    "time",
    "frame_time",
    "model_matrix",
    "view_matrix",
    "projection_matrix",
    "modelview_matrix",
    "viewprojection_matrix",
    "modelviewprojection_matrix",
    "inverse_model_matrix",
    "inverse_view_matrix",
    "inverse_projection_matrix",
    "inverse_modelview_matrix",
    "inverse_viewprojection_matrix",
    "inverse_modelviewprojection_matrix",
    "viewport_size",
    "far_clip",
    "near_clip",
    "camera_position",
    "camera_direction",
    "skin_matrices",
    "custom",
};

// Exact only for rotation plus translation.
Matrix rigidInverse(const Matrix& m) {
    Matrix r;
    // The inverse of a rotation is its transpose, and the new translation is the old one turned
    // back and negated. A pure move by 5, 0, 0 becomes one by -5, 0, 0.
    for (int c = 0; c < 3; ++c) {
        for (int row = 0; row < 3; ++row) r.m[4 * c + row] = m.m[4 * row + c];
    }
    const vec3 t(m.m[12], m.m[13], m.m[14]);
    const vec3 it = m.unrotate(t);
    r.m[12] = -it.x;
    r.m[13] = -it.y;
    r.m[14] = -it.z;
    r.m[3] = r.m[7] = r.m[11] = 0;
    r.m[15] = 1;
    return r;
}

Matrix generalInverse(const Matrix& m) {
    Matrix r;
    invertMatrix(m.m, r.m); // a singular matrix leaves the identity
    return r;
}

// The derived matrices that contain the model matrix.
constexpr uint32_t modelDependent = (1u << 5) | (1u << 7) | (1u << 8) | (1u << 11) | (1u << 13);

} // namespace

AutoVariableSource::AutoVariableSource() : m_custom(zeroVector) {}

AutoVariableSource::~AutoVariableSource() {
    delete[] m_skinBuffer;
}

const char* AutoVariableSource::variableName(int index) {
    return index >= 0 && index < COUNT ? names[index] : nullptr;
}

int AutoVariableSource::variableIndex(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < COUNT; ++i) {
        if (strcmp(names[i], name) == 0) return i;
    }
    return -1;
}

// Takes only the indices of derived matrices. The array starts at MODELVIEW_MATRIX while the bits
// count from 0, so index 7 uses slot 2 and bit 7.
const Matrix& AutoVariableSource::derived(int index) {
    Matrix& out = m_derived[index - MODELVIEW_MATRIX];
    if (m_valid & (1u << index)) return out;
    switch (index) {
    case MODELVIEW_MATRIX: out = m_view * m_model; break;
    case VIEWPROJECTION_MATRIX: out = m_projection * m_view; break;
    case MODELVIEWPROJECTION_MATRIX:
        // (P x V) x M, the same product as from the three, with P x V made once per camera.
        if (!m_projectionViewValid) {
            m_projectionView = m_projection * m_view;
            m_projectionViewValid = true;
        }
        out = m_projectionView * m_model;
        break;
    case INVERSE_MODEL_MATRIX: out = rigidInverse(m_model); break;
    case INVERSE_VIEW_MATRIX: out = rigidInverse(m_view); break;
    case INVERSE_PROJECTION_MATRIX: out = generalInverse(m_projection); break;
    // The matrix to invert comes from derived() as well, so it is cached under its own bit and not
    // computed twice.
    case INVERSE_MODELVIEW_MATRIX: out = rigidInverse(derived(MODELVIEW_MATRIX)); break;
    case INVERSE_VIEWPROJECTION_MATRIX: out = generalInverse(derived(VIEWPROJECTION_MATRIX)); break;
    case INVERSE_MODELVIEWPROJECTION_MATRIX: out = generalInverse(derived(MODELVIEWPROJECTION_MATRIX)); break;
    default: break;
    }
    m_valid |= 1u << index;
    ++m_computed;
    return out;
}

int AutoVariableSource::getVariable(int index, int& components, int& count, const float*& data) {
    // An unknown index leaves the output arguments untouched.
    if (index < 0 || index >= COUNT) return NONE;
    components = 1;
    count = 1;
    switch (index) {
    case TIME: data = &m_time; return FLOAT;
    case FRAME_TIME: data = &m_frameTime; return FLOAT;
    case MODEL_MATRIX: data = m_model.m; break;
    case VIEW_MATRIX: data = m_view.m; break;
    case PROJECTION_MATRIX: data = m_projection.m; break;
    case VIEWPORT_SIZE:
        components = 4;
        data = m_viewport;
        return FLOAT;
    case FAR_CLIP: data = &m_farClip; return FLOAT;
    case NEAR_CLIP: data = &m_nearClip; return FLOAT;
    case CAMERA_POSITION:
        components = 3;
        data = m_cameraPosition;
        return FLOAT;
    case CAMERA_DIRECTION:
        components = 3;
        data = m_cameraDirection;
        return FLOAT;
    case SKIN_MATRICES:
        // Without matrices count is 0 and data can be null, so count has to be checked before
        // reading.
        count = m_skinCount;
        data = m_skinMatrices ? m_skinMatrices->m : nullptr;
        break;
    case CUSTOM:
        components = 4;
        data = m_custom;
        return FLOAT;
    // What remains are the derived matrices, computed here if their bit is not set.
    default: data = derived(index).m; break;
    }
    components = 16;
    return MATRIX;
}

void AutoVariableSource::setTime(float time, float frameTime) {
    m_time = time;
    m_frameTime = frameTime;
}

void AutoVariableSource::setCamera(const Camera* camera) {
    // A null camera keeps the previous matrices and clip distances, but the viewport is still read
    // again.
    if (camera) {
        m_projection = camera->getProjectionMatrix();
        m_view = camera->getViewMatrix();
        m_nearClip = camera->getNear();
        m_farClip = camera->getFar();
        memcpy(m_cameraPosition, &camera->getPosition().x, sizeof m_cameraPosition);
        memcpy(m_cameraDirection, &camera->getDirection().x, sizeof m_cameraDirection);
    }
    m_valid = 0;
    m_projectionViewValid = false;
    GLint viewport[4] = {0, 0, 0, 0};
    // Needs a current GL context; entries 2 and 3 are width and height.
    glGetIntegerv(GL_VIEWPORT, viewport);
    setViewport(viewport[2], viewport[3]);
}

void AutoVariableSource::setViewport(int width, int height) {
    m_viewport[0] = static_cast<float>(width);
    m_viewport[1] = static_cast<float>(height);
    // The last two components are the inverse size: a width of 800 gives 0.00125, and 0 stays 0
    // instead of being divided by.
    m_viewport[2] = width ? 1.0f / static_cast<float>(width) : 0.0f;
    m_viewport[3] = height ? 1.0f / static_cast<float>(height) : 0.0f;
}

void AutoVariableSource::setModelMatrix(const Matrix& m) {
    m_model = m;
    // View, projection, their product and their inverses do not contain the model, so they stay
    // cached from one object to the next.
    m_valid &= ~modelDependent;
}

// Without indices the caller's array is used in place and has to stay alive while it is set. With
// them the matrices are copied in index order, so indices 3, 0 give matrices[3], then matrices[0].
void AutoVariableSource::setSkinMatrices(int count, const Matrix* matrices, const int* indices) {
    if (count < 0 || !matrices) count = 0;
    m_skinCount = count;
    if (!indices) {
        m_skinMatrices = matrices;
        return;
    }
    // The buffer only grows, and its old contents can go because the loop below rewrites each
    // entry in use.
    if (count > m_skinCapacity) {
        delete[] m_skinBuffer;
        m_skinBuffer = new Matrix[count];
        m_skinCapacity = count;
    }
    for (int i = 0; i < count; ++i) m_skinBuffer[i] = matrices[indices[i]];
    m_skinMatrices = m_skinBuffer;
}

void AutoVariableSource::setCustomData(const float* data) {
    // Only the pointer is kept. getVariable() reports four components, so the caller's array needs
    // at least four floats and has to outlive its use here.
    m_custom = data ? data : zeroVector;
}

} // namespace base
