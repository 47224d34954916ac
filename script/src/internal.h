#pragma once

// Helpers shared by the script library's sources.

#include <script/nametable.h>
#include <script/value.h>

#include <cstdint>
#include <string>

namespace script::detail {

struct VectorIds {
    uint32_t id[4];
};
// The ids of x, y, z and w.
inline const VectorIds& vectorIds() {
    static const VectorIds ids{
        {NameTable::intern("x"), NameTable::intern("y"), NameTable::intern("z"), NameTable::intern("w")}};
    return ids;
}

// Counts on this thread the times a record's name mask gained a bit.
extern thread_local constinit uint64_t nameEpoch;

// Takes the record off the list of possible cycle roots.
void forgetCycleRoot(Value::Record* record);

// Float to integer conversions that saturate; NaN gives 0.
int32_t toInt32(double d);
// Truncation through a signed 64-bit integer, low 32 bits kept.
uint32_t toUInt32(double d);

// printf's %g in the "C" locale.
void appendNumber(std::string& out, double d);
// A decimal number (the C locale's form) converted to float; length characters are read.
float parseFloat(const char* text, size_t length);
double parseDouble(const char* text, size_t length);

} // namespace script::detail
