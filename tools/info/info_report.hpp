// SPDX-License-Identifier: MIT
// The two forms of "songtool info": text for people and one JSON object
// for scripts, both printed from the same facts.
#pragma once

#include <string>

#include "tools/info/info_facts.hpp"

std::string info_text(const InfoFacts &f);
std::string info_json(const InfoFacts &f);
