#pragma once

// Values that shader variables can bind to by index: time, the model, view and projection
// matrices with their products and inverses, clip distances, viewport size, camera position
// and direction, skin matrices and a custom vector. Derived matrices are computed when first
// asked for and kept until one of their inputs changes.

#include <base/matrix.h>

#include <cstdint>

namespace base {

class Camera;

class AutoVariableSource {
public:
    enum Variable {
        TIME,
        FRAME_TIME,
        MODEL_MATRIX,
        VIEW_MATRIX,
        PROJECTION_MATRIX,
        MODELVIEW_MATRIX,
        VIEWPROJECTION_MATRIX,
        MODELVIEWPROJECTION_MATRIX,
        INVERSE_MODEL_MATRIX,
        INVERSE_VIEW_MATRIX,
        INVERSE_PROJECTION_MATRIX,
        INVERSE_MODELVIEW_MATRIX,
        INVERSE_VIEWPROJECTION_MATRIX,
        INVERSE_MODELVIEWPROJECTION_MATRIX,
        VIEWPORT_SIZE,
        FAR_CLIP,
        NEAR_CLIP,
        CAMERA_POSITION,
        CAMERA_DIRECTION,
        SKIN_MATRICES,
        CUSTOM,
        COUNT
    };
    // Kinds, as shader variable type codes.
    enum Kind { NONE = 0, FLOAT = 1, MATRIX = 4 };

    AutoVariableSource();
    AutoVariableSource(const AutoVariableSource&) = delete;
    AutoVariableSource& operator=(const AutoVariableSource&) = delete;
    virtual ~AutoVariableSource();

    // Writes the shape and a pointer to the value of a variable and returns its kind; 0 and
    // nothing written for an unknown index.
    virtual int getVariable(int index, int& components, int& count, const float*& data);
    virtual void setTime(float time, float frameTime);
    // Takes the camera's matrices, clip values, position and back axis, and the size of the
    // GL viewport now set.
    virtual void setCamera(const Camera* camera);
    virtual void setModelMatrix(const Matrix& m);
    // With indices, gathers matrices[indices[i]] into an own buffer; without, uses the
    // caller's array in place (it must outlive the draw).
    virtual void setSkinMatrices(int count, const Matrix* matrices, const int* indices);
    // Null selects a zero vector.
    virtual void setCustomData(const float* data);
    virtual const char* getVariableName(int index) const { return variableName(index); }

    static const char* variableName(int index);
    // The index of a name, or -1.
    static int variableIndex(const char* name);

    // Bit n set while the derived matrix of variable n is up to date.
    uint32_t getValidMask() const { return m_valid; }
    // How many derived matrices have been computed so far.
    int getComputeCount() const { return m_computed; }
    // Sets the viewport values directly (setCamera reads them from GL).
    void setViewport(int width, int height);

private:
    Matrix m_projection, m_model, m_view;
    Matrix m_derived[9]; // variables 5 to 13
    uint32_t m_valid = 0;
    Matrix m_projectionView; // P x V as the first step of P x V x M, kept while the camera stays
    bool m_projectionViewValid = false;
    int m_skinCount = 0;
    int m_skinCapacity = 0;
    Matrix* m_skinBuffer = nullptr;
    const Matrix* m_skinMatrices = nullptr;
    float m_nearClip = 0, m_farClip = 0;
    float m_time = 0, m_frameTime = 1.0f / 60;
    float m_viewport[4] = {};
    float m_cameraPosition[3] = {};
    float m_cameraDirection[3] = {};
    const float* m_custom;
    int m_computed = 0;

    const Matrix& derived(int index);
};

} // namespace base
