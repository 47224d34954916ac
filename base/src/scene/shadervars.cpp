/*
 * Stores named shader variables and sends them to a shader's uniforms. The setters go through
 * shape(), which fits a variable's storage to its value, and each variable has a number that
 * indexes a caller-held array of locations. resolve() fills that array for a linked shader, then
 * upload() uses it to send the values, taking auto variables from an AutoVariableSource when one
 * is given. The array has to be filled anew when variables are added or the shader is relinked.
 */
#include <base/autovariables.h>
#include <base/opengl.h>
#include <base/print.h>
#include <base/shader.h>
#include <base/shadervars.h>

#include <cstdio>
#include <cstring>

namespace base {

namespace {

void freeArray(ShaderVars::Variable* v) {
    if (v->hasArray()) delete[] static_cast<uint32_t*>(v->value.array);
    v->value.array = nullptr;
    v->value.i = 0;
}

} // namespace

ShaderVars::~ShaderVars() {
    for (auto& node : m_vars) {
        freeArray(node.value);
        delete node.value;
    }
}

// Finds or creates the variable and replaces its storage just when type, component count or array
// length changes. Numbers rise and are not reused: with 0, 1 and 2 given out and 1 removed, the
// next is 3. Location arrays therefore have to cover the highest number, not the count of
// variables.
ShaderVars::Variable* ShaderVars::shape(const char* name, int type, int components, int arrayCount) {
    Variable*& v = m_vars[name];
    if (!v) {
        v = new Variable;
        v->number = m_count++;
        m_orderValid = false;
    }
    if (v->type != type || v->components != components || v->arrayCount != arrayCount) {
        // Freed first, while the old shape is still in place for hasArray() to judge.
        freeArray(v);
        v->type = type;
        v->components = static_cast<int8_t>(components);
        v->arrayCount = static_cast<int16_t>(arrayCount);
        if (v->hasArray()) v->value.array = new uint32_t[v->size()]();
    }
    return v;
}

// Calls out of range are dropped before shape(), so they neither create a variable nor disturb an
// existing one. Values take 4 bytes each whatever the type, and null fills with zeros.
void ShaderVars::setTyped(const char* name, int type, int components, int arrayCount, const void* values) {
    if (!name || components < 1 || components > MAX_COMPONENTS || arrayCount < 1 || arrayCount > MAX_ARRAY)
        return;
    Variable* v = shape(name, type, components, arrayCount);
    void* out = v->hasArray() ? v->value.array : &v->value;
    const size_t bytes = static_cast<size_t>(v->size()) * 4;
    if (values)
        memcpy(out, values, bytes);
    else
        memset(out, 0, bytes);
}

void ShaderVars::setFloats(const char* name, int components, int arrayCount, const float* values) {
    setTyped(name, FLOAT, components, arrayCount, values);
}

void ShaderVars::setInts(const char* name, int components, int arrayCount, const int* values) {
    setTyped(name, INT, components, arrayCount, values);
}

void ShaderVars::setVec2(const char* name, float x, float y) {
    const float v[2] = {x, y};
    setFloats(name, 2, 1, v);
}

void ShaderVars::setVec3(const char* name, float x, float y, float z) {
    const float v[3] = {x, y, z};
    setFloats(name, 3, 1, v);
}

void ShaderVars::setVec4(const char* name, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    setFloats(name, 4, 1, v);
}

// Stores just an index for the AutoVariableSource. setTyped() would refuse this shape of -1
// components and 0 elements, which is why copyFrom() treats autos apart.
void ShaderVars::setAuto(const char* name, int index) {
    if (!name) return;
    Variable* v = shape(name, AUTO, -1, 0);
    v->value.i = index;
}

// typeMask has the bit 1 << type set for each accepted type. Negative types are refused first, as
// shifting by them is undefined.
const void* ShaderVars::find(const char* name, int typeMask) const {
    const Variable* v = getVariable(name);
    if (!v || v->type < 0 || !(typeMask & (1 << v->type))) return nullptr;
    return v->data();
}

int ShaderVars::getSize(const char* name) const {
    const Variable* v = getVariable(name);
    return v && v->type > AUTO ? v->size() : 0;
}

bool ShaderVars::remove(const char* name) {
    Variable* v = const_cast<Variable*>(getVariable(name));
    if (!v) return false;
    freeArray(v);
    delete v;
    m_vars.erase(name);
    // m_order may still hold the deleted pointer, so it must be rebuilt before use.
    m_orderValid = false;
    return true;
}

// Merges: same-named variables are overwritten and those missing from other stay as they are.
int ShaderVars::copyFrom(const ShaderVars& other) {
    if (&other == this) return static_cast<int>(m_vars.size());
    for (const auto& node : other.m_vars) {
        const Variable* v = node.value;
        if (v->type == AUTO)
            setAuto(node.key, v->value.i);
        else
            setTyped(node.key, v->type, v->components, v->arrayCount, v->data());
    }
    return static_cast<int>(other.m_vars.size());
}

// Leaves the array untouched and returns 0 when the shader is not linked. Uniforms the shader
// lacks get -1, which upload() skips.
int ShaderVars::resolve(Shader* shader, int* locations, int locationCount, bool warn) const {
    if (!shader || !locations) return 0;
    shader->bind();
    if (!shader->isLinked()) return 0;
    int found = 0;
    for (const auto& node : m_vars) {
        const int n = node.value->number;
        if (n >= locationCount) {
            base::print("Material needs recompiling\n");
            continue;
        }
        locations[n] = shader->getUniformLocation(node.key);
        if (locations[n] >= 0)
            ++found;
        else if (warn)
            base::print("Missing shader variable %s\n", node.key);
    }
    return found;
}

const std::vector<const ShaderVars::Variable*>& ShaderVars::reorder() const {
    m_order.clear();
    for (const auto& node : m_vars) m_order.push_back(node.value);
    m_orderValid = true;
    return m_order;
}

// Binds nothing itself, so the shader has to be in use already, with locations from resolve() on
// that same shader. With autosOnly, variables not fed by autoSource are counted as handled without
// being sent.
int ShaderVars::upload(const Shader* shader, const int* locations, int locationCount,
                       AutoVariableSource* autoSource, bool autosOnly) const {
    if (!shader || !locations) return 0;
    checkGLErrors();
    int handled = 0;
    for (const Variable* v : ordered()) {
        if (v->number >= locationCount || locations[v->number] < 0) continue;
        const int location = locations[v->number];
        int type, components, count;
        const void* data;
        if (v->type == AUTO && autoSource) {
            const float* f = nullptr;
            type = autoSource->getVariable(v->value.i, components, count, f);
            data = f;
        } else if (autosOnly) {
            ++handled;
            continue;
        } else {
            type = v->type;
            components = v->components;
            count = v->arrayCount;
            data = v->data();
        }
        const auto* f = static_cast<const float*>(data);
        const auto* i = static_cast<const int*>(data);
        switch (type) {
        case FLOAT:
            switch (components) {
            case 1: shader->setUniform1f(location, count, f); break;
            case 2: shader->setUniform2f(location, count, f); break;
            case 3: shader->setUniform3f(location, count, f); break;
            case 4: shader->setUniform4f(location, count, f); break;
            // This continue leaves both switches and moves on to the next variable, so an
            // unsupported component count is not counted as handled.
            default: continue;
            }
            break;
        case INT:
        case SAMPLER:
            switch (components) {
            case 1: shader->setUniform1i(location, count, i); break;
            case 2: shader->setUniform2i(location, count, i); break;
            case 3: shader->setUniform3i(location, count, i); break;
            case 4: shader->setUniform4i(location, count, i); break;
            default: continue;
            }
            break;
        case MATRIX:
            // Matrices are told apart by their total of floats; 12 is the 3x4 kind.
            switch (components) {
            case 4: shader->setUniformMatrix2(location, count, f); break;
            case 9: shader->setUniformMatrix3(location, count, f); break;
            case 16: shader->setUniformMatrix4(location, count, f); break;
            case 12: shader->setUniformMatrix3x4(location, count, f); break;
            default: continue;
            }
            break;
        default: break;
        }
        ++handled;
    }
    checkGLErrors();
    return handled;
}

} // namespace base
