// UTF-8 as this system writes and reads it, for complib's converters and the stand-in host.
//
// Writing: every value up to U+1FFFFF takes 1 to 4 bytes in the UTF-8 bit layout (1 up to U+7F,
// 2 up to U+7FF, 3 up to U+FFFF, 4 above), surrogates and values above U+10FFFF included; a value
// above U+1FFFFF becomes the four bytes "!BAD".
//
// Reading is strict: a lead byte 0xC0-0xDF, 0xE0-0xEF or 0xF0-0xF7 followed by its 1, 2 or 3
// continuation bytes (0x80-0xBF) gives the value those bits spell when no shorter sequence spells
// it (surrogates and values up to 0x1FFFFF included, so every value written above reads back);
// every other byte, one that is not part of such a sequence (a stray continuation byte,
// 0xF8-0xFF, a lead byte cut short, the lead byte of an overlong form), becomes one U+FFFD and
// reading goes on with the next byte. No byte sequence decodes to "/" or a zero other than the
// single bytes 0x2F and 0x00.
#ifndef PLATFORM_UTF8_H
#define PLATFORM_UTF8_H

#include <cstddef>
#include <string>
#include <vector>

#include "host_abi.h"

constexpr qchar kReplacementCharacter = 0xFFFD;

std::string utf8Encode(const qchar* chars, size_t count);
std::vector<qchar> utf8Decode(const char* bytes, size_t count);

#endif
