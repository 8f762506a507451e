// SPDX-License-Identifier: MIT
// A small JSON writer: one value per line, two spaces per level. songtool
// info --json and the C interface's facts (facts_json.hpp) write with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct JsonWriter {
    std::string out;
    std::vector<bool> has_member;  // per open object or array
    bool after_key = false;        // a key was written; its value follows on the same line
};

void json_begin_object(JsonWriter &w);
void json_end_object(JsonWriter &w);
void json_begin_array(JsonWriter &w);
void json_end_array(JsonWriter &w);
// Starts a member of the enclosing object; a value must follow.
void json_key(JsonWriter &w, const char *key);
void json_int(JsonWriter &w, int64_t v);
void json_uint(JsonWriter &w, uint64_t v);
void json_bool(JsonWriter &w, bool v);
void json_null(JsonWriter &w);
void json_string(JsonWriter &w, std::string_view v);
// A number already formatted ("107.17").
void json_number_text(JsonWriter &w, const std::string &v);

// A member of the enclosing object: key and value.
inline void json_int_member(JsonWriter &w, const char *key, int64_t v) {
    json_key(w, key);
    json_int(w, v);
}
inline void json_uint_member(JsonWriter &w, const char *key, uint64_t v) {
    json_key(w, key);
    json_uint(w, v);
}
inline void json_bool_member(JsonWriter &w, const char *key, bool v) {
    json_key(w, key);
    json_bool(w, v);
}
inline void json_string_member(JsonWriter &w, const char *key, std::string_view v) {
    json_key(w, key);
    json_string(w, v);
}
inline void json_number_text_member(JsonWriter &w, const char *key, const std::string &v) {
    json_key(w, key);
    json_number_text(w, v);
}

// Appends text as a JSON string literal. Bytes that are not valid UTF-8
// (a song text may hold any bytes) become U+FFFD.
void json_quote(std::string &out, std::string_view text);
