#pragma once

// Readers of the GUI file's number lists and names. Numbers are C integers with automatic
// base (0x hexadecimal, a leading 0 octal), separated by white space; reading stops at the
// first text that is not a number.

#include <base/vec.h>

#include <cstdint>

namespace gui {

// Up to max numbers; the count read.
int readNumbers(const char* text, long* out, int max);
// The numbers replace r's first fields; the field after the last one read becomes 0.
void readRect(const char* text, Rect& r);
// One number n gives (n, n); none makes a 0 and keeps b; an empty text changes nothing.
void readPair(const char* text, int& a, int& b);
// 1: all four; 2: (a, b, a, b); 3: (a, b, c, 0); none makes the left border 0.
void readBorders(const char* text, uint16_t border[4]);
// 0-7 from the words normal, highlight, pressed, disabled and selected; -1 for none.
int parseStateName(const char* name);
// Alignment bits from left/right/centre and top/bottom/middle, starting from 5.
int parseAlignment(const char* text);

} // namespace gui
