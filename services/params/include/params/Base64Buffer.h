#pragma once
// Base64 over plain byte buffers: a line-wrapping encoder (72 characters, then CR LF) and a lenient
// decoder. HLParamTools uses the encoder for its HMAC-SHA1 text.

#include <cstddef>

namespace params {

// Characters the encoder may write for `length` input bytes, counting a CR LF after every full
// line of 72: L = 4 * ceil(length / 3), then (L mod 72) + (L div 72) * 74.
std::size_t base64EncodedLength(std::size_t length);

// Bytes the decoder may write for `length` input characters: 3 * ceil(length / 4).
std::size_t base64DecodedLength(std::size_t length);

// Standard alphabet with "=" padding. With `wrapLines`, CR LF follows every line of 72 characters
// (also a last line that is exactly full). `*outputLength` gives the room in `output` and becomes
// the count written. Returns false, writing nothing, when the room is below
// base64EncodedLength(length) (with or without wrapping).
bool base64EncodeBuffer(const void* input, std::size_t length, char* output, std::size_t* outputLength, bool wrapLines);

// Fills the whole output ("*outputLength" bytes) with '.', then returns false when the room is
// below base64DecodedLength(length). Otherwise decodes and sets `*outputLength` to the count
// written (the rest of the output keeps its '.'). The decoder never fails on content:
//  - a "=" where a character is due ends the input;
//  - otherwise a run of whitespace (tab, LF, VT, FF, CR, blank) is skipped, then a run of other
//    characters outside the alphabet ("noise", including every byte of 128 or more); reaching the
//    end of the input during either run ends the decoding;
//  - the character then reached counts as one 6-bit value, its alphabet value or 0 for anything
//    else (a zero byte; whitespace or "=" met right after a skipped run).
// Values form bytes four at a time; a final group of two or three values gives one or two bytes,
// a single leftover value gives none.
bool base64DecodeBuffer(const char* input, std::size_t length, void* output, std::size_t* outputLength);

}  // namespace params
