// SPDX-License-Identifier: MIT
// The instruments' levels in "songtool info": a table in the text and
// members of each channel's JSON object.
#pragma once

#include <string>

#include "tools/info/info_facts.hpp"
#include "lib/facts/json.hpp"

// The channels' peak and hold levels, one line each.
void text_levels(const InfoFacts &f, std::string &out);

// "peak", "peak_db", "hold", "hold_db" (null when the hold is 0), "clips".
void json_levels(JsonWriter &w, const ChannelFacts &c);
