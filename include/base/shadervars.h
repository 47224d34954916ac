#pragma once

// A named set of typed values for shader uniforms: floats and float vectors, ints, samplers,
// matrices, and bindings to automatic variables. The set knows no shader locations: a user
// resolves it against a shader into a table indexed by the variables' numbers and passes the
// table back to upload.

#include <base/hashmap.h>
#include <base/matrix.h>
#include <base/vec.h>

#include <cstdint>
#include <vector>

namespace base {

class Shader;
class AutoVariableSource;

class ShaderVars {
public:
    enum Type { AUTO = 0, FLOAT = 1, INT = 2, SAMPLER = 3, MATRIX = 4 };
    // Masks for find: bit t stands for type t.
    static constexpr int FLOAT_MASK = (1 << FLOAT) | (1 << MATRIX);
    static constexpr int INT_MASK = 1 << INT;
    static constexpr int SAMPLER_MASK = 1 << SAMPLER;
    static constexpr int AUTO_MASK = 1 << AUTO;
    // Largest vector or matrix and the longest array a variable may hold.
    static constexpr int MAX_COMPONENTS = 16;
    static constexpr int MAX_ARRAY = 32767;

    struct Variable {
        int type = -1;
        int8_t components = 0; // -1 automatic, 0 never typed
        int16_t arrayCount = 0;
        int number = -1;
        union {
            int32_t i;
            float f;
            void* array; // components x arrayCount values when that exceeds 1
        } value = {0};

        int size() const { return components * arrayCount; }
        bool hasArray() const { return type != AUTO && size() > 1; }
        const void* data() const { return hasArray() ? value.array : &value; }
    };

    ShaderVars() = default;
    ShaderVars(const ShaderVars&) = delete;
    ShaderVars& operator=(const ShaderVars&) = delete;
    virtual ~ShaderVars();

    // Components 1 to 16 and 1 to 32767 elements; other shapes are ignored. Null values
    // give zeros.
    void setFloats(const char* name, int components, int arrayCount, const float* values);
    void setInts(const char* name, int components, int arrayCount, const int* values);
    void setFloat(const char* name, float v) { setFloats(name, 1, 1, &v); }
    void setInt(const char* name, int v) { setInts(name, 1, 1, &v); }
    void setVec2(const char* name, float x, float y);
    void setVec3(const char* name, float x, float y, float z);
    void setVec4(const char* name, float x, float y, float z, float w);
    void setVec2(const char* name, const vec2& v) { setVec2(name, v.x, v.y); }
    void setVec3(const char* name, const vec3& v) { setVec3(name, v.x, v.y, v.z); }
    void setVec4(const char* name, const float* v) { setFloats(name, 4, 1, v); }
    void setMatrix(const char* name, const Matrix& m) { setTyped(name, MATRIX, 16, 1, m.m); }
    // The value is the texture slot number.
    void setSampler(const char* name, int unit) { setTyped(name, SAMPLER, 1, 1, &unit); }
    // Binds to automatic variable index (0 to 20).
    void setAuto(const char* name, int index);

    // The variable's data (in place for single values), or null when the name is missing or
    // its type is not in the mask.
    const void* find(const char* name, int typeMask) const;
    const float* getFloats(const char* name) const {
        return static_cast<const float*>(find(name, FLOAT_MASK));
    }
    const int* getInts(const char* name) const { return static_cast<const int*>(find(name, INT_MASK)); }
    const int* getSampler(const char* name) const {
        return static_cast<const int*>(find(name, SAMPLER_MASK));
    }
    const Variable* getVariable(const char* name) const { return name ? m_vars.get(name, nullptr) : nullptr; }

    // Components x elements of a typed, non-automatic variable; 0 otherwise.
    int getSize(const char* name) const;
    bool contains(const char* name) const { return getVariable(name) != nullptr; }
    // Numbers of removed variables are not reused.
    bool remove(const char* name);
    // The size every location table needs.
    int getCount() const { return m_count; }
    const HashMap<Variable*>& getVariables() const { return m_vars; }

    // Sets every variable of other here; returns how many other has.
    int copyFrom(const ShaderVars& other);

    // Binds the shader and stores the uniform location of each variable at its number.
    // Returns how many uniforms were found; 0 when the shader is not linked.
    int resolve(Shader* shader, int* locations, int locationCount, bool warn) const;
    // Uploads every variable with a location; automatic ones take their values from
    // autoSource. With autosOnly the others are counted but not sent. Returns how many
    // variables were handled.
    int upload(const Shader* shader, const int* locations, int locationCount, AutoVariableSource* autoSource,
               bool autosOnly) const;

private:
    HashMap<Variable*> m_vars{8};
    int m_count = 0;
    // The variables in the map's order for upload, rebuilt after an insertion or removal.
    mutable std::vector<const Variable*> m_order;
    mutable bool m_orderValid = false;

    const std::vector<const Variable*>& ordered() const { return m_orderValid ? m_order : reorder(); }
    const std::vector<const Variable*>& reorder() const;

    void setTyped(const char* name, int type, int components, int arrayCount, const void* values);
    Variable* shape(const char* name, int type, int components, int arrayCount);
};

} // namespace base
